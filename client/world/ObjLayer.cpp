/*
 * Runs the world's object layer. It keeps fixed arrays of characters, markers and map objects,
 * with slot 0 reserved for the player, plus three grids over the cells (occupancy, map-object
 * anchors and ground items) and a draw list rebuilt every frame. One instance at a time is
 * reachable through ObjectLayer(): the constructor sets it and the destructor clears it, and the
 * command owners and hooks look the layer up that way. Each frame UpdateAndDraw advances the
 * transition, clock, pointer and mouse, then updates objects, builds and sorts the draw list by
 * depth, and draws the world, labels, gauge, messages, interface and cursor in that order. Player
 * actions and record changes go to the server through SendCommand and SendRecordField.
 */
#include "client/world/ObjLayer.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "client/gfx/DibIO.h"
#include "client/gfx/Palette.h"
#include "client/gfx/RleBlit.h"
#include "client/gfx/TextSystem.h"
#include "client/net/Dispatch.h"
#include "client/net/Login.h"
#include "client/shell/Game.h"
#include "client/shell/Input.h"
#include "client/shell/StringTable.h"
#include "client/ui/CommandRing.h"
#include "client/world/BgLayer.h"
#include "client/world/StageManager.h"
#include "client/world/WorldServices.h"
#include "common/Log.h"
#include "common/ProtocolCodec.h"
#include "common/ProtocolToServer.h"
#include "common/TextCode.h"

namespace kv {

namespace {

// Set by the constructor and cleared only by the destructor of the same instance.
CObjectLayer* g_layer = nullptr;

// The key scan code checked in UpdateAndDraw during a transition.
constexpr int kScanEscape = 1;

bool Ctrl() {
  return Input().keyDown[kScanCtrl] != 0;
}

}  // namespace

CObjectLayer* ObjectLayer() {
  return g_layer;
}

// The () initialisers zero-fill the three grids, so every cell starts empty.
CObjectLayer::CObjectLayer(CLayerStack* screen, CBackgroundLayer* bg)
    : m_screen(screen),
      m_bg(bg),
      m_chars(new CCharacterObj[kMaxCharacters]),
      m_markers(new CMarkerObj[kMaxMarkers]),
      m_mapObjs(new CMapObj[kMaxMapObjects]),
      m_occupancy(new uint16_t[kGridCells]()),
      m_anchor(new uint16_t[kGridCells]()),
      m_ground(new uint16_t[kGridCells]()),
      m_draw(new SDrawEntry[kMaxDrawEntries]),
      m_rng(12345),
      m_messages(Game().text) {
  SetSize(800, 600);
  g_layer = this;
  MouseCursor().SetOwner(this);
  // The hook looks the layer up again when it runs, so it does nothing once the layer is gone.
  SetQuitHook([] {
    CObjectLayer* l = ObjectLayer();
    if (!l) return;
    l->QuitBattle();
    // Entering the battle already left the stage.
    if (!l->StageEntered() || l->InBattle()) return;
    proto::cs::LeaveStage m;
    m.myId = l->MyId();
    l->SendCommand(m);
  });
}

CObjectLayer::~CObjectLayer() {
  // Only the current instance clears the global, the quit hook and the login world's hooks set by
  // InstallCommandOwners. The cursor is released only if this layer owns it.
  if (g_layer == this) {
    g_layer = nullptr;
    SetQuitHook(nullptr);
    LoginWorld() = CLoginWorld{};
  }
  if (MouseCursor().Owner() == this) MouseCursor().SetOwner(nullptr);
}

// ---- Commands to the server ----------------------------------------------------------

void CObjectLayer::Send(const std::vector<uint8_t>& bytes) {
  // Empty encodings are not sent.
  if (!bytes.empty()) SendWorldBytes(bytes.data(), bytes.size());
}

// Builds a StoreRecordField for code from the record PlayerRecord returns. Codes 51 and 52 send
// one or two inventory slots with their items, and 53 and 54 do the same for equipment; an
// out-of-range slot sends item 0. Code 55 sends seven attributes, 56 a given slot and item, and 57
// only a slot. Other codes use the protocol's send width and offset, and nothing is sent when
// either is invalid.
void CObjectLayer::SendRecordField(int code, int a, int b) {
  CCharRecord& r = PlayerRecord();
  proto::cs::StoreRecordField m;
  m.code = uint8_t(code);
  switch (code) {
    case 51:
      m.slot = uint8_t(a);
      m.item = a >= 0 && a < kInventorySlots ? r.Inventory(a) : 0;
      break;
    case 52:
      m.slot = uint8_t(a);
      m.item = a >= 0 && a < kInventorySlots ? r.Inventory(a) : 0;
      m.slot2 = uint8_t(b);
      m.item2 = b >= 0 && b < kInventorySlots ? r.Inventory(b) : 0;
      break;
    case 53:
      m.slot = uint8_t(a);
      m.item = a >= 0 && a < kEquipmentSlots ? r.Equipment(a) : 0;
      break;
    case 54:
      m.slot = uint8_t(a);
      m.item = a >= 0 && a < kEquipmentSlots ? r.Equipment(a) : 0;
      m.slot2 = uint8_t(b);
      m.item2 = b >= 0 && b < kEquipmentSlots ? r.Equipment(b) : 0;
      break;
    case 55: {
      const int offs[7] = {recoff::kStrength, recoff::kDexterity, recoff::kSinew, recoff::kBrave,
                           recoff::kWisdom,   recoff::kRemain,    recoff::kLevel};
      for (int i = 0; i < 7; ++i) m.attributes[i] = uint32_t(r.Get32(offs[i]));
      break;
    }
    case 56:
      m.slot = uint8_t(a);
      m.item = uint16_t(b);
      break;
    case 57:
      m.slot = uint8_t(a);
      break;
    default: {
      int width = proto::RecordFieldSendWidth(code);
      int off = proto::RecordFieldOffset(code);
      if (width <= 0 || off < 0) return;  // nothing to send for this code
      if (width == 2)
        m.number = r.Get16(off);
      else if (width == 4)
        m.number = uint32_t(r.Get32(off));
      else if (width == 200)
        for (int i = 0; i < kInventorySlots; ++i) m.items[i] = r.Inventory(i);
      else if (width == 16)
        for (int i = 0; i < kEquipmentSlots; ++i) m.items[i] = r.Equipment(i);
      else if (width == kCharacterRecordSize)
        m.record.assign(r.b, r.b + kCharacterRecordSize);
      break;
    }
  }
  SendCommand(m);
}

int CObjectLayer::TemplateSpeed() const {
  const STemplate* t = m_catalog.FindTemplate(m_templateNo);
  // Falls back to 12 when the current template is not in the catalogue.
  return t ? t->Record().Speed() : 12;
}

// ---- Output --------------------------------------------------------------------------

void CObjectLayer::ShowSystemMessage(const std::string& cp949, int ticks) {
  // The text and ticks are kept even when the service hook shows the message; DrawSystemLine uses
  // them only when no hook is set.
  m_sysText = cp949;
  m_sysTicks = ticks;
  if (WorldServices().showSystemMessage) WorldServices().showSystemMessage(cp949.c_str(), ticks);
}

void CObjectLayer::QueueStringMessage(int id) {
  m_messages.QueueMessage(Utf8ToCp949(LoadGameString(id)).c_str());
}

void CObjectLayer::QueueStringMessage(int id, int value) {
  char buf[256];
  // The string table entry is the format and takes one int; the result is cut at 255 bytes.
  std::snprintf(buf, sizeof buf, Utf8ToCp949(LoadGameString(id)).c_str(), value);
  m_messages.QueueMessage(buf);
}

void CObjectLayer::QueueStringMessage(int id, const char* cp949) {
  char buf[256];
  std::snprintf(buf, sizeof buf, Utf8ToCp949(LoadGameString(id)).c_str(), cp949);
  m_messages.QueueMessage(buf);
}

void CObjectLayer::PlaySound(const std::string& name) {
  if (WorldServices().playSound) WorldServices().playSound(name.c_str());
}

std::string CObjectLayer::ItemName(int item) const {
  const SItemRecord* it = m_catalog.Item(item);
  // Unknown items have an empty name.
  if (!it) return std::string();
  return WorldIsKorean() ? it->name : it->nameEn;
}

bool CObjectLayer::OperatorMode() const {
  return Game().operatorMode;
}

// ---- Objects -------------------------------------------------------------------------

CCharacterObj* CObjectLayer::FindCharacter(uint16_t id) {
  // A linear scan over live slots; the first live slot with the id is returned.
  for (int i = 0; i < kMaxCharacters; ++i)
    if (m_chars[size_t(i)].Alive() && m_chars[size_t(i)].Id() == id) return &m_chars[size_t(i)];
  return nullptr;
}

CCharacterObj* CObjectLayer::Player() {
  return m_chars[0].Alive() ? &m_chars[0] : nullptr;
}

CCharacterObj* CObjectLayer::CreateCharacter(uint16_t id, int x, int y, int kind, int speed, int look) {
  // Returns null for a duplicate id, an unknown template, a cell off the grid or a full array. The
  // search starts at slot 1 so slot 0 stays for the player.
  if (FindCharacter(id)) return nullptr;
  const STemplate* t = m_catalog.FindTemplate(kind);
  if (!t) return nullptr;
  if (!InGrid(x, y)) return nullptr;
  int slot = -1;
  for (int i = 1; i < kMaxCharacters; ++i) {
    if (!m_chars[size_t(i)].Alive()) {
      slot = i;
      break;
    }
  }
  if (slot < 0) return nullptr;
  // The template record is copied and stripped of inventory and equipment. A zero speed keeps the
  // template's speed, while the look is set in every case.
  CCharRecord rec = t->Record();
  for (int i = 0; i < kInventorySlots; ++i) rec.SetInventory(i, 0);
  for (int i = 0; i < kEquipmentSlots; ++i) rec.SetEquipment(i, 0);
  if (speed) rec.Set32(recoff::kSpeed, speed);
  rec.Set32(recoff::kLook, look);
  CCharacterObj& c = m_chars[size_t(slot)];
  c.Init(this, slot, id, x, y, rec, t->set);
  return &c;
}

CCharacterObj* CObjectLayer::CreateOwnCharacter(int x, int y) {
  // Does nothing if the player figure already exists or the cell is off the grid. A missing class
  // template leaves the figure without a sprite set.
  if (m_chars[0].Alive() || !InGrid(x, y)) return nullptr;
  const CCharRecord& rec = m_player.rec;
  // The figure follows the record's class, so a change of class shows at the next entry.
  const STemplate* t = m_catalog.FindTemplate(rec.Class());
  m_templateNo = rec.TemplateNo();
  CCharacterObj& c = m_chars[0];
  c.Init(this, 0, m_myId, x, y, rec, t ? t->set : nullptr);
  // Seeding the sanctuary flag keeps PlayerRules from announcing entry when the player appears
  // already inside.
  m_inSanctuary = InSanctuary(m_stage, x, y);
  return &c;
}

CCharRecord& CObjectLayer::PlayerRecord() {
  // Returns the live figure's record while it exists and the stored copy otherwise; writes go to
  // whichever one is returned.
  return m_chars[0].Alive() ? m_chars[0].Record() : m_player.rec;
}

void CObjectLayer::CopyPlayerRecordBack() {
  if (m_chars[0].Alive()) m_player.rec = m_chars[0].Record();
}

void CObjectLayer::RemoveAllCharacters() {
  // Copies back first, so the stored record keeps the last live values once slot 0 is removed.
  CopyPlayerRecordBack();
  for (int i = 0; i < kMaxCharacters; ++i) m_chars[size_t(i)].Remove();
  m_hoverChar = -1;
}

int CObjectLayer::CharacterCount() const {
  int n = 0;
  for (int i = 0; i < kMaxCharacters; ++i) n += m_chars[size_t(i)].Alive();
  return n;
}

CMarkerObj* CObjectLayer::CreateMarker(const char* name, int x, int y, int flags, int kind, uint16_t id) {
  const STemplate* t = m_catalog.FindTemplate(kind);
  if (!t) return nullptr;
  // Takes the first free marker slot, and a null name uses the template's figure name. Returns
  // null when the kind has no template or every slot is in use.
  for (int i = 0; i < kMaxMarkers; ++i) {
    CMarkerObj& m = m_markers[size_t(i)];
    if (m.Alive()) continue;
    std::string n = name ? std::string(name) : t->Record().FigureName();
    m.Init(this, i, n.c_str(), x, y, flags, kind, id, t->set, t->Record().Class());
    return &m;
  }
  return nullptr;
}

CMarkerObj* CObjectLayer::CreateBattleMark(int x, int y, uint16_t id) {
  char name[16];
  std::snprintf(name, sizeof name, "%d", id);
  // The label is the id in decimal; ids above kDeathMatchIds use template kind 61 and others use
  // 60.
  return CreateMarker(name, x, y, 0, id > kDeathMatchIds ? 61 : 60, id);
}

CMarkerObj* CObjectLayer::FindMarker(uint16_t id) {
  for (int i = 0; i < kMaxMarkers; ++i)
    if (m_markers[size_t(i)].Alive() && m_markers[size_t(i)].Id() == id) return &m_markers[size_t(i)];
  return nullptr;
}

int CObjectLayer::MarkerCount() const {
  int n = 0;
  for (int i = 0; i < kMaxMarkers; ++i) n += m_markers[size_t(i)].Alive();
  return n;
}

int CObjectLayer::MapObjectCount() const {
  int n = 0;
  for (int i = 0; i < kMaxMapObjects; ++i) n += m_mapObjs[size_t(i)].Alive();
  return n;
}

CMapObj* CObjectLayer::CreateMapObject(const SMapObject& o) {
  // Only kMapObject entries on the grid are created. A missing sprite set is warned about, but the
  // object is still made.
  if (o.type != kMapObject || !InGrid(int(o.x), int(o.y))) return nullptr;
  for (int i = 0; i < kMaxMapObjects; ++i) {
    CMapObj& m = m_mapObjs[size_t(i)];
    if (m.Alive()) continue;
    CSpriteSet* set = m_catalog.FindSet(o.sprite.c_str());
    if (!set) KV_WARN("world: map object %s has no sprite set %s", o.instance.c_str(), o.sprite.c_str());
    m.Init(this, i, set, int(o.x), int(o.y), o.instance, o.data.data(), int(o.data.size()), o.text);
    // Anchors store slot + 1 so that 0 means none; MapObjectCovering subtracts the 1 again.
    m_anchor[size_t(GridIndex(int(o.x), int(o.y)))] = uint16_t(i + 1);
    // The anchor is the object's back corner; the cells it covers lie at non-negative
    // offsets from it, each holding its offset.
    if (m_bg) {
      for (int dy = 0; dy < 16; ++dy) {
        for (int dx = 0; dx < 16; ++dx) {
          if (!dx && !dy) continue;
          int cx = int(o.x) + dx, cy = int(o.y) + dy;
          // A cell joins the object only when the background records exactly this offset for it.
          // The 16-by-16 search matches the four bits per axis that MapObjectCovering reads from
          // the offset.
          if (InGrid(cx, cy) && m_bg->OwnerOffset(cx, cy) == SMapBackground::OwnerOffset(dx, dy))
            m.AddCell(cx, cy);
        }
      }
    }
    return &m;
  }
  return nullptr;
}

void CObjectLayer::CreateMapObjects(const SMapObjects& objs) {
  for (const SMapObject& o : objs.objects)
    if (o.type == kMapObject) CreateMapObject(o);
}

CMapObj* CObjectLayer::MapObjectCovering(int x, int y) {
  if (!InGrid(x, y)) return nullptr;
  int ax = x, ay = y;
  if (m_bg) {
    // The offset's high four bits give the x distance to the anchor and the low four bits the y
    // distance; for example, cell (12, 7) with offset 0x23 leads to anchor (10, 4).
    uint8_t off = m_bg->OwnerOffset(x, y);
    ax = x - (off >> 4);
    ay = y - (off & 15);
  }
  if (!InGrid(ax, ay)) return nullptr;
  uint16_t a = m_anchor[size_t(GridIndex(ax, ay))];
  if (!a) return nullptr;
  CMapObj& m = m_mapObjs[size_t(a - 1)];
  return m.Alive() ? &m : nullptr;
}

void CObjectLayer::ClearStageObjects() {
  for (int i = 0; i < kMaxMapObjects; ++i) m_mapObjs[size_t(i)].Remove();
  for (int i = 0; i < kMaxMarkers; ++i) m_markers[size_t(i)].Remove();
  // Every anchor and ground item is cleared, but in the occupancy grid only the blocked-cell marks
  // go and other entries stay.
  std::memset(m_anchor.get(), 0, kGridCells * sizeof(uint16_t));
  std::memset(m_ground.get(), 0, kGridCells * sizeof(uint16_t));
  for (int i = 0; i < kGridCells; ++i)
    if (m_occupancy[size_t(i)] == kCellBlockedMark) m_occupancy[size_t(i)] = 0;
  // With no known window, the next ObjectArea wipes ground items across its whole window.
  m_knownSet = false;
  m_hoverMarker = m_hoverMap = m_highlightMap = -1;
  m_catalog.ClearStage();
}

void CObjectLayer::MarkBlockedCells() {
  if (!m_bg) return;
  int w = m_bg->MapWidth(), h = m_bg->MapHeight();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (m_bg->IsBlocked(x, y)) m_occupancy[size_t(GridIndex(x, y))] = kCellBlockedMark;
  // The outer ring of cells is then unmarked, so border cells never keep the blocked mark.
  auto clear = [&](int x, int y) {
    uint16_t& v = m_occupancy[size_t(GridIndex(x, y))];
    if (v == kCellBlockedMark) v = 0;
  };
  for (int x = 0; x < w; ++x) {
    clear(x, 0);
    if (h > 0) clear(x, h - 1);
  }
  for (int y = 0; y < h; ++y) {
    clear(0, y);
    if (w > 0) clear(w - 1, y);
  }
}

void CObjectLayer::CreateServiceFigures() {
  static const int kFigures[5][3] = {
      {179, 292, 50}, {198, 268, 51}, {186, 314, 52}, {215, 309, 54}, {241, 265, 55}};
  // Service figures are markers with id 0, which ClickMarker answers with command 75 and the
  // figure's class.
  for (const auto& f : kFigures) CreateMarker(nullptr, f[0], f[1], 0, f[2], 0);
}

bool CObjectLayer::InsideMap(int x, int y) const {
  if (m_bg) return m_bg->InsideMap(x, y);
  return InGrid(x, y);
}

SWalkGrid CObjectLayer::WalkGrid(int slot) const {
  SWalkGrid g;
  g.occupancy = m_occupancy.get();
  g.self = uint16_t(slot + 1);
  int w = m_bg ? m_bg->MapWidth() : kGridSide, h = m_bg ? m_bg->MapHeight() : kGridSide;
  // The walk area excludes the map's outer ring, and in battle it is also clamped to kBattleSquare
  // around the battle centre. self is the slot plus one.
  g.area = {1, 1, w - 2, h - 2};
  if (m_inBattle) {
    g.area.x0 = std::max(g.area.x0, m_battleCx - kBattleSquare);
    g.area.y0 = std::max(g.area.y0, m_battleCy - kBattleSquare);
    g.area.x1 = std::min(g.area.x1, m_battleCx + kBattleSquare);
    g.area.y1 = std::min(g.area.y1, m_battleCy + kBattleSquare);
    // The player's probes keep to the window around where its turn last began or ended.
    if (slot == 0) {
      SCell c = m_chars[0].probeCentre;
      // The window lives in a member so the returned pointer stays valid after the call; each call
      // for slot 0 rebuilds it.
      m_probeWindow = {c.x - kKnownRadius, c.y - kKnownRadius, c.x + kKnownRadius, c.y + kKnownRadius};
      g.window = &m_probeWindow;
    }
  }
  return g;
}

bool CObjectLayer::StepAllowed(int x, int y) const {
  // Battles keep their steps inside the battle square; outside one the map decides.
  if (m_inBattle && (std::abs(x - m_battleCx) > kBattleSquare || std::abs(y - m_battleCy) > kBattleSquare))
    return false;
  return InsideMap(x, y);
}

void CObjectLayer::SetStageEntry(int stage, int x, int y) {
  m_destStage = stage;
  m_destX = x;
  m_destY = y;
}

void CObjectLayer::SendEnterStage() {
  // Both entered flags are cleared first, so they reflect only the answer to this request.
  m_stageEntered = false;
  LoginAnswers().stageEntered = false;
  proto::cs::EnterStage m;
  // The wire stage number is one above the client's: stage 0 goes out as 1.
  m.stage = uint8_t(m_destStage + 1);
  m.x = uint16_t(m_destX);
  m.y = uint16_t(m_destY);
  SendCommand(m);
}

const CSpriteFrame* CObjectLayer::ItemPicture(int item, bool ground) const {
  const SItemEntry* e = m_catalog.ItemEntry(item);
  if (!e || !e->set) return nullptr;
  // Each picture has two frames, 2p for the carried picture and 2p + 1 for the ground, which falls
  // back to 2p; picture 3 on the ground tries frame 7, then frame 6.
  const CSpriteFrame* f = e->set->GetFrame(2 * e->rec.picture + (ground ? 1 : 0));
  if (!f && ground) f = e->set->GetFrame(2 * e->rec.picture);
  return f && f->HasPicture() ? f : nullptr;
}

const uint8_t* CObjectLayer::LookTable(int look, int figureType) const {
  // Looks 0 to 63 split into a group and a variant, so look 21 gives table (2, 5). Figure types
  // outside 0 to 2, or a missing palette, give null.
  if (figureType < 0 || figureType > 2 || look < 0 || look > 63 || !Game().palette) return nullptr;
  return Game().palette->GetVariantTable(look / 8, look % 8);
}

void CObjectLayer::BuildTables() {
  // Built once, on the first frame that has a palette.
  if (m_highlightBuilt || !Game().palette) return;
  const uint8_t* level = Game().palette->GetTransLevel(1);
  // A touch of white over each colour.
  for (int i = 0; i < 256; ++i) m_highlight[i] = level[15 * 256 + i];
  m_highlightBuilt = true;
}

SPixel CObjectLayer::ViewOrigin() const {
  return m_bg ? m_bg->Origin() : SPixel{0, 0};
}

// ---- Player actions ------------------------------------------------------------------

void CObjectLayer::PlayerStepped(int x, int y) {
  const SStageExit* e = FindStageExit(m_stage, x, y);
  // Exits do nothing while a transition runs. A player below the level the target stage needs gets
  // message 83 with that level.
  if (!e || m_trans.running) return;
  int min = StageMinLevel(e->to.stage);
  KV_DEBUG("world: exit of stage %d at (%d, %d) to stage %d", m_stage, x, y, e->to.stage);
  if (PlayerRecord().Level() < min) {
    QueueStringMessage(83, min);
    return;
  }
  StartTransition(kTransStageMove, e->to.stage, e->to.x, e->to.y);
}

void CObjectLayer::RequestName(CCharacterObj* c) {
  // Each character is asked for its name at most once; operator mode asks for two more fields.
  if (!c || c->nameAsked) return;
  c->nameAsked = true;
  auto ask = [&](int code) {
    proto::cs::AskRecordField a;
    a.id = c->Id();
    a.code = uint8_t(code);
    SendCommand(a);
  };
  ask(1);
  if (OperatorMode()) {
    ask(8);
    ask(28);
  }
}

void CObjectLayer::LeftPress(int sx, int sy) {
  CCharacterObj* me = Player();
  if (!me) return;
  if (sx < 0 || sy < 0 || sx >= kMapViewWidth || sy >= kMapViewHeight) return;
  uint64_t now = Game().now;
  // A press within kClickIntervalMs of the last accepted one is dropped.
  if (m_clicked && now - m_lastClick < uint64_t(kClickIntervalMs)) return;
  m_clicked = true;
  m_lastClick = now;
  if (m_inBattle) {
    BattleLeftPress(me, sx, sy);
    return;
  }
  // Outside battle the first match wins: another character, then a marker or map object that takes
  // the click, then a ground item to pick up, and otherwise a walk.
  CCharacterObj* c = Hovered();
  if (c && c != me) {
    ClickCharacter(c);
    return;
  }
  if (CMarkerObj* k = HoveredMarker(); k && ClickMarker(k)) return;
  if (CMapObj* o = HoveredMapObject(); o && ClickMapObject(o)) return;
  SCell cell = m_bg ? m_bg->ScreenToCell(sx, sy) : SCell{sx, sy};
  if (!InsideMap(cell.x, cell.y)) return;
  if (GroundItem(cell.x, cell.y))
    me->GoPickUp(cell.x, cell.y, true);
  else
    me->WalkTo(cell.x, cell.y, true);
}

void CObjectLayer::ClickCharacter(CCharacterObj* c) {
  CCharacterObj* me = Player();
  int cls = c->Record().Class();
  // Classes 9000 to 9999 post command 75 with the class instead of approaching.
  if (cls >= 9000 && cls <= 9999) {
    PostCommand(75, cls);
    return;
  }
  if (Ctrl()) {
    // With Ctrl the player challenges: monsters anywhere, players only away from stage 0, where
    // message 22 is shown instead.
    if (c->Id() >= kFirstMonsterId || m_stage != 0)
      me->Challenge(c->Id(), true);
    else
      QueueStringMessage(22);
    return;
  }
  me->Approach(c->Id(), true);
}

bool CObjectLayer::ClickMarker(CMarkerObj* k) {
  if (k->Id() == 0) {
    PostCommand(75, k->Class());
    return true;
  }
  // Without Ctrl, a battle mark still swallows the click.
  if (!Ctrl()) return true;
  uint64_t now = Game().now;
  // A second Ctrl-click within kMarkClickIntervalMs is swallowed.
  if (m_markClicked && now - m_lastMarkClick < uint64_t(kMarkClickIntervalMs)) return true;
  m_markClicked = true;
  m_lastMarkClick = now;
  // Marks above kDeathMatchIds need level 10; other marks cannot be joined on stage 0.
  if (k->Id() > kDeathMatchIds) {
    if (PlayerRecord().Level() < 10) {
      QueueStringMessage(77);
      return true;
    }
  } else if (m_stage == 0) {
    QueueStringMessage(22);
    return true;
  }
  proto::cs::JoinBattle j;
  j.myId = m_myId;
  j.mark = k->Id();
  SendCommand(j);
  return true;
}

bool CObjectLayer::ClickMapObject(CMapObj* o) {
  struct Board {
    const char* name;
    int command, argument;
  };
  static const Board kBoards[] = {
      {"NoticeBoard", 49, -1},  {"BugBoard", 50, -1}, {"FreeBoard", 48, -1},
      {"RankingBoard", 89, -1}, {"Event002", 75, 53},
  };
  for (const Board& b : kBoards) {
    // Instance names match without regard to case, and an argument of -1 posts the command alone.
    // Unlisted objects return false, so LeftPress goes on to the ground.
    if (strcasecmp(o->Instance().c_str(), b.name)) continue;
    if (b.argument >= 0)
      PostCommand(b.command, b.argument);
    else
      PostCommand(b.command);
    return true;
  }
  return false;
}

void CObjectLayer::LeftDouble(int sx, int sy) {
  if (!Player() || sx < 0 || sy < 0 || sx >= kMapViewWidth || sy >= kMapViewHeight) return;
  CCharacterObj* c = Hovered();
  if (!c || c == Player()) return;
  // When the profile window is already open, no new profile is requested; command 12 is posted in
  // both cases.
  if (WorldServices().profileWindowOpen()) {
    PostCommand(12);
    return;
  }
  RequestProfile(c);
  PostCommand(12);
}

void CObjectLayer::RequestProfile(CCharacterObj* c) {
  if (!c) return;
  // The id, name and class are kept for the replies. The kingdom is asked first, then each listed
  // field in list order, one command per entry.
  m_profileId = c->Id();
  m_profileName = c->Record().Name();
  m_profileClass = c->Record().Class();
  proto::cs::AskKingdom k;
  k.kind = 1;
  k.player = c->Id();
  SendCommand(k);
  for (int code : {7, 30, 30, 33, 34, 29}) {
    proto::cs::AskRecordField a;
    a.id = c->Id();
    a.code = uint8_t(code);
    SendCommand(a);
  }
}

// ---- The frame -----------------------------------------------------------------------

int CObjectLayer::Draw() {
  uint8_t* dest = m_screen ? m_screen->GetBuffer() : nullptr;
  UpdateAndDraw(dest);
  return 1;
}

void CObjectLayer::StepClock() {
  ++m_playClock;
  // Runs once every 1800 frames. The kingdom's monthly step comes when the age before the
  // increment is a multiple of 240, as at ages 0 and 240. The new age goes into both records, and
  // every fifth age is sent as code 7.
  if (m_playClock % 1800 != 0) return;
  CCharRecord& r = PlayerRecord();
  if (r.Age() % 240 == 0) WorldServices().kingdomMonthlyStep();
  int age = r.Age() + 1;
  r.Set32(recoff::kAge, age);
  m_player.rec.Set32(recoff::kAge, age);
  if (age % 5 == 0) SendRecordField(7);
  WorldServices().refreshInterface();
}

void CObjectLayer::PlayerRules() {
  CCharacterObj* me = Player();
  if (!me || m_inBattle || me->frozen) return;
  CCharRecord& r = me->Record();
  bool inside = InSanctuary(m_stage, me->X(), me->Y());
  // Message 37 is queued only on the step from outside to inside.
  if (inside && !m_inSanctuary) QueueStringMessage(37);
  m_inSanctuary = inside;
  // Regeneration runs every p * 30 frames: 240 inside a sanctuary or with item 95 in equipment
  // slot 5, and 720 otherwise. Each run adds a twenty-fifth of the maximum, at least 1, capped at
  // the maximum; a maximum of 100 gains 4.
  int p = inside || r.Equipment(5) == 95 ? 8 : 24;
  if (m_playClock % uint32_t(p * 30) == 0) {
    int maxHp = MaxHP(r), maxMp = MaxMP(r);
    if (r.MP() < maxMp) r.Set32(recoff::kMp, std::min(maxMp, r.MP() + std::max(1, maxMp / 25)));
    if (r.HP() < maxHp) r.Set32(recoff::kHp, std::min(maxHp, r.HP() + std::max(1, maxHp / 25)));
    WorldServices().refreshInterface();
  }
  if (m_playClock % 360 == 0) {
    int maxHp = MaxHP(r);
    // Every 360 frames, HP above the maximum loses a twenty-fifth of itself but never drops below
    // the maximum: 130 over a maximum of 100 falls to 125.
    if (r.HP() > maxHp) r.Set32(recoff::kHp, std::max(maxHp, r.HP() - r.HP() / 25));
  }
}

void CObjectLayer::RemoveFarCharacters() {
  CCharacterObj* me = Player();
  if (!me || m_inBattle) return;
  for (int i = 1; i < kMaxCharacters; ++i) {
    CCharacterObj& c = m_chars[size_t(i)];
    if (!c.Alive()) continue;
    // A character farther than kKnownRadius from the player on either axis is removed; slot 0 is
    // never checked.
    if (std::abs(c.X() - me->X()) > kKnownRadius || std::abs(c.Y() - me->Y()) > kKnownRadius) c.Remove();
  }
}

void CObjectLayer::HandlePointer(uint8_t*) {
  // Works on the previous frame's draw list, since UpdateAndDraw calls this before BuildDrawList.
  int mx = m_pointerX, my = m_pointerY;
  m_hoverChar = m_hoverMarker = m_hoverMap = -1;
  // The map object under the pointer gets the highlight.
  if (m_bg && my < kMapViewHeight) {
    SCell cell = m_bg->ScreenToCell(mx, my);
    CMapObj* o = MapObjectCovering(cell.x, cell.y);
    int now = o ? o->Slot() : -1;
    // The highlight flag moves only when the object under the pointer changes.
    if (now != m_highlightMap) {
      if (m_highlightMap >= 0) m_mapObjs[size_t(m_highlightMap)].highlighted = false;
      if (o) o->highlighted = true;
      m_highlightMap = now;
    }
  }
  if (!Player()) return;
  m_cursorFrame = kCursorWorld;
  // The list is scanned from its end, the entries drawn last. A character hit ends the scan, while
  // marker and map-object hits keep scanning, so a later hit of those kinds replaces an earlier
  // one.
  for (int i = m_drawCount - 1; i >= 0; --i) {
    const SDrawEntry& e = m_draw[size_t(i)];
    if (e.kind == 0) {
      CCharacterObj& c = m_chars[e.index];
      // The player's own figure never hides another one under the pointer from it.
      if (e.index != 0 && c.Alive() && !c.Dead() && c.HitTest(mx, my)) {
        m_cursorFrame = kCursorObject;
        m_hoverChar = e.index;
        break;
      }
    } else if (e.kind == 1) {
      CMarkerObj& k = m_markers[e.index];
      if (k.Alive() && k.HitTest(mx, my)) {
        m_cursorFrame = kCursorObject;
        m_hoverMarker = e.index;
      }
    } else {
      CMapObj& o = m_mapObjs[e.index];
      if (o.Alive() && o.HitTest(mx, my)) {
        m_cursorFrame = kCursorMapObject;
        m_hoverMap = e.index;
      }
    }
  }
  // The targeting cursor shows with Ctrl outside battle, or when a battle command is chosen inside
  // one.
  if ((!m_inBattle && Ctrl()) || (m_inBattle && m_battleCommand)) m_cursorFrame = kCursorTarget;
  SetCursorFrame(m_cursorFrame);
  // Hovering a character asks for its name once.
  if (CCharacterObj* c = Hovered(); c && c != Player()) RequestName(c);
}

void CObjectLayer::HandleMouse() {
  const CInputState& in = Input();
  WorldServices().dispatchMouse();
  if (in.mouseEvent & kMouseLDown) {
    // While an item is carried outside battle, a left press tries to drop or give it instead of
    // acting.
    if (MouseCursor().GetItem() > 0 && !m_inBattle)
      DropCarried(in.mouseX, in.mouseY);
    else
      LeftPress(in.mouseX, in.mouseY);
  }
  if (in.mouseEvent & kMouseLDbl) LeftDouble(in.mouseX, in.mouseY);
  if (in.mouseEvent & kMouseRDown) RightPress();
  // The end of every release: what was not put down goes back.
  if (in.mouseEvent & kMouseLUp) MouseCursor().PutBack();
}

void CObjectLayer::UpdateObjects() {
  // The battle frame runs before any character update, and far characters are removed only after
  // the player rules.
  BattleFrame();
  for (int i = 0; i < kMaxCharacters; ++i)
    if (m_chars[size_t(i)].Alive()) m_chars[size_t(i)].Update();
  PlayerRules();
  RemoveFarCharacters();
  for (int i = 0; i < kMaxMarkers; ++i)
    if (m_markers[size_t(i)].Alive()) m_markers[size_t(i)].Update();
  for (int i = 0; i < kMaxMapObjects; ++i)
    if (m_mapObjs[size_t(i)].Alive()) m_mapObjs[size_t(i)].Update();
}

void CObjectLayer::BuildDrawList() {
  m_drawCount = 0;
  SPixel o = ViewOrigin();
  // Anything standing within this margin of the view may reach into it: buildings are
  // anchored at their back corner and reach far down and up from it.
  const int marginX = 640, marginTop = 640, marginBottom = 640;
  auto visible = [&](SPixel p) {
    return p.x >= o.x - marginX && p.x < o.x + kMapViewWidth + marginX && p.y >= o.y - marginTop &&
           p.y < o.y + kMapViewHeight + marginBottom;
  };
  auto add = [&](int key, uint8_t kind, int index, int part) {
    // Entries past kMaxDrawEntries are dropped. The key is the object's pixel y, and each
    // map-object strip brings its own depth.
    if (m_drawCount >= kMaxDrawEntries) return;
    m_draw[size_t(m_drawCount++)] = {key, kind, uint16_t(index), uint8_t(part)};
  };
  for (int i = 0; i < kMaxCharacters; ++i) {
    CCharacterObj& c = m_chars[size_t(i)];
    if (c.Alive() && visible(c.Pos())) add(c.Pos().y, 0, i, 0);
  }
  for (int i = 0; i < kMaxMarkers; ++i) {
    CMarkerObj& k = m_markers[size_t(i)];
    if (!k.Alive()) continue;
    SPixel p = CellCentre(k.X(), k.Y());
    if (visible(p)) add(p.y, 1, i, 0);
  }
  for (int i = 0; i < kMaxMapObjects; ++i) {
    CMapObj& m = m_mapObjs[size_t(i)];
    if (!m.Alive()) continue;
    SPixel p = CellCentre(m.X(), m.Y());
    if (!visible(p)) continue;
    for (int k = 0; k < m.StripCount(); ++k) add(m.StripDepth(k), 2, i, k);
  }
}

void CObjectLayer::SortDrawList() {
  // An exchange sort in which equal keys change places.
  SDrawEntry* d = m_draw.get();
  // The cost grows with the square of the entry count.
  for (int i = 0; i < m_drawCount; ++i)
    for (int j = i + 1; j < m_drawCount; ++j)
      if (d[j].key <= d[i].key) std::swap(d[i], d[j]);
}

void CObjectLayer::DrawWalkMarker(uint8_t* dest) {
  CCharacterObj* me = Player();
  if (!me || !m_walkMarker || m_walkMarker->GetFrameCount() == 0) return;
  int a = me->Action();
  // The marker shows only while walking or picking up with nothing pending, and not once the
  // figure stands at its destination.
  if ((a != kActWalk && a != kActPickUp) || me->HasPending()) return;
  SCell d = me->Destination();
  if (d.x == me->X() && d.y == me->Y() && !me->Stepping()) return;
  // Frame 0 is the battle's gauge plate once the set has more.
  int count = m_walkMarker->GetFrameCount(), first = count > 1 ? 1 : 0;
  // With five frames, frames 1 to 4 cycle and each is held for four frames; a single-frame set
  // uses frame 0.
  const CTileFrame* f = m_walkMarker->GetTile(first + int(m_frames / 4 % uint32_t(count - first)));
  if (!f || !f->HasPicture()) return;
  SPixel c = CellCentre(d.x, d.y);
  SPixel o = ViewOrigin();
  BlitRle(c.x - o.x - f->width / 2, c.y - o.y - f->height / 2, f->picture.data(), dest);
}

void CObjectLayer::DrawGroundItems(uint8_t* dest) {
  SPixel o = ViewOrigin();
  // Cells are visited by s = x + y, from a little above the view to a little below it. For each s,
  // x runs over the span the view covers and y is s - x.
  int sMin = (o.y - 32) / 16 - 2, sMax = (o.y + kMapViewHeight) / 16 + 4;
  for (int s = sMin; s <= sMax; ++s) {
    int xMin = (s * 32 + 32 + o.x - 64) / 64 - 1, xMax = (s * 32 + 32 + o.x + kMapViewWidth) / 64 + 1;
    for (int x = xMin; x <= xMax; ++x) {
      int y = s - x;
      if (!InGrid(x, y)) continue;
      uint16_t item = m_ground[size_t(GridIndex(x, y))];
      if (!item) continue;
      const CSpriteFrame* f = ItemPicture(item, true);
      if (!f) continue;
      SPixel c = CellCentre(x, y);
      BlitRle(c.x - o.x - f->width / 2, c.y - o.y - f->height / 2, f->picture.data(), dest);
    }
  }
}

void CObjectLayer::DrawLabels(uint8_t* dest) {
  m_labels.ClearLabels();
  SPixel o = ViewOrigin();
  for (int i = 0; i < m_drawCount; ++i) {
    const SDrawEntry& e = m_draw[size_t(i)];
    if (e.kind == 1) {
      CMarkerObj& k = m_markers[e.index];
      SPixel p = CellCentre(k.X(), k.Y());
      if (k.Name()[0]) m_labels.AddLabelCentred(p.x - o.x, p.y - o.y + 8, "%s", k.Name());
    } else if (e.kind == 0) {
      CCharacterObj& c = m_chars[e.index];
      SPixel p = c.Pos();
      int x = p.x - o.x, y = p.y - o.y;
      const CCharRecord& r = c.Record();
      // A name plate shows for the hovered character and for every monster other than the player.
      bool plate = int(e.index) == m_hoverChar || (r.FigureType() == kFigureMonster && &c != Player());
      if (plate) {
        std::string name = r.FigureType() == kFigureMonster ? r.FigureName() : r.Name();
        if (OperatorMode())
          m_labels.AddLabelCentred(x, y + 8, "%s l:%d j:%d", name.c_str(), r.Level(), r.Money());
        else
          m_labels.AddLabelCentred(x, y + 8, "%s", name.c_str());
      }
      if (OperatorMode()) {
        if (m_overlay == 1)
          m_labels.AddLabel(x + 20, y - 40, "AA:%x", 0u);
        else if (m_overlay == 2)
          m_labels.AddLabel(x + 20, y - 40, "<%03d,%03d>", c.X(), c.Y());
        else if (m_overlay == 3)
          m_labels.AddLabel(x + 20, y - 40, "ID:%d  HP:%d/%d MP:%d/%d", r.Class(), r.HP(), MaxHP(r), r.MP(),
                            MaxMP(r));
      }
    }
  }
  if (Game().text) m_labels.DrawLabels(*Game().text, dest);
}

void CObjectLayer::DrawSystemLine(uint8_t* dest) {
  if (m_sysTicks <= 0) return;
  // The ticks count down once per call even when there is no text to draw.
  --m_sysTicks;
  if (!Game().text || m_sysText.empty()) return;
  Game().text->SetTarget(dest, 800, 600);
  Game().text->SetColour(185, CTextSystem::kKey);
  Game().text->DrawText(50, 428, m_sysText.c_str(), 1);
}

void CObjectLayer::DrawWorld(uint8_t* dest) {
  // World drawing is clipped to the map view; labels and bars are drawn after the saved clip is
  // restored.
  SClipRect saved = GetSpriteClip();
  SetSpriteClip(0, 0, kMapViewWidth, kMapViewHeight);
  DrawWalkMarker(dest);
  DrawGroundItems(dest);
  for (int i = 0; i < m_drawCount; ++i) {
    const SDrawEntry& e = m_draw[size_t(i)];
    if (e.kind == 0)
      m_chars[e.index].Draw(dest, 0);
    else if (e.kind == 1)
      m_markers[e.index].Draw(dest, 0);
    else
      m_mapObjs[e.index].Draw(dest, e.part);
  }
  DrawReach(dest);
  WorldServices().stepEffects(dest);
  SetSpriteClip(saved.left, saved.top, saved.right, saved.bottom);
  DrawLabels(dest);
  DrawBars(dest);
}

void CObjectLayer::UpdateAndDraw(uint8_t* dest) {
  ++m_frames;
  BuildTables();
  // Pressing Escape during a transition quits the game.
  if (m_trans.running && Input().keyDown[kScanEscape]) QuitGame();
  m_pointerX = Input().mouseX;
  m_pointerY = Input().mouseY;
  // While the transition takes the frame, only the cursor is added; the clock, input and objects
  // do not advance.
  if (RunTransition(dest)) {
    if (dest) DrawCursor(dest);
    return;
  }
  StepClock();
  HandlePointer(dest);
  HandleMouse();
  UpdateObjects();
  BuildDrawList();
  SortDrawList();
  // A null buffer still runs input and updates but draws nothing.
  if (dest) {
    DrawWorld(dest);
    if (m_trans.running) {
      // The wipe blacks each line out from the left.
      for (int i = 0; i < 600; ++i)
        std::memset(dest + size_t(i) * 800, 0, size_t(std::clamp<int>(m_trans.col[i], 0, 800)));
    }
  }
  Relight();
  // The view is centred on the player after the world is drawn, so world drawing uses the new
  // origin from the next frame.
  if (CCharacterObj* me = Player(); me && m_bg) m_bg->CentreViewOn(me->Pos().x, me->Pos().y);
  if (!dest) return;
  DrawGauge(dest);
  m_messages.DrawMessages(dest);
  // The layer's own system line is drawn only when no service hook shows messages.
  if (!WorldServices().showSystemMessage) DrawSystemLine(dest);
  WorldServices().drawInterface(dest);
  DrawCursor(dest);
  CheckScreenshotKey(dest, m_messages);
}

}  // namespace kv
