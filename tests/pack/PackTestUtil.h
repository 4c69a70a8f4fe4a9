// Small helpers shared by the pack tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "common/PackWriter.h"

namespace kv::test {

using Bytes = std::vector<uint8_t>;

// Creates a fresh directory under the system temp folder on construction and removes it, with
// everything in it, on destruction. Each test object gets its own directory, so tests never share
// files.
class TempDir {
 public:
  TempDir() {
    // mkdtemp rewrites the trailing XXXXXX in place. That is why the path is built in a writable
    // std::string and passed as t.data(), not as a const buffer.
    std::string t = (std::filesystem::temp_directory_path() / "kvpack.XXXXXX").string();
    // ADD_FAILURE only records the failure and lets construction finish. The fatal ASSERT macros
    // cannot be used inside a constructor.
    if (!mkdtemp(t.data())) ADD_FAILURE() << "mkdtemp failed";
    m_path = t;
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails or the
    // directory was never created.
    std::filesystem::remove_all(m_path, ec);
  }
  // Joins with a literal "/" as plain string concatenation, so dir / "p.dat" yields
  // "<tmp>/kvpack.abc123/p.dat".
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

// Runs the body with the current folder switched to DIR.
class ScopedChdir {
 public:
  // The old folder is captured in the initializer, before the switch, so the destructor can
  // restore it. If the switch throws, the destructor never runs, but the current folder has not
  // changed either.
  explicit ScopedChdir(const std::string& dir) : m_old(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedChdir() { std::filesystem::current_path(m_old); }

 private:
  std::filesystem::path m_old;
};

// Makes deterministic pseudo-random bytes. The same (n, seed) always gives the same content, so
// tests regenerate expected data instead of storing it.
inline Bytes Pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  // The seed is scrambled first, so neighbouring seeds such as 1 and 2 start from far-apart
  // states.
  uint32_t v = seed * 2654435761u + 1;
  for (auto& c : b) {
    // Each step is a wrapping 32-bit multiply-add. The output byte is taken from bits 16 to 23,
    // not from the low bits.
    v = v * 1103515245u + 12345u;
    c = uint8_t(v >> 16);
  }
  return b;
}

// A missing or unreadable file gives an empty vector, because the failed stream's iterator is
// already at its end.
inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::string& path, const Bytes& b) {
  // trunc drops any longer old content, so the file holds exactly b afterwards.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Reads a little-endian 32-bit value with unchecked indexing, so at + 4 must not exceed b.size().
inline uint32_t Le32At(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

inline void PutLe32At(Bytes& b, size_t at, uint32_t v) {
  // Stores v little-endian: byte i gets bits 8*i to 8*i+7. The same bounds rule as Le32At applies.
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// One pass over the words, the plain way, to hold the chunked check against.
inline std::pair<uint32_t, uint32_t> RefWords(const Bytes& b, size_t n) {
  uint32_t x = 0, s = 0;
  // Words are formed from groups of four bytes, low byte first. A final group shorter than four is
  // zero-padded in its high bytes. For example, n = 1 with byte 0x80 gives w = 0x00000080, so x =
  // s = 0x80.
  for (size_t i = 0; i < n; i += 4) {
    uint32_t w = 0;
    for (size_t k = 0; k < 4 && i + k < n; ++k) w |= uint32_t(b[i + k]) << (8 * k);
    x ^= w;
    // The sum wraps modulo 2^32, like the XOR it is paired with.
    s += w;
  }
  return {x, s};
}

// Rewrites the last 8 bytes so the trailer matches whatever the rest now holds.
inline void FixTrailer(Bytes& b) {
  // The trailer covers every byte before it. The XOR word goes at size-8 and the sum at size-4.
  // The vector must hold at least 8 bytes.
  auto [x, s] = RefWords(b, b.size() - 8);
  PutLe32At(b, b.size() - 8, x);
  PutLe32At(b, b.size() - 4, s);
}

struct Item {
  std::string name;
  Bytes data;
};

// Writes a whole pack with each item's stamp derived from its own bytes. Items are appended in
// vector order. Any ASSERT failure returns only from this helper, so the caller keeps running and
// must rely on the test already being marked failed.
inline void BuildPack(const std::string& path, const std::vector<Item>& items) {
  CResFileWriter w;
  ASSERT_TRUE(w.Create(path.c_str()));
  for (const auto& it : items) {
    uint32_t stamp[2];
    PackContentStamp(it.data.data(), it.data.size(), stamp);
    // The data size is narrowed to uint32_t, matching the writer's size parameter.
    ASSERT_TRUE(w.Append(it.name.c_str(), it.data.data(), uint32_t(it.data.size()), stamp)) << it.name;
  }
  ASSERT_TRUE(w.Finish());
}

}  // namespace kv::test
