/*
 * Runs the game's window, frame presentation, input and message boxes on SDL2. Start brings up
 * video and events and opens the sound device. OpenWindow then builds a window, a renderer and one
 * streaming texture at the game's logical size, which LockSurface and UnlockAndPresent fill and
 * show each frame. PollEvent turns SDL events into PlatformEvents, with keys rewritten to PC set-1
 * scan codes by ToSet1. A key-down for Enter, Backspace, Tab or Esc also leaves a Char event in a
 * one-slot queue, which CSdlPlatformChars hands out before polling SDL again. Wait blocks on both
 * SDL and the main socket poller.
 */
#include "platform/sdl/SdlPlatform.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/EventLoop.h"
#include "common/GameIcon.h"
#include "common/Log.h"
#include "platform/sdl/SdlAudio.h"

namespace kv {
namespace {

// SDL scan codes to PC set-1 codes, as the game's key tables index them.
int ToSet1(SDL_Scancode sc) {
  // Filled once, on the first call; every scan code not set below stays 0, which callers treat as
  // no key.
  static int table[SDL_NUM_SCANCODES];
  static bool built = false;
  if (!built) {
    built = true;
    // Letters go by keyboard row, with set-1 numbering each row left to right: q is 16 and p is
    // 25, a is 30, z is 44.
    const char* row1 = "qwertyuiop";  // 16..25
    const char* row2 = "asdfghjkl";   // 30..38
    const char* row3 = "zxcvbnm";     // 44..50
    for (int i = 0; row1[i]; ++i) table[SDL_SCANCODE_A + (row1[i] - 'a')] = 16 + i;
    for (int i = 0; row2[i]; ++i) table[SDL_SCANCODE_A + (row2[i] - 'a')] = 30 + i;
    for (int i = 0; row3[i]; ++i) table[SDL_SCANCODE_A + (row3[i] - 'a')] = 44 + i;
    // Number row: 1 through 9 become 2 through 10, and 0 becomes 11; F1 to F10 become 59 to 68.
    for (int i = 0; i < 9; ++i) table[SDL_SCANCODE_1 + i] = 2 + i;
    table[SDL_SCANCODE_0] = 11;
    for (int i = 0; i < 10; ++i) table[SDL_SCANCODE_F1 + i] = 59 + i;
    table[SDL_SCANCODE_F11] = 87;
    table[SDL_SCANCODE_F12] = 88;
    // Keypad digits share the codes of the navigation keys printed on them, so keypad 7 and Home
    // both give 71. Both Enters, both Ctrls and both Alts likewise collapse onto one code each.
    const std::pair<SDL_Scancode, int> other[] = {
        {SDL_SCANCODE_ESCAPE, 1},       {SDL_SCANCODE_MINUS, 12},       {SDL_SCANCODE_EQUALS, 13},
        {SDL_SCANCODE_BACKSPACE, 14},   {SDL_SCANCODE_TAB, 15},         {SDL_SCANCODE_LEFTBRACKET, 26},
        {SDL_SCANCODE_RIGHTBRACKET, 27}, {SDL_SCANCODE_RETURN, 28},     {SDL_SCANCODE_KP_ENTER, 28},
        {SDL_SCANCODE_LCTRL, 29},       {SDL_SCANCODE_RCTRL, 29},       {SDL_SCANCODE_SEMICOLON, 39},
        {SDL_SCANCODE_APOSTROPHE, 40},  {SDL_SCANCODE_GRAVE, 41},       {SDL_SCANCODE_LSHIFT, 42},
        {SDL_SCANCODE_BACKSLASH, 43},   {SDL_SCANCODE_COMMA, 51},       {SDL_SCANCODE_PERIOD, 52},
        {SDL_SCANCODE_SLASH, 53},       {SDL_SCANCODE_RSHIFT, 54},      {SDL_SCANCODE_KP_MULTIPLY, 55},
        {SDL_SCANCODE_LALT, 56},        {SDL_SCANCODE_RALT, 56},        {SDL_SCANCODE_SPACE, 57},
        {SDL_SCANCODE_CAPSLOCK, 58},    {SDL_SCANCODE_NUMLOCKCLEAR, 69}, {SDL_SCANCODE_SCROLLLOCK, 70},
        {SDL_SCANCODE_HOME, 71},        {SDL_SCANCODE_UP, 72},          {SDL_SCANCODE_PAGEUP, 73},
        {SDL_SCANCODE_KP_MINUS, 74},    {SDL_SCANCODE_LEFT, 75},        {SDL_SCANCODE_RIGHT, 77},
        {SDL_SCANCODE_KP_PLUS, 78},     {SDL_SCANCODE_END, 79},         {SDL_SCANCODE_DOWN, 80},
        {SDL_SCANCODE_PAGEDOWN, 81},    {SDL_SCANCODE_INSERT, 82},      {SDL_SCANCODE_DELETE, 83},
        {SDL_SCANCODE_LANG2, 29},       {SDL_SCANCODE_KP_7, 71},
        {SDL_SCANCODE_KP_8, 72},        {SDL_SCANCODE_KP_9, 73},        {SDL_SCANCODE_KP_4, 75},
        {SDL_SCANCODE_KP_5, 76},        {SDL_SCANCODE_KP_6, 77},        {SDL_SCANCODE_KP_1, 79},
        {SDL_SCANCODE_KP_2, 80},        {SDL_SCANCODE_KP_3, 81},        {SDL_SCANCODE_KP_0, 82},
        {SDL_SCANCODE_KP_PERIOD, 83},
    };
    for (const auto& [s, v] : other) table[s] = v;
  }
  // Codes outside SDL's range, negative ones included, read as 0 rather than indexing past the
  // table.
  return sc >= 0 && sc < SDL_NUM_SCANCODES ? table[sc] : 0;
}

class CSdlPlatform : public IPlatform {
 public:
  // The sound device goes first, then the texture, renderer and window, and only then the video
  // and event subsystems that Start opened.
  ~CSdlPlatform() override {
    m_audio.reset();
    CloseWindow();
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
  }

  // Returns false when there is no usable display, and the caller then gets no platform. Sound
  // failing does not fail Start: m_audio stays null and m_audioWhy holds the reason.
  bool Start(bool audio) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
      KV_INFO("no display: %s", SDL_GetError());
      return false;
    }
    // Without a display SDL falls back to drivers that show nothing: the player would
    // get a game running invisibly. Only someone who names such a driver gets one.
    const char* driver = SDL_GetCurrentVideoDriver();
    // An SDL_VIDEODRIVER that is set and non-empty counts as an explicit request and lets
    // offscreen or dummy through.
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    if (driver && (!std::strcmp(driver, "offscreen") || !std::strcmp(driver, "dummy")) &&
        !(asked && *asked)) {
      KV_INFO("no display: only the %s video driver is available", driver);
      // Undoes the init above, so a failed Start does not leave video and events running.
      SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
      return false;
    }
    if (audio) m_audio = CreateSdlAudio(&m_audioWhy);
    else m_audioWhy = "--audio none";
    return true;
  }

  IAudio* Audio() override { return m_audio.get(); }
  std::string AudioUnavailableReason() const override { return m_audioWhy; }

  // Creates the window, renderer and texture in that order. Any failure returns false and leaves
  // the pieces made so far for CloseWindow to free.
  bool OpenWindow(const WindowConfig& cfg) override {
    m_cfg = cfg;
    // A scale of 0 or less opens the window at the frame's own size; a 640 by 480 frame at scale 2
    // opens at 1280 by 960.
    int scale = cfg.scale > 0 ? cfg.scale : 1;
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (cfg.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    int x = SDL_WINDOWPOS_CENTERED, y = SDL_WINDOWPOS_CENTERED;
    int w = cfg.width * scale, h = cfg.height * scale;
    // A saved position is used only for a window, since fullscreen-desktop covers the screen
    // anyway.
    if (cfg.hasRect && !cfg.fullscreen) {
      x = cfg.rect.left;
      y = cfg.rect.top;
    }
    // Scale 0 means free smooth scaling, so the texture is filtered; any fixed scale keeps pixels
    // sharp. The hint must be set before the texture is created to apply to it.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, cfg.scale == 0 ? "linear" : "nearest");
    m_window = SDL_CreateWindow(cfg.title.c_str(), x, y, w, h, flags);
    if (!m_window) {
      KV_ERROR("cannot open the window: %s", SDL_GetError());
      return false;
    }
    SetIcon();
    // Prefers a hardware renderer synced to the display, and falls back to software where there is
    // none.
    m_renderer = SDL_CreateRenderer(m_window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (!m_renderer) m_renderer = SDL_CreateRenderer(m_window, -1, SDL_RENDERER_SOFTWARE);
    if (!m_renderer) {
      KV_ERROR("cannot create a renderer: %s", SDL_GetError());
      return false;
    }
    // The renderer maps the game's width and height onto whatever size the window has and
    // letterboxes the rest. SDL also reports mouse positions in these logical coordinates. With a
    // fixed scale, only whole multiples are used.
    SDL_RenderSetLogicalSize(m_renderer, cfg.width, cfg.height);
    SDL_RenderSetIntegerScale(m_renderer, cfg.scale > 0 ? SDL_TRUE : SDL_FALSE);
    // ARGB8888 is blue, green, red, x in memory: the screen's 32-bit desktop format.
    m_texture = SDL_CreateTexture(m_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, cfg.width,
                                  cfg.height);
    if (!m_texture) {
      KV_ERROR("cannot create the frame texture: %s", SDL_GetError());
      return false;
    }
    SDL_DisableScreenSaver();
    // Needed for SDL_TEXTINPUT events, which Translate turns into Char events.
    SDL_StartTextInput();
    return true;
  }

  // Can be called repeatedly because the pointers are nulled, so the destructor may call it after
  // a failed or already closed window.
  void CloseWindow() override {
    if (m_texture) SDL_DestroyTexture(m_texture);
    if (m_renderer) SDL_DestroyRenderer(m_renderer);
    if (m_window) SDL_DestroyWindow(m_window);
    m_texture = nullptr;
    m_renderer = nullptr;
    m_window = nullptr;
  }

  bool IsFullscreen() const override {
    return m_window && (SDL_GetWindowFlags(m_window) & SDL_WINDOW_FULLSCREEN) != 0;
  }

  // Asks display 0 only; gives 1024 by 768 when SDL cannot tell.
  void GetDesktopSize(int* w, int* h) const override {
    SDL_DisplayMode mode{};
    if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
      *w = mode.w;
      *h = mode.h;
    } else {
      *w = 1024;
      *h = 768;
    }
  }

  // The decorations' total width and height; zero without a window, or where SDL cannot report
  // borders.
  void GetFrameSize(int* w, int* h) const override {
    int top = 0, left = 0, bottom = 0, right = 0;
    if (m_window) SDL_GetWindowBordersSize(m_window, &top, &left, &bottom, &right);
    *w = left + right;
    *h = top + bottom;
  }

  // Right and bottom are inclusive: a window at x 100 that is 640 wide gives right 739. Without a
  // window, a default-constructed rect comes back.
  WindowRect GetWindowRect() const override {
    WindowRect r;
    if (!m_window) return r;
    int x, y, w, h;
    SDL_GetWindowPosition(m_window, &x, &y);
    SDL_GetWindowSize(m_window, &w, &h);
    r.left = x;
    r.top = y;
    r.right = x + w - 1;
    r.bottom = y + h - 1;
    return r;
  }

  // The inverse of GetWindowRect, with each side held to at least 128 pixels; it does nothing
  // while fullscreen.
  void MoveWindow(const WindowRect& r) override {
    if (!m_window || IsFullscreen()) return;
    SDL_SetWindowPosition(m_window, r.left, r.top);
    SDL_SetWindowSize(m_window, std::max(128, r.right - r.left + 1), std::max(128, r.bottom - r.top + 1));
  }

  // Fixed to match the 32-bit texture format, whatever the real desktop uses.
  int DesktopBits() const override { return 32; }

  // Locks the whole texture for writing. The pitch SDL returns may exceed width times four, so
  // rows must be stepped by it. Each successful lock must be followed by UnlockAndPresent.
  bool LockSurface(uint8_t** pixels, int* pitch) override {
    if (!m_texture) return false;
    void* p = nullptr;
    if (SDL_LockTexture(m_texture, nullptr, &p, pitch) != 0) return false;
    *pixels = static_cast<uint8_t*>(p);
    return true;
  }

  // Both arguments go unused here. The clear paints the letterbox bars black before the texture is
  // stretched over the logical area.
  void UnlockAndPresent(const uint8_t*, const uint8_t*) override {
    if (!m_texture) return;
    SDL_UnlockTexture(m_texture);
    SDL_SetRenderDrawColor(m_renderer, 0, 0, 0, 255);
    SDL_RenderClear(m_renderer);
    SDL_RenderCopy(m_renderer, m_texture, nullptr, nullptr);
    SDL_RenderPresent(m_renderer);
  }

  // Events that Translate rejects are dropped and the next one is tried, so false means the SDL
  // queue is empty.
  bool PollEvent(PlatformEvent* ev) override {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      if (Translate(e, ev)) return true;
    }
    return false;
  }

  void Wait(int timeoutMs) override {
    // Sockets are polled in short slices between looks at the window system, so
    // either wakes the loop without spinning.
    uint64_t end = SDL_GetTicks64() + static_cast<uint64_t>(std::max(timeoutMs, 0));
    // A negative timeout counts as zero. Returns as soon as an SDL event is queued or the poller
    // reports activity. After the deadline, one non-blocking poll still runs, so sockets are
    // serviced even with a zero timeout.
    for (;;) {
      SDL_PumpEvents();
      if (SDL_PeepEvents(nullptr, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) return;
      uint64_t now = SDL_GetTicks64();
      if (now >= end) {
        CPoller::Main().Poll(0);
        return;
      }
      // Each poller wait lasts at most 4 ms, so a window event is noticed within that time.
      int slice = static_cast<int>(std::min<uint64_t>(end - now, 4));
      if (CPoller::Main().Poll(slice) > 0) return;
    }
  }

  bool CtrlDown() const override { return (SDL_GetModState() & KMOD_CTRL) != 0; }
  bool AltDown() const override { return (SDL_GetModState() & KMOD_ALT) != 0; }
  void ShowSystemCursor(bool on) override { SDL_ShowCursor(on ? SDL_ENABLE : SDL_DISABLE); }
  uint64_t NowMs() override { return SDL_GetTicks64(); }
  void SleepMs(int ms) override { SDL_Delay(static_cast<Uint32>(std::max(ms, 0))); }

  // Returns the pressed button's index: 0 for OK, for Yes, or for the OK of OK/Cancel; 1 for No or
  // Cancel. A box that cannot be shown, or is closed, answers with the last button.
  int MessageBox(const std::string& text, const std::string& caption, MsgBoxButtons buttons) override {
    SDL_MessageBoxButtonData b[2];
    int n = 1;
    if (buttons == MsgBoxButtons::Ok) {
      b[0] = {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "OK"};
    } else {
      bool yes = buttons == MsgBoxButtons::YesNo;
      b[0] = {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 0, yes ? "Yes" : "OK"};
      b[1] = {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 1, yes ? "No" : "Cancel"};
      n = 2;
    }
    SDL_MessageBoxData data{SDL_MESSAGEBOX_INFORMATION, m_window, caption.c_str(), text.c_str(), n, b, nullptr};
    int pressed = 0;
    if (SDL_ShowMessageBox(&data, &pressed) != 0 || pressed < 0) pressed = n - 1;
    return pressed;
  }

  int MessageBox(const std::string& text, const std::string& caption,
                 const std::vector<std::string>& labels) override {
    // With no labels it falls back to a single OK box, which returns 0.
    if (labels.empty()) return MessageBox(text, caption, MsgBoxButtons::Ok);
    std::vector<SDL_MessageBoxButtonData> b(labels.size());
    const int n = static_cast<int>(labels.size());
    // Enter picks the first label and Esc the last; with a single label, both go to it.
    for (int i = 0; i < n; ++i) {
      Uint32 flags = 0;
      if (i == 0) flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
      if (i == n - 1) flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
      b[static_cast<size_t>(i)] = {flags, i, labels[static_cast<size_t>(i)].c_str()};
    }
    Uint32 boxFlags = SDL_MESSAGEBOX_INFORMATION;
#if SDL_VERSION_ATLEAST(2, 0, 12)
    // Lays the buttons out in label order so index 0 is leftmost; older SDL versions keep their
    // own order.
    boxFlags |= SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
#endif
    SDL_MessageBoxData data{boxFlags, m_window, caption.c_str(), text.c_str(), n, b.data(), nullptr};
    int pressed = 0;
    // Closing the box counts as the last button, as Esc does.
    if (SDL_ShowMessageBox(&data, &pressed) != 0 || pressed < 0) pressed = n - 1;
    return pressed;
  }

 private:
  // The game's icon for the window list and task bar, drawn rather than read.
  void SetIcon() {
    // The surface uses rgba's pixels in place, in rows of 64 × 4 = 256 bytes, so it is freed while
    // the vector still lives. A failure to make it leaves the window without an icon, silently.
    const int size = 64;
    std::vector<uint8_t> rgba = DrawGameIcon(size);
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(rgba.data(), size, size, 32, size * 4,
                                                           SDL_PIXELFORMAT_RGBA32);
    if (!icon) return;
    SDL_SetWindowIcon(m_window, icon);
    SDL_FreeSurface(icon);
  }

  // Returns false for events the game has no use for. The audio-done type is checked before the
  // switch because it is a registered user event, not a constant.
  bool Translate(const SDL_Event& e, PlatformEvent* ev) {
    *ev = PlatformEvent{};
    if (m_audio && e.type == m_audio->DoneEventType()) return m_audio->TakeDone(e.user.code, ev);
    switch (e.type) {
      case SDL_QUIT:
        ev->type = EventType::Quit;
        return true;
      case SDL_WINDOWEVENT:
        // Only focus changes reach the game; other window events are dropped.
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) ev->type = EventType::FocusLost;
        else if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) ev->type = EventType::FocusGained;
        else return false;
        return true;
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        // The LANG1 key becomes a ModeToggle on press, and its release is swallowed.
        if (e.key.keysym.scancode == SDL_SCANCODE_LANG1) {
          if (e.type != SDL_KEYDOWN) return false;
          ev->type = EventType::ModeToggle;
          return true;
        }
        int scan = ToSet1(e.key.keysym.scancode);
        // Keys without a set-1 code are dropped entirely.
        if (!scan) return false;
        ev->type = e.type == SDL_KEYDOWN ? EventType::KeyDown : EventType::KeyUp;
        ev->scan = scan;
        // Keys whose characters the window system would also deliver as WM_CHAR.
        if (e.type == SDL_KEYDOWN) {
          // SDL text input carries no control characters, so these four keys get their Char here,
          // and CSdlPlatformChars delivers it right after the KeyDown. The slot holds one
          // character: a later key-down overwrites one not yet taken.
          uint32_t ch = 0;
          switch (e.key.keysym.sym) {
            case SDLK_RETURN: case SDLK_KP_ENTER: ch = 13; break;
            case SDLK_BACKSPACE: ch = 8; break;
            case SDLK_TAB: ch = 9; break;
            case SDLK_ESCAPE: ch = 27; break;
            default: break;
          }
          if (ch) {
            PlatformEvent c;
            c.type = EventType::Char;
            c.ch = ch;
            m_pendingChar = c;
            m_hasPendingChar = true;
          }
        }
        return true;
      }
      case SDL_TEXTINPUT: {
        // The game composes Hangul itself from the Latin keys: pass plain ASCII only.
        unsigned char c = static_cast<unsigned char>(e.text.text[0]);
        // Drops empty text, a non-ASCII first byte, or more than one byte, such as multi-byte
        // UTF-8 from an input method.
        if (!c || c >= 0x80 || e.text.text[1]) return false;
        ev->type = EventType::Char;
        ev->ch = c;
        return true;
      }
      case SDL_MOUSEMOTION:
        ev->type = EventType::MouseMove;
        ev->x = e.motion.x;
        ev->y = e.motion.y;
        return true;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        bool down = e.type == SDL_MOUSEBUTTONDOWN;
        // SDL counts clicks in a run, so even counts are double clicks: 2 and 4 give a Dbl event,
        // 3 a plain down. Releases are never double, and buttons other than left and right are
        // dropped.
        bool dbl = down && e.button.clicks >= 2 && e.button.clicks % 2 == 0;
        if (e.button.button == SDL_BUTTON_LEFT)
          ev->type = dbl ? EventType::LButtonDbl : down ? EventType::LButtonDown : EventType::LButtonUp;
        else if (e.button.button == SDL_BUTTON_RIGHT)
          ev->type = dbl ? EventType::RButtonDbl : down ? EventType::RButtonDown : EventType::RButtonUp;
        else
          return false;
        ev->x = e.button.x;
        ev->y = e.button.y;
        return true;
      }
      default:
        return false;
    }
  }

 public:
  // A key-down that also produces a character delivers the character next.
  bool TakePendingChar(PlatformEvent* ev) {
    // Clears the slot before returning, so each pending character is delivered once.
    if (!m_hasPendingChar) return false;
    m_hasPendingChar = false;
    *ev = m_pendingChar;
    return true;
  }

 private:
  WindowConfig m_cfg;
  SDL_Window* m_window = nullptr;
  SDL_Renderer* m_renderer = nullptr;
  SDL_Texture* m_texture = nullptr;
  // One pending Char, valid only while m_hasPendingChar is set.
  PlatformEvent m_pendingChar;
  bool m_hasPendingChar = false;
  std::unique_ptr<CSdlAudio> m_audio;
  std::string m_audioWhy;
};

// Serves the pending character before looking at SDL, so the Char of Enter or Esc follows its
// KeyDown.
class CSdlPlatformChars : public CSdlPlatform {
 public:
  bool PollEvent(PlatformEvent* ev) override {
    if (TakePendingChar(ev)) return true;
    return CSdlPlatform::PollEvent(ev);
  }
};

}  // namespace

std::unique_ptr<IPlatform> CreateSdlPlatform(bool audio) {
  // The subclass is built so pending characters get served; a failed Start yields null.
  auto p = std::make_unique<CSdlPlatformChars>();
  if (!p->Start(audio)) return nullptr;
  return p;
}

}  // namespace kv
