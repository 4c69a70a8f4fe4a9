/*
 * Supports the content build that turns source tables and files into pack resources. ReadTable
 * splits text tables into SLine records, and SLine's accessors throw a CContentError naming file
 * and line on bad fields. Hashes of names seed CRandom and ValueNoise, so generated art is the
 * same on every run. CContent collects resources under their pack base names, BuildAll runs the
 * build steps in the order the manifest lists them, and WritePack writes the collected resources
 * in the order they were added.
 */
#include "tools/content/Content.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/PackWriter.h"
#include "common/ResFile.h"

namespace kv::content {

// Fail always throws, so a missing field never returns.
const std::string& SLine::operator[](size_t i) const {
  if (i >= f.size()) Fail("expected at least " + std::to_string(i + 1) + " fields");
  return f[i];
}

// Base 0 accepts "0x1F" as 31 and reads a leading zero as octal, so "017" is 15; empty or trailing
// text fails, and the long is narrowed to int.
int SLine::Int(size_t i) const {
  const std::string& s = (*this)[i];
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 0);
  if (s.empty() || *end) Fail("field " + std::to_string(i + 1) + " is not a whole number: " + s);
  return int(v);
}

double SLine::Num(size_t i) const {
  const std::string& s = (*this)[i];
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (s.empty() || *end) Fail("field " + std::to_string(i + 1) + " is not a number: " + s);
  return v;
}

void SLine::Fail(const std::string& why) const {
  throw CContentError(file + ":" + std::to_string(line) + ": " + why);
}

// Fields are split on spaces, tabs and carriage returns. A # starts a comment only where a field
// would begin, so "a#b" stays one field. A quoted field runs to the next quote with no escapes,
// and "" gives an empty field. Blank and comment-only lines are dropped but still counted, so
// reported line numbers match the file.
std::vector<SLine> ReadTable(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw CContentError("cannot read " + path.string());
  std::vector<SLine> out;
  std::string text;
  int n = 0;
  while (std::getline(in, text)) {
    ++n;
    SLine l;
    // Messages carry only the file name, not the directory.
    l.file = path.filename().string();
    l.line = n;
    size_t i = 0;
    while (i < text.size()) {
      const char ch = text[i];
      if (ch == ' ' || ch == '\t' || ch == '\r') {
        ++i;
      } else if (ch == '#') {
        break;
      } else if (ch == '"') {
        const size_t end = text.find('"', i + 1);
        if (end == std::string::npos) {
          l.f.clear();
          l.Fail("unterminated quote");
        }
        l.f.push_back(text.substr(i + 1, end - i - 1));
        i = end + 1;
      } else {
        size_t end = i;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\r') ++end;
        l.f.push_back(text.substr(i, end - i));
        i = end;
      }
    }
    if (!l.f.empty()) out.push_back(std::move(l));
  }
  return out;
}

std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw CContentError("cannot read " + path.string());
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// 64-bit FNV-1a whose starting value is mixed with the salt; a salt of 0 gives plain FNV-1a.
uint64_t HashName(const std::string& s, uint64_t salt) {
  uint64_t h = 1469598103934665603ull ^ (salt * 0x9E3779B97F4A7C15ull);
  for (unsigned char ch : s) {
    h ^= ch;
    h *= 1099511628211ull;
  }
  return h;
}

CRandom::CRandom(const std::string& name, uint64_t salt) : CRandom(HashName(name, salt)) {}

// xorshift64* returning the high 32 bits of the product; a zero state would stay zero forever.
uint32_t CRandom::Next() {
  m_s ^= m_s >> 12;
  m_s ^= m_s << 25;
  m_s ^= m_s >> 27;
  return uint32_t((m_s * 2685821657736338717ull) >> 32);
}

// Both ends are inclusive: Range(1, 6) takes Next() % 6 and yields 1 to 6; when hi <= lo it
// returns lo without drawing a number.
int CRandom::Range(int lo, int hi) {
  if (hi <= lo) return lo;
  return lo + int(Next() % uint32_t(hi - lo + 1));
}

// Divides by 2^32, so the result lies in [0, 1) and never reaches 1.
double CRandom::Unit() {
  return Next() / 4294967296.0;
}

namespace {
// A hash of the lattice point whose top 53 bits form a double in [0, 1).
double Lattice(int64_t x, int64_t y, uint64_t seed) {
  uint64_t h = seed ^ (uint64_t(x) * 0x9E3779B97F4A7C15ull) ^ (uint64_t(y) * 0xC2B2AE3D27D4EB4Full);
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 29;
  return double(h >> 11) / double(1ull << 53);
}
}  // namespace

// Bilinear blend of the four surrounding lattice values with smoothstep weights, so it equals the
// lattice value at whole coordinates and stays in [0, 1).
double ValueNoise(double x, double y, uint64_t seed) {
  const double fx = std::floor(x), fy = std::floor(y);
  const int64_t ix = int64_t(fx), iy = int64_t(fy);
  double tx = x - fx, ty = y - fy;
  tx = tx * tx * (3 - 2 * tx);
  ty = ty * ty * (3 - 2 * ty);
  const double a = Lattice(ix, iy, seed), b = Lattice(ix + 1, iy, seed);
  const double c = Lattice(ix, iy + 1, seed), d = Lattice(ix + 1, iy + 1, seed);
  return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

// With 4 entries, t = 0.5 picks index 2 and t = 1 gives 4, held at index 3; an empty ramp yields
// colour 0.
int SRamp::At(double t) const {
  if (idx.empty()) return 0;
  t = std::clamp(t, 0.0, 1.0);
  return idx[std::min(size_t(t * double(idx.size())), idx.size() - 1)];
}

// Resources are keyed by base name, so two source paths with the same base name count as written
// twice; an empty name or one over kPackNameMax is refused.
void CContent::Add(const std::string& name, std::vector<uint8_t> data) {
  const char* base = PackBaseName(name.c_str());
  if (!*base || std::strlen(base) > size_t(kPackNameMax))
    throw CContentError("resource name unusable in the pack: " + name);
  if (Find(base)) throw CContentError("resource written twice: " + name);
  m_out.push_back({base, std::move(data)});
}

const std::vector<uint8_t>* CContent::Find(const std::string& name) const {
  const char* base = PackBaseName(name.c_str());
  for (const SResource& r : m_out)
    if (PackNameCompare(r.name.c_str(), base) == 0) return &r.data;
  return nullptr;
}

const SRamp& CContent::Ramp(const std::string& name) const {
  auto it = ramps.find(name);
  if (it == ramps.end()) throw CContentError("no palette ramp named " + name);
  return it->second;
}

// A step runs once for each manifest line that names it, in manifest order; the second field gives
// its source path, else the step's own name is used. Any value of KV_CONTENT_TIMES prints each
// step's time.
void BuildAll(CContent& c) {
  static const struct {
    const char* name;
    void (*run)(CContent&, const fs::path&);
  } kSteps[] = {{"palettes", BuildPalettes}, {"fonts", BuildFonts},     {"tiles", BuildTiles},
                {"intro", BuildIntro},       {"figures", BuildFigures}, {"items", BuildItems},
                {"objects", BuildObjects},   {"maps", BuildMaps},       {"effects", BuildEffects},
                {"interface", BuildInterface},
                {"scripts", BuildScripts},
                {"sounds", BuildSounds},     {"music", BuildMusic}};
  for (const SLine& l : ReadTable(c.Path("manifest.txt"))) {
    bool found = false;
    for (const auto& s : kSteps) {
      if (l[0] != s.name) continue;
      const auto t0 = std::chrono::steady_clock::now();
      s.run(c, c.Path(l.Size() > 1 ? l[1] : l[0]));
      if (std::getenv("KV_CONTENT_TIMES"))
        std::fprintf(stderr, "content: %-10s %6.1f s\n", s.name,
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      found = true;
    }
    if (!found) l.Fail("unknown step " + l[0]);
  }
}

// A failed Append or Finish removes the partly written file, so a failed build leaves no pack
// behind; each resource's stamp is computed from its bytes just before it is appended.
bool WritePack(const CContent& c, const std::string& path, std::string* error) {
  CResFileWriter w;
  if (!w.Create(path.c_str())) {
    *error = w.Error();
    return false;
  }
  for (const auto& r : c.Resources()) {
    uint32_t stamp[2];
    PackContentStamp(r.data.data(), r.data.size(), stamp);
    if (!w.Append(r.name.c_str(), r.data.data(), uint32_t(r.data.size()), stamp)) {
      *error = r.name + ": " + w.Error();
      w.Close();
      std::remove(path.c_str());
      return false;
    }
  }
  if (!w.Finish()) {
    *error = w.Error();
    std::remove(path.c_str());
    return false;
  }
  return true;
}

}  // namespace kv::content
