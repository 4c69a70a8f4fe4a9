/*
 * Empty build steps: each takes the content and a source path and adds nothing to the content.
 */
#include "tools/content/Content.h"
namespace kv::content {
void BuildTiles(CContent&, const fs::path&) {}
void BuildIntro(CContent&, const fs::path&) {}
void BuildFigures(CContent&, const fs::path&) {}
void BuildItems(CContent&, const fs::path&) {}
void BuildObjects(CContent&, const fs::path&) {}
void BuildMaps(CContent&, const fs::path&) {}
}  // namespace kv::content
