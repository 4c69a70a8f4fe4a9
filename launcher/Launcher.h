// The launcher's work behind either front end: one connection per request to the
// login server, the reply turned into the player's message, the hand-over record
// written and the client started.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "launcher/LauncherForms.h"
#include "launcher/LauncherReplies.h"
#include "launcher/LauncherSettings.h"

namespace kv {

class CMySocket;
class CPoller;

enum class ESendResult {
  Sent,           // the request is queued; the outcome comes later
  InputError,     // a field check failed; its message was shown
  BadText,        // a text has no code page 949 form; the message was shown
  ConnectFailed,  // no connection could be started; the messages were shown
};

enum class ELoginResult {
  Refused,         // a refusal tag, a record without a name or naming someone else
  HandedOver,      // the record is written, and the client started when asked
  HandOverFailed,  // the record could not be written
  ClientFailed,    // the record is written but the client could not be started
  ConnectFailed,   // the server could not be reached
  NoReply,         // the connection ended or the time ran out without a reply
};

enum class ESignUpResult {
  Registered,     // 'P'
  Refused,        // any other letter
  ConnectFailed,  // the server could not be reached
  NoReply,        // the connection ended or the time ran out without a reply
};

class ILauncherView {
 public:
  virtual ~ILauncherView() = default;
  // Shows a message box and returns when the player has closed it.
  virtual void ShowMessage(const SMessage& msg) = 0;
  virtual void LoginFinished(ELoginResult result) {}
  virtual void SignUpFinished(ESignUpResult result) {}
};

class CLauncher {
 public:
  // Socket events come from POLLER (the main poller when null).
  CLauncher(SLauncherSettings settings, ILauncherView& view, CPoller* poller = nullptr);
  ~CLauncher();
  CLauncher(const CLauncher&) = delete;
  CLauncher& operator=(const CLauncher&) = delete;

  const SLauncherSettings& Settings() const { return m_settings; }
  SLauncherSettings& Settings() { return m_settings; }

  // Whether a positive login starts the client, and the arguments passed to it.
  void SetStartClient(bool start) { m_startClient = start; }
  void SetClientArgs(std::vector<std::string> args) { m_clientArgs = std::move(args); }
  // The client started by the last login, or -1.
  pid_t ClientPid() const { return m_clientPid; }

  // Checks the form, then sends the request. A new request of the same kind replaces
  // one still waiting for its reply.
  ESendResult Login(const SLoginForm& form);
  ESendResult SignUp(const SSignUpForm& form);

  // Completes replies that have stopped arriving and gives up requests whose reply is
  // overdue. The front ends call this from their loops, outside socket callbacks.
  void Tick();
  bool Busy() const;

  // How long a reply may rest before what has arrived counts as the whole reply.
  static constexpr std::chrono::milliseconds kReplySettle{500};

 private:
  enum class EKind { Login, SignUp };
  struct SRequest;
  using Clock = std::chrono::steady_clock;

  ESendResult Send(EKind kind, const uint8_t* data, size_t len);
  void OnNotify(SRequest& req, int code, int error);
  void NoteSent(SRequest& req);
  bool ReplyComplete(const SRequest& req) const;
  void Finish(SRequest& req, bool peerGone);
  void HandleLoginReply(const std::vector<uint8_t>& reply);
  void HandleSignUpReply(const std::vector<uint8_t>& reply);
  void ConnectFailedMessages();
  std::unique_ptr<SRequest>& Slot(EKind kind) { return kind == EKind::Login ? m_login : m_signUp; }

  SLauncherSettings m_settings;
  ILauncherView& m_view;
  CPoller* m_poller;
  bool m_startClient = true;
  std::vector<std::string> m_clientArgs;
  pid_t m_clientPid = -1;
  // The name of the last login request as sent; its reply must name the same character.
  std::string m_loginName;
  std::unique_ptr<SRequest> m_login;
  std::unique_ptr<SRequest> m_signUp;
  // Requests already answered; their sockets are destroyed outside their callbacks.
  std::vector<std::unique_ptr<SRequest>> m_finished;
  // Socket callbacks and reply handling under way (messages may run a nested loop).
  int m_depth = 0;
};

}  // namespace kv
