/*
 * Keeps three palettes: the loaded base, a working copy that effects change, and a target that
 * fades blend towards. Every change reaches the screen through HandOver as RGBA entries. The
 * lookup tables map indices to the nearest allowed colour for translucent mixes, darker shades and
 * two-colour character variants, searching only indices outside a reserved set. FrameStep runs
 * once a frame: it rotates cycling ranges, greys a range, advances a fade and hands over the
 * working palette while any of these is on. The base palette must be loaded before the shade and
 * variant tables are built, since they read it.
 */
#include "client/gfx/Palette.h"

#include <algorithm>
#include <cstring>

#include "client/gfx/ByteSource.h"
#include "client/gfx/GfxError.h"
#include "common/Log.h"

namespace kv {

const uint8_t kVariantColours[8][3] = {{255, 255, 255}, {89, 145, 115}, {192, 159, 176}, {127, 157, 170},
                                       {219, 203, 149}, {173, 98, 51},  {118, 114, 109}, {52, 52, 42}};

namespace {

struct SReservedSets {
  bool shade[256] = {};
  bool trans[256] = {};
  SReservedSets() {
    shade[0] = shade[255] = trans[0] = trans[255] = true;
    for (int i = 16; i <= 35; ++i) shade[i] = i != 20;
    for (int i = 16; i <= 35; ++i) trans[i] = i <= 22 || i >= 27;
  }
};

const SReservedSets& Reserved() {
  static const SReservedSets sets;
  return sets;
}

// Colour-variant slots: slot A is 16..19 and 21..24, slot B 25..32; ramp position by index.
int SlotOf(int i, int* ramp) {
  // The comma expression stores the ramp and returns the slot. Index 20 is skipped, so 21..24
  // continue slot A's ramp at 4..7; 16 gives slot 0 ramp 0, and 32 gives slot 1 ramp 7.
  if (i >= 16 && i <= 19) return *ramp = i - 16, 0;
  if (i >= 21 && i <= 24) return *ramp = i - 17, 0;
  if (i >= 25 && i <= 32) return *ramp = i - 25, 1;
  return -1;
}

// Moves every colour of first..last one place along (towards last when first < last,
// towards last the other way round), the colour of last coming round to first.
void Rotate(uint8_t* rgb, int first, int last) {
  uint8_t keep[3];
  // The colour at last is saved first because the memmove overwrites it; first 16, last 19 turns
  // ABCD into DABC, while first 19, last 16 turns it into BCDA.
  std::memcpy(keep, rgb + last * 3, 3);
  if (first < last)
    std::memmove(rgb + (first + 1) * 3, rgb + first * 3, size_t(last - first) * 3);
  else
    std::memmove(rgb + last * 3, rgb + (last + 1) * 3, size_t(first - last) * 3);
  std::memcpy(rgb + first * 3, keep, 3);
}

bool ValidIndex(int i) {
  return i >= 0 && i <= 255;
}

}  // namespace

bool IsShadeReserved(int index) {
  return ValidIndex(index) && Reserved().shade[index];
}
bool IsTransReserved(int index) {
  return ValidIndex(index) && Reserved().trans[index];
}

int NearestIndex(const uint8_t* rgb, int r, int g, int b, const bool (&reserved)[256]) {
  int best = -1;
  int bestDist = 0;
  for (int i = 0; i < 256; ++i) {
    if (reserved[i]) continue;
    const int dr = rgb[i * 3] - r, dg = rgb[i * 3 + 1] - g, db = rgb[i * 3 + 2] - b;
    const int d = dr * dr + dg * dg + db * db;
    // The strict < keeps the lowest index on ties, an exact match stops the search, and 0 is
    // returned when every index is reserved.
    if (best < 0 || d < bestDist) {
      best = i;
      bestDist = d;
      if (!d) break;
    }
  }
  return best < 0 ? 0 : best;
}

void BuildTransTable(const uint8_t* rgb, uint8_t* out) {
  const bool(&reserved)[256] = Reserved().trans;
  // Many (a, b) pairs mix to the same colour; remember the answers by colour.
  std::vector<int16_t> memo(size_t(1) << 24, -1);
  for (int level = 0; level < 8; ++level) {
    // a's share w runs from 28 at level 0 to 227 at level 7, out of 256, and b gets the rest. The
    // memo holds 2^24 int16 entries (32 MiB) and lives across all eight levels.
    const int w = (level + 1) * 256 / 9;
    for (int a = 0; a < 256; ++a) {
      const uint8_t* ca = rgb + a * 3;
      uint8_t* row = out + level * kTransLevelSize + a * 256;
      for (int b = 0; b < 256; ++b) {
        const uint8_t* cb = rgb + b * 3;
        const int r = (ca[0] * w + cb[0] * (256 - w)) / 256;
        const int g = (ca[1] * w + cb[1] * (256 - w)) / 256;
        const int bl = (ca[2] * w + cb[2] * (256 - w)) / 256;
        int16_t& m = memo[size_t(r) << 16 | size_t(g) << 8 | size_t(bl)];
        if (m < 0) m = int16_t(NearestIndex(rgb, r, g, bl, reserved));
        row[b] = uint8_t(m);
      }
    }
  }
}

int GammaLevel(int value) {
  if (value < 0) return 0;
  // Bucket i covers the values above kUpper[i-1] up to kUpper[i]. Example: 40 falls in 37..42,
  // bucket 6, level -1; anything above 92 gives 8.
  static const int kUpper[] = {5, 11, 17, 24, 30, 36, 42, 49, 55, 61, 68, 74, 80, 86, 92};
  for (int i = 0; i < 15; ++i)
    if (value <= kUpper[i]) return i - 7;
  return 8;
}

int GammaWeight(int c) {
  // The weight rises by one every 8 steps to 16 in the middle (120..135) and falls again, and it
  // is 0 at the extremes, so near-black and near-white barely move. Example: c = 100 weighs 13,
  // and c = 200 weighs 7.
  if (c < 2 || c >= 248) return 0;
  if (c < 8) return 1;
  if (c < 120) return c / 8 + 1;
  if (c < 136) return 16;
  return 15 - (c - 136) / 8;
}

int GammaCurve(int c, int level) {
  // Example: c = 100 at level 2 gives 100 + 26 = 126. Results are pinned to 1..254, so 0 becomes 1
  // and 255 becomes 254.
  int v = c + level * GammaWeight(c);
  if (v >= 255) return 254;
  if (v <= 0) return 1;
  return v;
}

// Every shade and variant table starts as the identity, so lookups made before the Build calls
// leave indices unchanged; the translucency table starts zeroed.
CPaletteManager::CPaletteManager(CLayerStack* screen) : m_screen(screen), m_trans(kTransTableSize, 0) {
  if (screen) {
    m_buffer = screen->GetBuffer();
    screen->GetSize(&m_width, &m_height);
  }
  for (int l = 0; l < 8; ++l)
    for (int i = 0; i < 256; ++i) m_shade[l][i] = uint8_t(i);
  for (int a = 0; a < 8; ++a)
    for (int b = 0; b < 8; ++b)
      for (int i = 0; i < 256; ++i) {
        m_variantFull[a][b][i] = uint8_t(i);
        for (int l = 0; l < 8; ++l) m_variant[l][a][b][i] = uint8_t(i);
      }
}

void CPaletteManager::HandOver(const uint8_t* rgb) {
  for (int i = 0; i < 256; ++i) {
    m_entries[i * 4] = rgb[i * 3];
    m_entries[i * 4 + 1] = rgb[i * 3 + 1];
    m_entries[i * 4 + 2] = rgb[i * 3 + 2];
    // The fourth byte of each entry is fixed at 1; with no screen, only m_entries changes.
    m_entries[i * 4 + 3] = 1;
  }
  if (m_screen) m_screen->SetPalette(m_entries);
}

// Shows the same missing-palette message whatever the reason and exits with -1; when a test exit
// hook returns instead, the loaders go on to return -1.
void CPaletteManager::Fatal(const char* name, const char* why) {
  KV_ERROR("palette: %s %s", name ? name : "(null)", why);
  GfxMessageBox(kPaletteMissingCaption, kPaletteMissingText);
  GfxExit(-1);
}

int CPaletteManager::LoadPalette(const char* name) {
  std::vector<uint8_t> data;
  if (!ReadResource(name, &data)) {
    Fatal(name, "is missing from the pack");
    return -1;
  }
  return LoadPaletteData(data.data(), data.size());
}

int CPaletteManager::LoadPaletteData(const uint8_t* data, size_t size) {
  // The 4-byte compare includes the NUL after "PAL".
  if (size < 4 || std::memcmp(data, "PAL", 4) != 0) return -1;
  if (size < size_t(kPaletteFileSize)) {
    KV_WARN("palette: file of %zu bytes is short, kept the previous palette", size);
    return -1;
  }
  // With the scale flag set, red and green are multiplied by 4 and blue by 2, wrapping as uint8_t;
  // for example red 63 becomes 252, and blue 127 becomes 254.
  const bool scale = data[kPaletteScaleFlagOffset] != 0;
  const uint8_t* src = data + kPaletteHeaderSize;
  for (int i = 0; i < 256; ++i) {
    m_base[i * 3] = uint8_t(scale ? src[i * 3] * 4 : src[i * 3]);
    m_base[i * 3 + 1] = uint8_t(scale ? src[i * 3 + 1] * 4 : src[i * 3 + 1]);
    m_base[i * 3 + 2] = uint8_t(scale ? src[i * 3 + 2] * 2 : src[i * 3 + 2]);
  }
  // A load resets the working copy, dropping any grey, gamma or fade colours it held.
  std::memcpy(m_working, m_base, 768);
  HandOver(m_working);
  return 0;
}

void CPaletteManager::ApplyPalette() {
  std::memcpy(m_working, m_base, 768);
  HandOver(m_working);
}

void CPaletteManager::SetBasePalette(const uint8_t* rgb) {
  std::memcpy(m_base, rgb, 768);
  ApplyPalette();
}

int CPaletteManager::LoadTransTable(const char* name) {
  std::vector<uint8_t> data;
  if (!ReadResource(name, &data)) {
    Fatal(name, "is missing from the pack");
    return -1;
  }
  if (data.size() < size_t(kTransTableSize)) {
    Fatal(name, "is shorter than a translucency table");
    return -1;
  }
  return LoadTransTableData(data.data(), data.size());
}

int CPaletteManager::LoadTransTableData(const uint8_t* data, size_t size) {
  if (size < size_t(kTransTableSize)) return -1;
  // Only the first kTransTableSize bytes are used, and any extra bytes are ignored.
  std::memcpy(m_trans.data(), data, kTransTableSize);
  return 0;
}

void CPaletteManager::BuildShadeTables() {
  const bool(&reserved)[256] = Reserved().shade;
  for (int l = 0; l < 8; ++l) {
    // Level l scales each channel by (l+1)*256/9 out of 256 before the search: level 0 by 28/256,
    // level 7 by 227/256.
    const int w = (l + 1) * 256 / 9;
    for (int i = 0; i < 256; ++i) {
      const uint8_t* c = m_base + i * 3;
      m_shade[l][i] = uint8_t(NearestIndex(m_base, c[0] * w / 256, c[1] * w / 256, c[2] * w / 256, reserved));
    }
  }
}

void CPaletteManager::BuildVariantTables() {
  const bool(&reserved)[256] = Reserved().shade;
  // Level 8 is the full-brightness table, where only shade-reserved indices are remapped and every
  // other index maps to itself; levels 0..7 remap every index.
  for (int level = 0; level <= 8; ++level) {
    for (int a = 0; a < 8; ++a) {
      for (int b = 0; b < 8; ++b) {
        uint8_t* table = level == 8 ? m_variantFull[a][b] : m_variant[level][a][b];
        int colour[2][3];
        for (int ch = 0; ch < 3; ++ch) {
          colour[0][ch] = kVariantColours[a][ch];
          colour[1][ch] = kVariantColours[b][ch];
          if (level < 8) {
            colour[0][ch] = colour[0][ch] * (level + 1) / 9;
            colour[1][ch] = colour[1][ch] * (level + 1) / 9;
          }
        }
        for (int i = 0; i < 256; ++i) {
          table[i] = uint8_t(i);
          if (level == 8 && !reserved[i]) continue;
          int target[3];
          int ramp = 0;
          const int slot = SlotOf(i, &ramp);
          for (int ch = 0; ch < 3; ++ch)
            target[ch] =
                slot >= 0 ? colour[slot][ch] * (32 * ramp + 16) / 256 : m_base[i * 3 + ch] * (level + 1) / 9;
          table[i] = uint8_t(NearestIndex(m_base, target[0], target[1], target[2], reserved));
        }
      }
    }
  }
}

const uint8_t* CPaletteManager::GetTransLevel(int level) const {
  return m_trans.data() + std::clamp(level, 0, 7) * kTransLevelSize;
}

const uint8_t* CPaletteManager::GetShadeTable(int level) const {
  return m_shade[std::clamp(level, 0, 7)];
}

const uint8_t* CPaletteManager::GetVariantTable(int a, int b) const {
  return m_variantFull[std::clamp(a, 0, 7)][std::clamp(b, 0, 7)];
}

const uint8_t* CPaletteManager::GetVariantTable(int level, int a, int b) const {
  if (level >= 8) return GetVariantTable(a, b);
  return m_variant[std::clamp(level, 0, 7)][std::clamp(a, 0, 7)][std::clamp(b, 0, 7)];
}

void CPaletteManager::SetCycle(int n, bool enabled, int first, int last, int period) {
  if (n < 0 || n >= kCycles) return;
  if (!ValidIndex(first) || !ValidIndex(last)) {
    KV_ERROR("palette: cycle %d range %d..%d is outside the palette", n, first, last);
    return;
  }
  // The countdown starts at 0, so an enabled cycle rotates on the very next StepCycles.
  m_cycles[n] = SCycle{enabled, first, last, period, 0};
}

void CPaletteManager::SetStageCycles() {
  SetCycle(0, true, 16, 19, 10);
  SetCycle(1, true, 21, 26, 10);
  SetCycle(2, true, 27, 30, 10);
  SetCycle(3, true, 31, 35, 10);
}

void CPaletteManager::ClearCycles() {
  for (SCycle& c : m_cycles) c.enabled = false;
}

void CPaletteManager::GetCycle(int n, bool* enabled, int* first, int* last) const {
  const SCycle& c = m_cycles[std::clamp(n, 0, kCycles - 1)];
  *enabled = c.enabled;
  *first = c.first;
  *last = c.last;
}

void CPaletteManager::FadeIn(int steps) {
  if (steps <= 0) {
    // Nothing to blend through: the range shows its own colours at once.
    m_fadeMode = kFadeNone;
    // Only the range m_fadeFirst up to m_fadeEnd is copied, as last set by FadeOut or
    // SetRangeColour.
    if (m_fadeEnd > m_fadeFirst)
      std::memcpy(m_working + m_fadeFirst * 3, m_base + m_fadeFirst * 3, size_t(m_fadeEnd - m_fadeFirst) * 3);
    HandOver(m_working);
    return;
  }
  m_fadeMode = kFadeIn;
  m_fadeStep = 0;
  m_fadeSteps = steps;
}

void CPaletteManager::FadeOut(int red, int green, int blue, int steps) {
  // A fade-out resets the fade range to the whole palette.
  m_fadeFirst = 0;
  m_fadeEnd = 256;
  for (int i = 0; i < 255; ++i) {
    m_target[i * 3] = uint8_t(red);
    m_target[i * 3 + 1] = uint8_t(green);
    m_target[i * 3 + 2] = uint8_t(blue);
  }
  if (steps <= 0) {
    m_fadeMode = kFadeNone;
    m_fadeStep = 0;
    std::memcpy(m_working, m_target, 768);
    HandOver(m_working);
    return;
  }
  m_fadeMode = kFadeOut;
  // The step counts down from steps, and FrameStep weights the base by step/steps, so the colours
  // move from the base towards the target.
  m_fadeStep = steps;
  m_fadeSteps = steps;
}

void CPaletteManager::SetRangeColour(int red, int green, int blue, int first, int last) {
  first = std::clamp(first, 0, 255);
  last = std::clamp(last, 0, 255);
  for (int i = first; i <= last; ++i) {
    m_working[i * 3] = uint8_t(red);
    m_working[i * 3 + 1] = uint8_t(green);
    m_working[i * 3 + 2] = uint8_t(blue);
  }
  m_fadeFirst = first;
  m_fadeEnd = last;
}

void CPaletteManager::SetGrey(int first, int last) {
  m_grey = true;
  m_greyFirst = std::clamp(first, 0, 255);
  m_greyLast = std::clamp(last, 0, 255);
}

void CPaletteManager::ClearGrey() {
  m_grey = false;
  // The screen goes back to the loaded colours, and so does the working palette, so that
  // a later effect does not bring the grey back.
  std::memcpy(m_working, m_base, 768);
  HandOver(m_base);
}

void CPaletteManager::SetGamma(int value) {
  const int level = GammaLevel(value);
  // The entry at index 255 is copied back untouched, so the raw key colour is not moved by gamma.
  for (int i = 0; i < 255 * 3; ++i) m_working[i] = uint8_t(GammaCurve(m_base[i], level));
  std::memcpy(m_working + 255 * 3, m_base + 255 * 3, 3);
  HandOver(m_working);
}

bool CPaletteManager::StepCycles() {
  // The rotations work on local copies, so an enabled cycle with first == last returns before
  // either member palette changes.
  uint8_t working[768], target[768];
  std::memcpy(working, m_working, 768);
  std::memcpy(target, m_target, 768);
  for (SCycle& c : m_cycles) {
    if (!c.enabled) continue;
    if (c.first == c.last) return false;
    // The rotation happens when the countdown is already 0, and the countdown is then reloaded
    // with the period, so a period of 10 rotates every 11th call.
    if (c.countdown-- <= 0) {
      Rotate(working, c.first, c.last);
      Rotate(target, c.first, c.last);
      c.countdown = c.period;
    }
  }
  std::memcpy(m_working, working, 768);
  std::memcpy(m_target, target, 768);
  // Every fourth call swaps the ends of cycles 0 and 1, so those two ranges keep reversing their
  // direction.
  if (++m_cycleSteps >= 4) {
    m_cycleSteps = 0;
    for (int n = 0; n < 2; ++n) std::swap(m_cycles[n].first, m_cycles[n].last);
  }
  return true;
}

void CPaletteManager::FrameStep() {
  bool cycling = false;
  for (const SCycle& c : m_cycles) cycling |= c.enabled;
  // active is taken before the fade advances, so the frame on which a fade ends still hands the
  // palette over.
  const bool active = cycling || m_grey || m_fadeMode != kFadeNone;
  if (cycling) StepCycles();

  if (m_grey) {
    for (int i = m_greyFirst; i <= m_greyLast; ++i) {
      const uint8_t* c = m_base + i * 3;
      // Grey is taken from the base colour at 30/59/11 percent of red, green and blue; pure red
      // (255,0,0) becomes 76.
      const uint8_t g = uint8_t((30 * c[0] + 59 * c[1] + 11 * c[2]) / 100);
      m_working[i * 3] = m_working[i * 3 + 1] = m_working[i * 3 + 2] = g;
    }
  }

  if (m_fadeMode == kFadeIn) {
    if (++m_fadeStep >= m_fadeSteps) m_fadeMode = kFadeNone;
  } else if (m_fadeMode == kFadeOut) {
    if (--m_fadeStep < 1) {
      m_fadeMode = kFadeNone;
      m_fadeStep = 0;
    }
  }
  if (m_fadeMode != kFadeNone) {
    // Example, a fade-out over 4 steps: the step goes 3, 2, 1, blending a quarter, a half and
    // three quarters of the way to the target, and the fourth call ends the fade. A fade-in counts
    // 1, 2, 3 from the target back towards the base.
    const int step = std::clamp(m_fadeStep, 1, 99);
    for (int i = m_fadeFirst * 3; i < m_fadeEnd * 3; ++i)
      m_working[i] = uint8_t((m_target[i] * (m_fadeSteps - step) + m_base[i] * step) / m_fadeSteps);
  }

  if (active) HandOver(m_working);
}

}  // namespace kv
