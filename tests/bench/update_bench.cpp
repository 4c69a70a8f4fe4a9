// A whole update over loopback (2999 entries plus release.sig, a 100 MB pack, two
// 10 MB programs: everything fetched, the pack rebuilt, the files replaced) beside a
// plain copy of the same files in the same run. Goal: the update within 3x the copy.
#include <benchmark/benchmark.h>

#include <thread>

#include "server/UpdateService.h"
#include "tests/updater/UpdaterFixture.h"

namespace {

using namespace kv;
using namespace kv::test;

// Shared fixture for both benchmarks. It holds an old installation to copy from and a newer
// release directory served by an update service on a loopback port. It also owns the thread that
// runs the reactor until the fixture is destroyed.
struct SWorld {
  CTempDir dir;
  STestKey key;
  server::CReactor reactor;
  std::unique_ptr<server::CUpdateService> service;
  std::thread loop;
  int port = 0;

  SWorld() {
    SRelease oldRelease;
    // These versions differ from the new release's versions below, so the updater has something to
    // replace.
    oldRelease.versions = {0x01000000, 0x01000000};
    oldRelease.launcher = Bytes("old launcher");
    oldRelease.client = Bytes("old client");
    oldRelease.entries = {Entry("old.txt", "old", 1)};
    WriteInstallation(dir.Path() / "old", oldRelease, key);

    SRelease r;
    r.versions = {0x01000001, 0x01000001};
    r.launcher.assign(10 << 20, 'L');
    r.client.assign(10 << 20, 'C');
    uint32_t seed = 1;
    // 104857600 / 2999 = 34964 bytes per entry, so the 2999 entries together come to just under
    // 100 MB.
    const size_t each = (100u << 20) / 2999;
    for (int i = 0; i < 2999; ++i) {
      SEntry e;
      e.name = "e" + std::to_string(i) + ".dat";
      e.data.resize(each);
      // Each byte is the top byte of a linear congruential step from a fixed seed, so the data is
      // the same in every run but varies from byte to byte.
      for (auto& b : e.data) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
      e.stamp[0] = uint32_t(i) + 1;
      r.entries.push_back(std::move(e));
    }
    fs::path cur = dir.Path() / "rel" / "1";
    WriteInstallation(cur, r, key);
    // The signature is written after the installation, signed over the release's manifest with the
    // test key's secret half.
    WriteBytes(cur / kReleaseEntryName, ReleaseSign(ManifestOf(r), key.sec));
    // The relative link points "current" at directory "1", beside it.
    fs::create_symlink("1", dir.Path() / "rel" / "current");

    server::SUpdateServiceConfig cfg;
    cfg.releases = (dir.Path() / "rel").string();
    service = std::make_unique<server::CUpdateService>(reactor, cfg);
    std::string error;
    // Port 0 in the call leaves the choice of port to the system; the returned port is the one
    // RunUpdate connects to.
    port = reactor.Listen("127.0.0.1", 0, *service, server::SConnectionLimits{}, &error);
    // Run blocks on its own thread; the destructor's Stop followed by join ends it.
    loop = std::thread([this] { reactor.Run(); });
  }
  ~SWorld() {
    reactor.Stop();
    loop.join();
  }
  // Wipes and rebuilds a directory holding copies of the old installation, so every iteration
  // starts from the same files.
  fs::path Fresh(const char* name) {
    fs::path d = dir.Path() / name;
    fs::remove_all(d);
    fs::create_directories(d);
    for (const auto& e : fs::directory_iterator(dir.Path() / "old")) fs::copy(e.path(), d / e.path().filename());
    return d;
  }
};

SWorld& World() {
  // Built once on first use and shared by both benchmarks, so the 120 MB release is generated only
  // once per run.
  static SWorld w;
  return w;
}

void BM_WholeUpdate(benchmark::State& state) {
  SWorld& w = World();
  for (auto _ : state) {
    state.PauseTiming();
    fs::path d = w.Fresh("target");
    state.ResumeTiming();
    CRecordingView view;
    if (RunUpdate(d, w.port, view, 120, std::chrono::seconds(600)) != EUpdateResult::Success) {
      state.SkipWithError("update failed");
      return;
    }
  }
  // 120 MiB per iteration: the 100 MB pack plus the two 10 MB programs.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(120) * 1024 * 1024);
}

void BM_CopyOfTheSameFiles(benchmark::State& state) {
  SWorld& w = World();
  fs::path from = w.dir.Path() / "rel" / "1";
  for (auto _ : state) {
    state.PauseTiming();
    fs::path d = w.Fresh("copy");
    state.ResumeTiming();
    // The baseline copies the release's five files to ".new" names in a fresh directory, as the
    // update would place them.
    for (const char* f : {"korvan", "tessarine", "Resource.dat", "version", "release.sig"})
      fs::copy_file(from / f, d / (std::string(f) + ".new"));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(120) * 1024 * 1024);
}

// Both run exactly three iterations, with times in milliseconds so the two can be compared
// directly.
BENCHMARK(BM_CopyOfTheSameFiles)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WholeUpdate)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
