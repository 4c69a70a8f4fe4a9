/*
 * Keeps the one client context that Game() returns and the quit sequence: QuitGame runs the
 * registered hook, waits a second through the platform, then sets closeRequested for the main loop
 * to see.
 */
#include "client/shell/Game.h"

#include "client/shell/StringTable.h"
#include "common/Log.h"

namespace kv {
namespace {
CGameContext g_game;
QuitHook g_quitHook = nullptr;
}  // namespace

CGameContext& Game() { return g_game; }

const char* PlayerName() {
  // The field is 17 bytes; the launcher terminates it, but never read past it.
  static char name[18];
  for (int i = 0; i < 17; ++i) name[i] = static_cast<char>(g_game.handOver[kHandOverNameOffset + i]);
  name[17] = 0;
  return name;
}

void SetQuitHook(QuitHook hook) { g_quitHook = hook; }

void QuitGame() {
  KV_DEBUG("QuitGame");
  if (g_quitHook) g_quitHook();
  // Without a platform there is no wait before the close.
  if (g_game.platform) g_game.platform->SleepMs(1000);
  PostClose();
}

void PostClose() { g_game.closeRequested = true; }

int GameMessageBoxText(const std::string& utf8, MsgBoxButtons buttons) {
  // With no platform the message only goes to the log, and 0 is returned as the button.
  if (!g_game.platform) {
    KV_ERROR("message box: %s", utf8.c_str());
    return 0;
  }
  return g_game.platform->MessageBox(utf8, "Korvan in Tessarine", buttons);
}

int GameMessageBox(int stringId, MsgBoxButtons buttons) {
  return GameMessageBoxText(LoadGameString(stringId), buttons);
}

}  // namespace kv
