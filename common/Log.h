// One small logger for every program: stderr, with a level.
#pragma once

namespace kv {

enum class LogLevel { Debug = 0, Info = 1, Warn = 2, Error = 3, Off = 4 };

// Reads the level from the named environment variable ("debug", "info", "warn",
// "error", "off"); without it the level is Info.
void LogInit(const char* envVar);
void LogSetLevel(LogLevel level);
// Lines start with the time, ISO 8601 in UTC to the millisecond (for servers, whose
// logs are read long after and beside other machines' logs).
void LogSetTimestamps(bool on);
LogLevel LogGetLevel();
bool LogEnabled(LogLevel level);
void Log(LogLevel level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace kv

#define KV_LOG(level, ...)                                   \
  do {                                                       \
    if (::kv::LogEnabled(level)) ::kv::Log(level, __VA_ARGS__); \
  } while (0)
#define KV_DEBUG(...) KV_LOG(::kv::LogLevel::Debug, __VA_ARGS__)
#define KV_INFO(...) KV_LOG(::kv::LogLevel::Info, __VA_ARGS__)
#define KV_WARN(...) KV_LOG(::kv::LogLevel::Warn, __VA_ARGS__)
#define KV_ERROR(...) KV_LOG(::kv::LogLevel::Error, __VA_ARGS__)
