// tessarine: the game client.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "client/shell/App.h"
#include "client/gfx/DibIO.h"
#include "client/shell/Game.h"
#include "client/sound/AudioLog.h"
#include "client/ui/CommandRing.h"
#include "common/DataDir.h"
#include "common/Log.h"
#include "common/Settings.h"
#include "platform/headless/HeadlessPlatform.h"
#ifdef KV_HAVE_SDL
#include "platform/sdl/SdlPlatform.h"
#endif

namespace {

// Printed for --help and after an unknown option. It is the only list of the options, so it must
// match the parser in main.
const char kUsage[] =
    "usage: tessarine [options]\n"
    "  --handover FILE   the hand-over record (default: the launcher's private file)\n"
    "  --data DIR        the game's data folder (default: the first of the program's own\n"
    "                    folder, $XDG_DATA_HOME/tessarine, $XDG_DATA_DIRS/tessarine that\n"
    "                    holds Resource.dat)\n"
    "  --server HOST:PORT  the game server (replaces the candidate list of the settings)\n"
    "  --audio none      no sound device: the game runs silently\n"
    "  --audio-log FILE  one line for every sound and music event, led by the frame\n"
    "  --headless        run without a window (tests, demos):\n"
    "    --frames N        quit after N frames\n"
    "    --clock fake[:MS] each idle pass advances a fake clock by MS (default 1)\n"
    "    --input FILE      scripted input, one event a line, applied before frame FRAME:\n"
    "                        FRAME key SCAN down|up | FRAME char CODE |\n"
    "                        FRAME mouse X Y move|ldown|lup|rdown|rup|ldbl|rdbl |\n"
    "                        FRAME answer N | FRAME focus lost|gained | FRAME hangul |\n"
    "                        FRAME post N [A [B]]  (interface command N, its arguments)\n"
    "    --dump DIR        write presented frames as PNG into DIR\n"
    "    --dump-every K    only every K-th frame\n"
    "    --desktop-bits B  desktop format to convert to: 15, 16, 24 or 32\n";

// Reads the whole file in binary mode, so the script parser sees the bytes unchanged. It returns
// false only when the file cannot be opened.
bool ReadFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *out = s.str();
  return true;
}

}  // namespace

// A whole decimal number from MIN up; anything else is a usage error.
bool ParseCount(const char* text, long min, long* out) {
  // Null or empty text is refused before strtol, which would return 0 for it.
  if (!text || !*text) return false;
  char* end = nullptr;
  // errno is cleared first, because strtol reports overflow only through it.
  errno = 0;
  long v = std::strtol(text, &end, 10);
  // *end must be the terminator, so "12x" or a trailing space fails. The upper bound keeps the
  // value within 32 bits for the later casts. "0" fails with min 1, and "65536" passes here but is
  // refused by the --server check.
  if (errno || *end || v < min || v > 0x7FFFFFFF) return false;
  *out = v;
  return true;
}

int main(int argc, char** argv) {
  kv::LogInit("TESSARINE_LOG");
  bool headless = false;
  std::string dataDir, inputFile, audioLog;
  bool audio = true;
  kv::ClientOptions opts;
  kv::HeadlessOptions hopts;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Consumes the next argument and advances i, so the loop does not read the value as an option.
    // A missing value exits with status 2, like every other usage error.
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "tessarine: %s needs a value\n", name);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      // --help goes to stdout with status 0, while usage errors go to stderr with 2.
      return 0;
    } else if (a == "--headless") {
      headless = true;
    } else if (a == "--handover") {
      opts.handOverPath = value("--handover");
    } else if (a == "--server") {
      opts.server = value("--server");
      // The last colon splits host from port, so only the text after it must be a port from 1 to
      // 65535. ":80" fails because colon is 0, and "host:" fails because ParseCount refuses empty
      // text.
      size_t colon = opts.server.rfind(':');
      long port = 0;
      if (colon == std::string::npos || colon == 0 ||
          !ParseCount(opts.server.c_str() + colon + 1, 1, &port) || port > 65535) {
        std::fprintf(stderr, "tessarine: --server takes HOST:PORT\n");
        return 2;
      }
    } else if (a == "--data") {
      dataDir = value("--data");
    } else if (a == "--audio") {
      std::string v = value("--audio");
      if (v != "none" && v != "default") {
        std::fprintf(stderr, "tessarine: --audio takes none or default\n");
        return 2;
      }
      // "default" is accepted and leaves sound on. The flag is later copied into the headless
      // options and passed to the window platform.
      audio = v != "none";
    } else if (a == "--audio-log") {
      audioLog = value("--audio-log");
    } else if (a == "--frames") {
      long n = 0;
      if (!ParseCount(value("--frames"), 1, &n)) {
        std::fprintf(stderr, "tessarine: --frames takes a whole number above 0\n");
        return 2;
      }
      opts.maxFrames = static_cast<uint32_t>(n);
    } else if (a == "--clock") {
      std::string v = value("--clock");
      // rfind at position 0 only tests that the value begins with "fake".
      if (v.rfind("fake", 0) != 0) {
        std::fprintf(stderr, "tessarine: --clock takes fake or fake:MS\n");
        return 2;
      }
      hopts.fakeClock = true;
      // A step is read only when a colon and at least one character follow "fake". atoi gives 0
      // for non-numbers, and std::max lifts that to 1, so "fake:abc" steps 1 ms.
      if (v.size() > 5 && v[4] == ':') hopts.fakeStepMs = std::max(1, std::atoi(v.c_str() + 5));
    } else if (a == "--input") {
      inputFile = value("--input");
    } else if (a == "--dump") {
      hopts.dumpDir = value("--dump");
    } else if (a == "--dump-every") {
      long n = 0;
      if (!ParseCount(value("--dump-every"), 1, &n)) {
        std::fprintf(stderr, "tessarine: --dump-every takes a whole number above 0\n");
        return 2;
      }
      hopts.dumpEvery = static_cast<int>(n);
    } else if (a == "--desktop-bits") {
      // atoi gives 0 for non-numeric text, which the check below refuses.
      hopts.desktopBits = std::atoi(value("--desktop-bits"));
      if (hopts.desktopBits != 15 && hopts.desktopBits != 16 && hopts.desktopBits != 24 && hopts.desktopBits != 32) {
        std::fprintf(stderr, "tessarine: --desktop-bits takes 15, 16, 24 or 32\n");
        return 2;
      }
    } else {
      std::fprintf(stderr, "tessarine: unknown option '%s'\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  // Relative paths given on the command line are taken from where the user started us.
  char cwd[4096];
  // The start folder is captured before the chdir into the data folder below.
  std::string start = ::getcwd(cwd, sizeof cwd) ? cwd : ".";
  auto absolute = [&](std::string& p) {
    // Empty paths stay empty, because empty means the option was not given; absolute paths are
    // left unchanged.
    if (!p.empty() && p[0] != '/') p = start + "/" + p;
  };
  absolute(opts.handOverPath);
  absolute(inputFile);
  absolute(hopts.dumpDir);
  absolute(audioLog);
  hopts.audio = audio;
  // The dump folder is checked before any platform or game exists. It is not created.
  if (!hopts.dumpDir.empty()) {
    struct stat st {};
    if (::stat(hopts.dumpDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      std::fprintf(stderr, "tessarine: --dump: %s is not a folder\n", hopts.dumpDir.c_str());
      return 1;
    }
  }
  dataDir = kv::FindDataDir(dataDir);
  // The data folder becomes the working folder, so relative paths opened later resolve inside it.
  // This is why the command-line paths were made absolute first.
  if (::chdir(dataDir.c_str()) != 0) {
    std::fprintf(stderr, "tessarine: cannot enter the installation folder %s\n", dataDir.c_str());
    return 1;
  }

  std::unique_ptr<kv::IPlatform> platform;
  // hp keeps a non-owning pointer after ownership moves into platform, for the script, frame
  // source and dump report. It stays null in a windowed run.
  kv::CHeadlessPlatform* hp = nullptr;
  if (headless) {
    auto h = std::make_unique<kv::CHeadlessPlatform>(hopts);
    hp = h.get();
    // --input is read only here, so a windowed run ignores it.
    if (!inputFile.empty()) {
      std::string text, error;
      std::vector<kv::ScriptedEvent> events;
      if (!ReadFile(inputFile, &text)) {
        std::fprintf(stderr, "tessarine: cannot read %s\n", inputFile.c_str());
        return 2;
      }
      if (!kv::ParseInputScript(text, &events, &error)) {
        std::fprintf(stderr, "tessarine: %s: %s\n", inputFile.c_str(), error.c_str());
        return 2;
      }
      h->SetScript(std::move(events));
      // Scripted post lines are forwarded to the interface command ring as one unit. The hook is
      // set only when a script is given.
      h->SetPostHook([](const int* entries, int count) { kv::CommandRing().PostUnit(entries, count); });
    }
    platform = std::move(h);
  } else {
#ifdef KV_HAVE_SDL
    // Without KV_HAVE_SDL, platform stays null and the check below fails.
    platform = kv::CreateSdlPlatform(audio);
#endif
    if (!platform) {
      std::fprintf(stderr, "tessarine: no display to open a window on (try --headless)\n");
      return 1;
    }
  }

  kv::CSettings settings(kv::CSettings::PathFor("tessarine"));
  settings.Load();
  // A headless run works out a placement for its pretend desktop; the player's window
  // must not inherit it.
  settings.SetReadOnly(hp != nullptr);
  // A missing Screenshot_PNG setting reads as 0, so PNG screenshots stay off.
  kv::Screenshots().SetPng(settings.GetInt("Screenshot_PNG", 0) != 0);
  // The audio log opens before the app runs, so events from the first frame are recorded. It is
  // closed once Run returns.
  if (!audioLog.empty() && !kv::AudioLogOpen(audioLog)) {
    std::fprintf(stderr, "tessarine: cannot write %s\n", audioLog.c_str());
    return 2;
  }
  kv::CBrennicApp app(platform.get(), &settings, opts);
  // The headless platform reads the game's frame counter through this callback each time it needs
  // it.
  if (hp) hp->SetFrameSource([] { return kv::Game().frameCounter; });
  int rc = app.Run();
  kv::AudioLogClose();
  if (hp && !hopts.dumpDir.empty()) {
    std::fprintf(stderr, "tessarine: wrote %d frames to %s\n", hp->FramesWritten(), hopts.dumpDir.c_str());
    // A failed dump turns a clean exit into 1, while a nonzero status from the game is kept.
    if (hp->DumpFailed() && rc == 0) rc = 1;
  }
  return rc;
}
