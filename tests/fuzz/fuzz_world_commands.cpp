// Arbitrary server bytes through the dispatcher into the object layer of a small world,
// with frames run in between so that what the commands start (walks, pick-ups, gifts,
// marks) runs too.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "client/gfx/ByteSource.h"
#include "client/gfx/MouseCursor.h"
#include "client/net/Dispatch.h"
#include "client/net/NetQue.h"
#include "client/shell/Game.h"
#include "client/shell/Input.h"
#include "client/world/BgLayer.h"
#include "client/world/ObjLayer.h"
#include "client/world/WorldServices.h"
#include "common/Log.h"
#include "common/MySocket.h"
#include "tests/world/WorldContent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kv;
  static bool init = [] {
    LogSetLevel(LogLevel::Off);
    WorldServices().send = [](const uint8_t*, size_t) {};
    return true;
  }();
  (void)init;
  static std::vector<uint8_t> frame(800 * 600);
  static const std::vector<uint8_t> figures = test::FigureFile(), items = test::ItemFile(),
                                    house = test::BuildingFile();
  CMySocket sock;
  if (!sock.Create()) return 0;
  Game().gameSocket = &sock;
  Game().closeRequested = false;
  NetQueReset();
  LoginAnswers() = {};
  LoginAnswers().myId = 7;
  ResetServerCommandOwners();
  MouseCursor().Reset();
  Input().Reset();
  // The layers live across runs, as they do in the client; each run starts a stage.
  static CBackgroundLayer bg;
  static CObjectLayer world(nullptr, &bg);
  static bool loaded = [] {
    CMemorySource a(figures), b(items), c(house);
    world.Catalog().LoadFromSource(a, "figures", false);
    world.Catalog().LoadFromSource(b, "item", false);
    world.Catalog().LoadFromSource(c, "house", false);
    world.Catalog().BindAnimations();
    return true;
  }();
  (void)loaded;
  world.RemoveAllCharacters();
  world.ClearStageObjects();
  world.FinishTransition();
  world.InstallCommandOwners();
  SMapBackground map;
  map.Resize(300, 300);
  for (auto& f : map.flags) f = kCellTile;
  for (int i = 0; i < 300; i += 7) map.flags[map.At(i, (i * 13) % 300)] |= kCellBlocked;
  bg.SetMap(map);
  world.MarkBlockedCells();
  world.SetMyId(7);
  world.PlayerBlock().rec = world.Catalog().FindTemplate(0)->Record();
  // Something carried, so that the drop and gift answers have work to do.
  if (size && (data[0] & 1)) {
    world.PlayerBlock().rec.SetInventory(0, 1);
    MouseCursor().TakeItem(1, CMouseCursor::kFromInventory, 0);
    MouseCursor().SetPendingTarget(5, 5);
  }
  size_t pos = 0;
  int idle = 0;
  uint64_t rng = 0x9E3779B97F4A7C15ull ^ size;
  while (!NetQueFailed() && idle < 3) {
    rng ^= rng << 13, rng ^= rng >> 7, rng ^= rng << 17;
    if (pos < size) {
      size_t piece = 1 + rng % 600;
      if (piece > size - pos) piece = size - pos;
      sock.AppendReceived(data + pos, piece);
      pos += piece;
    }
    uint32_t before = ServerCommandsReceived();
    DispatchServerCommand();
    if (rng % 4 == 0) {
      InputMouse(rng & 64 ? kMouseLDown : kMouseMove, int(rng >> 8) % 800, int(rng >> 20) % 600);
    }
    // Drawing is the slow part: most frames only run the world.
    bool draw = rng % 8 == 0;
    if (draw) bg.DrawBackground(frame.data());
    world.UpdateAndDraw(draw ? frame.data() : nullptr);
    InputEndFrame(true);
    idle = (ServerCommandsReceived() == before && pos >= size) ? idle + 1 : 0;
  }
  Game().gameSocket = nullptr;
  ResetServerCommandOwners();
  MouseCursor().Reset();
  return 0;
}
