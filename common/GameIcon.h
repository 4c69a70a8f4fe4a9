// The game's icon, drawn from geometry at any size: the content build writes it as
// the desktop's PNG icons, and the windows of the client, launcher and updater set it
// without reading a file.
#pragma once

#include <cstdint>
#include <vector>

namespace kv {

// SIZE x SIZE pixels of red, green, blue, alpha (row by row, alpha not premultiplied).
std::vector<uint8_t> DrawGameIcon(int size);

// The sizes of the desktop's icon theme folders.
constexpr int kGameIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

}  // namespace kv
