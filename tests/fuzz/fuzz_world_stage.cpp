// A stage map and an object file from arbitrary bytes, as the stage manager takes them:
// the background grids, the map objects with their footprints, the blocked cells, then
// characters made from the file's templates and a frame of both layers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "client/gfx/ByteSource.h"
#include "client/shell/Game.h"
#include "client/shell/Input.h"
#include "client/world/BgLayer.h"
#include "common/MapFile.h"
#include "client/world/ObjLayer.h"
#include "client/world/WorldServices.h"
#include "common/ByteReader.h"
#include "common/Log.h"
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
  static const std::vector<uint8_t> figures = test::FigureFile(), items = test::ItemFile();
  if (size < 4) return 0;
  // The first bytes split the input into the map and an object file of our own.
  size_t split = 4 + (size_t(data[0] | data[1] << 8 | data[2] << 16) % (size - 3));
  if (split > size) split = size;
  // The layers live across runs, as they do in the client; each run is a new stage.
  static CBackgroundLayer bg;
  static CObjectLayer world(nullptr, &bg);
  static bool loaded = [] {
    CMemorySource a(figures), b(items);
    world.Catalog().LoadFromSource(a, "figures", false);
    world.Catalog().LoadFromSource(b, "item", false);
    return true;
  }();
  (void)loaded;
  world.RemoveAllCharacters();
  world.ClearStageObjects();
  bg.Clear();
  {
    CMemorySource obr(data + split, size - split);
    world.Catalog().LoadFromSource(obr, "fuzzed", true);
    world.Catalog().BindAnimations();
  }
  CByteReader r(data + 4, split - 4);
  SMapBackground map;
  int rc = ReadMapBackground(r, &map);
  if (map.width > 0) bg.SetMap(map);
  SMapObjects objs;
  if (rc == 0) ReadMapObjects(r, &objs);
  world.CreateMapObjects(objs);
  world.MarkBlockedCells();
  // Characters from every template of the fuzzed file, near the first map object.
  int x = objs.objects.empty() ? 20 : int(objs.objects[0].x % 500),
      y = objs.objects.empty() ? 20 : int(objs.objects[0].y % 500);
  world.SetMyId(1);
  proto::sc::StageEntered s;
  s.x = uint16_t(x);
  s.y = uint16_t(y);
  world.OnStageEntered(s);
  for (int i = 0; i < world.Catalog().TemplateCount() && i < 64; ++i) {
    const STemplate& t = world.Catalog().TemplateAt(i);
    if (CCharacterObj* c =
            world.CreateCharacter(uint16_t(2000 + i), x + i % 5, y + i / 5, t.number, i % 13, i % 70))
      c->WalkTo(x + 3 - i % 7, y - 3 + i % 5, true);
  }
  Input().Reset();
  InputMouse(kMouseMove, 400, 200);
  for (int f = 0; f < 3; ++f) {
    if (f == 2) bg.DrawBackground(frame.data());
    world.UpdateAndDraw(f == 2 ? frame.data() : nullptr);
    InputEndFrame(true);
  }
  return 0;
}
