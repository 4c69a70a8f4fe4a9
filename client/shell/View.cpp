/*
 * The view runs the client. OnInitialUpdate creates the sound manager, mixer and music player. The
 * first FrameStep builds the screen, common resources, layers and server connection through
 * InitGame. Each later FrameStep runs one scheduled frame of server dispatch, intro update,
 * drawing and palette stepping. HandleEvent turns platform events into the input tables. All
 * objects live in the shared game context, so creation and OnDestroy follow fixed orders: the
 * screen comes before the palette and text that draw into its frame, and the effects are deleted
 * before the object layer they point into.
 */
#include "client/shell/View.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/gfx/MouseCursor.h"
#include "client/gfx/DrawTarget.h"
#include "client/gfx/Palette.h"
#include "client/net/Dispatch.h"
#include "client/net/IntroLayer.h"
#include "client/net/NetQue.h"
#include "client/net/ServerChoice.h"
#include "client/gfx/TextSystem.h"
#include "client/shell/Game.h"
#include "client/shell/Input.h"
#include "client/shell/Screen.h"
#include "client/sound/MusicPlayer.h"
#include "client/sound/SoundManager.h"
#include "client/ui/HotKeys.h"
#include "client/ui/Interface.h"
#include "client/world/WorldServices.h"
#include "client/world/BgLayer.h"
#include "client/world/Geometry.h"
#include "client/effects/EffectManager.h"
#include "client/world/ObjLayer.h"
#include "client/world/StageManager.h"
#include "common/Log.h"
#include "common/MySocket.h"
#include "common/ResFile.h"
#include "common/Settings.h"

namespace kv {

// Trace with a period of 33 and nextDue 1000: now 990 returns false; now 1020 is on time and
// nextDue becomes 1033; now 1100 is late, so drawing is skipped and nextDue becomes 1033; now 1300
// is 198 or more late, so the schedule restarts at 1333. The first call, with nextDue 0, resets
// for any now of 198 or more.
bool CFrameClock::Step(uint64_t now) {
  current = now;
  // Too early: no frame runs and the frame count is left unchanged.
  if (current < nextDue) {
    KV_DEBUG("오 넘 빠르당.");
    return false;
  }
  ++frames;
  if (current < nextDue + kFramePeriodMs) {
    skipDrawing = false;
    nextDue += kFramePeriodMs;
  } else if (current < nextDue + kFrameResetMs) {
    skipDrawing = true;
    nextDue += kFramePeriodMs;
  } else {
    skipDrawing = false;
    nextDue = current + kFramePeriodMs;
    KV_DEBUG("쓰바! 넘 느리자나.");
  }
  return true;
}

namespace {

constexpr int kTextKey = 255;

// The palette entry closest to white, for text the loading screen draws in white.
int BrightestIndex(const uint8_t* entries) {
  // Only entries 1 to 254 are searched, so index 0 and index 255 are never returned. The strict
  // comparison keeps the lower index on a tie. Each entry is 4 bytes, and only its first three are
  // summed.
  int best = 0, bestSum = -1;
  for (int i = 1; i < 255; ++i) {
    int sum = entries[i * 4] + entries[i * 4 + 1] + entries[i * 4 + 2];
    if (sum > bestSum) bestSum = sum, best = i;
  }
  return best;
}

}  // namespace

// The view and the settings are reached by other code through Game(). The destructor clears them
// only while they still point here.
CBrennicView::CBrennicView(IPlatform* platform, CSettings* settings) : m_platform(platform), m_settings(settings) {
  Game().view = this;
  Game().settings = settings;
}

CBrennicView::~CBrennicView() {
  // OnDestroy releases every layer and context object first. Each pointer it deletes is nulled, so
  // the teardown that runs here finds nothing already released to delete again.
  OnDestroy();
  delete[] m_loadingPicture;
  if (Game().view == this) Game().view = nullptr;
  if (Game().settings == m_settings) Game().settings = nullptr;
}

void CBrennicView::OnInitialUpdate() {
  // The guard makes the audio objects be created only once, even if this is called again.
  if (m_initialUpdateDone) return;
  m_initialUpdateDone = true;
  // The game draws its own cursor.
  if (m_platform) m_platform->ShowSystemCursor(false);
  // Sound never stops the client: without a device it runs silently.
  CGameContext& g = Game();
  IAudio* audio = m_platform ? m_platform->Audio() : nullptr;
  g.sound = new CSoundManager(audio, m_platform ? m_platform->AudioUnavailableReason() : "no platform");
  g.sound->Init();
  g.sound->SetListener(0, 0);
  g.mixer = new CMixer();
  // The mixer gets a volume control only when Open found a device; otherwise SetValue only stores
  // the value.
  if (g.mixer->Open(audio)) g.mixer->FindSynthesizerVolume();
  g.music = new CMusicPlayer(audio);
  g.music->SetMixer(g.mixer);
  // The sound font is set only with a device, since the music player cannot play without one.
  if (audio) g.music->Init(m_settings ? m_settings->GetString("SoundFont", kDefaultSoundFont) : kDefaultSoundFont);
}

void CBrennicView::HandleEvent(const PlatformEvent& ev) {
  switch (ev.type) {
    case EventType::KeyDown: {
      // Alt and the keys pressed with it are system keys; the view never sees them,
      // except the menu accelerators, which simulate Alt and the letter.
      if (ev.scan == kScanAlt) return;
      if (m_platform && m_platform->AltDown()) {
        // A nonzero accelerator command is passed on as simulated input; any other Alt combination
        // is dropped.
        if (int cmd = AcceleratorForScan(ev.scan)) InputAccelerator(cmd);
        return;
      }
      uint32_t vk = 0;
      static const char kRows[] = "qwertyuiop\0\0\0\0asdfghjkl\0\0\0\0\0\0zxcvbnm";
      // Scans 2 to 10 become '1' to '9', so scan 2 gives '1', and scan 11 gives '0'. Letter scans
      // look up kRows at scan - 16 and subtract 32 for the upper-case letter, so scan 16 gives
      // 'Q'. Zero gaps in the table leave vk at 0.
      if (ev.scan >= 2 && ev.scan <= 10) vk = '1' + static_cast<uint32_t>(ev.scan - 2);
      else if (ev.scan == 11) vk = '0';
      else if (ev.scan >= 16 && ev.scan <= 50 && kRows[ev.scan - 16]) vk = static_cast<uint32_t>(kRows[ev.scan - 16] - 32);
      // Every key down is recorded, with vk 0 for keys outside these rows.
      InputKeyDown(ev.scan, vk);
      break;
    }
    case EventType::KeyUp:
      if (ev.scan == kScanAlt) return;
      InputKeyUp(ev.scan);
      break;
    case EventType::Char:
      InputChar(ev.ch);
      // A character goes both to the input tables and to the text system for text entry.
      if (Game().text) Game().text->OnChar(ev.ch);
      break;
    case EventType::ModeToggle:
      if (Game().text) Game().text->RequestHangulToggle();
      break;
    case EventType::LButtonDown: InputMouse(kMouseLDown, ev.x, ev.y); break;
    case EventType::LButtonUp: InputMouse(kMouseLUp, ev.x, ev.y); break;
    case EventType::RButtonDown: InputMouse(kMouseRDown, ev.x, ev.y); break;
    case EventType::RButtonUp: InputMouse(kMouseRUp, ev.x, ev.y); break;
    case EventType::LButtonDbl: InputMouse(kMouseLDbl, ev.x, ev.y); break;
    case EventType::RButtonDbl: InputMouse(kMouseRDbl, ev.x, ev.y); break;
    case EventType::MouseMove: InputMouse(kMouseMove, ev.x, ev.y); break;
    default: break;
  }
}

void CBrennicView::FrameStep() {
  // Ctrl with Alt quits on every idle pass, whether or not a frame is due.
  if (m_platform && m_platform->CtrlDown() && m_platform->AltDown()) QuitGame();
  if (!m_created) {
    m_created = true;
    // InitGame runs before the clock's first step, so the whole loading sequence and its progress
    // screens happen inside this pass.
    InitGame();
  }
  // Returning here also skips InputEndFrame, so input keeps accumulating until a frame actually
  // runs.
  if (!m_clock.Step(Game().now)) return;
  Game().frameCounter = m_clock.frames;
  Game().skipDrawing = m_clock.skipDrawing;

  // Once the socket has been connected, a later error or close no longer counts as a failed
  // connection in the notify set by ConnectGameServer.
  if (Game().gameSocket && Game().gameSocket->IsConnected()) m_gameConnected = true;
  if (m_gameConnectFailed) {
    m_gameConnectFailed = false;
    // Setting the connected flag stops the notify from raising the failure again, so message 43 is
    // shown only once.
    m_gameConnected = true;  // reported once
    GameMessageBox(43);
    PostClose();
    return;
  }
  DispatchServerCommand();

  // The intro layer is only ever created as a CIntroLayer in InitGame. It is updated unless it is
  // playing, and its state is mirrored into introStage.
  if (auto* intro = static_cast<CIntroLayer*>(introLayer)) {
    if (intro->State() != kIntroPlaying) intro->Update();
    introStage = intro->State();
  }
  // When the stage reaches 0, the intro layer is taken off the screen once. The layer object
  // itself is deleted only in OnDestroy.
  if (introStage == 0 && introInScreen) {
    introInScreen = false;
    if (m_screen && introLayer) m_screen->RemoveLayer(introLayer);
  }
  // While the intro is on screen, every frame is drawn, even a late one.
  if (introInScreen) Game().skipDrawing = false;
  if (m_screen) m_screen->Draw();
  if (Game().palette) Game().palette->FrameStep();
  InputEndFrame(true);
}

void CBrennicView::InitGame() {
  ScreenSettings s;
  if (m_settings) {
    // Fullscreen comes from Window_Position_FS and scale from Scale, with defaults 0 and 1.
    // Without settings, the window starts in windowed mode.
    s.fullscreen = m_settings->GetInt("Window_Position_FS", 0);
    s.scale = m_settings->GetInt("Scale", 1);
  } else {
    s.fullscreen = 0;
  }
  m_screen = new CScreen(m_platform, s, m_settings);
  // The screen's frame stays in place, so the shared drawing target is set once.
  SetDrawBuffer(m_screen->FrameBuffer());
  // The palette and text system are made before the first progress call, which needs both to draw
  // its line.
  LoadCommonResources();
  ShowLoadingProgress(0);
  CreateInterface();
  ShowLoadingProgress(10);
  auto* bg = new CBackgroundLayer(m_screen);
  // The background layer draws with the table the palette manager loaded from TransTable.tbl.
  if (Game().palette) bg->SetTransTable(Game().palette->GetTransTable());
  backgroundLayer = bg;
  ShowLoadingProgress(20);
  auto* objects = new CObjectLayer(m_screen, bg);
  objects->InstallCommandOwners();
  objectLayer = objects;
  effectsManager = new CEffectManager(objects);
  effectsManager->Install();
  // The stage manager is not kept here. It is reached later through StageManager() and deleted in
  // OnDestroy.
  new CStageManager(bg, objects);
  ShowLoadingProgress(30);
  if (Game().music) {
    std::vector<std::string> pieces;
    // Twelve stage pieces, 0 to 11, are cached. LoadPieces stops at the first one it cannot read.
    for (int i = 0; i < 12; ++i) pieces.push_back(StageMusic(i));
    Game().music->LoadPieces(pieces);
  }
  ShowLoadingProgress(40);
  ShowLoadingProgress(50);
  introLayer = new CIntroLayer(m_screen);
  ShowLoadingProgress(60);
  ShowLoadingProgress(70);
  if (StageManager()) StageManager()->LoadCommonObjects();
  // 101 shows the completion line, and 102 then clears the screen to black before the intro layer
  // is added.
  ShowLoadingProgress(101);
  ConnectGameServer();
  ShowLoadingProgress(102);
  // introInScreen is set only when AddLayer succeeds, so FrameStep removes only a layer that was
  // actually added.
  if (m_screen->AddLayer(introLayer)) introInScreen = true;
}

void CBrennicView::ConnectGameServer() {
  CGameContext& g = Game();
  NetQueReset();
  g.gameSocket = new CMySocket();
  auto best = ChooseBestServer(ServerCandidates(m_settings, g.serverOverride));
  // On failure, the socket stays in the context and is deleted in OnDestroy, like a connected one.
  if (!best || !g.gameSocket->Connect(best->host.c_str(), best->port)) {
    GameMessageBox(43);
    PostClose();
    return;
  }
  KV_DEBUG("BestServer : %s:%d", best->host.c_str(), best->port);
  // A connection that fails before it was ever made is "no server" (message 43), not a
  // lost connection (message 9).
  g.gameSocket->SetNotify(0, [this](int, int code, int) {
    if ((code == CMySocket::kNotifyError || code == CMySocket::kNotifyClosed) && !m_gameConnected)
      m_gameConnectFailed = true;
  });
}

void CBrennicView::LoadCommonResources() {
  CGameContext& g = Game();
  // Each context object is deleted before being replaced, so a repeated call replaces objects
  // instead of adding more.
  delete g.palette;
  g.palette = new CPaletteManager(m_screen);
  delete g.text;
  g.text = new CTextSystem();
  g.text->SetTarget(m_screen->FrameBuffer(), m_screen->GetWidth(), m_screen->GetHeight());
  // The shade and variant tables are built from the palette just loaded, so the loads must come
  // before the builds and ApplyPalette.
  g.palette->LoadPalette("data\\Korvan.PAL");
  g.palette->LoadTransTable("data\\TransTable.tbl");
  g.text->LoadFonts("data\\Shan.fnt", "data\\Seng.fnt");
  g.palette->BuildShadeTables();
  g.palette->BuildVariantTables();
  g.palette->ApplyPalette();
  delete g.hotKeys;
  g.hotKeys = new CHotKeyTable();
  g.hotKeys->RegisterDefaults(g.operatorMode);
  LoadCursorImages();
  const int music = m_settings ? m_settings->GetInt("MusicVolume", 50) : 50;
  if (g.music) g.music->SetVolume(music);
  // The sound slider's stored value counts from the start too, not only once moved.
  const int sound = m_settings ? m_settings->GetInt("SoundVolume", 50) : 50;
  if (g.sound) g.sound->SetVolume(sound);
}

void CBrennicView::CreateInterface() {
  auto* ui = new CInterfaceLayer();
  m_interface = ui;
  ConnectInterfaceToWorld();
}

void CBrennicView::ShowLoadingProgress(int percent) {
  if (!m_screen) return;
  if (percent == 0) {
    if (!m_loadingPicture) m_loadingPicture = new uint8_t[800 * 600];
    std::memset(m_loadingPicture, 0, 800 * 600);
    CResFile f;
    // A missing or short loading.bin leaves the rest of the picture black from the memset.
    if (f.Open("data\\loading.bin")) f.Read(m_loadingPicture, 800 * 600);
  }
  if (Game().palette) {
    Game().palette->LoadPalette("data\\Korvan.PAL");
    Game().palette->ApplyPalette();
  }
  // When the screen cannot be locked, nothing is drawn this time.
  if (m_screen->Lock() < 0) return;
  uint8_t* buf = m_screen->GetBuffer();
  // Both the picture and the screen buffer are taken to be 800 x 600 bytes. At 102, or without a
  // picture, the frame is cleared to black.
  if (percent == 102 || !m_loadingPicture)
    std::memset(buf, 0, 800 * 600);
  else
    std::memcpy(buf, m_loadingPicture, 800 * 600);
  if (percent <= 101 && Game().text && Game().palette) {
    char line[64];
    // For example, percent 30 prints "Loading Korvan Resource File. 30%". Percent 101 prints the
    // completion line.
    if (percent <= 100)
      std::snprintf(line, sizeof line, "Loading Korvan Resource File. %d%%", percent);
    else
      std::snprintf(line, sizeof line, "Loading Korvan Resource Complete...");
    int w = 0, h = 0;
    CTextSystem::MeasureText(line, &w, &h);
    const int white = BrightestIndex(Game().palette->Entries());
    // Centred in the rectangle 0, 180 to 800, 230, with no background.
    Game().text->SetShadow(false);
    // For example, text 300 wide and 16 high starts at x = 250 and y = 197.
    Game().text->DrawTextColour((800 - w) / 2, 180 + (50 - h) / 2, line, white, kTextKey, 0);
  }
  // Presenting is switched on, so the progress screen is shown even if it had been turned off.
  m_screen->SetPresent(true);
  m_screen->Draw();
}

void CBrennicView::OnDestroy() {
  CGameContext& g = Game();
  // The music is silenced and closed, and the mixer closed, before any layer goes.
  if (g.music) {
    g.music->SetVolume(0);
    g.music->Close();
  }
  if (g.mixer) g.mixer->Close();
  // Layers leave the screen's stack before they are deleted.
  if (m_screen) {
    if (introLayer) m_screen->RemoveLayer(introLayer);
    if (backgroundLayer) m_screen->RemoveLayer(backgroundLayer);
    if (objectLayer) m_screen->RemoveLayer(objectLayer);
  }
  // The effects hold references into the object layer's characters.
  delete effectsManager;
  effectsManager = nullptr;
  delete StageManager();
  delete kingdomLayer;
  kingdomLayer = nullptr;
  delete introLayer;
  introLayer = nullptr;
  delete backgroundLayer;
  backgroundLayer = nullptr;
  delete objectLayer;
  objectLayer = nullptr;
  if (m_interface) {
    // The world's hooks into the interface are reset before the interface is deleted.
    ResetWorldServices();
    delete m_interface;
    m_interface = nullptr;
  }
  // The shared drawing target is cleared before the screen and its frame are released.
  SetDrawBuffer(nullptr);
  delete m_screen;
  m_screen = nullptr;
  delete g.boardSocket;
  g.boardSocket = nullptr;
  delete g.mailSocket;
  g.mailSocket = nullptr;
  delete g.gameSocket;
  g.gameSocket = nullptr;
  delete g.text;
  g.text = nullptr;
  delete g.palette;
  g.palette = nullptr;
  delete g.hotKeys;
  g.hotKeys = nullptr;
  // Buffers are released with the sound manager, last.
  delete g.music;
  g.music = nullptr;
  delete g.mixer;
  g.mixer = nullptr;
  delete g.sound;
  g.sound = nullptr;
}

}  // namespace kv
