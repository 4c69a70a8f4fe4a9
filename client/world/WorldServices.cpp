/*
 * A single process-wide table of callbacks through which world code reaches the socket, sound,
 * music, settings and screen. MakeDefaults fills every entry, wiring some to the Game() subsystems
 * and leaving the rest as no-ops. WorldServices returns the table so callers can replace entries,
 * and ResetWorldServices restores the defaults.
 */
#include "client/world/WorldServices.h"

#include <cstring>

#include "client/gfx/MouseCursor.h"
#include "client/shell/Game.h"
#include "client/shell/Input.h"
#include "client/shell/View.h"
#include "client/sound/MusicPlayer.h"
#include "client/sound/SoundManager.h"
#include "client/world/Geometry.h"
#include "common/Log.h"
#include "common/MySocket.h"
#include "common/Settings.h"

namespace kv {

namespace {

CWorldServices MakeDefaults() {
  CWorldServices s;
  s.send = [](const uint8_t* data, size_t size) {
    CMySocket* sock = Game().gameSocket;
    // With no socket the bytes are dropped; the log shows the first byte, or -1 for an empty
    // buffer.
    if (!sock) {
      KV_DEBUG("world: no game connection for command %d", size ? data[0] : -1);
      return;
    }
    sock->Send(data, int(size));
  };
  s.playSound = [](const char* name) {
    if (Game().sound && name) Game().sound->PlaySoundAt(name, 0, 0);
  };
  s.playMusic = [](const char* name) {
    if (Game().music && name) Game().music->Play(name);
  };
  s.stopMusic = [] {
    if (Game().music) Game().music->Close();
  };
  s.stopAllSounds = [] {
    if (Game().sound) Game().sound->StopAll();
  };
  // Korean unless a view exists with notKorean set.
  s.korean = [] { return !(Game().view && Game().view->notKorean); };
  s.refreshInterface = [] {};
  s.kingdomMonthlyStep = [] {};
  s.profileWindowOpen = [] { return false; };
  // The screen below the map belongs to the interface's windows; without them it is
  // cleared, so that neither the login screen nor labels of earlier frames stay there.
  s.drawInterface = [](uint8_t* dest) {
    std::memset(dest + size_t(kMapViewHeight) * kMapViewWidth, 0, size_t(600 - kMapViewHeight) * kMapViewWidth);
    MouseCursor().DrawCarried(Input().mouseX, Input().mouseY, dest);
  };
  s.dispatchMouse = [] {};
  // Each volume is stored in the settings and applied to its player, each only when that part
  // exists.
  s.setMusicVolume = [](int v) {
    if (Game().settings) Game().settings->SetInt("MusicVolume", v);
    if (Game().music) Game().music->SetVolume(v);
  };
  s.setSoundVolume = [](int v) {
    if (Game().settings) Game().settings->SetInt("SoundVolume", v);
    if (Game().sound) Game().sound->SetVolume(v);
  };
  // These hooks stay inert until replaced: nothing is drawn and runScript returns 0.
  s.stepEffects = [](uint8_t*) {};
  s.runScript = [](const char*) { return 0; };
  s.showDamage = [](uint16_t, int) {};
  s.showBalloon = [](uint16_t, const char*, int) {};
  s.clearEffects = [] {};
  return s;
}

CWorldServices g_services = MakeDefaults();

}  // namespace

CWorldServices& WorldServices() {
  return g_services;
}

void ResetWorldServices() {
  g_services = MakeDefaults();
}

// An empty send callback drops the bytes.
void SendWorldBytes(const uint8_t* data, size_t size) {
  if (g_services.send) g_services.send(data, size);
}

// An empty korean callback counts as Korean.
bool WorldIsKorean() {
  return !g_services.korean || g_services.korean();
}

}  // namespace kv
