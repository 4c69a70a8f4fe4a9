// The intro layer: the intro menu, the new-game character selection and the login
// screen, with the controller that leads from start-up to the first frame of play.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "client/gfx/SpritesEx.h"
#include "client/net/Login.h"
#include "client/shell/Layer.h"

namespace kv {

// Controller states.
enum EIntroState : int {
  kIntroPlaying = 0,
  kIntroLoad = 10,
  kIntroMenu = 11,
  kIntroNewGame = 12,
  kIntroLogin = 1000,
  kIntroRelease = 2000,
};

// ---- The rules of the screens ---------------------------------------------------

constexpr int kScreenW = 800;
constexpr int kScreenH = 600;

// A wipe runs 51 frames; on frame k line i changes colour at edge 32k + start[i],
// kept within the line.
constexpr int kWipeFrames = 51;
constexpr int kWipeStartMin = -800;
int WipeEdge(int k, int start);

// Menu item 1..4 at a point of the menu picture, 0 for none (strictly inside).
int MenuItemAt(int x, int y);
// The menu image's column 0..4 by the pointer's x; the exact boundaries keep PREVIOUS.
int MenuColumn(int x, int previous);

// The two colour selectors: 0..7, wrapping both ways.
constexpr int kSelectorValues = 8;
int StepSelector(int value, int delta);
inline int LookCode(int first, int second) {
  return first * 8 + second;
}
extern const uint8_t kSelectorColours[kSelectorValues];

// The four arrow buttons: 1 first down, 2 first up, 3 second down, 4 second up, 0 none.
int ArrowButtonAt(int x, int y);

// The ring's turn (degrees) that a press at (x, y) asks for; 0 is the front zone.
int ChooseTurn(int x, int y);

// Where the selection ring draws a figure standing at ANGLE (degrees, any value).
struct SRingSpot {
  int x = 0, y = 0;  // on the ring
  int drawX = 0;     // where the figure is drawn
  bool front = false;
  int shade = 8;  // 0 darkest .. 7 lightest; 8 for the front figure (drawn plainly)
};
SRingSpot RingSpot(int angle);

// Login screen: the bar grows one step every fourth frame up to 234 steps; passes
// 0..2 restart it, pass 3 ("Try again") keeps it full.
struct SLoginProgress {
  static constexpr int kMaxBar = 234;
  int pass = 0;
  int bar = 0;
  int frames = 0;
  void Step();
  const char* PassText() const;
};

// ---- The layer ------------------------------------------------------------------

class CIntroLayer : public CLayer {
 public:
  // The ring's six figures, in the order of their numbers 1..6.
  static constexpr int kFigures = 6;
  static const char* const kFigureFiles[kFigures];

  explicit CIntroLayer(CLayerStack* screen);
  ~CIntroLayer() override;

  // The controller's frame: input, timers and the login steps.
  void Update();
  // Draws the current screen into the screen's buffer.
  int Draw() override;

  int State() const { return m_state; }
  EGameChoice Choice() const { return m_choice; }
  const CLoginSequence& Login() const { return m_login; }
  const SLoginProgress& Progress() const { return m_progress; }
  int Selector(int n) const { return m_selector[n & 1]; }
  int RingAngle() const { return m_ringAngle; }
  bool Turning() const { return m_turnLeft != 0; }
  bool Picked() const { return m_picked; }
  // The number (1..6) of the figure standing at the front.
  int FrontFigure() const;
  // True while the menu waits for a choice (no wipe, slide or credits).
  bool MenuIdle() const { return m_state == kIntroMenu && m_phase == kIdle; }
  bool CreditsRunning() const { return m_phase >= kCreditsOut && m_phase <= kCreditsBack; }
  int MenuOffset() const { return m_menuOffset; }
  // The menu item under a screen point.
  int MenuItemUnder(int x, int y) const;

 private:
  enum EPhase { kWipeIn, kIdle, kWipeOut, kCreditsOut, kCreditsRoll, kCreditsBack, kLeaving };

  void LoadIntro();
  void EnterMenu();
  void UpdateMenu();
  void MenuPress(int item);
  void FinishMenuWipe();
  void EnterNewGame();
  void UpdateNewGame();
  void TakeFrontFigure();
  void EnterLogin(EGameChoice choice);
  void UpdateLogin();
  void Release();
  void AttachWorldLayers();

  void DrawMenu(uint8_t* dest);
  void DrawWipe(uint8_t* dest, int k, bool appearing) const;
  void DrawSelection(uint8_t* dest);
  void DrawLogin(uint8_t* dest);
  void Quit();

  CLayerStack* m_screen;
  int m_state = kIntroLoad;
  EGameChoice m_choice = EGameChoice::Continue;
  CLoginSequence m_login;
  SLoginProgress m_progress;
  bool m_quitting = false;

  // Menu.
  int16_t m_wipeStart[kScreenH];
  std::minstd_rand m_rng;
  EPhase m_phase = kWipeIn;
  int m_wipeK = 0;
  int m_pendingItem = 0;
  uint32_t m_menuFrames = 0;
  int m_logoX;
  int m_menuOffset = 40;
  int m_creditsY = kScreenH;
  int m_column = 0;
  bool m_item1Hovered = false;
  int m_textColour = 15;
  std::string m_versionLine;  // code page 949

  // Character selection.
  bool m_selectionLoaded = false;
  bool m_confirmAsked = false;
  int m_ringAngle = 0;
  int m_turnLeft = 0;
  bool m_picked = false;
  int m_plateMoved = 0;
  uint32_t m_ticks = 0;
  int m_selector[2] = {0, 0};
  int m_pressedButton = 0;

  // Pictures.
  std::unique_ptr<CTileSet> m_backdrop, m_logo, m_credits, m_menu, m_connect;
  std::unique_ptr<CSlrSprite> m_plates, m_buttons;
  std::unique_ptr<CSlrSprite> m_figures[kFigures];
};

}  // namespace kv
