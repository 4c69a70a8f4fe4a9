// The interface layer: the one tree of elements, the text focus, the mouse dispatch, the
// keys, the command processor and the interface clock. The view creates it; the object
// layer and the kingdom layer run its frame inside their own.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "client/ui/UIElement.h"

namespace kv {

class CUIWindow;
class CHotKeyTable;

// Element ids the processor and the windows reach by number.
enum EUIElementId : int {
  kUiRoot = 1,
  kUiChat = 2,
  kUiBigChat = 3,
  kUiMainTab = 4,
  kUiSimTab = 5,
  kUiStatus = 6,
  kUiAbilityTab = 7,
  kUiPages = 8,
  kUiInventory = 9,
  kUiHelp = 10,
  kUiGroup = 12,
  kUiProfile = 26,
  kUiGameMenu = 35,
  kUiConfirm = 36,
  kUiMusicVol = 37,
  kUiSoundVol = 38,
  kUiGamma = 39,
  kUiStageEffect = 40,
  kUiOptionsBack = 41,
  kUiBattleBar = 42,
  kUiHqTab = 48,
  kUiTechWin = 49,
  kUiTechCube = 50,
  kUiTaxRate = 51,
  kUiBoardList = 52,
  kUiMailList = 54,
  kUiBoardReader = 55,
  kUiMailReader = 56,
  kUiBoardSearch = 57,
  kUiMarket = 58,
  kUiParamBonus = 59,
  kUiHeadquarters = 60,
  kUiFacilityConfirm = 61,
  kUiFacilityActivate = 64,
  kUiTechCubeBox = 65,
  kUiRanking = 67,
  kUiRankingSearch = 68,
  kUiToField = 69,
};

class CInterfaceLayer {
 public:
  static constexpr int kSystemMessageTicks = 200;
  static constexpr int kBoardGuardFrames = 45;
  static constexpr int kMaxCommand = 256;

  using Handler = std::function<void(CInterfaceLayer& ui, int command)>;

  CInterfaceLayer();
  ~CInterfaceLayer();
  CInterfaceLayer(const CInterfaceLayer&) = delete;
  CInterfaceLayer& operator=(const CInterfaceLayer&) = delete;

  // ---- Frame -----------------------------------------------------------------------------
  // Steps 1 to 9 of the interface frame, drawing into dest (800 x 600). nowMs is the
  // idle pass's clock; skipDrawing leaves the tree undrawn.
  void FrameStep(uint8_t* dest, uint64_t nowMs, bool skipDrawing);
  // Builds the element tree once (the first frame does it too). Elements added to the
  // root before that are kept instead (tests give their own tree).
  void Build();
  bool Built() const { return m_built; }
  // Once per frame before the world sees the mouse: offers this frame's events to the
  // tree and clears those that an element took from the input word.
  void DispatchMouse();
  void HandleKeys();
  void ProcessCommands();
  // Ticks of this frame and all ticks so far (1/60 s).
  int Ticks() const { return m_ticks; }
  uint64_t TickCounter() const { return m_tickCounter; }
  // Only for tests that drive sliding directly.
  void SetTicks(int t) { m_ticks = t; }
  // Whole ticks since the last call, the remainder carried to the next (0 the first time).
  int AdvanceClock(uint64_t nowMs);

  // ---- Tree ------------------------------------------------------------------------------
  CUIGroup& Root() { return m_root; }
  CUIElement* Find(int id) { return m_root.FindChild(id); }
  void Toggle(int id);
  void Open(int id);
  void Close(int id);
  void RefreshElement(int id);
  void RefreshAll() { m_root.Refresh(); }
  // Whether the element is opening or open.
  bool IsOpen(int id);
  // Locks or unlocks 4, 6, 7, 8, 9, 12 and 35 (options and the confirmation box).
  void LockWindows(bool on);

  // ---- Text focus ------------------------------------------------------------------------
  void SetFocus(CUIElement* window);
  void RestoreDefaultFocus();
  void SetDefaultFocus(CUIElement* window) { m_defaultFocus = window; }
  CUIElement* Focused() const { return m_focus; }
  CUIElement* DefaultFocus() const { return m_defaultFocus; }
  // Places the entry line at the focused window's caret with its buffer and limit.
  void PlaceEntry();
  int CaretX() const { return m_caretX; }
  int CaretY() const { return m_caretY; }

  // ---- Commands --------------------------------------------------------------------------
  // Later windows plug their actions in here; replaces the built-in handler.
  void RegisterCommand(int n, Handler h);
  // The next ring entry as a command's argument (0 when the ring is empty).
  int ReadArgument();
  int PendingQuestion() const { return m_pendingQuestion; }
  int BoardGuard() const { return m_guard; }
  // The script engine's interface lock: commands are discarded while it is set.
  void SetScriptLock(bool on) { m_scriptLock = on; }
  bool ScriptLock() const { return m_scriptLock; }

  // ---- Texts -----------------------------------------------------------------------------
  bool Korean() const { return m_korean; }
  void SetKorean(bool k) { m_korean = k; }
  // The caption of the interface's language, in the drawing code (code page 949).
  const char* CaptionText(const SCaption& c);
  // The system message line: shown for `ticks` draws at (50, 428) in colour 185.
  void ShowSystemMessage(const char* cp949, int ticks = kSystemMessageTicks);
  const char* SystemMessage() const { return m_sysText; }
  int SystemMessageTicks() const { return m_sysTicks; }
  // The announcement ticker: the scripts' running text.
  void Announce(const char* cp949);
  bool AnnouncementTaken() const;

  // ---- Carried item ----------------------------------------------------------------------
  // Set when an element took an item onto the pointer during the current left press.
  void NoteItemTaken() { m_itemTakenThisPress = true; }
  bool LeftPressInProgress() const { return m_leftPressed; }

  // Advances every running script by one step (the script engine plugs in here).
  std::function<void()> stepScripts;
  // Draws the ticker's rows and the system message line (their elements call these).
  void DrawTicker(uint8_t* dest);
  void DrawSystemLine(uint8_t* dest);

  // Shared values the option sliders work on.
  int musicVolume = 50;
  int soundVolume = 50;
  int gamma = 46;  // no correction
  int stageEffect = 1;

 private:
  void InstallBuiltInCommands();
  void RunCommand(int n);
  void StepTicker();
  void OperatorKey(int scan);

  CUIGroup m_root;
  bool m_built = false;
  bool m_refreshedOnce = false;
  bool m_korean = true;

  uint64_t m_lastMs = 0;
  bool m_clockStarted = false;
  int m_ticks = 0;
  uint64_t m_tickCounter = 0;

  CUIElement* m_focus = nullptr;
  CUIElement* m_defaultFocus = nullptr;
  int m_caretX = 100, m_caretY = 100;

  std::array<Handler, kMaxCommand> m_handlers;
  int m_guard = 0;
  int m_pendingQuestion = 0;
  bool m_scriptLock = false;

  bool m_leftPressed = false;
  bool m_itemTakenThisPress = false;

  char m_sysText[256] = {};
  int m_sysTicks = 0;

  // The ticker: five rows of up to 70 bytes, fed from a text of up to 2048 bytes.
  char m_tickerRows[5][71] = {};
  char m_tickerText[2049] = {};
  int m_tickerPos = 0;
  uint64_t m_tickerLastMs = 0;
  uint64_t m_nowMs = 0;

  std::deque<std::string> m_captions;
};

// The client's interface while one exists (null otherwise).
CInterfaceLayer* UI();

// The world runs the interface inside its own frame, offers it the mouse first, and
// shows its system messages and refreshes through it.
void ConnectInterfaceToWorld();

// The last two rows of the tree: the announcement ticker and the system message line.
void AddTickerAndSystemLine(CInterfaceLayer& ui);

// Chooses Korean or English captions: the settings value Locale "00000412", or else a
// locale environment value beginning with "ko".
bool IsKoreanLocale();

}  // namespace kv
