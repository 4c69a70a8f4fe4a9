/*
 * Runs the program without a window. A text script is parsed into per-frame events, and ReleaseDue
 * moves them into a queue as the frame counter from SetFrameSource reaches them. PollEvent first
 * hands out a finished music piece, then passes post lines to the hook, then returns ordinary
 * events; scripted answers are set aside for message boxes. Time is either the monotonic clock
 * counted from construction or a fake one moved by Wait and SleepMs, and the sound device reads
 * the same clock. Presented 8-bit frames are kept and, when a dump folder is set, written as
 * indexed PNG files.
 */
#include "platform/headless/HeadlessPlatform.h"

#include <time.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "common/EventLoop.h"
#include "common/Log.h"
#include "common/Png.h"

namespace kv {
namespace {

uint64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Accepts a leading plus, which from_chars alone refuses, and fails unless the whole token is a
// number in int range: "+" alone, "12x" and "99999999999" all fail.
bool ParseInt(const std::string& tok, int* value) {
  const char* first = tok.data();
  const char* last = first + tok.size();
  if (first != last && *first == '+') ++first;
  auto [end, ec] = std::from_chars(first, last, *value);
  return ec == std::errc() && end == last && first != last;
}

bool ParseLine(const std::string& line, ScriptedEvent* ev, std::string* why) {
  std::istringstream in(line);
  // Read as a signed long so that a negative frame is caught instead of becoming a huge frame
  // number.
  long frame = -1;
  std::string kind;
  if (!(in >> frame >> kind) || frame < 0) {
    *why = "expected FRAME KIND";
    return false;
  }
  ev->frame = static_cast<uint32_t>(frame);
  PlatformEvent& e = ev->event;
  if (kind == "key") {
    int scan = -1;
    std::string dir;
    if (!(in >> scan >> dir) || scan < 0 || scan > 255 || (dir != "down" && dir != "up")) {
      *why = "expected key SCAN down|up";
      return false;
    }
    e.type = dir == "down" ? EventType::KeyDown : EventType::KeyUp;
    e.scan = scan;
  } else if (kind == "char") {
    long code = -1;
    if (!(in >> code) || code < 0 || code > 0xFFFF) {
      *why = "expected char CODE";
      return false;
    }
    e.type = EventType::Char;
    e.ch = static_cast<uint32_t>(code);
  } else if (kind == "mouse") {
    std::string what;
    if (!(in >> e.x >> e.y >> what)) {
      *why = "expected mouse X Y ACTION";
      return false;
    }
    static const std::pair<const char*, EventType> kActions[] = {
        {"move", EventType::MouseMove},    {"ldown", EventType::LButtonDown}, {"lup", EventType::LButtonUp},
        {"rdown", EventType::RButtonDown}, {"rup", EventType::RButtonUp},     {"ldbl", EventType::LButtonDbl},
        {"rdbl", EventType::RButtonDbl}};
    e.type = EventType::None;
    for (const auto& [name, type] : kActions)
      if (what == name) e.type = type;
    if (e.type == EventType::None) {
      *why = "unknown mouse action '" + what + "'";
      return false;
    }
  } else if (kind == "answer") {
    if (!(in >> ev->answer) || ev->answer < 0) {
      *why = "expected answer N";
      return false;
    }
    ev->kind = ScriptedEvent::Kind::Answer;
  } else if (kind == "hangul") {
    e.type = EventType::ModeToggle;
  } else if (kind == "post") {
    // Whole tokens only: "12x" or a number past int must not half-parse.
    std::string tok;
    ev->kind = ScriptedEvent::Kind::Post;
    // Example: "5 post 12 -3 7" stores 12, -3, 7 with postCount 3; a fourth token is refused, and
    // only the first must not be negative.
    while (in >> tok) {
      if (ev->postCount == 1 + ScriptedEvent::kMaxPostArgs) {
        *why = "unexpected '" + tok + "' (post takes N and at most two arguments)";
        return false;
      }
      int value = 0;
      if (!ParseInt(tok, &value) || (ev->postCount == 0 && value < 0)) {
        *why = ev->postCount == 0 ? "expected post N (a command number 0 or above)"
                                  : "post argument '" + tok + "' is not a number";
        return false;
      }
      ev->post[ev->postCount++] = value;
    }
    if (ev->postCount == 0) {
      *why = "expected post N [A [B]]";
      return false;
    }
  } else if (kind == "focus") {
    std::string what;
    in >> what;
    if (what != "lost" && what != "gained") {
      *why = "expected focus lost|gained";
      return false;
    }
    e.type = what == "lost" ? EventType::FocusLost : EventType::FocusGained;
  } else {
    *why = "unknown event '" + kind + "'";
    return false;
  }
  std::string rest;
  // Any token left over after a complete event makes the whole line an error.
  if (in >> rest) {
    *why = "unexpected '" + rest + "'";
    return false;
  }
  return true;
}

}  // namespace

bool ParseInputScript(const std::string& text, std::vector<ScriptedEvent>* out, std::string* error) {
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // Comment and blank lines still count, so an error names the line as it stands in the file.
    if (size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    ScriptedEvent ev;
    std::string why;
    // Stops at the first bad line; events from earlier lines stay in out.
    if (!ParseLine(line, &ev, &why)) {
      if (error) *error = "input line " + std::to_string(number) + ": " + why;
      return false;
    }
    out->push_back(ev);
  }
  return true;
}

CHeadlessPlatform::CHeadlessPlatform(HeadlessOptions opts) : m_opts(std::move(opts)) {
  m_fakeNow = m_opts.fakeStartMs;
  m_realOrigin = MonotonicMs();
  // Clamped so the modulo in UnlockAndPresent never divides by zero.
  if (m_opts.dumpEvery < 1) m_opts.dumpEvery = 1;
  // The sound device reads NowMs, so under the fake clock buffers and music end in fake time; the
  // lambda holds this, which the device cannot outlive since the platform owns it.
  if (m_opts.audio) m_audio = std::make_unique<CHeadlessAudio>([this] { return NowMs(); });
}

CHeadlessPlatform::~CHeadlessPlatform() = default;

void CHeadlessPlatform::SetScript(std::vector<ScriptedEvent> events) {
  m_script = std::move(events);
  m_scriptPos = 0;
}

void CHeadlessPlatform::Push(const PlatformEvent& ev) {
  m_queue.push_back(Queued{ev});
}

bool CHeadlessPlatform::OpenWindow(const WindowConfig& cfg) {
  m_cfg = cfg;
  m_open = true;
  if (cfg.hasRect) m_rect = cfg.rect;
  // Bytes per pixel: 15-bit desktops use 2, others round up, so 32 gives 4 and 24 gives 3;
  // m_lastFrame holds one palette index byte per pixel.
  int bpp = m_opts.desktopBits == 15 ? 2 : (m_opts.desktopBits + 7) / 8;
  m_pitch = cfg.width * bpp;
  m_surface.assign(static_cast<size_t>(m_pitch) * cfg.height, 0);
  m_lastFrame.assign(static_cast<size_t>(cfg.width) * cfg.height, 0);
  return true;
}

void CHeadlessPlatform::CloseWindow() {
  m_open = false;
}

void CHeadlessPlatform::GetDesktopSize(int* w, int* h) const {
  *w = m_opts.desktopWidth;
  *h = m_opts.desktopHeight;
}

void CHeadlessPlatform::GetFrameSize(int* w, int* h) const {
  *w = 0;
  *h = 0;
}

bool CHeadlessPlatform::LockSurface(uint8_t** pixels, int* pitch) {
  if (!m_open) return false;
  *pixels = m_surface.data();
  *pitch = m_pitch;
  return true;
}

void CHeadlessPlatform::UnlockAndPresent(const uint8_t* frame8, const uint8_t* palette4) {
  ++m_presents;
  if (frame8) std::memcpy(m_lastFrame.data(), frame8, m_lastFrame.size());
  if (m_opts.dumpDir.empty() || m_dumpFailed || !frame8 || !palette4) return;
  // Files are named by the caller's frame counter if one is set, else by the count of presents.
  uint32_t frame = m_frames ? m_frames() : static_cast<uint32_t>(m_presents);
  // With dumpEvery 10, only frames 0, 10, 20 and so on are written.
  if (frame % static_cast<uint32_t>(m_opts.dumpEvery) != 0) return;
  uint8_t rgb[256 * 3];
  for (int i = 0; i < 256; ++i) {
    rgb[i * 3] = palette4[i * 4];
    rgb[i * 3 + 1] = palette4[i * 4 + 1];
    rgb[i * 3 + 2] = palette4[i * 4 + 2];
  }
  // Index 0 is always shown black, as the screen converts it.
  rgb[0] = rgb[1] = rgb[2] = 0;
  char name[64];
  // Frame 42 becomes /frame_000042.png under dumpDir.
  std::snprintf(name, sizeof name, "/frame_%06u.png", frame);
  if (PngWriteIndexed(m_opts.dumpDir + name, frame8, m_cfg.width, m_cfg.height, m_cfg.width, rgb))
    ++m_framesWritten;
  else {
    // One report is enough: the folder will not heal by itself.
    KV_ERROR("cannot write %s%s; no more frames are written", m_opts.dumpDir.c_str(), name);
    m_dumpFailed = true;
  }
}

void CHeadlessPlatform::ReleaseDue() {
  // At counter 4, every event for frame 5 or earlier is released. The loop stops at the first
  // event for a later frame, so an earlier frame listed after a later one waits for it. Without a
  // frame source the counter counts as 0, so only frames 0 and 1 are released.
  uint32_t next = (m_frames ? m_frames() : 0) + 1;
  while (m_scriptPos < m_script.size() && m_script[m_scriptPos].frame <= next) {
    const ScriptedEvent& s = m_script[m_scriptPos++];
    if (s.kind == ScriptedEvent::Kind::Answer) {
      m_answers.push_back(s.answer);
    } else if (s.kind == ScriptedEvent::Kind::Post) {
      Queued q;
      q.isPost = true;
      // The clamp keeps the copy inside q.post.
      q.postCount = std::min(s.postCount, 1 + ScriptedEvent::kMaxPostArgs);
      std::copy(s.post, s.post + q.postCount, q.post);
      m_queue.push_back(q);
    } else {
      m_queue.push_back(Queued{s.event});
    }
  }
}

bool CHeadlessPlatform::PollEvent(PlatformEvent* ev) {
  ReleaseDue();
  if (uint32_t piece = m_audio ? m_audio->TakeMusicDone() : 0) {
    *ev = PlatformEvent{};
    ev->type = EventType::MusicDone;
    ev->ch = piece;
    return true;
  }
  // Posts are handed over where they stand, so a click before them is seen first.
  while (m_queuePos < m_queue.size() && m_queue[m_queuePos].isPost) {
    const Queued q = m_queue[m_queuePos++];
    if (!m_postHook) {
      KV_WARN("headless: post %d dropped, nothing takes interface commands", q.post[0]);
      continue;
    }
    m_postHook(q.post, q.postCount);
  }
  // Once every entry has been handed out the queue is emptied, so it does not grow from frame to
  // frame.
  if (m_queuePos >= m_queue.size()) {
    m_queue.clear();
    m_queuePos = 0;
    return false;
  }
  *ev = m_queue[m_queuePos++].event;
  // Masking keeps any scan code inside the 256-entry table read by CtrlDown and AltDown.
  if (ev->type == EventType::KeyDown) m_keys[ev->scan & 0xFF] = 1;
  if (ev->type == EventType::KeyUp) m_keys[ev->scan & 0xFF] = 0;
  return true;
}

void CHeadlessPlatform::Wait(int timeoutMs) {
  if (m_opts.fakeClock) {
    // The fake clock ignores the timeout: sockets are serviced without waiting and time moves one
    // fixed step.
    CPoller::Main().Poll(0);
    m_fakeNow += static_cast<uint64_t>(m_opts.fakeStepMs);
    return;
  }
  if (timeoutMs < 0) timeoutMs = 0;
  // Without sockets poll() still sleeps for the timeout.
  CPoller::Main().Poll(timeoutMs);
}

uint64_t CHeadlessPlatform::NowMs() {
  // Real time counts from construction, so it starts near 0.
  return m_opts.fakeClock ? m_fakeNow : MonotonicMs() - m_realOrigin;
}

void CHeadlessPlatform::SleepMs(int ms) {
  if (ms <= 0) return;
  if (m_opts.fakeClock) {
    m_fakeNow += static_cast<uint64_t>(ms);
    return;
  }
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  // nanosleep writes the time still left back into ts, so an interrupted sleep resumes for only
  // that much.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

int CHeadlessPlatform::ScriptedAnswer(const std::string& text, int buttons) {
  // Releases due events first, so an answer scripted for this frame is already waiting.
  ReleaseDue();
  m_boxes.push_back(text);
  std::fprintf(stderr, "message box: %s\n", text.c_str());
  std::fflush(stderr);
  int answer = 0;
  // Answers are used in script order; with none left the first button, 0, is chosen.
  if (!m_answers.empty()) {
    answer = m_answers.front();
    m_answers.erase(m_answers.begin());
  }
  if (buttons < 1) buttons = 1;
  // An answer past the last button is pulled back to it: answer 5 with two buttons gives 1.
  return answer < buttons ? answer : buttons - 1;
}

int CHeadlessPlatform::MessageBox(const std::string& text, const std::string&, MsgBoxButtons buttons) {
  // Ok alone counts as one button, any other choice as two.
  return ScriptedAnswer(text, buttons == MsgBoxButtons::Ok ? 1 : 2);
}

int CHeadlessPlatform::MessageBox(const std::string& text, const std::string&,
                                  const std::vector<std::string>& buttonLabels) {
  return ScriptedAnswer(text, static_cast<int>(buttonLabels.size()));
}

}  // namespace kv
