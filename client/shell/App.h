// The application: the start-up order, the idle loop that drives the view, focus
// loss and the close of the main window.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Platform.h"

namespace kv {

class CBrennicView;
class CSettings;

struct ClientOptions {
  std::string handOverPath;  // empty: the default location
  uint32_t maxFrames = 0;    // 0: no limit; else QuitGame after that many frames
  std::string server;        // HOST:PORT replacing the candidate server list
};

class CBrennicApp {
 public:
  CBrennicApp(IPlatform* platform, CSettings* settings, ClientOptions opts);
  ~CBrennicApp();

  // Start-up; false when the start is refused (no hand-over record, damaged pack).
  bool InitInstance();
  // One pass of the loop: window events, the frame step, then waiting for what comes
  // next. False once the main window has closed.
  bool RunOnce();
  // InitInstance, then passes until the window closes; the exit status.
  int Run();

  CBrennicView* View() const { return m_view.get(); }

 private:
  void OnEvent(const PlatformEvent& ev);
  void Close();

  IPlatform* m_platform;
  CSettings* m_settings;
  ClientOptions m_opts;
  std::unique_ptr<CBrennicView> m_view;
  bool m_quitForFrames = false;
  bool m_closed = false;
};

}  // namespace kv
