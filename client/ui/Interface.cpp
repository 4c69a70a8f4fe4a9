/*
 * Runs the interface layer's frame. It builds the element tree once and takes keys through the
 * hot-key table or fixed scan codes. It draws the tree over a cleared band below the map with the
 * sprite clip widened to the screen, then drains the command ring into handlers indexed by command
 * number. Keys, elements and scripts post commands to the ring, and they run only in
 * ProcessCommands, which discards them while the pointer awaits a target or the script lock is
 * set. The world calls DispatchMouse before it looks at the mouse itself, and every event an
 * element takes is cleared from the input word. The ticker and system line are elements that call
 * back into this layer to draw.
 */
#include "client/ui/Interface.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "client/gfx/MouseCursor.h"
#include "client/gfx/Palette.h"
#include "client/gfx/RleBlit.h"
#include "client/gfx/TextSystem.h"
#include "client/script/ClientScriptHost.h"
#include "client/shell/Game.h"
#include "client/shell/Input.h"
#include "client/ui/CommandRing.h"
#include "client/ui/HotKeys.h"
#include "client/ui/Tree.h"
#include "client/ui/Widgets.h"
#include "client/world/Group.h"
#include "client/world/ObjLayer.h"
#include "client/world/WorldServices.h"
#include "common/Log.h"
#include "common/Settings.h"
#include "common/TextCode.h"

namespace kv {

namespace {

// Rows 448 to 599 lie below the map and are cleared on each drawn frame before the tree draws.
constexpr int kMapBottom = 448;
constexpr int kScanEsc = 1, kScanEnter = 28, kScanF1 = 59, kScanF3 = 61, kScanF4 = 62;
constexpr int kScanF5 = 63, kScanF9 = 67;
// A ticker row takes at most 67 bytes, so each 71-byte row keeps its terminating zero.
constexpr int kTickerRows = 5, kTickerPiece = 67;

// Ids the options and the confirmation box lock while they are up.
constexpr int kLockedIds[] = {4, 6, 7, 8, 9, 12, 35};

// These are the commands that RunCommand holds back with the shared board guard.
bool IsBoardCommand(int n) {
  return (n >= 52 && n <= 61) || n == 63 || n == 66 || n == 67;
}

// Rows 40 and 41 of the tree: elements that only draw what the interface keeps.
class CTickerElement : public CUIElement {
 public:
  explicit CTickerElement(CInterfaceLayer* ui) : m_ui(ui) {}
  void Draw(uint8_t* dest) override {
    if (dest) m_ui->DrawTicker(dest);
  }

 private:
  CInterfaceLayer* m_ui;
};

class CSystemLineElement : public CUIElement {
 public:
  explicit CSystemLineElement(CInterfaceLayer* ui) : m_ui(ui) {}
  void Draw(uint8_t* dest) override {
    if (dest) m_ui->DrawSystemLine(dest);
  }

 private:
  CInterfaceLayer* m_ui;
};

}  // namespace

CInterfaceLayer* UI() {
  return Game().ui;
}

bool IsKoreanLocale() {
  // A Locale setting decides on its own. Without it, the first non-empty value of LC_ALL,
  // LC_MESSAGES and LANG decides, and with none of them set the captions are English.
  if (CSettings* s = Game().settings; s && s->Has("Locale")) return s->GetString("Locale", "") == "00000412";
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) return std::strncmp(v, "ko", 2) == 0;
  }
  return false;
}

void ConnectInterfaceToWorld() {
  CWorldServices& w = WorldServices();
  // Each hook looks the interface up when it is called, so it does nothing while no interface
  // exists.
  w.drawInterface = [](uint8_t* dest) {
    if (CInterfaceLayer* u = UI()) u->FrameStep(dest, Game().now, Game().skipDrawing);
  };
  w.dispatchMouse = [] {
    if (CInterfaceLayer* u = UI()) u->DispatchMouse();
  };
  w.showSystemMessage = [](const char* text, int ticks) {
    if (CInterfaceLayer* u = UI()) u->ShowSystemMessage(text, ticks);
  };
  w.refreshInterface = [] {
    if (CInterfaceLayer* u = UI()) u->RefreshAll();
  };
  // Scripts and group commands are installed only if an interface already exists when this runs.
  if (CInterfaceLayer* u = UI()) InstallGameScripts(*u);
  if (CInterfaceLayer* u = UI()) RegisterGroupInterfaceCommands(*u);
  w.profileWindowOpen = [] {
    CInterfaceLayer* u = UI();
    CUIElement* p = u ? u->Find(kUiProfile) : nullptr;
    return p && (p->State() == kUIOpening || p->State() == kUIOpen);
  };
}

void AddTickerAndSystemLine(CInterfaceLayer& ui) {
  ui.Root().AddChild(new CTickerElement(&ui));
  ui.Root().AddChild(new CSystemLineElement(&ui));
}

CInterfaceLayer::CInterfaceLayer() : m_root(kUiRoot, 800, 0, 800, 0) {
  // Registers itself as the game's interface first, so anything reached from the rest of the
  // constructor finds it.
  Game().ui = this;
  m_root.SetPosition(800, 0);
  m_korean = IsKoreanLocale();
  if (CSettings* s = Game().settings) {
    musicVolume = std::clamp(s->GetInt("MusicVolume", 50), 0, 100);
    soundVolume = std::clamp(s->GetInt("SoundVolume", 50), 0, 100);
    // Settings values are clamped to 0..100; gamma falls back to the field's own initial value.
    gamma = std::clamp(s->GetInt("Gamma", gamma), 0, 100);
  }
  // Resets the shared drag state so that no drag carries over from an earlier interface.
  DragState() = SDragState{};
  InstallBuiltInCommands();
}

CInterfaceLayer::~CInterfaceLayer() {
  // The entry line may be editing a window's buffer.
  if (Game().text) {
    Game().text->SetEntryBuffer(nullptr);
    Game().text->Entry().EndEntry();
  }
  m_focus = m_defaultFocus = nullptr;
  // The game's pointer is cleared only if it still names this layer, so a newer interface stays in
  // place.
  if (Game().ui == this) Game().ui = nullptr;
}

// ---- Frame ---------------------------------------------------------------------------------

void CInterfaceLayer::Build() {
  if (m_built) return;
  m_built = true;
  // A root that already has children keeps them, and no tree is built.
  if (m_root.ChildCount() == 0) BuildInterfaceTree(*this);
  if (!m_focus) RestoreDefaultFocus();
}

void CInterfaceLayer::FrameStep(uint8_t* dest, uint64_t nowMs, bool skipDrawing) {
  m_nowMs = nowMs;
  Build();
  CTextSystem* text = Game().text;
  if (text) text->EntryFrame();
  // The first frame that has a text system refreshes every element once.
  if (text && !m_refreshedOnce) {
    m_refreshedOnce = true;
    RefreshAll();
  }
  HandleKeys();
  if (!skipDrawing) {
    // The clock advances only on drawn frames; AdvanceClock measures from its last base, so time
    // from skipped frames counts on the next drawn one.
    AdvanceClock(nowMs);
    StepTicker();
    // Clears 152 rows of 800 bytes, one byte per pixel, below the map.
    if (dest) std::memset(dest + size_t(kMapBottom) * 800, 0, size_t(600 - kMapBottom) * 800);
    // The windows reach below the map area, which is the blitters' clip otherwise.
    const SClipRect saved = GetSpriteClip();
    SetSpriteClip(0, 0, 800, 600);
    m_root.Draw(dest);
    SetSpriteClip(saved.left, saved.top, saved.right, saved.bottom);
    // The system message counts down only on drawn frames.
    if (m_sysTicks > 0) --m_sysTicks;
  }
  if (text && m_focus) text->DrawEntry();
  // Commands run after drawing, so their effect on the tree shows on the next drawn frame.
  ProcessCommands();
  if (dest) MouseCursor().DrawCarried(Input().mouseX, Input().mouseY, dest);
  if (stepScripts) stepScripts();
}

int CInterfaceLayer::AdvanceClock(uint64_t nowMs) {
  if (!m_clockStarted) {
    m_clockStarted = true;
    m_lastMs = nowMs;
  }
  const uint64_t elapsed = nowMs > m_lastMs ? nowMs - m_lastMs : 0;
  // Example: 40 ms elapsed gives 40 × 60 / 1000 = 2 ticks.
  m_ticks = int(elapsed * 60 / 1000);
  m_tickCounter += uint64_t(m_ticks);
  // The base moves by only the whole ticks' time, truncated to ms: 2 ticks move it by 2000 / 60 =
  // 33 ms, and the other 7 ms count toward the next call.
  m_lastMs += uint64_t(m_ticks) * 1000 / 60;
  return m_ticks;
}

// ---- Mouse ---------------------------------------------------------------------------------

void CInterfaceLayer::DispatchMouse() {
  CInputState& in = Input();
  const int x = in.mouseX, y = in.mouseY;
  uint32_t& ev = in.mouseEvent;
  // A double click first ends a left press that is still held, so the tree sees the release before
  // the double click.
  if (ev & kMouseLDbl) {
    if (m_leftPressed) m_root.OnLButtonUp(x, y);
    if (m_root.OnLButtonDblClk(x, y)) ev &= ~uint32_t(kMouseLDbl);
  }
  // A down only starts a press when none is held; further down bits during a press are left for
  // the world.
  if ((ev & kMouseLDown) && !m_leftPressed) {
    m_itemTakenThisPress = false;
    if (m_root.OnLButtonDown(x, y)) ev &= ~uint32_t(kMouseLDown);
    m_leftPressed = true;
  }
  if (ev & kMouseRDown) {
    // A right press that no element takes is offered to OnRightClickOutside; if either takes it,
    // it is consumed.
    if (m_root.OnRButtonDown(x, y) || m_root.OnRightClickOutside()) ev &= ~uint32_t(kMouseRDown);
  }
  if (ev & kMouseMove) {
    if (m_root.OnMouseMove(x, y)) ev &= ~uint32_t(kMouseMove);
  }
  if (ev & kMouseRUp) {
    if (m_root.OnRButtonUp(x, y)) ev &= ~uint32_t(kMouseRUp);
  }
  // An up with no recorded press is left in the word for the world.
  if ((ev & kMouseLUp) && m_leftPressed) {
    if (!m_root.OnLButtonUp(x, y)) {
      // A release on the world puts down what this press took from a window.
      CObjectLayer* world = ObjectLayer();
      if (world && m_itemTakenThisPress && MouseCursor().GetItem() > 0 && !world->InBattle())
        world->DropCarried(x, y);
    }
    MouseCursor().PutBack();
    m_leftPressed = false;
    m_itemTakenThisPress = false;
    // The up bit is cleared whether or not an element took it, and PutBack runs either way.
    ev &= ~uint32_t(kMouseLUp);
  }
}

// ---- Keys ----------------------------------------------------------------------------------

void CInterfaceLayer::HandleKeys() {
  const CInputState& in = Input();
  const int scan = in.lastScan & 0xFF;
  // Frames with no new key, and auto-repeated presses, do nothing here.
  if (scan == 0 || in.lastRepeat) return;
  if (CHotKeyTable* keys = Game().hotKeys) {
    // A completed chord takes priority over the fixed keys below and stops further handling.
    int cmd = keys->Match(in.keyDown, scan, in.lastRepeat);
    if (cmd >= 0) {
      PostCommand(cmd);
      return;
    }
  }
  switch (scan) {
    // Esc acts like a right click outside every element.
    case kScanEsc: m_root.OnRightClickOutside(); break;
    case kScanEnter: PostCommand(29); break;
    case kScanF1: PostCommand(69); break;
    case kScanF3: PostCommand(3); break;
    case kScanF4: {
      CUIElement* profile = Find(kUiProfile);
      CObjectLayer* world = ObjectLayer();
      // F4 asks the world for the player's profile only when the profile window is closed or
      // closing, then posts 12 to toggle it.
      if (profile && (profile->State() == kUIClosed || profile->State() == kUIClosing) && world &&
          world->Player())
        world->RequestProfile(world->Player());
      PostCommand(12);
      break;
    }
    default:
      // F5 to F9 act only in operator mode.
      if (scan >= kScanF5 && scan <= kScanF9 && Game().operatorMode) OperatorKey(scan);
      break;
  }
}

void CInterfaceLayer::OperatorKey(int scan) {
  CObjectLayer* world = ObjectLayer();
  if (!world) return;
  CCharRecord& r = world->PlayerRecord();
  switch (scan) {
    // Scan codes 63 to 67 are F5 to F9: money, full MP, full HP, a speed toggle and the player's
    // special timer.
    case 63: r.Set32(recoff::kMoney, 100000); break;
    case 64: r.Set32(recoff::kMp, MaxMP(r)); break;
    case 65: r.Set32(recoff::kHp, MaxHP(r)); break;
    case 66: {
      // The record of the character on the map is the one walking.
      r.Set32(recoff::kSpeed, r.Speed() == 12 ? world->TemplateSpeed() : 12);
      world->SendRecordField(23);
      return;
    }
    case 67:
      if (CCharacterObj* me = world->Player()) me->specialTimer = 1800;
      return;
    default: return;
  }
  // Only the money, MP and HP keys reach this refresh.
  RefreshAll();
}

// ---- Tree helpers --------------------------------------------------------------------------

void CInterfaceLayer::Toggle(int id) {
  if (CUIElement* e = Find(id)) e->Toggle();
}
void CInterfaceLayer::Open(int id) {
  if (CUIElement* e = Find(id)) e->SetState(kUIOpening);
}
void CInterfaceLayer::Close(int id) {
  if (CUIElement* e = Find(id)) e->SetState(kUIClosing);
}
void CInterfaceLayer::RefreshElement(int id) {
  if (CUIElement* e = Find(id)) e->Refresh();
}
bool CInterfaceLayer::IsOpen(int id) {
  CUIElement* e = Find(id);
  return e && (e->State() == kUIOpening || e->State() == kUIOpen);
}
void CInterfaceLayer::LockWindows(bool on) {
  for (int id : kLockedIds)
    if (CUIElement* e = Find(id)) e->SetLocked(on);
}

// ---- Focus ---------------------------------------------------------------------------------

void CInterfaceLayer::SetFocus(CUIElement* window) {
  // Focusing the same window again, or a window that takes no input, changes nothing; null clears
  // the focus and stops the entry line.
  if (window == m_focus) return;
  if (window && !window->AcceptsInput()) return;
  m_focus = window;
  PlaceEntry();
}

void CInterfaceLayer::RestoreDefaultFocus() {
  // If the default window does not take input, the current focus is kept.
  if (m_defaultFocus && m_defaultFocus->AcceptsInput()) {
    m_focus = m_defaultFocus;
    PlaceEntry();
  }
}

void CInterfaceLayer::PlaceEntry() {
  CTextSystem* text = Game().text;
  if (!m_focus) {
    if (text) {
      text->SetEntryBuffer(nullptr);
      text->Entry().EndEntry();
    }
    return;
  }
  // The caret is stored even when there is no text system.
  m_focus->GetInputCaret(&m_caretX, &m_caretY);
  if (!text) return;
  // A window without a buffer leaves the entry line with whatever buffer it already had.
  if (char* buf = m_focus->GetInputBuffer()) text->SetEntryBuffer(buf, CUIWindow::kLineBytes);
  text->ResumeEntry(m_caretX, m_caretY, m_focus->GetInputMaxLength());
}

// ---- Texts ---------------------------------------------------------------------------------

const char* CInterfaceLayer::CaptionText(const SCaption& c) {
  // Korean is chosen only when the locale is Korean and the caption has a Korean text; otherwise
  // the English text is used.
  const char* chosen = m_korean && c.korean ? c.korean : c.english;
  if (!chosen) return nullptr;
  // Each call stores a new string. A deque does not move its elements on push_back, so returned
  // pointers stay valid for the layer's life, but the store grows with every call.
  m_captions.push_back(m_korean && c.korean ? Utf8ToCp949(chosen) : std::string(chosen));
  return m_captions.back().c_str();
}

void CInterfaceLayer::ShowSystemMessage(const char* cp949, int ticks) {
  // Longer text is cut at 255 bytes; null becomes an empty text.
  std::snprintf(m_sysText, sizeof m_sysText, "%s", cp949 ? cp949 : "");
  m_sysTicks = ticks;
}

void CInterfaceLayer::DrawSystemLine(uint8_t* dest) {
  // Nothing is drawn once the count has run out or when the text is empty.
  if (m_sysTicks <= 0 || !m_sysText[0] || !Game().text) return;
  Game().text->DrawTextColour(50, 428, m_sysText, 185, CTextSystem::kKey, 1);
}

void CInterfaceLayer::Announce(const char* cp949) {
  std::snprintf(m_tickerText, sizeof m_tickerText, "%s", cp949 ? cp949 : "");
  // A new announcement starts again from its first byte; rows already shown keep scrolling out.
  m_tickerPos = 0;
}

bool CInterfaceLayer::AnnouncementTaken() const {
  // True once every byte of the text has moved into the rows.
  return m_tickerText[m_tickerPos] == 0;
}

void CInterfaceLayer::StepTicker() {
  // Every whole second the rows move up and the next piece of the text comes in.
  if (m_nowMs < m_tickerLastMs + 1000 && m_tickerLastMs != 0) return;
  bool anything = m_tickerText[m_tickerPos] != 0;
  for (int r = 0; r < kTickerRows && !anything; ++r) anything = m_tickerRows[r][0] != 0;
  // A zero clock is stored as 1 so that 0 keeps meaning "never stepped".
  m_tickerLastMs = m_nowMs ? m_nowMs : 1;
  // With no text left and all rows empty, nothing scrolls, but the time is still reset.
  if (!anything) return;
  for (int r = 0; r + 1 < kTickerRows; ++r) std::memcpy(m_tickerRows[r], m_tickerRows[r + 1], sizeof m_tickerRows[r]);
  char* row = m_tickerRows[kTickerRows - 1];
  std::memset(row, 0, sizeof m_tickerRows[0]);
  const char* src = m_tickerText + m_tickerPos;
  int n = 0;
  while (src[n]) {
    // A byte with the top bit set and a following byte counts as one two-byte character, so a row
    // never splits it; for example, with 66 bytes taken and a two-byte character next, the row
    // stops at 66.
    const int w = (uint8_t(src[n]) & 0x80) && src[n + 1] ? 2 : 1;
    if (n + w > kTickerPiece) break;
    n += w;
  }
  std::memcpy(row, src, size_t(n));
  m_tickerPos += n;
}

void CInterfaceLayer::DrawTicker(uint8_t* dest) {
  if (!Game().text) return;
  for (int r = 0; r < kTickerRows; ++r)
    if (m_tickerRows[r][0]) Game().text->DrawTextColour(50, 30 + 20 * r, m_tickerRows[r], 197, CTextSystem::kKey, 1);
}

// ---- Commands ------------------------------------------------------------------------------

void CInterfaceLayer::RegisterCommand(int n, Handler h) {
  // Numbers outside 0..kMaxCommand-1 are ignored.
  if (n >= 0 && n < kMaxCommand) m_handlers[size_t(n)] = std::move(h);
}

int CInterfaceLayer::ReadArgument() {
  int v = 0;
  return CommandRing().Read(&v) ? v : 0;
}

void CInterfaceLayer::ProcessCommands() {
  // The board guard counts down once per call, whether or not any command arrives.
  if (m_guard > 0) --m_guard;
  int n = 0;
  while (CommandRing().Read(&n)) {
    // While the pointer awaits a target or the script lock is set, entries are read and thrown
    // away, argument entries included.
    if (MouseCursor().GetPendingTarget() != 0 || m_scriptLock) continue;
    RunCommand(n);
  }
}

void CInterfaceLayer::RunCommand(int n) {
  KV_DEBUG("ui: command %d", n);
  if (n < 0 || n >= kMaxCommand || !m_handlers[size_t(n)]) {
    KV_WARN("ui: unknown command %d", n);
    return;
  }
  if (IsBoardCommand(n)) {
    // While the guard runs, only board command 59 gets through. Otherwise a board command restarts
    // the guard at 45, so a second one within 45 frames is dropped, and 59 passes without
    // restarting it.
    if (m_guard > 0 && n != 59) return;
    if (m_guard <= 0) m_guard = kBoardGuardFrames;
  }
  m_handlers[size_t(n)](*this, n);
}

void CInterfaceLayer::InstallBuiltInCommands() {
  auto on = [this](std::initializer_list<int> ns, Handler h) {
    // Every number in the list gets its own copy of the same handler.
    for (int n : ns) m_handlers[size_t(n)] = h;
  };
  auto world = [] { return ObjectLayer(); };
  on({0}, [](CInterfaceLayer&, int) {});
  on({1}, [](CInterfaceLayer& ui, int) { ui.RefreshAll(); });
  on({2}, [](CInterfaceLayer& ui, int) { ui.Toggle(kUiChat); });
  on({3}, [](CInterfaceLayer& ui, int) {
    ui.Toggle(kUiBigChat);
    ui.RefreshElement(kUiBigChat);
  });
  on({4}, [](CInterfaceLayer& ui, int) {
    ui.Toggle(kUiStatus);
    CUIElement* e = ui.Find(kUiStatus);
    if (e && e->State() == kUIOpening) e->Refresh();
  });
  on({5}, [](CInterfaceLayer& ui, int) {
    ui.Toggle(kUiAbilityTab);
    ui.Toggle(kUiPages);
  });
  on({6}, [](CInterfaceLayer& ui, int) { ui.Toggle(kUiInventory); });
  on({7}, [](CInterfaceLayer& ui, int) { ui.Toggle(kUiGroup); });
  on({8, 23}, [world](CInterfaceLayer& ui, int) {
    if (CObjectLayer* w = world()) w->QueueStringMessage(66);
    ui.RefreshElement(kUiGroup);
  });
  on({9, 10, 22}, [](CInterfaceLayer& ui, int) { ui.RefreshElement(kUiGroup); });
  on({11}, [](CInterfaceLayer& ui, int) { ui.Toggle(kUiGameMenu); });
  on({12}, [](CInterfaceLayer& ui, int) { ui.Toggle(kUiProfile); });
  on({13, 14, 15}, [](CInterfaceLayer& ui, int n) {
    if (CUIElement* e = ui.Find(kUiPages)) e->SelectPage(n - 13);
  });
  on({16}, [](CInterfaceLayer& ui, int) {
    ui.Close(kUiGameMenu);
    ui.LockWindows(true);
    // The options are the elements with ids 37 to 41.
    for (int id = kUiMusicVol; id <= kUiOptionsBack; ++id) ui.Open(id);
  });
  on({17, 18}, [](CInterfaceLayer& ui, int n) {
    ui.Close(kUiGameMenu);
    ui.LockWindows(true);
    ui.Open(kUiConfirm);
    // Command 17 sets question 1 and command 18 sets question 0; only question 0 lets 19 quit the
    // game.
    ui.m_pendingQuestion = n == 17 ? 1 : 0;
  });
  on({19, 20}, [](CInterfaceLayer& ui, int n) {
    ui.LockWindows(false);
    ui.Open(kUiGameMenu);
    ui.Close(kUiConfirm);
    if (n == 19 && ui.m_pendingQuestion == 0) QuitGame();
  });
  // These commands do nothing but count as known, so they are not logged as unknown.
  on({25, 26, 27, 28, 39, 40, 41, 42, 43, 45, 77, 78, 80, 85, 86, 87, 88, 90, 91, 92, 250},
     [](CInterfaceLayer&, int) {});
  // These stay empty until RegisterCommand replaces them; those among them that are board commands
  // still start the guard.
  on({52, 53, 54, 55, 56, 57, 58, 59, 61, 62, 63, 64, 65, 66, 67, 68}, [](CInterfaceLayer&, int) {});
  on({29}, [](CInterfaceLayer& ui, int) {
    if (ui.m_focus) ui.m_focus->SubmitInput();
    ui.RefreshElement(kUiChat);
    ui.RefreshElement(kUiGroup);
    ui.RefreshElement(kUiBigChat);
  });
  on({30}, [](CInterfaceLayer& ui, int) {
    ui.LockWindows(false);
    ui.Open(kUiGameMenu);
    for (int id = kUiMusicVol; id <= kUiOptionsBack; ++id) ui.Close(id);
  });
  on({31}, [](CInterfaceLayer& ui, int) { WorldServices().setMusicVolume(ui.musicVolume); });
  on({32}, [](CInterfaceLayer& ui, int) { WorldServices().setSoundVolume(ui.soundVolume); });
  // Applies the gamma and saves it to the settings; the volume commands save nothing here.
  on({33}, [](CInterfaceLayer& ui, int) {
    if (Game().palette) Game().palette->SetGamma(ui.gamma);
    if (Game().settings) Game().settings->SetInt("Gamma", ui.gamma);
  });
  // Reads the command's argument entries from the ring so that they are not run as commands; 36
  // reads two.
  on({34, 35, 74, 75}, [](CInterfaceLayer& ui, int) { ui.ReadArgument(); });
  on({36}, [](CInterfaceLayer& ui, int) {
    ui.ReadArgument();
    ui.ReadArgument();
  });
  on({37, 38}, [](CInterfaceLayer& ui, int n) {
    CUIElement* bar = ui.Find(kUiBattleBar);
    if (!bar) return;
    // Ids 43 to 47 under the battle bar open on 37 and close on 38.
    for (int id = 43; id <= 47; ++id)
      if (CUIElement* b = bar->FindChild(id)) b->SetState(n == 37 ? kUIOpening : kUIClosing);
  });
  on({44}, [](CInterfaceLayer& ui, int) {
    ui.Open(kUiAbilityTab);
    ui.Open(kUiPages);
  });
  on({47}, [](CInterfaceLayer& ui, int) { ui.Toggle(kUiTaxRate); });
  on({48, 49, 50}, [](CInterfaceLayer& ui, int) { ui.Open(kUiBoardList); });
  on({51}, [](CInterfaceLayer& ui, int) { ui.Open(kUiMailList); });
  on({60}, [](CInterfaceLayer& ui, int) { ui.Toggle(kUiBoardSearch); });
  on({69}, [](CInterfaceLayer& ui, int) {
    ui.Toggle(kUiHelp);
    ui.RefreshElement(kUiHelp);
  });
  on({70, 71}, [world](CInterfaceLayer& ui, int n) {
    CUIElement* m = ui.Find(kUiMarket);
    if (!m) return;
    // Both 70 and 71 close an open market after copying the player record back; only 70 opens a
    // closed one.
    const bool open = m->State() == kUIOpening || m->State() == kUIOpen;
    if (open) {
      if (CObjectLayer* w = world()) w->CopyPlayerRecordBack();
      m->SetState(kUIClosing);
    } else if (n == 70) {
      m->SetState(kUIOpening);
    }
  });
  on({72, 73}, [](CInterfaceLayer& ui, int) { ui.RefreshElement(kUiMarket); });
  on({76}, [](CInterfaceLayer& ui, int) {
    ui.Open(kUiHeadquarters);
    ui.RefreshElement(kUiHeadquarters);
  });
  on({79}, [](CInterfaceLayer& ui, int) {
    ui.Open(kUiParamBonus);
    ui.RefreshElement(kUiParamBonus);
  });
  on({81}, [](CInterfaceLayer& ui, int) {
    ui.Open(kUiFacilityConfirm);
    ui.RefreshElement(kUiFacilityConfirm);
  });
  on({82}, [](CInterfaceLayer& ui, int) {
    ui.Open(kUiFacilityActivate);
    ui.RefreshElement(kUiFacilityActivate);
  });
  on({83}, [](CInterfaceLayer& ui, int) { ui.Open(kUiTechCubeBox); });
  on({84}, [](CInterfaceLayer& ui, int) { ui.Close(kUiTechCubeBox); });
  on({89}, [](CInterfaceLayer& ui, int) { ui.Toggle(kUiRanking); });
  on({93}, [](CInterfaceLayer& ui, int) { ui.Toggle(kUiRankingSearch); });
  on({94, 95}, [](CInterfaceLayer& ui, int) { ui.Close(kUiRankingSearch); });
}

}  // namespace kv
