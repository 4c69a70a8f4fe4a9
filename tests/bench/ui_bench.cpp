// One interface frame (CInterfaceLayer::FrameStep into the 800 x 600 buffer) with the chat
// window, the large chat window, the status window, the inventory, the main tab strip and
// the help window open, with and without a full refresh of the tree each frame; beside a
// copy of the whole frame, measured in the same run. KV_PACK names another pack than the
// build's generated one.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "client/gfx/Palette.h"
#include "client/gfx/TextSystem.h"
#include "client/shell/Game.h"
#include "client/ui/Interface.h"
#include "common/Log.h"
#include "common/ResFile.h"

namespace {

using namespace kv;

constexpr int kOpenIds[] = {kUiChat, kUiBigChat, kUiStatus, kUiInventory, kUiMainTab, kUiHelp};

struct SInterface {
  std::unique_ptr<CPaletteManager> palette;
  std::unique_ptr<CTextSystem> text;
  std::unique_ptr<CInterfaceLayer> ui;
  std::vector<uint8_t> frame = std::vector<uint8_t>(800 * 600, 0);
  uint64_t now = 100000;
  int open = 0;
  bool ok = false;

  SInterface() {
    LogSetLevel(LogLevel::Error);
    const char* env = std::getenv("KV_PACK");
    const std::string pack = env && *env ? env : KV_PACK_PATH;
    if (!std::ifstream(pack)) return;
    PackSetPath(pack.c_str());
    if (PackOpen() != 0) return;
    palette = std::make_unique<CPaletteManager>(nullptr);
    if (palette->LoadPalette("data\\Korvan.PAL") != 0) return;
    palette->LoadTransTable("data\\TransTable.tbl");
    palette->BuildShadeTables();
    palette->BuildVariantTables();
    text = std::make_unique<CTextSystem>();
    text->LoadFonts("data\\Shan.fnt", "data\\Seng.fnt");
    text->SetTarget(frame.data(), 800, 600);
    Game().palette = palette.get();
    Game().text = text.get();
    ui = std::make_unique<CInterfaceLayer>();
    ui->SetKorean(true);
    ui->Build();
    // All six at rest in their open places at once: opening them one by one would let
    // the exclusion lists close some of them again.
    for (int id : kOpenIds) {
      CUIElement* e = ui->Find(id);
      if (!e) return;
      e->SetPosition(e->OpenX(), e->OpenY());
      e->SetState(kUIOpen);
    }
    // The first frames load the windows' pictures and refresh the tree.
    for (int i = 0; i < 10; ++i) Frame(false);
    for (int id : kOpenIds) open += ui->Find(id)->State() == kUIOpen;
    ok = open == int(std::size(kOpenIds));
  }

  void Frame(bool refresh) {
    if (refresh) ui->RefreshAll();
    ui->FrameStep(frame.data(), now, false);
    now += 33;
  }
};

SInterface& Interface() {
  static SInterface s;
  return s;
}

void InterfaceFrame(benchmark::State& state, bool refresh) {
  SInterface& s = Interface();
  if (!s.ok) {
    state.SkipWithError("the generated pack is needed (or KV_PACK)");
    return;
  }
  for (auto _ : state) {
    s.Frame(refresh);
    benchmark::DoNotOptimize(s.frame.data());
    benchmark::ClobberMemory();
  }
  state.counters["open"] = s.open;
}

void BM_InterfaceFrame(benchmark::State& state) {
  InterfaceFrame(state, false);
}
BENCHMARK(BM_InterfaceFrame)->Unit(benchmark::kMicrosecond);

void BM_InterfaceFrameRefreshAll(benchmark::State& state) {
  InterfaceFrame(state, true);
}
BENCHMARK(BM_InterfaceFrameRefreshAll)->Unit(benchmark::kMicrosecond);

void BM_FrameCopy(benchmark::State& state) {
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
