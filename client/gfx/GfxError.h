// How the graphics code reports the failures the player must see: a message box and,
// for the fatal ones, the end of the program. The client points these at the platform;
// tests catch them instead of ending the process.
#pragma once

#include <functional>

namespace kv {

using GfxMessageBoxHook = std::function<void(const char* caption, const char* text)>;
using GfxExitHook = std::function<void(int code)>;

// Default: "message box: CAPTION: TEXT" on stderr.
void SetGfxMessageBoxHook(GfxMessageBoxHook hook);
// Default: std::exit(code).
void SetGfxExitHook(GfxExitHook hook);

void GfxMessageBox(const char* caption, const char* text);
void GfxExit(int code);

}  // namespace kv
