// The object layer: everything that stands on the cells of the current stage (the
// characters, the markers, the map objects and the items on the ground), the server
// commands that make them appear, move and leave, the player's clicks, the play clock and
// the stage transition. Drawn above the background layer.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "client/gfx/MouseCursor.h"
#include "client/gfx/TextOverlay.h"
#include "client/shell/Layer.h"
#include "common/CharRecord.h"
#include "common/MapFile.h"
#include "client/world/Obj.h"
#include "client/world/ObjectCatalog.h"
#include "common/ProtocolCodec.h"
#include "common/ProtocolToClient.h"

namespace kv {

class CBackgroundLayer;
class CStageManager;
class CTileSet;
class CMouseCursor;

// Ids from here on are monsters and other figures the server runs; below are players.
constexpr int kFirstMonsterId = 1000;
constexpr int kMaxCharacters = 1024;
constexpr int kMaxMarkers = 1024;
constexpr int kMaxMapObjects = 4096;
constexpr uint16_t kCellBlockedMark = 0xFFFF;
// Characters farther than this from the player on either axis are dropped.
constexpr int kKnownRadius = 13;
constexpr int kClickIntervalMs = 250;
constexpr int kMarkClickIntervalMs = 15;
// Battle ids above this are Death Matches.
constexpr int kDeathMatchIds = 20000;
constexpr int kMaxParticipants = 24;
// A battle's square: its centre plus or minus this many cells on both axes.
constexpr int kBattleSquare = 16;
// Consecutive attacks of one kind that turn a player into a monster and back.
constexpr int kCurseAttacks = 100;

enum EBattleResult : int { kBattleRunning = 0, kBattleWon = 1, kBattleLost = 2 };

// Transition modes.
enum ETransition : int { kTransStageMove = 0, kTransEnterBattle = 1, kTransLeaveBattle = 2 };

class CObjectLayer : public CLayer, public ICarryOwner {
 public:
  // The player's record copy: a template's whole block; the record is its first 436 bytes.
  struct SPlayerBlock {
    CCharRecord rec;
    uint8_t rest[kTemplateBlockSize - kCharacterRecordSize] = {};
  };

  // screen and bg may be null (tests drive the layer directly).
  CObjectLayer(CLayerStack* screen, CBackgroundLayer* bg);
  ~CObjectLayer() override;

  // The layer's frame (UpdateAndDraw into the screen's buffer).
  int Draw() override;
  void UpdateAndDraw(uint8_t* dest);

  // Makes this layer the owner of its server commands and the login's world.
  void InstallCommandOwners();

  CObjectCatalog& Catalog() { return m_catalog; }
  CBackgroundLayer* Background() const { return m_bg; }
  void SetStageManager(CStageManager* s) { m_stages = s; }

  // ---- Objects ---------------------------------------------------------------------
  CCharacterObj* CreateCharacter(uint16_t id, int x, int y, int kind, int speed, int look);
  CCharacterObj* CreateOwnCharacter(int x, int y);
  CCharacterObj* FindCharacter(uint16_t id);
  CCharacterObj* CharacterAt(int slot) {
    return slot >= 0 && slot < kMaxCharacters ? &m_chars[size_t(slot)] : nullptr;
  }
  CCharacterObj* Player();
  void RemoveAllCharacters();
  int CharacterCount() const;
  CMarkerObj* CreateMarker(const char* name, int x, int y, int flags, int kind, uint16_t id = 0);
  CMarkerObj* CreateBattleMark(int x, int y, uint16_t id);
  CMarkerObj* FindMarker(uint16_t id);
  CMarkerObj* MarkerAt(int slot) {
    return slot >= 0 && slot < kMaxMarkers ? &m_markers[size_t(slot)] : nullptr;
  }
  int MarkerCount() const;
  CMapObj* CreateMapObject(const SMapObject& o);
  CMapObj* MapObjectAt(int slot) {
    return slot >= 0 && slot < kMaxMapObjects ? &m_mapObjs[size_t(slot)] : nullptr;
  }
  int MapObjectCount() const;
  // The map object covering the cell (by the owner offsets), or null.
  CMapObj* MapObjectCovering(int x, int y);
  // Stage objects: map objects, markers, ground items and the known area.
  void ClearStageObjects();
  // After the map: blocked cells into the occupancy grid, edges cleared.
  void MarkBlockedCells();
  void CreateServiceFigures();
  void CreateMapObjects(const SMapObjects& objs);

  // ---- Grids -----------------------------------------------------------------------
  uint16_t Occupant(int x, int y) const {
    return InGrid(x, y) ? m_occupancy[size_t(GridIndex(x, y))] : kCellBlockedMark;
  }
  void SetOccupant(int x, int y, uint16_t v) {
    if (InGrid(x, y)) m_occupancy[size_t(GridIndex(x, y))] = v;
  }
  const uint16_t* OccupancyGrid() const { return m_occupancy.get(); }
  uint16_t GroundItem(int x, int y) const { return InGrid(x, y) ? m_ground[size_t(GridIndex(x, y))] : 0; }
  void SetGroundItem(int x, int y, uint16_t item) {
    if (InGrid(x, y)) m_ground[size_t(GridIndex(x, y))] = item;
  }
  bool InsideMap(int x, int y) const;
  CPathFinder& PathFinder() { return m_paths; }
  // The walkable area a character's probes may use.
  SWalkGrid WalkGrid(int slot) const;
  // Whether a step onto the cell is allowed (in battle: inside the battle square).
  bool StepAllowed(int x, int y) const;

  // ---- Player and state ------------------------------------------------------------
  uint16_t MyId() const { return m_myId; }
  void SetMyId(uint16_t id) { m_myId = id; }
  SPlayerBlock& PlayerBlock() { return m_player; }
  // The player's record: the character's while it exists, the copy otherwise.
  CCharRecord& PlayerRecord();
  void CopyPlayerRecordBack();
  int Stage() const { return m_stage; }
  void SetStage(int s) { m_stage = s; }
  bool InBattle() const { return m_inBattle; }
  bool StageEntered() const { return m_stageEntered; }
  void SetStageEntry(int stage, int x, int y);
  void SendEnterStage();
  uint32_t PlayClock() const { return m_playClock; }
  // Frames since the layer started (drives animations that do not follow the clock).
  uint32_t Frames() const { return m_frames; }
  bool OperatorMode() const;
  void SetOverlayMode(int mode) { m_overlay = mode; }

  // ---- Commands to the server ------------------------------------------------------
  void Send(const std::vector<uint8_t>& bytes);
  template <class T>
  void SendCommand(const T& m);
  // Command 53 for a record code and its values (slots, items), built from the
  // player's record; codes without a value send nothing.
  void SendRecordField(int code, int a = 0, int b = 0);

  // ---- Server commands -------------------------------------------------------------
  void OnStageEntered(const proto::sc::StageEntered& m);
  void OnObjectAppear(const proto::sc::ObjectAppear& m);
  void OnObjectLeave(const proto::sc::ObjectLeave& m);
  void OnObjectArea(const proto::sc::ObjectArea& m);
  void OnObjectMove(const proto::sc::ObjectMove& m);
  void OnApproach(const proto::sc::Approach& m);
  void OnStrike(const proto::sc::Strike& m);
  void OnConfront(const proto::sc::Confront& m);
  void OnMarkAppear(const proto::sc::MarkAppear& m);
  void OnMarkRemove(const proto::sc::MarkRemove& m);
  void OnMarks(const proto::sc::Marks& m);
  void OnItemPicked(const proto::sc::ItemPicked& m);
  void OnItemLies(const proto::sc::ItemLies& m);
  void OnDropAccepted();
  void OnDropRefused();
  void OnItemsPlaced(const proto::sc::ItemsPlaced& m);
  void OnGiftOffer(const proto::sc::GiftOffer& m);
  void OnGiftAccepted();
  void OnGiftRefused();
  void OnRecordField(const proto::sc::RecordField& m);
  SCell KnownCentre() const { return m_knownCentre; }

  // ---- Battle ----------------------------------------------------------------------
  uint16_t BattleId() const { return m_battleId; }
  SCell BattleCentre() const { return {m_battleCx, m_battleCy}; }
  bool DeathMatch() const { return m_battleId > kDeathMatchIds; }
  int BattleResult() const { return m_battleResult; }
  // The participant table of the battle being entered or fought.
  int ParticipantCount() const { return m_participantCount; }
  const proto::CParticipantEntry& Participant(int i) const { return m_participants[size_t(i)]; }
  const proto::CParticipantEntry* FindParticipant(uint16_t id) const;
  // The battle command chosen for the next click (1 to 3), 0 for none.
  int BattleCommand() const { return m_battleCommand; }
  void ChooseBattleCommand(int kind);
  // Set by EnterBattle until command 34 has gone out.
  bool PendingBattle() const { return m_pendingBattle; }
  // The player's side: the group leader's id.
  uint16_t MySide() const;
  void OnBattleEntry(const proto::sc::BattleEntry& m);
  void OnRelay(const proto::CRelay& m);
  void OnBattleWalk(const proto::sc::BattleWalk& m);
  void OnBattleLogout(const proto::sc::BattleLogout& m);
  void EnterBattle();
  void LeaveBattle();
  void CheckBattleEnd();
  // A character's attack animation starts on a target (announcements, curse counts).
  void AttackStarted(CCharacterObj* attacker, CCharacterObj* target);
  // The blow of an attack step lands: damage, hit check, misses.
  void MeleeBlow(CCharacterObj* attacker, CCharacterObj* target);
  // The damage operation: HP falls, the number shows, at 0 the target dies.
  void DamageCharacter(CCharacterObj* target, int damage, uint16_t killer);
  // A light spot for this frame's relight (effects ask; applied after the player's).
  void QueueLightSpot(int x, int y, int k);
  // The battle's part of leaving the game: command 34 while due, an escape counted.
  void QuitBattle();
  // The player's consecutive attacks on monsters and on players (the curse).
  int MonsterAttacks() const { return m_monsterAttacks; }
  int PlayerAttacks() const { return m_playerAttacks; }
  // Draws the turn gauge plate and bar (in battle, every frame).
  void DrawGauge(uint8_t* dest);

  // ---- Player actions --------------------------------------------------------------
  // The player's character arrived at an item's cell with action 4.
  void PickUpArrived(CCharacterObj* who, int x, int y);
  // The player's character finished a step outside battle.
  void PlayerStepped(int x, int y);
  // A left press in the map view at screen (sx, sy).
  void LeftPress(int sx, int sy);
  void LeftDouble(int sx, int sy);
  // Prepares the profile of a character: remembers it, asks for its profile text and the
  // record fields the profile window shows.
  void RequestProfile(CCharacterObj* c);
  // The character whose profile was prepared last (the profile window's buttons act on it).
  uint16_t ProfileId() const { return m_profileId; }
  // The inventory slot an item on the pointer was taken from (it still counts as taken),
  // -1 when none.
  int CarriedSourceSlot() const;
  // The movement speed the player's own template gives.
  int TemplateSpeed() const;
  // Drop or give the carried item at the screen point.
  void DropCarried(int sx, int sy);
  void RequestName(CCharacterObj* c);
  void StartTransition(int mode, int a, int b, int c);
  bool TransitionRunning() const { return m_trans.running; }
  // Ends the transition when the stage has been entered.
  void FinishTransition();

  // ---- Output ----------------------------------------------------------------------
  CMessageQueue& Messages() { return m_messages; }
  CLabelList& Labels() { return m_labels; }
  // The system message line: code page 949 text shown for the given number of draws.
  void ShowSystemMessage(const std::string& cp949, int ticks);
  const std::string& SystemMessage() const { return m_sysText; }
  int SystemMessageTicks() const { return m_sysTicks; }
  // String-table message N into the message list (formatted with its argument).
  void QueueStringMessage(int id);
  void QueueStringMessage(int id, int value);
  void QueueStringMessage(int id, const char* cp949);
  void PlaySound(const std::string& name);

  // Hover state of the last frame.
  CCharacterObj* Hovered() { return m_hoverChar >= 0 ? &m_chars[size_t(m_hoverChar)] : nullptr; }
  CMarkerObj* HoveredMarker() { return m_hoverMarker >= 0 ? &m_markers[size_t(m_hoverMarker)] : nullptr; }
  CMapObj* HoveredMapObject() { return m_hoverMap >= 0 ? &m_mapObjs[size_t(m_hoverMap)] : nullptr; }
  int CursorFrame() const { return m_cursorFrame; }
  // The pointer's screen position this frame.
  void SetPointer(int x, int y) {
    m_pointerX = x;
    m_pointerY = y;
  }

  // The item pictures: frame 2n (carried) or 2n + 1 (on the ground) of the item's set.
  const CSpriteFrame* ItemPicture(int item, bool ground) const;
  void SetWalkMarker(const CTileSet* set) { m_walkMarker = set; }
  // The remap table of a look code (0..63), null for a plain figure.
  const uint8_t* LookTable(int look, int figureType) const;
  const uint8_t* HighlightTable() const { return m_highlightBuilt ? m_highlight : nullptr; }

  // The carried item works on the player's record.
  CCharRecord& CarryRecord() override { return PlayerRecord(); }
  void CarryReport(int code, int a, int b) override;
  const SItemRecord* CarryItem(int id) const override { return m_catalog.Item(id); }
  int CarryTemplate() const override;
  int CarryLevel() const override;
  const CSpriteFrame* CarryPicture(int item) const override { return ItemPicture(item, false); }

 private:
  struct SDrawEntry {
    int key;
    uint8_t kind;  // 0 character, 1 marker, 2 map object
    uint16_t index;
    uint8_t part;
  };
  struct STransition {
    bool running = false;
    int mode = 0, a = 0, b = 0, c = 0;
    int frame = 0;  // wipe frames done; 25 and more: entry done, waiting
    bool entered = false;
    int16_t col[600] = {}, speed[600] = {};
  };
  static constexpr int kMaxDrawEntries = 16384;

  void StepClock();
  void HandlePointer(uint8_t* dest);
  void HandleMouse();
  void UpdateObjects();
  void BuildDrawList();
  void SortDrawList();
  void DrawWorld(uint8_t* dest);
  void DrawGroundItems(uint8_t* dest);
  void DrawWalkMarker(uint8_t* dest);
  void DrawLabels(uint8_t* dest);
  void DrawSystemLine(uint8_t* dest);
  bool RunTransition(uint8_t* dest);
  void TransitionEntry();
  void GiveOrDrop(int sx, int sy);
  void ClickCharacter(CCharacterObj* c);
  bool ClickMarker(CMarkerObj* m);
  bool ClickMapObject(CMapObj* o);
  void ApplyRecordField(CCharRecord& r, const proto::sc::RecordField& m, bool own);
  std::string ItemName(int item) const;
  void RemoveFarCharacters();
  void PlayerRules();
  void BuildTables();
  SPixel ViewOrigin() const;
  void BattleFrame();
  void Relight();
  void BattleLeftPress(CCharacterObj* me, int sx, int sy);
  void RightPress();
  void DrawReach(uint8_t* dest);
  void DrawBars(uint8_t* dest);
  void PlacePlayer(int* x, int* y);
  bool ParticipantListedAt(int x, int y) const;
  CCharacterObj* CreateParticipant(const proto::CParticipantEntry& e);
  void StoreParticipant(const proto::CParticipantEntry& e);
  void PlayerDied(uint16_t killer);
  void Rewards(const proto::CRelay& m, CCharacterObj* killer);
  void AddExperience(int64_t e);
  void SendRelay(proto::cs::Relay& r);
  void CountCurse(CCharacterObj* target);
  void SendOwnStats();
  // A value as rand() gives it, from the layer's generator.
  int Rnd() { return int(m_rng() % 2147483647u); }

  CLayerStack* m_screen;
  CBackgroundLayer* m_bg;
  CStageManager* m_stages = nullptr;
  CObjectCatalog m_catalog;
  std::unique_ptr<CCharacterObj[]> m_chars;
  std::unique_ptr<CMarkerObj[]> m_markers;
  std::unique_ptr<CMapObj[]> m_mapObjs;
  std::unique_ptr<uint16_t[]> m_occupancy, m_anchor, m_ground;
  CPathFinder m_paths;
  std::unique_ptr<SDrawEntry[]> m_draw;
  int m_drawCount = 0;

  uint16_t m_myId = 0;
  SPlayerBlock m_player;
  int m_stage = 0;
  int m_destStage = 0, m_destX = 0, m_destY = 0;
  bool m_stageEntered = false;
  bool m_inBattle = false;
  uint32_t m_playClock = 0;
  uint32_t m_frames = 0;
  bool m_inSanctuary = false;

  SCell m_knownCentre{-1000, -1000};
  bool m_knownSet = false;

  int m_hoverChar = -1, m_hoverMarker = -1, m_hoverMap = -1;
  int m_highlightMap = -1;
  int m_cursorFrame = 3;
  int m_pointerX = 0, m_pointerY = 0;
  uint64_t m_lastClick = 0;
  bool m_clicked = false;
  uint64_t m_lastMarkClick = 0;
  bool m_markClicked = false;
  int m_overlay = 0;

  STransition m_trans;
  std::minstd_rand m_rng;

  CMessageQueue m_messages;
  CLabelList m_labels;
  std::string m_sysText;
  int m_sysTicks = 0;

  const CTileSet* m_walkMarker = nullptr;
  uint8_t m_highlight[256] = {};
  bool m_highlightBuilt = false;
  uint16_t m_profileId = 0;
  std::string m_profileName;
  int m_profileClass = 0;
  int m_templateNo = 0;

  // Battle.
  uint16_t m_battleId = 0;
  int m_battleCx = 0, m_battleCy = 0, m_battleValue = 0;
  proto::CParticipantEntry m_participants[kMaxParticipants];
  int m_participantCount = 0;
  int m_battleResult = kBattleRunning;
  bool m_pendingBattle = false;
  int m_battleCommand = 0;
  struct SLightSpot {
    int x, y, k;
  };
  static constexpr int kMaxLightSpots = 64;
  SLightSpot m_lightSpots[kMaxLightSpots] = {};
  int m_lightSpotCount = 0;
  int m_monsterAttacks = 0, m_playerAttacks = 0;
  mutable SCellRect m_probeWindow;
};

// The client's object layer while one exists (null otherwise).
CObjectLayer* ObjectLayer();

template <class T>
void CObjectLayer::SendCommand(const T& m) {
  std::vector<uint8_t> bytes = proto::EncodeToBytes(m);
  if (!bytes.empty()) Send(bytes);
}

}  // namespace kv
