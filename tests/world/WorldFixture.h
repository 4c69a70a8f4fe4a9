// A small world built in memory: object files written with the sprite writer (figures
// with all the bound animations, items with pictures), a flat map with a few blocked
// cells, and the two layers over it. Commands the world sends are captured.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/gfx/ByteSource.h"
#include "client/gfx/MouseCursor.h"
#include "client/gfx/SpriteWriter.h"
#include "client/net/Dispatch.h"
#include "client/shell/Game.h"
#include "client/shell/Input.h"
#include "client/shell/StringTable.h"
#include "client/ui/CommandRing.h"
#include "client/world/BgLayer.h"
#include "client/world/ObjLayer.h"
#include "client/world/WorldServices.h"
#include "common/MySocket.h"
#include "common/ProtocolCodec.h"
#include "common/TextCode.h"
#include "tests/world/WorldContent.h"

namespace kv::test {

constexpr int kMapSide = 400;
constexpr uint16_t kMyId = 7;

struct Sent {
  std::vector<std::vector<uint8_t>> commands;
  // Command bytes of everything sent, in order.
  std::vector<int> Codes() const {
    std::vector<int> v;
    for (const auto& c : commands) v.push_back(c[0]);
    return v;
  }
  int Count(int code) const {
    int n = 0;
    for (const auto& c : commands) n += c[0] == code;
    return n;
  }
  const std::vector<uint8_t>* Last(int code) const {
    for (auto it = commands.rbegin(); it != commands.rend(); ++it)
      if ((*it)[0] == code) return &*it;
    return nullptr;
  }
  void Clear() { commands.clear(); }
};

inline uint16_t U16At(const std::vector<uint8_t>& c, size_t off) {
  return uint16_t(c[off] | c[off + 1] << 8);
}

class WorldTest : public ::testing::Test {
 protected:
  std::unique_ptr<CBackgroundLayer> bg;
  std::unique_ptr<CObjectLayer> world;
  Sent sent;
  std::vector<uint8_t> frame = std::vector<uint8_t>(800 * 600, 0);
  uint64_t now = 100000;

  void SetUp() override {
    ResetWorldServices();
    WorldServices().send = [this](const uint8_t* d, size_t n) { sent.commands.emplace_back(d, d + n); };
    WorldServices().korean = [this] { return korean; };
    Input().Reset();
    MouseCursor().Reset();
    CommandRing().Clear();
    Game().now = now;
    Game().closeRequested = false;
    bg = std::make_unique<CBackgroundLayer>();
    world = std::make_unique<CObjectLayer>(nullptr, bg.get());
    Load(FigureFile(), "figures");
    Load(ItemFile(), "item");
    Load(BuildingFile(), "house");
    world->Catalog().BindAnimations();
    SMapBackground map;
    map.Resize(kMapSide, kMapSide);
    for (auto& f : map.flags) f = kCellTile;
    bg->SetMap(map);
    world->SetMyId(kMyId);
  }

  void TearDown() override {
    world.reset();
    ResetWorldServices();
    MouseCursor().Reset();
  }

  void Load(const std::vector<uint8_t>& bytes, const char* name) {
    CMemorySource src(bytes);
    ASSERT_EQ(world->Catalog().LoadFromSource(src, name, false), 0) << name;
  }

  void Block(int x, int y) { world->SetOccupant(x, y, kCellBlockedMark); }

  bool korean = false;

  // The player's character at (x, y) with the given level on `stage`.
  CCharacterObj* Enter(int x, int y, int level = 1, int stage = 0) {
    world->SetStage(stage);
    world->PlayerBlock().rec = world->Catalog().FindTemplate(0)->Record();
    world->PlayerBlock().rec.Set32(recoff::kLevel, level);
    world->PlayerBlock().rec.Set32(recoff::kSpeed, 12);
    world->SetStageEntry(stage, x, y);
    proto::sc::StageEntered m;
    m.x = uint16_t(x);
    m.y = uint16_t(y);
    world->OnStageEntered(m);
    CCharacterObj* me = world->Player();
    EXPECT_NE(me, nullptr);
    // Stand where the view is centred on the player.
    bg->CentreViewOn(me->Pos().x, me->Pos().y);
    return me;
  }

  void Frame(int n = 1) {
    for (int i = 0; i < n; ++i) {
      world->UpdateAndDraw(frame.data());
      InputEndFrame(true);
      now += 33;
      Game().now = now;
    }
  }

  // Runs frames (at least one, which takes pending input) until the character stops
  // walking, or the limit.
  int WalkUntilIdle(CCharacterObj* c, int limit = 5000) {
    int n = 0;
    do {
      Frame();
      ++n;
    } while (n < limit && (c->Action() != kActIdle || c->Stepping() || c->HasPending()));
    return n;
  }

  SPixel ScreenOf(int x, int y) {
    SPixel w = CellCentre(x, y);
    SPixel o = bg->Origin();
    return {w.x - o.x, w.y - o.y};
  }

  void Click(int sx, int sy, uint32_t bits = kMouseLDown) { InputMouse(bits, sx, sy); }
  void Pointer(int sx, int sy) { InputMouse(kMouseMove, sx, sy); }

  std::string LastMessage() {
    const CMessageQueue::Entry* e = world->Messages().Message(0);
    return e ? Cp949ToUtf8(e->text) : std::string();
  }
  std::string SystemLine() { return Cp949ToUtf8(world->SystemMessage()); }
};

}  // namespace kv::test
