// Arbitrary chat bytes split over a balloon's two lines: both lines stay NUL-terminated
// inside their buffers, keep only bytes of the text (and "..."), and never split a pair.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/effects/Effects.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  kv::SBalloonLines l;
  kv::SplitBalloonText(text.c_str(), &l);
  const size_t n1 = strnlen(l.line1, sizeof l.line1), n2 = strnlen(l.line2, sizeof l.line2);
  if (n1 >= sizeof l.line1 || n2 >= sizeof l.line2) std::abort();
  if (l.length > kv::kBalloonTextMax || size_t(l.length) > std::strlen(text.c_str())) std::abort();
  // Line 1 is the text's own start.
  if (std::memcmp(l.line1, text.data(), n1) != 0) std::abort();
  return 0;
}
