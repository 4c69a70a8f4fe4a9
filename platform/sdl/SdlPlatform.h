// The SDL2 backend: a window presenting the game's frame, scaled; input translated to
// PC set-1 scan codes; SDL message boxes.
#pragma once

#include <memory>

#include "platform/Platform.h"

namespace kv {

// Null when SDL's video cannot start (no display). Without AUDIO no sound device is
// opened; one that cannot be opened leaves the game silent.
std::unique_ptr<IPlatform> CreateSdlPlatform(bool audio = true);

}  // namespace kv
