// Small pictures and buffers for the graphics tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/gfx/RleBlit.h"
#include "client/gfx/SpriteWriter.h"

namespace kv::test {

// Rows of characters: '.' is transparent (255), '0'-'9' and 'a'-'z' are 0-9 and 10-35.
inline std::vector<uint8_t> Raw(const std::vector<std::string>& rows) {
  std::vector<uint8_t> px;
  for (const auto& r : rows)
    for (char c : r) px.push_back(c == '.' ? 255 : c <= '9' ? uint8_t(c - '0') : uint8_t(c - 'a' + 10));
  return px;
}

inline std::vector<uint8_t> Pic(const std::vector<std::string>& rows) {
  auto px = Raw(rows);
  int w = rows.empty() ? 0 : int(rows[0].size());
  return EncodeRle(px.data(), w, int(rows.size()), w);
}

// A small destination: w x h bytes filled with `fill`, the clip being all of it.
struct Canvas {
  int w, h;
  std::vector<uint8_t> px;
  Canvas(int width, int height, uint8_t fill = 200) : w(width), h(height), px(size_t(width * height), fill) {}
  SRleTarget Target() { return SRleTarget{px.data(), w, SClipRect{0, 0, w, h}}; }
  SRleTarget Target(int l, int t, int r, int b) { return SRleTarget{px.data(), w, SClipRect{l, t, r, b}}; }
  // The same character code as Raw, other values as '#', 200 as '_'.
  std::vector<std::string> Rows() const {
    std::vector<std::string> out;
    for (int y = 0; y < h; ++y) {
      std::string s;
      for (int x = 0; x < w; ++x) {
        int v = px[size_t(y * w + x)];
        s += v == 200 ? '_' : v < 10 ? char('0' + v) : v < 36 ? char('a' + v - 10) : '#';
      }
      out.push_back(s);
    }
    return out;
  }
};

}  // namespace kv::test
