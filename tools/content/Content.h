// The content build: generates the open resource pack from the sources in content/.
// Each step reads its own folder of text tables and pixel sources and adds resources;
// everything is deterministic (no clock, no unordered iteration, seeded randomness).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/gfx/TextFont.h"

namespace kv::content {

namespace fs = std::filesystem;

// A fault in the sources; the message names the file and line.
class CContentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One line of a text table: fields split at blanks; "double quoted" fields may hold
// blanks; '#' starts a comment outside quotes.
struct SLine {
  std::string file;
  int line = 0;
  std::vector<std::string> f;

  size_t Size() const { return f.size(); }
  const std::string& operator[](size_t i) const;
  int Int(size_t i) const;
  double Num(size_t i) const;
  [[noreturn]] void Fail(const std::string& why) const;
};

std::vector<SLine> ReadTable(const fs::path& path);
std::vector<uint8_t> ReadBytes(const fs::path& path);

// xorshift64*: the same numbers on every machine.
class CRandom {
 public:
  explicit CRandom(uint64_t seed) : m_s(seed ? seed : 0x9E3779B97F4A7C15ull) {}
  CRandom(const std::string& name, uint64_t salt = 0);
  uint32_t Next();
  // lo..hi inclusive.
  int Range(int lo, int hi);
  double Unit();  // [0, 1)

 private:
  uint64_t m_s;
};

uint64_t HashName(const std::string& s, uint64_t salt = 0);
// A smooth value noise in [0, 1) over the plane, repeatable by seed.
double ValueNoise(double x, double y, uint64_t seed);

// A named run of palette indices from dark to light.
struct SRamp {
  std::vector<uint8_t> idx;
  int At(double t) const;  // t in [0, 1]; clamped
  int Count() const { return int(idx.size()); }
};

class CContent {
 public:
  explicit CContent(fs::path source) : m_source(std::move(source)) {}

  const fs::path& Source() const { return m_source; }
  fs::path Path(const std::string& rel) const { return m_source / rel; }

  // Resources by pack name (the part after the last backslash). A second resource with
  // the same name ignoring case is a source fault.
  void Add(const std::string& name, std::vector<uint8_t> data);
  const std::vector<uint8_t>* Find(const std::string& name) const;
  struct SResource {
    std::string name;
    std::vector<uint8_t> data;
  };
  const std::vector<SResource>& Resources() const { return m_out; }

  // Shared between steps: the game palette with its ramps and the fonts.
  uint8_t palette[768] = {};
  uint8_t introPalette[768] = {};
  std::map<std::string, SRamp> ramps;
  const SRamp& Ramp(const std::string& name) const;
  CLatinFont latin;
  CHangulFont hangul;
  bool fontsReady = false;
  // Tile sets and object files by stage, and what the map painter needs to know.
  std::vector<std::string> stageTileSets[5];
  std::vector<std::string> stageObjects[5];
  std::map<std::string, std::string> tileKinds;
  std::map<std::string, int> tileFrames;
  struct SObjectInfo {
    int footX = 1, footY = 1;  // cells covered, from the anchor cell towards +x and +y
  };
  std::map<std::string, SObjectInfo> objects;

 private:
  fs::path m_source;
  std::vector<SResource> m_out;
};

// The steps, in the order content/manifest.txt names them.
void BuildPalettes(CContent& c, const fs::path& dir);
void BuildFonts(CContent& c, const fs::path& dir);
void BuildTiles(CContent& c, const fs::path& dir);
void BuildIntro(CContent& c, const fs::path& dir);
void BuildFigures(CContent& c, const fs::path& dir);
void BuildItems(CContent& c, const fs::path& dir);
void BuildObjects(CContent& c, const fs::path& dir);
void BuildMaps(CContent& c, const fs::path& dir);
void BuildEffects(CContent& c, const fs::path& dir);
void BuildInterface(CContent& c, const fs::path& dir);
void BuildScripts(CContent& c, const fs::path& dir);
void BuildSounds(CContent& c, const fs::path& dir);
void BuildMusic(CContent& c, const fs::path& dir);

// Runs every step of the manifest. Throws CContentError.
void BuildAll(CContent& c);

// Writes the pack; stamps come from the data.
bool WritePack(const CContent& c, const std::string& path, std::string* error);

}  // namespace kv::content
