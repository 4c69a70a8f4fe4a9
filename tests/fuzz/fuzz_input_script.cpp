// Headless input scripts: any text gives events or a named error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/headless/HeadlessPlatform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<kv::ScriptedEvent> events;
  std::string error;
  if (!kv::ParseInputScript(text, &events, &error)) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  for (const kv::ScriptedEvent& e : events)
    if (e.kind == kv::ScriptedEvent::Kind::Post && (e.postCount < 1 || e.postCount > 3 || e.post[0] < 0))
      __builtin_trap();
  return 0;
}
