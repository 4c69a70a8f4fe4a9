// Small pictures and buffers for the graphics tests.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "client/gfx/RleBlit.h"
#include "client/gfx/SpriteWriter.h"
#include "common/PackWriter.h"
#include "common/ResFile.h"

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

// A pack in a temporary folder made the client's pack for as long as it lives.
class TempPack {
 public:
  using Entries = std::vector<std::pair<std::string, std::vector<uint8_t>>>;
  explicit TempPack(const Entries& entries) {
    char tmpl[] = "/tmp/kv_gfx_XXXXXX";
    if (!mkdtemp(tmpl)) return;
    m_dir = tmpl;
    m_path = m_dir + "/Resource.dat";
    CResFileWriter w;
    if (!w.Create(m_path.c_str())) return;
    for (const auto& [name, data] : entries) {
      uint32_t stamp[2];
      PackContentStamp(data.data(), data.size(), stamp);
      if (!w.Append(name.c_str(), data.data(), uint32_t(data.size()), stamp)) return;
    }
    m_ok = w.Finish();
    PackSetPath(m_path.c_str());
  }
  ~TempPack() {
    PackClose();
    PackSetPath(kPackDefaultPath);
    unlink(m_path.c_str());
    rmdir(m_dir.c_str());
  }
  TempPack(const TempPack&) = delete;
  TempPack& operator=(const TempPack&) = delete;
  bool Ok() const { return m_ok; }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_dir, m_path;
  bool m_ok = false;
};

}  // namespace kv::test
