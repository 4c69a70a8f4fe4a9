// The one view: owns the game, runs one frame every 33 ms from the idle loop, records
// input in the client-wide tables and releases everything in a fixed order.
#pragma once

#include <cstdint>
#include <memory>

#include "client/shell/Layer.h"
#include "platform/Platform.h"

namespace kv {

class CScreen;
class CSettings;
class CInterfaceLayer;
class CEffectManager;

constexpr uint64_t kFramePeriodMs = 33;
constexpr uint64_t kFrameResetMs = 198;

// The frame schedule. Times are 64-bit milliseconds, so the comparisons hold for as
// long as the program runs.
struct CFrameClock {
  uint64_t current = 0;
  uint64_t nextDue = 0;
  uint32_t frames = 0;
  bool skipDrawing = false;

  // Returns true when a frame is due at `now` and advances the schedule.
  bool Step(uint64_t now);
};

class CBrennicView {
 public:
  CBrennicView(IPlatform* platform, CSettings* settings);
  ~CBrennicView();

  void OnInitialUpdate();
  // One idle pass: runs a frame when one is due.
  void FrameStep();
  void HandleEvent(const PlatformEvent& ev);
  void OnDestroy();
  // The loading picture with its line of text, drawn straight to the screen.
  void ShowLoadingProgress(int percent);

  CScreen* Screen() const { return m_screen; }
  const CFrameClock& Clock() const { return m_clock; }
  bool Created() const { return m_created; }
  // Milliseconds until the next frame is due (0 when it is due now).
  uint64_t MsUntilDue(uint64_t now) const { return m_clock.nextDue > now ? m_clock.nextDue - now : 0; }

  CLayer* introLayer = nullptr;
  CLayer* backgroundLayer = nullptr;
  CLayer* objectLayer = nullptr;
  CEffectManager* effectsManager = nullptr;
  CLayer* kingdomLayer = nullptr;
  int notKorean = 0;

  // The intro layer's stage number and in-screen flag (the login sequence sets them).
  int introStage = -1;
  bool introInScreen = false;

 private:
  void InitGame();
  void LoadCommonResources();
  // The interface layer, and the world's hooks into it.
  void CreateInterface();
  void ConnectGameServer();

  IPlatform* m_platform;
  CSettings* m_settings;
  CScreen* m_screen = nullptr;
  CFrameClock m_clock;
  bool m_created = false;
  bool m_initialUpdateDone = false;
  bool m_gameConnected = false;
  bool m_gameConnectFailed = false;
  uint8_t* m_loadingPicture = nullptr;
  CInterfaceLayer* m_interface = nullptr;
};

}  // namespace kv
