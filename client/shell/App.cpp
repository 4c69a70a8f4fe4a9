/*
 * Drives the client from start to exit. Run calls InitInstance, then RunOnce until it returns
 * false, and its status is 1 when the start was refused or the pack failure handler ran.
 * InitInstance creates the view, consumes the hand-over record, checks the pack and installs the
 * report handlers; Close removes them and closes the pack, at most once. Shutdown always goes
 * through Game().closeRequested, which QuitGame and PostClose set and RunOnce checks.
 */
#include "client/shell/App.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "client/gfx/GfxError.h"
#include "client/shell/Game.h"
#include "client/shell/Input.h"
#include "client/shell/View.h"
#include "client/sound/MusicPlayer.h"
#include "common/HandOver.h"
#include "common/Log.h"
#include "common/PackWriter.h"
#include "common/ResFile.h"

namespace kv {
namespace {

// The game cannot go on without its pack: the run ends as a failure.
bool g_fatal = false;

// The flag makes Run return 1 even though the loop then ends through the normal QuitGame path.
void OnPackMissing(const char* message) {
  GameMessageBoxText(message);
  g_fatal = true;
  QuitGame();
}

void OnResourceReport(const char* text, unsigned) { GameMessageBoxText(text); }

}  // namespace

// Wiping the global context and input here means a second app built in the same process starts
// without state left by the first.
CBrennicApp::CBrennicApp(IPlatform* platform, CSettings* settings, ClientOptions opts)
    : m_platform(platform), m_settings(settings), m_opts(std::move(opts)) {
  CGameContext& g = Game();
  g = CGameContext{};
  g.platform = platform;
  g.serverOverride = m_opts.server;
  Input().Reset();
}

// Close is harmless when it already ran; the context is reset afterwards so no pointers to objects
// of the destroyed view remain.
CBrennicApp::~CBrennicApp() {
  Close();
  Game() = CGameContext{};
}

bool CBrennicApp::InitInstance() {
  // The frame, document and view exist before the hand-over is read, so a refused
  // start still tears the view down through its (empty) shutdown.
  m_view = std::make_unique<CBrennicView>(m_platform, m_settings);
  m_view->OnInitialUpdate();

  std::string path = m_opts.handOverPath.empty() ? HandOverDefaultPath() : m_opts.handOverPath;
  // The failure reason is taken from errno, so this relies on HandOverConsume leaving errno set
  // when it fails.
  if (!HandOverConsume(path, Game().handOver)) {
    if (errno == ENOENT)
      std::fprintf(stderr, "tessarine: no hand-over record at %s (log in with korvan first)\n", path.c_str());
    else if (errno == EPERM || errno == ELOOP)
      std::fprintf(stderr, "tessarine: refused the hand-over record at %s: not a file this user wrote\n",
                   path.c_str());
    else
      std::fprintf(stderr, "tessarine: cannot read the hand-over record at %s: %s\n", path.c_str(),
                   std::strerror(errno));
    return false;
  }
  // A zero first byte of the name field means the record carries an empty name.
  if (Game().handOver[kHandOverNameOffset] == 0) {
    std::fprintf(stderr, "tessarine: the hand-over record at %s names no character\n", path.c_str());
    return false;
  }
  if (!VerifyResourcePack(PackPath())) {
    GameMessageBox(41);
    return false;
  }
  PackSetFailureHandler(OnPackMissing);
  SetGfxMessageBoxHook([](const char*, const char* text) { GameMessageBoxText(text); });
  CRFileException::SetReportHandler(OnResourceReport);
  // Access level 70 or more sets operator mode, which keeps the game running when focus is lost.
  if (HandOverAccessLevel(Game().handOver) >= 70) Game().operatorMode = true;
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  return true;
}

void CBrennicApp::OnEvent(const PlatformEvent& ev) {
  switch (ev.type) {
    case EventType::FocusLost:
      // A player who switches away leaves the game; an operator stays.
      if (!Game().operatorMode) QuitGame();
      return;
    case EventType::MusicDone:
      if (Game().music) Game().music->Restart(ev.ch);
      return;
    case EventType::Quit:
      // The window system's close goes the orderly way out, with the farewell commands.
      QuitGame();
      return;
    default:
      m_view->HandleEvent(ev);
  }
}

bool CBrennicApp::RunOnce() {
  if (m_closed) return false;
  PlatformEvent ev;
  while (!Game().closeRequested && m_platform->PollEvent(&ev)) OnEvent(ev);
  if (!Game().closeRequested) {
    Game().now = m_platform->NowMs();
    m_view->FrameStep();
    // m_quitForFrames makes QuitGame run only once for the frame limit; maxFrames 0 disables the
    // check.
    if (m_opts.maxFrames && !m_quitForFrames && m_view->Clock().frames >= m_opts.maxFrames) {
      m_quitForFrames = true;
      QuitGame();
    }
  }
  // Close runs in the same pass that saw the request, so no further frame step follows it.
  if (Game().closeRequested) {
    Close();
    return false;
  }
  // Sleeps until the view's next frame is due instead of spinning.
  m_platform->Wait(static_cast<int>(m_view->MsUntilDue(m_platform->NowMs())));
  return true;
}

void CBrennicApp::Close() {
  // A refused InitInstance still has a view, because the view is created first, so Close tears it
  // down there too.
  if (m_closed || !m_view) return;
  m_closed = true;
  m_view->OnDestroy();
  m_view.reset();
  PackSetFailureHandler(nullptr);
  SetGfxMessageBoxHook(nullptr);
  CRFileException::SetReportHandler(nullptr);
  PackClose();
}

int CBrennicApp::Run() {
  // The flag is a process-wide global, so it is cleared before every run.
  g_fatal = false;
  if (!InitInstance()) {
    Close();
    return 1;
  }
  while (RunOnce()) {
  }
  return g_fatal ? 1 : 0;
}

}  // namespace kv
