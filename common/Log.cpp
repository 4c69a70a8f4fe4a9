/*
 * Keeps the level and the timestamp switch in file-scope globals that every call reads; Log
 * formats into a fixed line and writes it to stderr with the level's name.
 */
#include "common/Log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace kv {
namespace {
LogLevel g_level = LogLevel::Info;
bool g_timestamps = false;
const char* const kNames[] = {"debug", "info", "warn", "error", "off"};
}  // namespace

void LogInit(const char* envVar) {
  const char* v = envVar ? std::getenv(envVar) : nullptr;
  if (!v) return;
  // Matches exactly against kNames, whose order is the enum's; an unknown value leaves the level
  // unchanged.
  for (int i = 0; i < 5; ++i)
    if (std::strcmp(v, kNames[i]) == 0) g_level = static_cast<LogLevel>(i);
}

void LogSetLevel(LogLevel level) { g_level = level; }
void LogSetTimestamps(bool on) { g_timestamps = on; }
LogLevel LogGetLevel() { return g_level; }
bool LogEnabled(LogLevel level) { return level >= g_level && level != LogLevel::Off; }

void Log(LogLevel level, const char* fmt, ...) {
  if (!LogEnabled(level)) return;
  char line[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  size_t n = std::strlen(line);
  while (n > 0 && line[n - 1] == '\n') line[--n] = 0;
  if (!g_timestamps) {
    std::fprintf(stderr, "[%s] %s\n", kNames[static_cast<int>(level)], line);
    return;
  }
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm utc{};
  gmtime_r(&ts.tv_sec, &utc);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &utc);
  std::fprintf(stderr, "%s.%03ldZ [%s] %s\n", when, ts.tv_nsec / 1000000, kNames[static_cast<int>(level)], line);
}

}  // namespace kv
