// One frame of the world: the background's visible cells and the object layer's frame
// with 200 characters walking in view, on stage 0 of the generated pack; beside a copy
// of the whole frame, measured in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

#include "client/gfx/Palette.h"
#include "client/shell/Game.h"
#include "client/world/BgLayer.h"
#include "client/world/ObjLayer.h"
#include "client/world/StageManager.h"
#include "client/world/WorldServices.h"
#include "common/Log.h"
#include "common/ResFile.h"

namespace {

using namespace kv;

// Fixture for one world frame: palette, background and object layers, stage manager, and 200
// walking characters. Each walker is kept with its id and the template numbers it can be made
// from. ok becomes true only when all 200 were created.
struct SWorld {
  std::unique_ptr<CPaletteManager> palette;
  std::unique_ptr<CBackgroundLayer> bg;
  std::unique_ptr<CObjectLayer> world;
  std::unique_ptr<CStageManager> stages;
  std::vector<CCharacterObj*> walkers;
  std::vector<uint16_t> ids;
  std::vector<int> kinds;
  std::mt19937 rng{7};
  bool ok = false;

  SWorld() {
    LogSetLevel(LogLevel::Error);
    // Without the pack file the constructor stops here with ok false, and the benchmark skips
    // itself.
    if (!std::ifstream(KV_PACK_PATH)) return;
    PackSetPath(KV_PACK_PATH);
    // Outgoing messages are discarded; no connection exists in the benchmark.
    WorldServices().send = [](const uint8_t*, size_t) {};
    palette = std::make_unique<CPaletteManager>(nullptr);
    palette->LoadPalette("data\\Korvan.PAL");
    palette->LoadTransTable("data\\TransTable.tbl");
    palette->BuildShadeTables();
    palette->BuildVariantTables();
    // The global game points at this manager; the destructor clears the pointer again.
    Game().palette = palette.get();
    bg = std::make_unique<CBackgroundLayer>();
    world = std::make_unique<CObjectLayer>(nullptr, bg.get());
    stages = std::make_unique<CStageManager>(bg.get(), world.get());
    // A non-zero result from either load ends setup with ok still false.
    if (stages->LoadCommonObjects() != 0 || stages->LoadStage(0) != 0) return;
    world->SetMyId(1);
    world->SetStageEntry(0, kStartPlace.x, kStartPlace.y);
    proto::sc::StageEntered m;
    m.x = uint16_t(kStartPlace.x);
    m.y = uint16_t(kStartPlace.y);
    // A stage-entered message is fed in as if from the server, placing the player at the start
    // place.
    world->OnStageEntered(m);
    if (!world->Player()) return;
    // Monsters and other players alike: every template a figure is made from.
    std::vector<int> kinds;
    for (int i = 0; i < world->Catalog().TemplateCount(); ++i) {
      const STemplate& t = world->Catalog().TemplateAt(i);
      // Templates that are set and numbered below 7, or have the monster figure type, are kept.
      if (t.set && (t.number < 7 || t.Record().FigureType() == kFigureMonster)) kinds.push_back(t.number);
    }
    // Ids run from 1000 and stop at 200 walkers or at id 3000. An id whose creation fails is
    // skipped. The last three arguments come from the id: kinds[id % count], 6 + id % 7 (6 to 12)
    // and id % 64 (0 to 63).
    for (uint16_t id = 1000; walkers.size() < 200 && id < 3000; ++id) {
      SCell c = Free();
      CCharacterObj* ch = world->CreateCharacter(id, c.x, c.y, kinds[id % kinds.size()], 6 + id % 7, id % 64);
      if (ch) {
        walkers.push_back(ch);
        ids.push_back(id);
      }
    }
    // The local list shadows the member, so it is copied into the member here for Frame to reuse
    // when recreating walkers.
    this->kinds = kinds;
    ok = walkers.size() == 200;
  }
  ~SWorld() {
    // The stage manager is reset before the object layer it was given, then the global palette
    // pointer is cleared.
    stages.reset();
    world.reset();
    Game().palette = nullptr;
  }
  // A free cell within the view around the start.
  SCell Free() {
    for (;;) {
      // Offsets -11 to 11 give a 23 × 23 square centred on the start place.
      int x = kStartPlace.x - 11 + int(rng() % 23), y = kStartPlace.y - 11 + int(rng() % 23);
      if (world->Occupant(x, y) == 0) return {x, y};
    }
  }
  void Frame(uint8_t* dest) {
    for (size_t i = 0; i < walkers.size(); ++i) {
      // A reference, so a recreated character replaces the dead one in place.
      CCharacterObj*& c = walkers[i];
      if (!c->Alive()) {
        // A detour took it out of the known area: it comes back.
        SCell p = Free();
        uint16_t id = ids[i];
        // Recreated with the same id and the same arguments as at setup. If creation fails the
        // dead pointer stays and is tried again on the next frame.
        if (CCharacterObj* n =
                world->CreateCharacter(id, p.x, p.y, kinds[id % kinds.size()], 6 + id % 7, id % 64))
          c = n;
        continue;
      }
      // Only idle walkers with nothing pending get a new random target, so walks in progress are
      // not interrupted.
      if (c->Action() == kActIdle && !c->HasPending()) {
        SCell t = Free();
        c->WalkTo(t.x, t.y, true);
      }
    }
    // The background is drawn first and the object layer draws over it into the same buffer.
    bg->DrawBackground(dest);
    world->UpdateAndDraw(dest);
  }
};

SWorld& World() {
  static SWorld w;
  return w;
}

void BM_WorldFrame(benchmark::State& state) {
  SWorld& w = World();
  if (!w.ok) {
    state.SkipWithError("the generated pack is needed");
    return;
  }
  // One byte per pixel for an 800 × 600 frame.
  std::vector<uint8_t> frame(800 * 600);
  // Everyone on the move before the measuring starts.
  for (int i = 0; i < 60; ++i) w.Frame(frame.data());
  int alive = 0;
  for (auto _ : state) {
    w.Frame(frame.data());
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
  }
  // Counted after the timed loop and reported as the "characters" counter.
  for (CCharacterObj* c : w.walkers) alive += c->Alive();
  state.counters["characters"] = alive;
}
BENCHMARK(BM_WorldFrame)->Unit(benchmark::kMicrosecond);

void BM_FrameCopy(benchmark::State& state) {
  // Baseline: copying one whole 800 × 600 frame, to set against BM_WorldFrame.
  std::vector<uint8_t> a(800 * 600, 7), b(800 * 600);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FrameCopy)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
