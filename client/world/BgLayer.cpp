/*
 * Holds the current stage's background and draws it. The layer keeps fixed 512 x 512 grids of cell
 * flags, tile-set slot, tile frame, owner offset and light level, plus the tile sets it has
 * loaded. Tile sets must be loaded before SetMap, because SetMap resolves each slot name against
 * the sets already loaded and then copies the map's cells into the grids. Clear empties the grids
 * and forgets the sets. SetOrigin sets which cells DrawBackground walks, and DrawCell draws each
 * one as its tile or as a plain diamond. When light is on, the light map skips or dims cells:
 * SetLitRectangle resets it, AddLightSpot raises levels and DimLitBorder caps the rings just
 * outside the rectangle.
 */
#include "client/world/BgLayer.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "client/gfx/ByteSource.h"
#include "client/gfx/RleBlit.h"
#include "client/gfx/SpriteWriter.h"
#include "client/world/ObjectCatalog.h"
#include "common/Log.h"

namespace kv {

// Every grid is value-initialised to zero, so the accessors read zero until a map is set. The
// empty diamond is built here so that Draw has a picture before SetEmptyColour is ever called.
CBackgroundLayer::CBackgroundLayer(CLayerStack* screen)
    : m_screen(screen),
      m_flags(new uint8_t[kGridCells]()),
      m_tileSet(new uint8_t[kGridCells]()),
      m_owner(new uint8_t[kGridCells]()),
      m_light(new uint8_t[kGridCells]()),
      m_tileFrame(new uint16_t[kGridCells]()) {
  SetSize(kMapViewWidth, kMapViewHeight);
  RebuildEmptyDiamond();
}

CBackgroundLayer::~CBackgroundLayer() = default;

void CBackgroundLayer::Clear() {
  m_width = m_height = 0;
  std::memset(m_names, 0, sizeof m_names);
  std::fill(std::begin(m_slotSets), std::end(m_slotSets), nullptr);
  m_loaded.clear();
  std::memset(m_flags.get(), 0, kGridCells);
  std::memset(m_tileSet.get(), 0, kGridCells);
  std::memset(m_owner.get(), 0, kGridCells);
  std::memset(m_light.get(), 0, kGridCells);
  std::memset(m_tileFrame.get(), 0, kGridCells * sizeof(uint16_t));
  m_lit = {};
  // Puts the view back at the same origin that m_origin starts with, and recomputes the cached
  // cells from it.
  SetOrigin(-1000, -1000);
}

int CBackgroundLayer::LoadTileSet(const char* path) {
  auto src = OpenResource(path);
  if (!src) return -1;
  return LoadTileSetFrom(*src, path);
}

// If the header check fails, nothing is stored and -1 is returned. Sets are appended in load
// order, so if two sets carry the same name, SetMap binds the first one loaded.
int CBackgroundLayer::LoadTileSetFrom(CByteSource& src, const char* name) {
  auto set = std::make_unique<CTileSet>();
  if (set->LoadChecked(src) != 0) return -1;
  m_loaded.push_back({BaseName(name), std::move(set)});
  return 0;
}

void CBackgroundLayer::SetMap(const SMapBackground& bg) {
  // Cells beyond kGridSide in either direction are dropped. Names longer than 32 characters are
  // cut when they are copied into the 33-byte slots.
  m_width = std::min(bg.width, kGridSide);
  m_height = std::min(bg.height, kGridSide);
  for (int i = 0; i < kTileSets; ++i) {
    std::snprintf(m_names[i], sizeof m_names[i], "%s", bg.tileSets[i].c_str());
    // A slot with an empty name or no matching set stays null, and DrawCell then draws the empty
    // diamond for its cells.
    m_slotSets[i] = nullptr;
    if (!m_names[i][0]) continue;
    // The map names a set by its name or by its file's.
    std::string base = BaseName(m_names[i]);
    for (const SLoadedSet& l : m_loaded) {
      if (!strcasecmp(l.set->GetName(), m_names[i]) || !strcasecmp(l.name.c_str(), base.c_str())) {
        m_slotSets[i] = l.set.get();
        break;
      }
    }
  }
  for (int y = 0; y < m_height; ++y) {
    for (int x = 0; x < m_width; ++x) {
      size_t s = bg.At(x, y);
      int g = GridIndex(x, y);
      uint8_t f = bg.flags[s];
      // Only kCellDrawn is tested by HasTile and DrawCell, so a map cell flagged kCellTile becomes
      // drawable here.
      if (f & kCellTile) f |= kCellDrawn;
      m_flags[g] = f;
      m_tileSet[g] = bg.tileSet[s];
      m_tileFrame[g] = bg.tileFrame[s];
      m_owner[g] = bg.owner[s];
    }
  }
}

void CBackgroundLayer::SetOrigin(int x, int y) {
  m_origin = {x, y};
  // Both cached cells are picked from world pixels. The centre cell uses the pixel half a view
  // width and half a view height past the origin, which is (x + 400, y + 224).
  m_topLeftCell = WorldToCell(x, y);
  m_centreCell = WorldToCell(x + kMapViewWidth / 2, y + kMapViewHeight / 2);
}

void CBackgroundLayer::CentreViewOn(int wx, int wy) {
  SetOrigin(wx - kMapViewWidth / 2, wy - kMapViewHeight / 2);
}

void CBackgroundLayer::SetEmptyColour(uint8_t index) {
  m_emptyColour = index;
  RebuildEmptyDiamond();
}

// Builds a 64 x 32 picture, using 255 as the transparent key for EncodeRle. Row 0 fills x 30..33,
// row 15 fills all 64 pixels, row 16 fills x 2..61, and row 31 stays fully transparent.
void CBackgroundLayer::RebuildEmptyDiamond() {
  uint8_t pixels[32][64];
  for (int y = 0; y < 32; ++y) {
    // The same pixels that picking gives the cell.
    int half = y < 16 ? 2 * y + 2 : 2 * (31 - y);
    for (int x = 0; x < 64; ++x) pixels[y][x] = (x >= 32 - half && x < 32 + half) ? m_emptyColour : 255;
  }
  m_emptyDiamond = EncodeRle(&pixels[0][0], 64, 32, 64, 255);
}

// Grows the lit rectangle by 3 cells on every side and clamps it to the map. For example, a lit
// rectangle (10, 10)-(20, 20) becomes (7, 7)-(23, 23). When the map is empty, x1 and y1 come out
// as -1 and the callers' loops run zero times.
SCellRect CBackgroundLayer::GrownLit() const {
  SCellRect r{m_lit.x0 - 3, m_lit.y0 - 3, m_lit.x1 + 3, m_lit.y1 + 3};
  r.x0 = std::max(r.x0, 0);
  r.y0 = std::max(r.y0, 0);
  r.x1 = std::min(r.x1, m_width - 1);
  r.y1 = std::min(r.y1, m_height - 1);
  return r;
}

void CBackgroundLayer::SetLitRectangle(int x0, int y0, int x1, int y1) {
  m_lit = {x0, y0, x1, y1};
  // Zeroes the whole grid of 262144 cells, not just the rectangle. ClearLit is the cheaper reset
  // between spots.
  std::memset(m_light.get(), 0, kGridCells);
}

void CBackgroundLayer::ClearLit() {
  SCellRect r = GrownLit();
  for (int y = r.y0; y <= r.y1; ++y)
    for (int x = r.x0; x <= r.x1; ++x) m_light[GridIndex(x, y)] = 0;
}

// Caps the rings at distances 1, 2 and 3 outside the lit rectangle at levels 6, 4 and 2. The cap
// only ever lowers a level and never raises one.
void CBackgroundLayer::DimLitBorder() {
  static const int kLevels[3] = {6, 4, 2};
  for (int k = 0; k < 3; ++k) {
    int d = k + 1;
    int x0 = m_lit.x0 - d, y0 = m_lit.y0 - d, x1 = m_lit.x1 + d, y1 = m_lit.y1 + d;
    auto dim = [&](int x, int y) {
      if (!InsideMap(x, y)) return;
      uint8_t& l = m_light[GridIndex(x, y)];
      if (l > kLevels[k]) l = uint8_t(kLevels[k]);
    };
    for (int x = x0; x <= x1; ++x) dim(x, y0), dim(x, y1);
    // The top and bottom rows already include the corners, so the side columns skip them.
    for (int y = y0 + 1; y < y1; ++y) dim(x0, y), dim(x1, y);
  }
}

// Uses the spot cells of rings 0..k+3, and each cell gets level k - ring + 4, capped at
// kLightFull. For k = 2, ring 0 gets 6 and ring 5 gets 1, so every used cell gets at least 1. A
// level is only ever raised, and cells outside the grown rectangle are skipped.
void CBackgroundLayer::AddLightSpot(int x, int y, int k) {
  k = std::clamp(k, 0, 19);
  SCellRect r = GrownLit();
  const SLightCell* cells = LightSpotCells();
  int n = LightSpotCount(k);
  for (int i = 0; i < n; ++i) {
    int cx = x + cells[i].dx, cy = y + cells[i].dy;
    if (!r.Contains(cx, cy)) continue;
    int level = std::min(kLightFull, k - cells[i].ring + 4);
    uint8_t& l = m_light[GridIndex(cx, cy)];
    if (level > l) l = uint8_t(level);
  }
}

int CBackgroundLayer::Draw() {
  uint8_t* dest = m_screen ? m_screen->GetBuffer() : nullptr;
  // Returns 0 and draws nothing when there is no screen or the screen gives no buffer.
  if (!dest) return 0;
  DrawBackground(dest);
  return 1;
}

void CBackgroundLayer::DrawCell(int x, int y, int sx, int sy, uint8_t* dest) {
  const uint8_t* pic = m_emptyDiamond.data();
  // Falls back to the empty diamond when the cell has no drawn flag, its slot has no set, or the
  // frame has no picture.
  if (InsideMap(x, y)) {
    int g = GridIndex(x, y);
    if (m_flags[g] & kCellDrawn) {
      if (const CTileSet* set = m_slotSets[m_tileSet[g]]) {
        if (const CTileFrame* f = set->GetTile(m_tileFrame[g]); f && f->HasPicture()) pic = f->picture.data();
      }
    }
    if (m_lightOn) {
      int level = m_light[g];
      if (level == 0) return;
      // Levels 1..7 use the 65536-byte section of the translucency table chosen by the level.
      // Level 8, or a missing table, draws the picture at full strength.
      if (level < kLightFull && m_trans) {
        // Tall tiles keep their bottom on the diamond's.
        BlitRleTranslucent(sx, sy + 32 - RleHeight(pic), pic, dest, m_trans + size_t(level) * 65536);
        return;
      }
    }
  } else if (m_lightOn) {
    // With light on, cells outside the map stay black. With light off, they show the empty
    // diamond.
    return;
  }
  BlitRle(sx, sy + 32 - RleHeight(pic), pic, dest);
}

void CBackgroundLayer::DrawBackground(uint8_t* dest) {
  SClipRect saved = GetSpriteClip();
  // The clip is limited to the map view for the walk and restored afterwards, so other sprite
  // drawing keeps its own clip.
  SetSpriteClip(0, 0, kMapViewWidth, kMapViewHeight);
  // Unlit cells are not drawn: without this they would show what earlier frames left.
  if (m_lightOn) std::memset(dest, 0, size_t(kMapViewWidth) * kMapViewHeight);
  // Half-rows of 16 pixels (every cell with x + y = s has its box at 16 s), back to
  // front, each from left to right. Tall tiles reach up to 64 pixels above their box.
  const int ox = m_origin.x, oy = m_origin.y;
  // The extra rows, 2 before and 4 after, let tall tiles whose boxes lie below the view still be
  // drawn. For example, at origin (0, 0) s runs from -4 to 32.
  int sMin = (oy - 32) / 16 - 2, sMax = (oy + kMapViewHeight) / 16 + 4;
  for (int s = sMin; s <= sMax; ++s) {
    int by = 16 * s - oy;
    // Box x = 32 (x - y) - 32 = 32 (2x - s) - 32.
    int xMin = (s * 32 + 32 + ox - 64) / 64 - 1, xMax = (s * 32 + 32 + ox + kMapViewWidth) / 64 + 1;
    for (int x = xMin; x <= xMax; ++x) {
      int y = s - x;
      int bx = 32 * (x - y) - 32 - ox;
      if (bx + 64 <= 0 || bx >= kMapViewWidth) continue;
      DrawCell(x, y, bx, by, dest);
    }
  }
  SetSpriteClip(saved.left, saved.top, saved.right, saved.bottom);
}

}  // namespace kv
