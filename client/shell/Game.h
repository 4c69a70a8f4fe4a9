// Client-wide services. The objects themselves are owned by the view (CBrennicView)
// and reached through this one context, so a test can build a client, run it and tear
// it down twice in one process.
#pragma once

#include <cstdint>
#include <string>

#include "common/HandOver.h"
#include "platform/Platform.h"

namespace kv {

class CBrennicView;
class CScreen;
class CPaletteManager;
class CTextSystem;
class CMySocket;
class CInterfaceLayer;
class CHotKeyTable;
class CSettings;
class CSoundManager;
class CMusicPlayer;
class CMixer;

struct CGameContext {
  IPlatform* platform = nullptr;
  CBrennicView* view = nullptr;

  // The hand-over record, read whole at start-up.
  uint8_t handOver[kHandOverSize] = {};
  bool operatorMode = false;

  // Owned by the view; null until the first frame step creates them.
  CPaletteManager* palette = nullptr;
  CTextSystem* text = nullptr;
  CMySocket* gameSocket = nullptr;
  CMySocket* boardSocket = nullptr;
  CMySocket* mailSocket = nullptr;
  CInterfaceLayer* ui = nullptr;
  CHotKeyTable* hotKeys = nullptr;
  // Sound effects, music and the music gain, from the view's initial update on.
  CSoundManager* sound = nullptr;
  CMusicPlayer* music = nullptr;
  CMixer* mixer = nullptr;
  // The player's settings (null in tests that build parts of the client alone).
  CSettings* settings = nullptr;

  // The frame clock of the idle loop (milliseconds, 64-bit: no wrap).
  uint64_t now = 0;
  // Set when the frame runs late: effects and the screen skip drawing.
  bool skipDrawing = false;
  uint32_t frameCounter = 0;

  // --server HOST:PORT: replaces the candidate list of game servers.
  std::string serverOverride;

  // Set once a WM_CLOSE-like close request is posted; the loop ends after it.
  bool closeRequested = false;
};

CGameContext& Game();

// The player's character name from the hand-over record (NUL-terminated, 17 bytes).
const char* PlayerName();

// Leaves the game in order: farewell commands of the modes the player is in, a
// one-second wait so they can be sent, then the window is closed.
void QuitGame();

// Hooks that layers built later register: the object layer's farewell commands.
using QuitHook = void (*)();
void SetQuitHook(QuitHook hook);

// A modal message box with the string-table message N (formatted by the caller when it
// has a placeholder). Returns the button index.
int GameMessageBox(int stringId, MsgBoxButtons buttons = MsgBoxButtons::Ok);
int GameMessageBoxText(const std::string& utf8, MsgBoxButtons buttons = MsgBoxButtons::Ok);

// Asks the main loop to close the window (WM_CLOSE).
void PostClose();

}  // namespace kv
