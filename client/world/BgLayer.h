// The background layer: the current stage's map (cell grids, tile sets), the view over
// it, the light map that dims the world in battle, and the drawing of the visible cells.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/gfx/SpritesEx.h"
#include "client/shell/Layer.h"
#include "client/world/Geometry.h"
#include "common/MapFile.h"
#include "client/world/PathFind.h"

namespace kv {

class CObjectLayer;

class CBackgroundLayer : public CLayer {
 public:
  static constexpr int kTileSets = 256;
  static constexpr int kLightFull = 8;

  // screen: where Draw takes its buffer; may be null (DrawBackground then takes one).
  explicit CBackgroundLayer(CLayerStack* screen = nullptr);
  ~CBackgroundLayer() override;

  // The layer's frame: the visible cells into the screen's buffer.
  int Draw() override;
  void DrawBackground(uint8_t* dest);

  // Everything back to an empty stage: grids, tables, tile sets; origin (-1000, -1000).
  void Clear();
  // Loads a tile set of the stage's list from the pack after checking its header; the
  // name is the file's path ("data\ground1.tle"). 0, or -1.
  int LoadTileSet(const char* path);
  int LoadTileSetFrom(CByteSource& src, const char* name);
  // Takes the background part of a map; tile-set names are matched against the loaded
  // sets. A map larger than the grid is cut to it.
  void SetMap(const SMapBackground& bg);

  int MapWidth() const { return m_width; }
  int MapHeight() const { return m_height; }
  bool InsideMap(int x, int y) const { return x >= 0 && y >= 0 && x < m_width && y < m_height; }
  uint8_t Flags(int x, int y) const { return InGrid(x, y) ? m_flags[GridIndex(x, y)] : 0; }
  bool IsBlocked(int x, int y) const { return (Flags(x, y) & kCellBlocked) != 0; }
  bool HasTile(int x, int y) const { return (Flags(x, y) & kCellDrawn) != 0; }
  uint8_t OwnerOffset(int x, int y) const { return InGrid(x, y) ? m_owner[GridIndex(x, y)] : 0; }
  uint8_t TileSetIndex(int x, int y) const { return InGrid(x, y) ? m_tileSet[GridIndex(x, y)] : 0; }
  uint16_t TileFrame(int x, int y) const { return InGrid(x, y) ? m_tileFrame[GridIndex(x, y)] : 0; }
  const CTileSet* TileSetAt(int slot) const {
    return slot >= 0 && slot < kTileSets ? m_slotSets[slot] : nullptr;
  }
  int LoadedTileSets() const { return int(m_loaded.size()); }

  // The view.
  SPixel Origin() const { return m_origin; }
  void SetOrigin(int x, int y);
  void CentreViewOn(int wx, int wy);
  SCell CentreCell() const { return m_centreCell; }
  SCell TopLeftCell() const { return m_topLeftCell; }
  SPixel CellToScreen(int x, int y) const {
    SPixel w = CellToWorld(x, y);
    return {w.x - m_origin.x, w.y - m_origin.y};
  }
  SCell ScreenToCell(int sx, int sy) const { return WorldToCell(sx + m_origin.x, sy + m_origin.y); }
  int ViewWidth() const { return kMapViewWidth; }
  int ViewHeight() const { return kMapViewHeight; }

  // The light map (battles).
  void SetLightOn(bool on) { m_lightOn = on; }
  bool LightOn() const { return m_lightOn; }
  void SetLitRectangle(int x0, int y0, int x1, int y1);
  void ClearLit();
  void DimLitBorder();
  void AddLightSpot(int x, int y, int k);
  int LightLevel(int x, int y) const { return InGrid(x, y) ? m_light[GridIndex(x, y)] : 0; }

  // Tables for drawing: the translucency table (light levels) and the colour of the
  // plain diamond drawn where a cell has no tile.
  void SetTransTable(const uint8_t* table) { m_trans = table; }
  void SetEmptyColour(uint8_t index);
  uint8_t EmptyColour() const { return m_emptyColour; }

 private:
  struct SLoadedSet {
    std::string name;  // set file's base name, without extension
    std::unique_ptr<CTileSet> set;
  };
  void DrawCell(int x, int y, int sx, int sy, uint8_t* dest);
  void RebuildEmptyDiamond();
  SCellRect GrownLit() const;

  CLayerStack* m_screen;
  int m_width = 0, m_height = 0;
  char m_names[kTileSets][33] = {};
  const CTileSet* m_slotSets[kTileSets] = {};
  std::vector<SLoadedSet> m_loaded;
  std::unique_ptr<uint8_t[]> m_flags, m_tileSet, m_owner, m_light;
  std::unique_ptr<uint16_t[]> m_tileFrame;

  SPixel m_origin{-1000, -1000};
  SCell m_centreCell, m_topLeftCell;

  bool m_lightOn = false;
  SCellRect m_lit;

  const uint8_t* m_trans = nullptr;
  uint8_t m_emptyColour = 0;
  std::vector<uint8_t> m_emptyDiamond;  // encoded 64 x 32 diamond
};

}  // namespace kv
