/*
 * Runs the title sequence before play as a screen layer driven by a state machine. On the first
 * Update it loads the intro art and palette. It then runs the menu, the new-game confirmation with
 * the character ring, and the login steps, and once login is done it releases its art and attaches
 * the world layers. Draw renders the current state into the screen buffer under a full-screen
 * sprite clip and restores the caller's clip afterwards. The free functions under Rules are pure
 * hit tests and geometry on coordinates and angles, so the layer itself keeps only counters,
 * angles and loaded art.
 */
#include "client/net/IntroLayer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "client/gfx/MouseCursor.h"
#include "client/gfx/Palette.h"
#include "client/gfx/RleBlit.h"
#include "client/gfx/TextSystem.h"
#include "client/shell/Game.h"
#include "client/shell/Input.h"
#include "client/shell/StringTable.h"
#include "client/shell/View.h"
#include "common/Log.h"
#include "common/ResFile.h"
#include "common/TextCode.h"

namespace kv {

// Palette indices shown in the two selector boxes, indexed by selector value; StepSelector keeps
// each value inside this table.
const uint8_t kSelectorColours[kSelectorValues] = {15, 185, 225, 198, 164, 101, 136, 169};

const char* const CIntroLayer::kFigureFiles[kFigures] = {
    "data\\intro_Eric.slr",   "data\\intro_celinne.slr", "data\\Intro_Andrew.slr",
    "data\\Intro_Inqube.slr", "data\\intro_reian.slr",   "data\\Intro_IngeBro.slr",
};

namespace {

// Compared with Input().lastScan: during login this key quits.
constexpr int kScanEsc = 1;

// The logo enters from the right and settles at x 400.
constexpr int kLogoStartX = 600;
constexpr int kLogoRestX = 400;
constexpr int kLogoY = 350;
// The menu rests 40 pixels in. For the credits it slides out 32 pixels a frame to -600, and the
// credits roll until their y falls below -2449.
constexpr int kMenuRestOffset = 40;
constexpr int kMenuOutOffset = -600;
constexpr int kMenuSlide = 32;
constexpr int kMenuY = 240;
constexpr int kCreditsEndY = -2449;

constexpr uint8_t kSelectionBackground = 36;
constexpr int kRingStep = 10;
// Ticks wrap every 480 and one animation frame lasts 10 ticks, so at most 48 frames cycle; the
// result is wrapped again by the sprite's own frame count.
constexpr int kAnimTicks = 480;
constexpr int kTicksPerFrame = 10;
// The name plate enters from x 1010 and slides left 16 pixels a frame until it has moved its own
// width plus 80.
constexpr int kPlateStartX = 1010;
constexpr int kPlateY = 20;
constexpr int kPlateSpeed = 16;
constexpr int kSelectorBoxX = 680;
constexpr int kSelectorBoxY[2] = {518, 548};
constexpr int kSelectorBoxW = 60;
constexpr int kSelectorBoxH = 22;

constexpr uint8_t kLoginBackground = 63;
// The progress bar colour for each pass; the last one is for the try-again state.
constexpr uint8_t kBarColours[4] = {100, 116, 113, 113};

// A white flash that fades back when the pointer enters the first menu item.
constexpr int kFlashSteps = 10;

// Shown through AskConfirm before a new game; declining returns to the menu.
const char* const kNewGameText =
    "지금 새로 시작하시면 기존의 데이터는 손실 됩니다.\n"
    "그래도 New Game을 하시겠습니까?\n"
    "(손실된 데이터는 복구가 불가능합니다.)";

struct SButtonRect {
  int left, top, right, bottom;
};
// Left and top edges are inclusive, right and bottom exclusive. Buttons 1 and 2 form the upper
// row, 3 and 4 the lower.
constexpr SButtonRect kArrowRects[4] = {
    {640, 514, 682, 546}, {740, 514, 782, 546}, {640, 544, 682, 576}, {740, 544, 782, 576}};
constexpr int kArrowX[4] = {660, 760, 660, 760};
constexpr int kArrowY[4] = {514, 514, 544, 544};

// Finds the palette index with the largest R+G+B sum, reading 4 bytes per entry. Index 0 and index
// 255, the text key, are never considered, and the first of equal sums wins.
int BrightestIndex() {
  if (!Game().palette) return 15;
  const uint8_t* e = Game().palette->Entries();
  int best = 15, bestSum = -1;
  for (int i = 1; i < 255; ++i) {
    int sum = e[i * 4] + e[i * 4 + 1] + e[i * 4 + 2];
    if (sum > bestSum) bestSum = sum, best = i;
  }
  return best;
}

// A filled rectangle cut to the screen.
void FillBox(uint8_t* dest, int x, int y, int w, int h, uint8_t colour) {
  // A box wholly off the screen leaves x0 >= x1 or y0 >= y1, and nothing is written.
  int x0 = std::max(x, 0), y0 = std::max(y, 0);
  int x1 = std::min(x + w, kScreenW), y1 = std::min(y + h, kScreenH);
  for (int row = y0; row < y1 && x0 < x1; ++row)
    std::memset(dest + row * kScreenW + x0, colour, size_t(x1 - x0));
}

// The set is returned even when loading fails, so DrawTile checks each frame's picture rather than
// relying on a null pointer.
std::unique_ptr<CTileSet> LoadTiles(const char* name) {
  auto set = std::make_unique<CTileSet>();
  if (set->LoadByName(name) != 0) KV_WARN("intro: %s could not be read; it is left out", name);
  return set;
}

std::unique_ptr<CSlrSprite> LoadSlr(const char* name) {
  auto s = std::make_unique<CSlrSprite>();
  s->Load(name);
  return s;
}

void DrawTile(const CTileSet* set, int frame, int x, int y, uint8_t* dest) {
  if (!set) return;
  if (CTileFrame* f = set->GetTile(frame); f && f->HasPicture()) f->Draw(x, y, dest);
}

// Interface sprites are placed by their anchor (the frame's first point).
void DrawSlr(const CSlrSprite* s, int frame, int x, int y, uint8_t* dest, const uint8_t* remap = nullptr) {
  if (!s) return;
  const uint8_t* pic = s->GetPicture(frame);
  if (!pic || !s->IsEncoded()) return;
  // The anchor is subtracted, so (x, y) is where the frame's first point lands. REMAP, when given,
  // passes every pixel through that colour table.
  SPoint a = s->GetPoint(frame, 0);
  if (remap)
    BlitRleRemap(x - a.x, y - a.y, pic, dest, remap);
  else
    BlitRle(x - a.x, y - a.y, pic, dest);
}

}  // namespace

// ---- Rules ------------------------------------------------------------------------

int WipeEdge(int k, int start) {
  // Each row's edge moves 32 pixels per step from that row's own start, which is at most 0, and is
  // clamped to the row. Example: start -70 at step 3 gives 26.
  return std::clamp(32 * k + start, 0, kScreenW);
}

int MenuItemAt(int x, int y) {
  struct SItem {
    int right, top, bottom;
  };
  // Rectangles relative to the menu picture's origin, all with left edge 40 and exclusive bounds.
  // Items are numbered 1 to 4; 0 means none.
  static constexpr SItem kItems[4] = {{370, 41, 100}, {535, 101, 154}, {291, 155, 216}, {211, 235, 298}};
  for (int i = 0; i < 4; ++i)
    if (40 < x && x < kItems[i].right && kItems[i].top < y && y < kItems[i].bottom) return i + 1;
  return 0;
}

int MenuColumn(int x, int previous) {
  // Five 80-pixel bands. At exactly 80, 160, 240 or 320 the previous column is kept.
  if (x < 80) return 0;
  if (x > 80 && x < 160) return 1;
  if (x > 160 && x < 240) return 2;
  if (x > 240 && x < 320) return 3;
  if (x > 320) return 4;
  return previous;
}

int StepSelector(int value, int delta) {
  // The double modulo keeps negative sums in range: with 8 values, 0 - 1 gives 7.
  return ((value + delta) % kSelectorValues + kSelectorValues) % kSelectorValues;
}

int ArrowButtonAt(int x, int y) {
  // The rectangles of the two rows overlap by two lines; the first row wins there.
  for (int i = 0; i < 4; ++i) {
    const SButtonRect& r = kArrowRects[i];
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return i + 1;
  }
  return 0;
}

// Returns a turn in degrees for a click. For y above 299, the outer thirds give 60 or -60 and the
// middle gives 0, which picks the front figure. Higher up, x gives 120, 180, -180 or -120 from
// left to right. Example: (100, 100) returns 120.
int ChooseTurn(int x, int y) {
  if (y > 299) {
    if (x < 250) return 60;
    if (x > 500) return -60;
    return 0;
  }
  if (x < 250) return 120;
  if (x <= 400) return 180;
  if (x <= 500) return -180;
  return -120;
}

SRingSpot RingSpot(int angle) {
  // Negative angles are normalised to 0..359. Angle 0 puts the figure at the front, (400, 250);
  // angle 180 puts it at the back, (400, 50).
  const int a = ((angle % 360) + 360) % 360;
  const double rad = a * 3.14159265358979323846 / 180.0;
  SRingSpot s;
  // Rounded, so that figures opposite each other stand at mirrored pixels.
  s.x = 400 + static_cast<int>(std::lround(250.0 * std::sin(rad)));
  s.y = 150 + static_cast<int>(std::lround(100.0 * std::cos(rad)));
  s.front = a == 0;
  if (s.front || a == 180) {
    s.drawX = s.x;
  } else {
    // The side offset is x - (150 - y) for x > 400 and x + (150 - y) otherwise. Example: angle 60
    // gives x 617 and y 200, so drawX is 667.
    s.drawX = s.x <= 400 ? s.x + (150 - s.y) : s.x - (150 - s.y);
  }
  // The ring's y runs from 50 at the back to 250 at the front.
  s.shade = s.front ? 8 : std::clamp((s.y - 50) * 8 / 200, 0, 7);
  return s;
}

void SLoginProgress::Step() {
  // Only every fourth call advances the bar. Each pass fills it from 0 to 234; after three passes
  // pass 3 holds the bar at kMaxBar and Step does nothing more.
  if (++frames % 4 != 0 || pass == 3) return;
  if (++bar > 233) {
    if (pass < 2) {
      ++pass;
      bar = 0;
    } else {
      pass = 3;
      bar = kMaxBar;
    }
  }
}

const char* SLoginProgress::PassText() const {
  static const char* const kTexts[4] = {"Pass 1 ", "Pass 2 ", "Pass 3 ", "Try again (Press Esc to Quit)"};
  // The clamp keeps the index inside the four texts for any pass value.
  return kTexts[std::clamp(pass, 0, 3)];
}

// ---- Layer ------------------------------------------------------------------------

CIntroLayer::CIntroLayer(CLayerStack* screen) : m_screen(screen), m_rng(std::random_device{}()) {
  SetSize(kScreenW, kScreenH);
  std::uniform_int_distribution<int> start(kWipeStartMin, 0);
  // Every screen row gets its own random wipe start, from kWipeStartMin up to 0, which makes the
  // ragged edge in DrawWipe.
  for (int16_t& s : m_wipeStart) s = static_cast<int16_t>(start(m_rng));
  m_logoX = kLogoStartX;
  char line[128];
  std::snprintf(line, sizeof line, LoadGameString(36), 1, 0);
  // Converted to code page 949 because DrawMenu draws it with convert 1. Its byte length also sets
  // the right alignment.
  m_versionLine = Utf8ToCp949(line);
  InstallLoginAnswerOwner();
}

CIntroLayer::~CIntroLayer() = default;

int CIntroLayer::MenuItemUnder(int x, int y) const {
  // The items' rectangles lie in the menu picture, which stands at (offset + 5, 240).
  return MenuItemAt(x - (m_menuOffset + 5), y - kMenuY);
}

int CIntroLayer::FrontFigure() const {
  // A figure stands at the front only at a multiple of 60 degrees. Figure i sits at i x 60 +
  // angle, so angle 0 gives figure 1 and angle 300 gives figure 2. The result is 0 between stops.
  if (m_ringAngle % 60 != 0) return 0;
  return ((360 - m_ringAngle) % 360) / 60 + 1;
}

void CIntroLayer::Quit() {
  // Guards against asking the game to quit more than once.
  if (m_quitting) return;
  m_quitting = true;
  QuitGame();
}

void CIntroLayer::Update() {
  switch (m_state) {
    // All loading happens on the first Update, which also runs the first menu frame in the same
    // call.
    case kIntroLoad:
      LoadIntro();
      EnterMenu();
      UpdateMenu();
      break;
    case kIntroMenu:
      UpdateMenu();
      break;
    case kIntroNewGame:
      UpdateNewGame();
      break;
    case kIntroLogin:
      UpdateLogin();
      break;
    case kIntroRelease:
      Release();
      break;
    default:
      break;
  }
}

void CIntroLayer::LoadIntro() {
  m_backdrop = LoadTiles("data\\intro.tle");
  m_logo = LoadTiles("data\\logo.tle");
  m_credits = LoadTiles("data\\credit.tle");
  m_menu = LoadTiles("data\\intromenu.tle");
  // The intro's colours are not worth ending the game for: without them the menu
  // shows in the game's palette.
  if (!PackEnsureOpen() || PackFind("intro.PAL") < 0)
    KV_WARN("intro: intro.PAL is not in the pack; the game palette stays");
  else if (Game().palette)
    Game().palette->LoadPalette("intro.PAL");
  // The text colour follows whichever palette is now active, so it is taken again after every
  // palette load.
  m_textColour = BrightestIndex();
}

void CIntroLayer::EnterMenu() {
  m_state = kIntroMenu;
  m_phase = kWipeIn;
  // Starts at -1 so the first UpdateMenu raises it to 0. DrawMenu clamps the -1 if a draw comes
  // first.
  m_wipeK = -1;
  m_menuOffset = kMenuRestOffset;
}

void CIntroLayer::UpdateMenu() {
  const CInputState& in = Input();
  ++m_menuFrames;
  // The logo moves one pixel every second frame, so it takes 400 frames to settle.
  if (m_menuFrames % 2 == 0 && m_logoX > kLogoRestX) --m_logoX;
  m_column = MenuColumn(in.mouseX, m_column);

  const bool hovered = MenuItemUnder(in.mouseX, in.mouseY) == 1;
  // Only on the frame the pointer enters item 1, so staying on the item does not restart the
  // flash.
  if (hovered && !m_item1Hovered && Game().palette) {
    Game().palette->FadeOut(255, 255, 255, 0);
    Game().palette->FadeIn(kFlashSteps);
  }
  m_item1Hovered = hovered;
  // A finished fade leaves the last blend; the loaded colours come back whole.
  if (Game().palette && Game().palette->GetFadeMode() == CPaletteManager::kFadeNone &&
      std::memcmp(Game().palette->WorkingPalette(), Game().palette->BasePalette(), 768) != 0)
    Game().palette->ApplyPalette();

  const bool press = (in.mouseEvent & kMouseLDown) != 0;
  switch (m_phase) {
    case kWipeIn:
      // The wipe-in ends after kWipeFrames frames, and clicks are ignored until then.
      if (++m_wipeK >= kWipeFrames) m_phase = kIdle;
      break;
    case kIdle:
      if (!press) break;
      // Items 1, 2 and 4 wipe out first and act in FinishMenuWipe. Item 3 starts sliding the menu
      // out for the credits in this same frame.
      switch (int item = MenuItemUnder(in.mouseX, in.mouseY)) {
        case 1:
        case 2:
        case 4:
          m_pendingItem = item;
          m_phase = kWipeOut;
          m_wipeK = 0;
          break;
        case 3:
          m_phase = kCreditsOut;
          m_menuOffset -= kMenuSlide;
          break;
        default:
          break;
      }
      break;
    case kWipeOut:
      if (++m_wipeK >= kWipeFrames) FinishMenuWipe();
      break;
    case kCreditsOut:
      m_menuOffset -= kMenuSlide;
      if (m_menuOffset <= kMenuOutOffset) {
        m_menuOffset = kMenuOutOffset;
        m_phase = kCreditsRoll;
        m_creditsY = kScreenH;
      }
      break;
    case kCreditsRoll:
      if (!press) {
        // The credits scroll up one pixel every second frame. Running past the end, or a click,
        // sends the menu back.
        if (m_menuFrames % 2 == 0 && --m_creditsY < kCreditsEndY) m_phase = kCreditsBack;
        break;
      }
      // A click falls straight into kCreditsBack, so the menu starts sliding back in the same
      // frame.
      m_phase = kCreditsBack;
      [[fallthrough]];
    case kCreditsBack:
      m_menuOffset += kMenuSlide;
      if (m_menuOffset >= kMenuRestOffset) {
        m_menuOffset = kMenuRestOffset;
        m_phase = kIdle;
      }
      break;
    case kLeaving:
      break;
  }
}

void CIntroLayer::FinishMenuWipe() {
  switch (m_pendingItem) {
    case 1:
      EnterNewGame();
      break;
    case 2:
      SetCursorFrame(kCursorObject);
      EnterLogin(EGameChoice::Continue);
      break;
    default:
      // Item 4, and any other value, quits. kLeaving makes DrawMenu leave the screen black.
      m_phase = kLeaving;
      Quit();
      break;
  }
  m_pendingItem = 0;
}

void CIntroLayer::EnterNewGame() {
  m_state = kIntroNewGame;
  m_confirmAsked = false;
}

void CIntroLayer::UpdateNewGame() {
  // The question is asked only on the first call. The flag also switches Draw from a black screen
  // to the selection.
  if (!m_confirmAsked) {
    m_confirmAsked = true;
    if (!AskConfirm(kNewGameText)) {
      EnterMenu();
      return;
    }
    // The selection art is loaded once; Release clears the flag, so a later selection loads it
    // again.
    if (!m_selectionLoaded) {
      m_selectionLoaded = true;
      m_plates = LoadSlr("data\\Intro_name.slr");
      m_buttons = LoadSlr("data\\intro_botton.slr");
      for (int i = 0; i < kFigures; ++i) m_figures[i] = LoadSlr(kFigureFiles[i]);
    }
    if (CPaletteManager* pm = Game().palette) {
      pm->LoadPalette("data\\Korvan.PAL");
      pm->FadeIn(0);
      pm->LoadTransTable("data\\TransTable.tbl");
    }
    m_textColour = BrightestIndex();
    SetCursorFrame(kCursorTarget);
    m_plateMoved = 0;
    return;
  }

  const CInputState& in = Input();
  ++m_ticks;
  // Cleared every frame, so a pressed arrow shows its pressed frame only on the frame of the
  // click.
  m_pressedButton = 0;
  if (in.mouseEvent & kMouseLDown) {
    m_plateMoved = 0;
    if (int b = ArrowButtonAt(in.mouseX, in.mouseY)) {
      m_pressedButton = b;
      int n = (b - 1) / 2;
      // Buttons 1 and 2 drive selector 0, and buttons 3 and 4 drive selector 1. Odd buttons step
      // down and even ones step up.
      m_selector[n] = StepSelector(m_selector[n], (b % 2) ? -1 : 1);
    } else if (!Turning()) {
      // Clicks on the ring are ignored while it turns. A turn of 0 marks the front figure as
      // picked, and a later double click in the same spot takes it.
      int turn = ChooseTurn(in.mouseX, in.mouseY);
      m_picked = turn == 0;
      m_turnLeft = turn;
    }
  }
  if ((in.mouseEvent & kMouseLDbl) && m_picked && !Turning() && ArrowButtonAt(in.mouseX, in.mouseY) == 0 &&
      ChooseTurn(in.mouseX, in.mouseY) == 0) {
    TakeFrontFigure();
    return;
  }
  if (m_turnLeft != 0) {
    // At most 10 degrees a frame, so a 180 turn takes 18 frames. The plate starts sliding again
    // once the turn ends.
    int step = std::clamp(m_turnLeft, -kRingStep, kRingStep);
    m_ringAngle = ((m_ringAngle + step) % 360 + 360) % 360;
    m_turnLeft -= step;
    if (m_turnLeft == 0) m_plateMoved = 0;
  } else if (m_plates) {
    int front = FrontFigure();
    int limit = m_plates->GetSize(front - 1).x + 80;
    m_plateMoved = std::min(m_plateMoved + kPlateSpeed, limit);
  }
}

void CIntroLayer::TakeFrontFigure() {
  const int b = FrontFigure();
  if (b == 0) return;
  // The template source is optional. Without a block the record keeps its contents and login still
  // goes ahead as a new game.
  const uint8_t* block = LoginWorld().templateBlock ? LoginWorld().templateBlock(b - 1) : nullptr;
  if (block)
    std::memcpy(PlayerRecordCopy(), block, kPlayerBlockSize);
  else
    KV_WARN("intro: character template %d is not loaded; the record stays as it was", b - 1);
  EnterLogin(EGameChoice::NewGame);
}

void CIntroLayer::EnterLogin(EGameChoice choice) {
  m_state = kIntroLogin;
  m_choice = choice;
  if (CPaletteManager* pm = Game().palette) {
    pm->LoadPalette("data\\Korvan.PAL");
    pm->FadeIn(0);
  }
  m_textColour = BrightestIndex();
  if (!m_connect) m_connect = LoadTiles("data\\connect.tle");
  m_progress = SLoginProgress{};
  // The two selector values become the look code passed to the login sequence.
  m_login.Start(choice, LookCode(m_selector[0], m_selector[1]));
}

void CIntroLayer::UpdateLogin() {
  if (Input().lastScan == kScanEsc) {
    Quit();
    return;
  }
  m_progress.Step();
  // The step is read before the call, so the world layers are attached on each call that runs step
  // 9. AttachWorldLayers checks Contains, so repeating this adds nothing twice.
  const int before = m_login.CurrentStep();
  const bool done = m_login.Step();
  if (before == 9) AttachWorldLayers();
  if (done) {
    m_state = kIntroRelease;
    Release();
  }
}

void CIntroLayer::AttachWorldLayers() {
  CBrennicView* view = Game().view;
  if (!view || !m_screen) return;
  for (CLayer* layer : {view->backgroundLayer, view->objectLayer})
    if (layer && !m_screen->Contains(layer)) m_screen->AddLayer(layer);
}

void CIntroLayer::Release() {
  // Every piece of intro art is freed here, and the playing state makes Draw paint nothing, not
  // even the cursor.
  m_backdrop.reset();
  m_logo.reset();
  m_credits.reset();
  m_menu.reset();
  m_connect.reset();
  m_plates.reset();
  m_buttons.reset();
  for (auto& f : m_figures) f.reset();
  m_selectionLoaded = false;
  AttachWorldLayers();
  m_state = kIntroPlaying;
}

// ---- Drawing ----------------------------------------------------------------------

int CIntroLayer::Draw() {
  uint8_t* dest = m_screen ? m_screen->GetBuffer() : nullptr;
  if (!dest) return 1;
  // The caller's sprite clip is saved and put back at the end, so intro drawing does not change
  // the clip used by other layers.
  const SClipRect clip = GetSpriteClip();
  SetSpriteClip(0, 0, kScreenW, kScreenH);
  switch (m_state) {
    case kIntroMenu:
      DrawMenu(dest);
      break;
    case kIntroNewGame:
      if (m_confirmAsked)
        DrawSelection(dest);
      else
        std::memset(dest, 0, size_t(kScreenW) * kScreenH);
      break;
    case kIntroLogin:
      DrawLogin(dest);
      break;
    case kIntroLoad:
      std::memset(dest, 0, size_t(kScreenW) * kScreenH);
      break;
    default:
      break;
  }
  if (m_state != kIntroPlaying) DrawCursor(dest);
  SetSpriteClip(clip.left, clip.top, clip.right, clip.bottom);
  return 1;
}

void CIntroLayer::DrawWipe(uint8_t* dest, int k, bool appearing) const {
  for (int i = 0; i < kScreenH; ++i) {
    // When appearing, each row is blacked out to the right of its edge; when disappearing, to the
    // left. As the edges move right, the picture is uncovered or covered.
    const int e = WipeEdge(k, m_wipeStart[i]);
    uint8_t* row = dest + i * kScreenW;
    if (appearing)
      std::memset(row + e, 0, size_t(kScreenW - e));
    else
      std::memset(row, 0, size_t(e));
  }
}

void CIntroLayer::DrawMenu(uint8_t* dest) {
  std::memset(dest, 0, size_t(kScreenW) * kScreenH);
  if (m_phase == kLeaving) return;
  const int scroll = static_cast<int>(m_menuFrames / 2);
  // Four copies of the backdrop, offset by the scroll modulo the screen size, keep it covering the
  // screen as it wraps.
  const int ox = scroll % kScreenW, oy = scroll % kScreenH;
  for (int dy : {0, kScreenH})
    for (int dx : {0, kScreenW}) DrawTile(m_backdrop.get(), 0, dx - ox, dy - oy, dest);
  DrawTile(m_logo.get(), 0, m_logoX, kLogoY, dest);
  if (m_phase == kCreditsRoll && m_credits) {
    CTileFrame* f = m_credits->GetTile(0);
    if (f && f->HasPicture()) f->Draw((kScreenW - f->width) / 2, m_creditsY, dest);
  }
  // Frames 0 to 4 by column while item 1 is hovered, otherwise frames 20 to 24.
  DrawTile(m_menu.get(), m_item1Hovered ? m_column : 20 + m_column, m_menuOffset + 5, kMenuY, dest);

  if (CTextSystem* text = Game().text) {
    text->SetShadow(false);
    text->SetColour(m_textColour, CTextSystem::kKey);
    // Right-aligned to x 780; each byte of the game's code advances 6 pixels.
    text->DrawText(780 - 6 * static_cast<int>(m_versionLine.size()), 580, m_versionLine.c_str(), 1);
  }

  // The clamp covers a draw made before the first UpdateMenu has raised m_wipeK from -1.
  if (m_phase == kWipeIn) DrawWipe(dest, std::max(m_wipeK, 0), true);
  if (m_phase == kWipeOut) DrawWipe(dest, m_wipeK, false);
}

void CIntroLayer::DrawSelection(uint8_t* dest) {
  std::memset(dest, kSelectionBackground, size_t(kScreenW) * kScreenH);
  struct SEntry {
    SRingSpot spot;
    int figure;
  } order[kFigures];
  // Figure i stands at i x 60 + angle on the ring.
  for (int i = 0; i < kFigures; ++i) order[i] = {RingSpot(i * 60 + m_ringAngle), i};
  // Ties go by number; a plain sort needs no buffer.
  std::sort(order, order + kFigures, [](const SEntry& a, const SEntry& b) {
    // Smaller y is further back, so the ascending sort draws the figures from back to front.
    return a.spot.y != b.spot.y ? a.spot.y < b.spot.y : a.figure < b.figure;
  });

  const CPaletteManager* pm = Game().palette;
  for (const SEntry& e : order) {
    const CSlrSprite* s = m_figures[e.figure].get();
    if (!s || s->GetFrameCount() == 0) continue;
    const int frame = static_cast<int>((m_ticks % kAnimTicks) / kTicksPerFrame) % s->GetFrameCount();
    // The front figure, or any figure when there is no palette manager, is drawn unshaded.
    const uint8_t* shade = e.spot.front || !pm ? nullptr : pm->GetShadeTable(e.spot.shade);
    DrawSlr(s, frame, e.spot.drawX, e.spot.y, dest, shade);
  }

  if (!Turning() && m_plates) {
    if (int front = FrontFigure())
      DrawSlr(m_plates.get(), front - 1, kPlateStartX - m_plateMoved, kPlateY, dest);
  }

  for (int n = 0; n < 2; ++n)
    FillBox(dest, kSelectorBoxX, kSelectorBoxY[n], kSelectorBoxW, kSelectorBoxH,
            kSelectorColours[m_selector[n]]);
  if (m_buttons) {
    DrawSlr(m_buttons.get(), 0, 600, 517, dest);
    DrawSlr(m_buttons.get(), 1, 600, 547, dest);
    for (int b = 0; b < 4; ++b) {
      // Left arrows use frames 2 and 3 and right arrows frames 4 and 5; the higher frame shows on
      // the frame the button is pressed.
      int frame = (b % 2 == 0 ? 2 : 4) + (m_pressedButton == b + 1 ? 1 : 0);
      DrawSlr(m_buttons.get(), frame, kArrowX[b], kArrowY[b], dest);
    }
  }
}

void CIntroLayer::DrawLogin(uint8_t* dest) {
  std::memset(dest, kLoginBackground, size_t(kScreenW) * kScreenH);
  DrawTile(m_connect.get(), 0, 20, 350, dest);
  if (CTextSystem* text = Game().text) {
    char line[96];
    std::snprintf(line, sizeof line, "Login Processing .. %s  ( Press ESC to Quit )", m_progress.PassText());
    text->SetShadow(false);
    text->SetColour(m_textColour, CTextSystem::kKey);
    // Drawn with convert 0 because the line built here is plain ASCII.
    text->DrawText(30, 383, line, 0);
  }
  const uint8_t colour = kBarColours[std::clamp(m_progress.pass, 0, 3)];
  // Each bar step is a 1-pixel column placed 3 pixels after the previous one, starting at x 44.
  for (int step = 0; step < m_progress.bar; ++step) FillBox(dest, 44 + 3 * step, 424, 1, 16, colour);
}

}  // namespace kv
