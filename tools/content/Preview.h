// Pictures of built resources for checking the art by eye.
#pragma once

#include <string>

#include "tools/content/Canvas.h"

namespace kv::content {

bool WritePng(const CCanvas& canvas, const uint8_t* palette768, const std::string& path);
// ZOOM above 1: only the sample lines, scaled up.
bool WriteFontPreview(const CContent& c, const std::string& utf8, const std::string& path, int zoom = 1);
// Every frame of a built .tle, .slr or .obr resource, in rows.
bool WriteSheet(const CContent& c, const std::string& name, const std::string& path);

}  // namespace kv::content
