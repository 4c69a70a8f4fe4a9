// Battle relays from other clients into a player's battle: the input is cut into relay
// kinds and payloads (ids mostly those of the battle's participants, so that the rules
// behind them run), framed as the server forwards them and dispatched, with frames of the
// battle in between.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "client/gfx/ByteSource.h"
#include "client/gfx/MouseCursor.h"
#include "client/net/Dispatch.h"
#include "client/net/NetQue.h"
#include "client/shell/Game.h"
#include "client/shell/Input.h"
#include "client/world/BgLayer.h"
#include "client/world/Group.h"
#include "client/world/ObjLayer.h"
#include "client/world/WorldServices.h"
#include "common/Log.h"
#include "common/MySocket.h"
#include "common/ProtocolCodec.h"
#include "tests/world/WorldContent.h"

namespace {

// kMe is the player's own id; the relay headers carry the battle entry's id.
constexpr uint16_t kMe = 7, kBattle = 321;
constexpr int kCx = 60, kCy = 60;
// Participant ids, matched by index with kinds, positions and sides; index 0 is the player.
const uint16_t kIds[] = {kMe, 1500, 1501, 20, 21, 3000};

void Append(kv::CMySocket& sock, const std::vector<uint8_t>& b) {
  if (!b.empty()) sock.AppendReceived(b.data(), b.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kv;
  static bool init = [] {
    LogSetLevel(LogLevel::Off);
    // Anything the client sends is dropped.
    WorldServices().send = [](const uint8_t*, size_t) {};
    return true;
  }();
  (void)init;
  static std::vector<uint8_t> frame(800 * 600);
  static const std::vector<uint8_t> figures = test::FigureFile(), items = test::ItemFile();
  static CBackgroundLayer bg;
  static CObjectLayer world(nullptr, &bg);
  // The catalog and a 128 by 128 map of tile cells are loaded once and shared by every run.
  static bool loaded = [] {
    CMemorySource a(figures), b(items);
    world.Catalog().LoadFromSource(a, "figures", false);
    world.Catalog().LoadFromSource(b, "item", false);
    world.Catalog().BindAnimations();
    SMapBackground map;
    map.Resize(128, 128);
    for (auto& f : map.flags) f = kCellTile;
    bg.SetMap(map);
    return true;
  }();
  (void)loaded;
  CMySocket sock;
  if (!sock.Create()) return 0;
  Game().gameSocket = &sock;
  Game().closeRequested = false;
  NetQueReset();
  LoginAnswers() = {};
  LoginAnswers().myId = kMe;
  ResetServerCommandOwners();
  MouseCursor().Reset();
  Input().Reset();
  // Each run fights a fresh battle on the same layer.
  if (world.InBattle()) world.LeaveBattle();
  world.FinishTransition();
  world.RemoveAllCharacters();
  world.InstallCommandOwners();
  Group().Reset(kMe);
  world.SetMyId(kMe);
  // Template 0's record, with item 1 in inventory slot 0 and equipment slot 0.
  world.PlayerBlock().rec = world.Catalog().FindTemplate(0)->Record();
  world.PlayerBlock().rec.SetInventory(0, 1);
  world.PlayerBlock().rec.SetEquipment(0, 1);
  world.SetStageEntry(1, kCx, kCy);
  proto::sc::StageEntered in;
  in.x = kCx;
  in.y = kCy;
  world.OnStageEntered(in);

  proto::sc::BattleEntry entry;
  // Bit 0 of the first byte picks the battle id. Later, the relay header is set to the entry's id
  // either way.
  entry.battle = size && (data[0] & 1) ? 20001 : kBattle;
  entry.centreX = kCx;
  entry.centreY = kCy;
  const int kinds[] = {0, 101, 101, 0, 0, 1001};
  for (size_t i = 0; i < sizeof kIds / sizeof kIds[0]; ++i) {
    proto::CParticipantEntry e;
    e.id = kIds[i];
    // Participants 0 and 5 get x 0xFFFF, and the rest kCx - 3 + i: 58, 59, 60 and 61.
    e.x = i == 0 || i == 5 ? 0xFFFF : uint16_t(kCx - 3 + int(i));
    e.y = uint16_t(kCy + 2);
    e.kind = uint16_t(kinds[i]);
    // Participant 3 is on kMe's side, participant 4 on id 21's side, and the rest have side 0.
    e.side = i == 3 ? kMe : i == 4 ? 21 : 0;
    e.level = uint16_t(5 + i);
    entry.participants.push_back(e);
  }
  Append(sock, proto::EncodeToBytes(entry));
  DispatchServerCommand();
  if (CCharacterObj* me = world.Player()) me->turnActive = size && (data[0] & 2);

  // Byte 0 is used only as flags, so records start at byte 1.
  size_t pos = 1;
  while (pos + 2 <= size && !NetQueFailed()) {
    // ctl packs controls: bits 0 and 1 set the frame count, bit 4 the right button, bit 5 a click,
    // and bits 6 and 7 the id rewrites. Its low six bits are the length, up to 63.
    const uint8_t kind = data[pos], len = data[pos + 1] & 63, ctl = data[pos + 1];
    pos += 2;
    std::vector<uint8_t> payload(data + pos, data + pos + std::min<size_t>(len, size - pos));
    pos += payload.size();
    // Most ids are the battle's own.
    for (size_t off = 0; off + 1 < payload.size() && off < 4; off += 2) {
      // Bit 6 rewrites the word at offset 0 and bit 7 the word at offset 2; a byte of 8 picks
      // kIds[8 % 6], which is 1501.
      if (!(ctl & (64 << (off / 2)))) continue;
      uint16_t id = kIds[payload[off] % (sizeof kIds / sizeof kIds[0])];
      payload[off] = uint8_t(id);
      payload[off + 1] = uint8_t(id >> 8);
    }
    // The length fits one byte, since len is at most 63, so its high byte is 0.
    std::vector<uint8_t> b = {30, 0, uint8_t(kBattle), uint8_t(kBattle >> 8), kind, uint8_t(payload.size()), 0};
    if (entry.battle != kBattle) b[2] = uint8_t(entry.battle), b[3] = uint8_t(entry.battle >> 8);
    b.insert(b.end(), payload.begin(), payload.end());
    Append(sock, b);
    DispatchServerCommand();
    // Clicks at x (kind * 7) % 800 and y (len * 11) % 448.
    if (ctl & 32) InputMouse(ctl & 16 ? kMouseRDown : kMouseLDown, (kind * 7) % 800, (len * 11) % 448);
    // Draws only when the kind's low three bits are zero, and then only on the first frame.
    bool draw = (kind & 7) == 0;
    if (draw) bg.DrawBackground(frame.data());
    // 1, 9, 17 or 25 frames, from ctl's low two bits.
    for (int i = 0; i < 1 + (ctl & 3) * 8; ++i) {
      world.UpdateAndDraw(draw && i == 0 ? frame.data() : nullptr);
      InputEndFrame(true);
    }
  }
  Game().gameSocket = nullptr;
  ResetServerCommandOwners();
  MouseCursor().Reset();
  return 0;
}
