// `--audio-log FILE`: one line for every sound and music event, led by the frame
// counter, so tests can see what the player would hear.
#pragma once

#include <string>

namespace kv {

// False when the file cannot be written. Replaces a log already open.
bool AudioLogOpen(const std::string& path);
void AudioLogClose();
bool AudioLogActive();
void AudioLog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kv
