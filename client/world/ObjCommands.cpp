// The object layer's server commands: the owners the dispatcher hands them to, and what
// each does to the objects on the stage.
#include "client/world/ObjLayer.h"

#include <cstdio>
#include <type_traits>

#include "client/net/Dispatch.h"
#include "client/net/Login.h"
#include "client/ui/Interface.h"
#include "client/world/BgLayer.h"
#include "client/world/Group.h"
#include "client/world/StageManager.h"
#include "client/world/WorldServices.h"
#include "common/Log.h"
#include "common/ProtocolCodec.h"
#include "common/TextCode.h"

namespace kv {

namespace {

// Hands command M to the layer's handler F, with or without the body.
template <typename M, auto F>
void Route() {
  // The lambda captures nothing, so the unary plus turns it into a plain function pointer for the
  // dispatcher; the handler F reaches it as a template argument, not a capture. Commands that
  // arrive while no object layer exists are dropped.
  SetServerCommandOwner<M>(+[](const M& m) {
    CObjectLayer* layer = ObjectLayer();
    if (!layer) return;
    // Chosen at compile time: a handler that takes the command receives it, and one that takes
    // nothing, such as OnDropAccepted, is called bare.
    if constexpr (std::is_invocable_v<decltype(F), CObjectLayer&, const M&>)
      (layer->*F)(m);
    else
      (layer->*F)();
  });
}

}  // namespace

namespace {

// Registers interface commands 39 to 43 on the given interface; InstallCommandOwners calls this
// only when an interface exists.
void RegisterBattleCommands(CInterfaceLayer& ui) {
  // Battle modes for the next click on the world.
  ui.RegisterCommand(39, [](CInterfaceLayer&, int n) {
    // Commands 39, 40 and 41 map to battle commands 1, 2 and 3 through n - 38; for example, 40
    // selects command 2.
    if (CObjectLayer* w = ObjectLayer()) w->ChooseBattleCommand(n - 38);
  });
  ui.RegisterCommand(40, [](CInterfaceLayer&, int n) {
    if (CObjectLayer* w = ObjectLayer()) w->ChooseBattleCommand(n - 38);
  });
  ui.RegisterCommand(41, [](CInterfaceLayer&, int n) {
    if (CObjectLayer* w = ObjectLayer()) w->ChooseBattleCommand(n - 38);
  });
  // The reaction and support buttons of the battle bar are clicked.
  auto click = [](CInterfaceLayer& ui, int n) {
    CObjectLayer* w = ObjectLayer();
    // Outside a battle the bar buttons do nothing.
    if (!w || !w->InBattle()) return;
    CUIElement* bar = ui.Find(kUiBattleBar);
    // Command 42 clicks the bar's child 46 and command 43 clicks child 47. A missing bar or child
    // is skipped.
    if (CUIElement* b = bar ? bar->FindChild(n == 42 ? 46 : 47) : nullptr) b->Click();
  };
  ui.RegisterCommand(42, click);
  ui.RegisterCommand(43, click);
}

}  // namespace

// Binds each server command the layer answers to its handler, registers the battle interface
// commands and fills the login world's hooks. The hooks look the layer up through ObjectLayer() on
// every call, so none of them holds a pointer to this instance.
void CObjectLayer::InstallCommandOwners() {
  SetServerCommandOwner<proto::sc::StageEntered>(+[](const proto::sc::StageEntered& m) {
    // The login flag is set before the layer check, so login sees the answer even when no layer
    // exists.
    LoginAnswers().stageEntered = true;
    if (CObjectLayer* layer = ObjectLayer()) layer->OnStageEntered(m);
  });
  Route<proto::sc::ObjectAppear, &CObjectLayer::OnObjectAppear>();
  Route<proto::sc::ObjectLeave, &CObjectLayer::OnObjectLeave>();
  Route<proto::sc::ObjectArea, &CObjectLayer::OnObjectArea>();
  Route<proto::sc::ObjectMove, &CObjectLayer::OnObjectMove>();
  Route<proto::sc::Approach, &CObjectLayer::OnApproach>();
  Route<proto::sc::Strike, &CObjectLayer::OnStrike>();
  Route<proto::sc::Confront, &CObjectLayer::OnConfront>();
  Route<proto::sc::MarkAppear, &CObjectLayer::OnMarkAppear>();
  Route<proto::sc::MarkRemove, &CObjectLayer::OnMarkRemove>();
  Route<proto::sc::Marks, &CObjectLayer::OnMarks>();
  Route<proto::sc::ItemPicked, &CObjectLayer::OnItemPicked>();
  Route<proto::sc::ItemLies, &CObjectLayer::OnItemLies>();
  Route<proto::sc::DropAccepted, &CObjectLayer::OnDropAccepted>();
  Route<proto::sc::DropRefused, &CObjectLayer::OnDropRefused>();
  Route<proto::sc::ItemsPlaced, &CObjectLayer::OnItemsPlaced>();
  Route<proto::sc::GiftOffer, &CObjectLayer::OnGiftOffer>();
  Route<proto::sc::GiftAccepted, &CObjectLayer::OnGiftAccepted>();
  Route<proto::sc::GiftRefused, &CObjectLayer::OnGiftRefused>();
  Route<proto::sc::BattleEntry, &CObjectLayer::OnBattleEntry>();
  SetServerCommandOwner<proto::sc::Relay>(+[](const proto::sc::Relay& m) {
    if (CObjectLayer* layer = ObjectLayer()) layer->OnRelay(m);
  });
  Route<proto::sc::BattleWalk, &CObjectLayer::OnBattleWalk>();
  Route<proto::sc::BattleLogout, &CObjectLayer::OnBattleLogout>();
  SetServerCommandOwner<proto::sc::RecordField>(+[](const proto::sc::RecordField& m) {
    // A code-50 field about the login's own id marks the own record as received, again whether or
    // not a layer exists.
    if (m.code == 50 && m.id == LoginAnswers().myId) LoginAnswers().ownRecord = true;
    if (CObjectLayer* layer = ObjectLayer()) layer->OnRecordField(m);
  });
  InstallGroupCommandOwners();
  if (CInterfaceLayer* ui = UI()) RegisterBattleCommands(*ui);
  CLoginWorld& w = LoginWorld();
  // Gives out the player record's raw bytes, or null when there is no layer.
  w.playerRecord = [] {
    CObjectLayer* layer = ObjectLayer();
    return layer ? reinterpret_cast<uint8_t*>(&layer->PlayerBlock()) : nullptr;
  };
  // Returns the raw block of catalogue template n, or null when the layer or the template is
  // missing.
  w.templateBlock = [](int n) -> const uint8_t* {
    CObjectLayer* layer = ObjectLayer();
    const STemplate* t = layer ? layer->Catalog().FindTemplate(n) : nullptr;
    return t ? t->block : nullptr;
  };
  w.loadStartStage = [](int stage, int x, int y) {
    CObjectLayer* layer = ObjectLayer();
    if (!layer) return;
    // The id is set and the group reset before the stage loads; the entry point is stored last,
    // where SendEnterStage reads it.
    layer->SetMyId(LoginAnswers().myId);
    Group().Reset(LoginAnswers().myId);
    if (layer->m_stages) layer->m_stages->LoadStage(stage);
    layer->SetStageEntry(stage, x, y);
  };
}

void CObjectLayer::OnStageEntered(const proto::sc::StageEntered& m) {
  // Ignored while in battle. Only an answer that finds no player figure creates one, at the
  // server's cell on the destination stage; other answers just set the entered flag.
  if (m_inBattle) return;
  if (!Player()) {
    m_stage = m_destStage;
    CreateOwnCharacter(m.x, m.y);
    FinishTransition();
    KV_DEBUG("world: stage %d entered at (%d, %d)", m_stage, int(m.x), int(m.y));
  }
  m_stageEntered = true;
}

void CObjectLayer::OnObjectAppear(const proto::sc::ObjectAppear& m) {
  // The own id never comes through here, because OnStageEntered makes the player figure. A known
  // id is not created twice.
  if (m_inBattle || m.id == m_myId) return;
  if (!FindCharacter(m.id)) CreateCharacter(m.id, m.x, m.y, m.kind, m.speed, m.look);
}

void CObjectLayer::OnObjectLeave(const proto::sc::ObjectLeave& m) {
  if (m_inBattle || m.id == m_myId) return;
  if (CCharacterObj* c = FindCharacter(m.id)) c->Remove();
}

void CObjectLayer::OnObjectMove(const proto::sc::ObjectMove& m) {
  if (m_inBattle) return;
  const proto::CObjectEntry& e = m.entry;
  // The player walks on the client's own clicks.
  if (e.id == m_myId) return;
  if (CCharacterObj* c = FindCharacter(e.id)) {
    // A zero speed keeps the figure's current speed.
    if (e.speed) c->Record().Set32(recoff::kSpeed, e.speed);
    c->WalkTo(e.x, e.y, true);
  } else {
    // An unknown mover is created directly at its destination instead of walking there.
    CreateCharacter(e.id, e.x, e.y, e.kind, e.speed, e.look);
  }
}

void CObjectLayer::OnObjectArea(const proto::sc::ObjectArea& m) {
  if (m_inBattle) return;
  // Without a background, the full grid side bounds the window.
  int w = m_bg ? m_bg->MapWidth() : kGridSide, h = m_bg ? m_bg->MapHeight() : kGridSide;
  auto window = [&](int cx, int cy) {
    // Builds a square reaching kKnownRadius cells each way from the centre, clamped to the map;
    // for example, a centre at x = 2 gives x0 = 0 on any radius above 2.
    SCellRect r{cx - kKnownRadius, cy - kKnownRadius, cx + kKnownRadius, cy + kKnownRadius};
    r.x0 = std::max(r.x0, 0);
    r.y0 = std::max(r.y0, 0);
    r.x1 = std::min(r.x1, w - 1);
    r.y1 = std::min(r.y1, h - 1);
    return r;
  };
  SCellRect now = window(m.x, m.y);
  SCellRect before = m_knownSet ? window(m_knownCentre.x, m_knownCentre.y) : SCellRect{};
  // Ground items are wiped only in cells that are newly inside the window: moving the centre one
  // cell right clears just column cx + kKnownRadius, if that column is on the map. With no
  // previous window, as after ClearStageObjects, the whole window is wiped.
  for (int y = now.y0; y <= now.y1; ++y)
    for (int x = now.x0; x <= now.x1; ++x)
      if (!m_knownSet || !before.Contains(x, y)) m_ground[size_t(GridIndex(x, y))] = 0;
  m_knownCentre = {m.x, m.y};
  m_knownSet = true;
  // Listed objects are created only if they are new and are not the player.
  for (const proto::CObjectEntry& e : m.objects)
    if (e.id != m_myId && !FindCharacter(e.id)) CreateCharacter(e.id, e.x, e.y, e.kind, e.speed, e.look);
}

void CObjectLayer::OnApproach(const proto::sc::Approach& m) {
  if (m_inBattle) return;
  // Both actor and target must be known, or the command is dropped.
  if (CCharacterObj* a = FindCharacter(m.actor); a && FindCharacter(m.target)) a->Approach(m.target, true);
}

void CObjectLayer::OnStrike(const proto::sc::Strike& m) {
  if (m_inBattle) return;
  CCharacterObj* a = FindCharacter(m.actor);
  CCharacterObj* t = FindCharacter(m.target);
  // The strike aims at the target's current cell.
  if (a && t) a->Strike(m.target, t->X(), t->Y(), 0);
}

void CObjectLayer::OnConfront(const proto::sc::Confront& m) {
  if (m_inBattle) return;
  if (CCharacterObj* a = FindCharacter(m.actor); a && FindCharacter(m.target)) a->Challenge(m.target, true);
}

void CObjectLayer::OnMarkAppear(const proto::sc::MarkAppear& m) {
  // Mark 0 is ignored, and an existing mark is not created twice.
  if (m_inBattle || m.mark == 0) return;
  if (!FindMarker(m.mark)) CreateBattleMark(m.x, m.y, m.mark);
}

void CObjectLayer::OnMarkRemove(const proto::sc::MarkRemove& m) {
  if (m_inBattle) return;
  if (CMarkerObj* k = FindMarker(m.mark)) k->Remove();
}

void CObjectLayer::OnMarks(const proto::sc::Marks& m) {
  KV_DEBUG("GM_MAK_BMARK****%d", int(m.marks.size()));
  if (m_inBattle) return;
  // Entries with id 0 or an id already present are skipped.
  for (const proto::CMarkEntry& e : m.marks)
    if (e.id && !FindMarker(e.id)) CreateBattleMark(e.x, e.y, e.id);
}

// Writes one field from the command into r, choosing it by the receive width the protocol gives
// for m.code. Widths 2 and 4 write a number at the field's offset and are skipped when the offset
// is negative. Width 12 copies the name bytes, 200 and 16 fill every inventory or equipment slot,
// and the full record size copies the whole record. Any other width changes nothing.
void CObjectLayer::ApplyRecordField(CCharRecord& r, const proto::sc::RecordField& m, bool own) {
  int width = proto::RecordFieldRecvWidth(m.code);
  int off = proto::RecordFieldOffset(m.code);
  switch (width) {
    case 2:
      if (off >= 0) r.Set16(off, uint16_t(m.number));
      break;
    case 4:
      if (off >= 0) r.Set32(off, int32_t(m.number));
      break;
    case 12:
      std::memcpy(r.b + recoff::kName, m.name.b, 12);
      break;
    case 200:
      for (int i = 0; i < kInventorySlots; ++i) r.SetInventory(i, m.items[i]);
      break;
    case 16:
      for (int i = 0; i < kEquipmentSlots; ++i) r.SetEquipment(i, m.items[i]);
      break;
    case kCharacterRecordSize:
      // A full record of the wrong length is not copied, but the own-record tidy-up below still
      // runs.
      if (m.record.size() == size_t(kCharacterRecordSize))
        std::memcpy(r.b, m.record.data(), kCharacterRecordSize);
      if (own) {
        // Keep the inventory packed from slot 0 and the level by the attribute rule.
        int w = 0;
        // Packs in place, with w trailing i: [0, 5, 0, 7] becomes [5, 7, 0, 7], and the tail loop
        // then zeroes it to [5, 7, 0, 0].
        for (int i = 0; i < kInventorySlots; ++i) {
          uint16_t it = r.Inventory(i);
          if (it) r.SetInventory(w++, it);
        }
        for (int i = w; i < kInventorySlots; ++i) r.SetInventory(i, 0);
        r.Set32(recoff::kLevel, ComputeLevel(r));
      }
      break;
    default:
      break;
  }
}

void CObjectLayer::OnRecordField(const proto::sc::RecordField& m) {
  // The own record is recognised by the layer's id or, while that id is still 0, by the login's
  // id.
  if (m.id == m_myId || (m_myId == 0 && m.id == LoginAnswers().myId)) {
    // Both the stored record and the live figure's record get the field, so whichever one
    // PlayerRecord returns is current.
    ApplyRecordField(m_player.rec, m, true);
    if (CCharacterObj* p = Player()) ApplyRecordField(p->Record(), m, true);
    m_templateNo = PlayerRecord().TemplateNo();
    WorldServices().refreshInterface();
    return;
  }
  // Fields about characters that are not known are dropped.
  if (CCharacterObj* c = FindCharacter(m.id)) ApplyRecordField(c->Record(), m, false);
}

}  // namespace kv
