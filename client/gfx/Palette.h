// The palette manager: the loaded, working and target palettes, the translucency, shade
// and colour-variant tables, and the palette effects (colour cycling, fades, grey, gamma)
// that it hands to the screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "client/shell/Layer.h"

namespace kv {

// Palette file: 40-byte header ("PAL", NUL, ..., byte 38 the scale flag), 256 x RGB.
constexpr int kPaletteHeaderSize = 40;
constexpr int kPaletteScaleFlagOffset = 38;
constexpr int kPaletteFileSize = kPaletteHeaderSize + 768;
// Eight levels of 256 x 256 indices: level * 65536 + a * 256 + b.
constexpr int kTransLevelSize = 256 * 256;
constexpr int kTransTableSize = 8 * kTransLevelSize;

constexpr const char* kPaletteMissingCaption = "Error Msg";
constexpr const char* kPaletteMissingText = "error! Palette file not found~\n";

// Cycling ranges (16..19, 21..26, 27..30, 31..35), 0 (black) and 255 (the raw key) are
// never the answer of the shade and variant searches; the translucency table leaves out
// 0, 16..22, 27..35 and 255.
bool IsShadeReserved(int index);
bool IsTransReserved(int index);

// The index of the nearest colour (smallest sum of squared channel differences; the lowest
// index wins a tie) among those for which reserved[i] is false.
int NearestIndex(const uint8_t* rgb768, int r, int g, int b, const bool (&reserved)[256]);

// The translucency table for a palette: entry (level, a, b) is the nearest colour to
// a x w/256 + b x (256 - w)/256 per channel, w = (level + 1) x 256 / 9.
void BuildTransTable(const uint8_t* rgb768, uint8_t* out /* kTransTableSize */);

// The eight colours a character's two colour slots can take, red, green, blue.
extern const uint8_t kVariantColours[8][3];

// Gamma slider position to level (-7..8), and the curve applied to one channel.
int GammaLevel(int value);
int GammaWeight(int c);
int GammaCurve(int c, int level);

class CPaletteManager : public CLayer {
 public:
  static constexpr int kCycles = 4;
  enum FadeMode { kFadeNone = 0, kFadeIn = 1, kFadeOut = 2 };

  // The screen receives every palette change; it may be null (nothing is handed over).
  explicit CPaletteManager(CLayerStack* screen);

  // A name that is not in the pack ends the program ("error! Palette file not found~\n").
  // A file without the "PAL" header, or too short, is ignored: -1, the palette stays.
  int LoadPalette(const char* name);
  int LoadPaletteData(const uint8_t* data, size_t size);
  void ApplyPalette();
  void SetBasePalette(const uint8_t* rgb768);

  // A table that is missing from the pack, or short, ends the program like a palette.
  int LoadTransTable(const char* name);
  int LoadTransTableData(const uint8_t* data, size_t size);

  void BuildShadeTables();
  void BuildVariantTables();

  void SetCycle(int n, bool enabled, int first, int last, int period);
  // The stage maps' cycling: 16..19, 21..26, 27..30, 31..35, each every 11 frames.
  void SetStageCycles();
  void ClearCycles();
  void FadeIn(int steps);
  void FadeOut(int red, int green, int blue, int steps);
  void SetRangeColour(int red, int green, int blue, int first, int last);
  void SetGrey(int first, int last);
  void ClearGrey();
  void SetGamma(int value);
  void FrameStep();

  const uint8_t* GetTransTable() const { return m_trans.data(); }
  const uint8_t* GetTransLevel(int level) const;
  const uint8_t* GetShadeTable(int level) const;
  // Full brightness, colours a and b (0..7).
  const uint8_t* GetVariantTable(int a, int b) const;
  // Brightness level 0..7 (8: full brightness).
  const uint8_t* GetVariantTable(int level, int a, int b) const;

  const uint8_t* BasePalette() const { return m_base; }
  const uint8_t* WorkingPalette() const { return m_working; }
  const uint8_t* TargetPalette() const { return m_target; }
  // 256 x (red, green, blue, 1), as last handed to the screen.
  const uint8_t* Entries() const { return m_entries; }

  int GetFadeMode() const { return m_fadeMode; }
  int GetFadeStep() const { return m_fadeStep; }
  bool IsGreyOn() const { return m_grey; }
  void GetCycle(int n, bool* enabled, int* first, int* last) const;

 private:
  struct SCycle {
    bool enabled = false;
    int first = 0, last = 0, period = 0, countdown = 0;
  };

  void HandOver(const uint8_t* rgb768);
  void Fatal(const char* name, const char* why);
  bool StepCycles();

  CLayerStack* m_screen;
  std::vector<uint8_t> m_trans;
  uint8_t m_shade[8][256];
  uint8_t m_variantFull[8][8][256];
  uint8_t m_variant[8][8][8][256];
  uint8_t m_base[768] = {};
  uint8_t m_working[768] = {};
  uint8_t m_target[768] = {};
  uint8_t m_entries[256 * 4] = {};
  SCycle m_cycles[kCycles];
  int m_fadeMode = kFadeNone;
  int m_fadeFirst = 0, m_fadeEnd = 256;
  int m_fadeStep = 0, m_fadeSteps = 0;
  bool m_grey = false;
  int m_greyFirst = 0, m_greyLast = 0;
  int m_cycleSteps = 0;
};

}  // namespace kv
