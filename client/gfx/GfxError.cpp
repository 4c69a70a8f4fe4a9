/*
 * Keeps one message-box hook and one exit hook in function-local statics, so they exist before any
 * static initialiser calls them; GfxMessageBox and GfxExit use a set hook instead of the stderr
 * and std::exit defaults.
 */
#include "client/gfx/GfxError.h"

#include <cstdio>
#include <cstdlib>

namespace kv {
namespace {

GfxMessageBoxHook& MessageBoxHook() {
  static GfxMessageBoxHook hook;
  return hook;
}

GfxExitHook& ExitHook() {
  static GfxExitHook hook;
  return hook;
}

}  // namespace

void SetGfxMessageBoxHook(GfxMessageBoxHook hook) {
  MessageBoxHook() = std::move(hook);
}
void SetGfxExitHook(GfxExitHook hook) {
  ExitHook() = std::move(hook);
}

void GfxMessageBox(const char* caption, const char* text) {
  if (MessageBoxHook()) {
    MessageBoxHook()(caption, text);
    return;
  }
  std::fprintf(stderr, "message box: %s: %s", caption, text);
  std::fflush(stderr);
}

void GfxExit(int code) {
  if (ExitHook()) {
    ExitHook()(code);
    return;
  }
  std::exit(code);
}

}  // namespace kv
