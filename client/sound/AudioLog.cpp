/*
 * Writes audio events to one file held in a file-scope pointer. Each function checks that pointer,
 * so logging without an open file does nothing.
 */
#include "client/sound/AudioLog.h"

#include <cstdarg>
#include <cstdio>

#include "client/shell/Game.h"

namespace kv {
namespace {
std::FILE* g_log = nullptr;
}  // namespace

bool AudioLogOpen(const std::string& path) {
  AudioLogClose();
  g_log = std::fopen(path.c_str(), "w");
  return g_log != nullptr;
}

void AudioLogClose() {
  if (g_log) std::fclose(g_log);
  g_log = nullptr;
}

bool AudioLogActive() { return g_log != nullptr; }

void AudioLog(const char* fmt, ...) {
  if (!g_log) return;
  // Each line starts with the shared frame counter, followed by the formatted text.
  std::fprintf(g_log, "%u ", Game().frameCounter);
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(g_log, fmt, ap);
  va_end(ap);
  std::fputc('\n', g_log);
  // Lines are read while the client still runs.
  std::fflush(g_log);
}

}  // namespace kv
