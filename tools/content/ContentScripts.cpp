// The scripts: every NAME.kvs of the folder compiled into NAME.scr, and the merchants'
// goods files from goods.txt.
#include <algorithm>

#include "common/ScriptFile.h"
#include "tools/content/Content.h"
#include "tools/script/ScriptCompiler.h"

namespace kv::content {

void BuildScripts(CContent& c, const fs::path& dir) {
  // Sorted, so the pack is the same on every machine.
  std::vector<fs::path> sources;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file() && e.path().extension() == ".kvs") sources.push_back(e.path());
  std::sort(sources.begin(), sources.end());
  if (sources.empty()) throw CContentError(dir.string() + ": no scripts");
  for (const fs::path& p : sources) {
    const std::vector<uint8_t> bytes = ReadBytes(p);
    SScriptTree tree;
    std::string error;
    if (!ScriptCompile(std::string(bytes.begin(), bytes.end()), p.filename().string(), &tree, &error))
      throw CContentError(p.string() + ": " + error);
    c.Add(p.stem().string() + ".scr", ScriptWrite(tree));
  }

  for (const SLine& l : ReadTable(dir / "goods.txt")) {
    if (l.Size() < 2) l.Fail("a goods file needs at least one item");
    std::vector<uint8_t> data;
    auto put = [&](uint32_t v) {
      for (int i = 0; i < 4; ++i) data.push_back(uint8_t(v >> (8 * i)));
    };
    for (size_t i = 1; i < l.Size(); ++i) {
      const int id = l.Int(i);
      if (id <= 0 || id > 65535) l.Fail("item id out of range: " + l[i]);
      put(uint32_t(id));
    }
    put(0xFFFFFFFFu);
    c.Add(l[0], std::move(data));
  }
}

}  // namespace kv::content
