// The headless backend: no window; a clock the caller controls, scripted input,
// message boxes on stderr answered from the script, frames written as PNG on request.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/headless/HeadlessAudio.h"

namespace kv {

struct HeadlessOptions {
  // Fake clock: each Wait advances it by fakeStepMs and never sleeps. Real clock otherwise.
  bool fakeClock = false;
  uint64_t fakeStartMs = 0;
  int fakeStepMs = 1;
  std::string dumpDir;  // empty: no frames written
  int dumpEvery = 1;
  int desktopBits = 32;
  int desktopWidth = 1920;
  int desktopHeight = 1080;
  bool audio = true;  // false: no sound device (`--audio none`)
};

// One scripted event, applied before frame `frame` runs.
struct ScriptedEvent {
  static constexpr int kMaxPostArgs = 2;
  uint32_t frame = 0;
  enum class Kind : uint8_t { Event, Answer, Post } kind = Kind::Event;
  PlatformEvent event;
  int answer = 0;
  // Post: the interface command and its arguments, in the order they are posted.
  int post[1 + kMaxPostArgs] = {};
  int postCount = 0;
};

// Parses the input script: one event a line, `#` starts a comment.
//   FRAME key SCAN down|up       FRAME char CODE
//   FRAME mouse X Y move|ldown|lup|rdown|rup|ldbl|rdbl
//   FRAME answer N               FRAME focus lost|gained
//   FRAME hangul                 (the Hangul/Latin key)
//   FRAME post N [A [B]]         (interface command N and its arguments)
// Returns false with a message naming the line on a bad line.
bool ParseInputScript(const std::string& text, std::vector<ScriptedEvent>* out, std::string* error);

class CHeadlessPlatform : public IPlatform {
 public:
  explicit CHeadlessPlatform(HeadlessOptions opts);
  ~CHeadlessPlatform() override;

  // The frame counter decides when scripted events are due.
  void SetFrameSource(std::function<uint32_t()> frames) { m_frames = std::move(frames); }
  void SetScript(std::vector<ScriptedEvent> events);
  // Receives each `post` line (the command, then its arguments) in order with the other
  // events of its frame. Without a hook those lines are dropped with a warning.
  using PostHook = std::function<void(const int* entries, int count)>;
  void SetPostHook(PostHook hook) { m_postHook = std::move(hook); }
  // Pushes an event now (tests).
  void Push(const PlatformEvent& ev);
  void SetFakeTime(uint64_t ms) { m_fakeNow = ms; }
  uint64_t FakeTime() const { return m_fakeNow; }
  int FramesWritten() const { return m_framesWritten; }
  // A frame could not be written (the dump stopped there).
  bool DumpFailed() const { return m_dumpFailed; }
  int Presents() const { return m_presents; }
  const std::vector<std::string>& MessageBoxes() const { return m_boxes; }
  const uint8_t* LastFrame() const { return m_lastFrame.data(); }
  const uint8_t* Surface() const { return m_surface.data(); }
  CHeadlessAudio* HeadlessAudio() const { return m_audio.get(); }

  bool OpenWindow(const WindowConfig& cfg) override;
  void CloseWindow() override;
  bool IsFullscreen() const override { return m_cfg.fullscreen; }
  void GetDesktopSize(int* w, int* h) const override;
  void GetFrameSize(int* w, int* h) const override;
  WindowRect GetWindowRect() const override { return m_rect; }
  void MoveWindow(const WindowRect& r) override { m_rect = r; }
  int DesktopBits() const override { return m_opts.desktopBits; }
  bool LockSurface(uint8_t** pixels, int* pitch) override;
  void UnlockAndPresent(const uint8_t* frame8, const uint8_t* palette4) override;
  bool PollEvent(PlatformEvent* ev) override;
  void Wait(int timeoutMs) override;
  bool CtrlDown() const override { return m_keys[29] != 0; }
  bool AltDown() const override { return m_keys[56] != 0; }
  void ShowSystemCursor(bool) override {}
  uint64_t NowMs() override;
  void SleepMs(int ms) override;
  int MessageBox(const std::string& text, const std::string& caption, MsgBoxButtons buttons) override;
  int MessageBox(const std::string& text, const std::string& caption,
                 const std::vector<std::string>& buttonLabels) override;
  IAudio* Audio() override { return m_audio.get(); }
  std::string AudioUnavailableReason() const override { return "--audio none"; }

 private:
  void ReleaseDue();
  // Prints the box and takes the next scripted answer, kept below BUTTONS.
  int ScriptedAnswer(const std::string& text, int buttons);

  HeadlessOptions m_opts;
  WindowConfig m_cfg;
  WindowRect m_rect;
  bool m_open = false;
  uint64_t m_fakeNow = 0;
  uint64_t m_realOrigin = 0;
  std::function<uint32_t()> m_frames;
  std::vector<ScriptedEvent> m_script;
  size_t m_scriptPos = 0;
  struct Queued {
    PlatformEvent event;
    bool isPost = false;  // a `post` line instead of an event
    int post[1 + ScriptedEvent::kMaxPostArgs] = {};
    int postCount = 0;
  };
  PostHook m_postHook;
  std::vector<Queued> m_queue;
  size_t m_queuePos = 0;
  std::vector<int> m_answers;
  std::vector<std::string> m_boxes;
  uint8_t m_keys[256] = {};
  std::vector<uint8_t> m_surface;
  std::vector<uint8_t> m_lastFrame;
  int m_pitch = 0;
  int m_framesWritten = 0;
  bool m_dumpFailed = false;
  int m_presents = 0;
  std::unique_ptr<CHeadlessAudio> m_audio;
};

}  // namespace kv
