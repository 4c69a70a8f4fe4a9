/*
 * Sends login and sign-up requests, keeping one slot per kind, and turns their outcomes into view
 * calls. Send connects and queues the bytes, holding them while the host name is looked up.
 * OnNotify, running inside socket callbacks, collects reply bytes. Finish ends a request on a
 * complete reply, close or error, and Tick ends it on a quiet period or deadline. Ended requests
 * move to m_finished and are destroyed only in Tick when no callback is running, since their
 * socket's callback may still be on the stack. An accepted login writes the hand-over record and
 * may start the client.
 */
#include "launcher/Launcher.h"

#include <algorithm>
#include <cstring>

#include "common/HandOver.h"
#include "common/Log.h"
#include "common/MySocket.h"
#include "launcher/ClientStart.h"
#include "launcher/LauncherTexts.h"

namespace kv {

namespace {

// The most of a reply the launcher reads; a login record needs only 296 bytes.
constexpr size_t kReplyMax = 2048;

// Writing through volatile stops the compiler from dropping the zeroing as dead stores to a buffer
// about to go out of scope.
void Wipe(void* p, size_t n) {
  // The requests carry the password; do not leave copies behind.
  volatile auto* v = static_cast<volatile uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) v[i] = 0;
}

}  // namespace

struct CLauncher::SRequest {
  EKind kind;
  std::unique_ptr<CMySocket> socket;
  std::vector<uint8_t> reply;
  // deadline bounds the whole request; lastData marks the last bytes received, which Tick uses for
  // the quiet period.
  Clock::time_point deadline;
  Clock::time_point lastData;
  std::vector<uint8_t> held;  // the request, while the host name is being looked up
  bool queued = false;        // the request is with the socket, or held for it
  bool sent = false;          // they have left it, so the server was reached
  bool failed = false;        // the socket reported an error
  bool done = false;
};

// The socket's outgoing list drains only once connected: then the server was reached.
void CLauncher::NoteSent(SRequest& req) {
  // The request counts as sent only when it is no longer held, the socket is open, and its
  // outgoing list is empty.
  if (req.queued && req.held.empty() && req.socket->IsOpen() && req.socket->OutgoingBytes() == 0)
    req.sent = true;
}

CLauncher::CLauncher(SLauncherSettings settings, ILauncherView& view, CPoller* poller)
    : m_settings(std::move(settings)), m_view(view), m_poller(poller) {
  if (m_settings.handOverPath.empty()) m_settings.handOverPath = HandOverDefaultPath();
}

CLauncher::~CLauncher() = default;

bool CLauncher::Busy() const {
  return (m_login && !m_login->done) || (m_signUp && !m_signUp->done);
}

ESendResult CLauncher::Login(const SLoginForm& form) {
  if (auto msg = CheckLoginForm(form)) {
    m_view.ShowMessage(*msg);
    return ESendResult::InputError;
  }
  uint8_t req[kLoginRequestSize];
  if (!BuildLoginRequest(form, req)) {
    m_view.ShowMessage({texts::kBadCharacters, texts::kInputErrorCaption});
    return ESendResult::BadText;
  }
  const uint8_t* name = req + kLoginName.offset;
  // Keeps the name up to its first NUL within the field; ParseLoginReply checks the reply against
  // it.
  m_loginName.assign(reinterpret_cast<const char*>(name),
                     std::find(name, name + kLoginName.size, 0) - name);
  ESendResult r = Send(EKind::Login, req, sizeof req);
  // By now Send has handed the bytes to the socket or copied them into held, so the stack copy can
  // be wiped.
  Wipe(req, sizeof req);
  return r;
}

ESendResult CLauncher::SignUp(const SSignUpForm& form) {
  if (auto msg = CheckSignUpForm(form)) {
    m_view.ShowMessage(*msg);
    return ESendResult::InputError;
  }
  uint8_t rec[kSignUpSize];
  if (!BuildSignUpRecord(form, rec)) {
    m_view.ShowMessage({texts::kBadCharacters, texts::kInputErrorCaption});
    return ESendResult::BadText;
  }
  ESendResult r = Send(EKind::SignUp, rec, sizeof rec);
  Wipe(rec, sizeof rec);
  return r;
}

ESendResult CLauncher::Send(EKind kind, const uint8_t* data, size_t len) {
  std::unique_ptr<SRequest>& slot = Slot(kind);
  // An earlier request of the same kind is closed and marked done if still waiting, so its late
  // notifications are ignored. It moves to m_finished rather than being destroyed, because its
  // callback may be running.
  if (slot) {
    if (!slot->done) {
      KV_INFO("launcher: a new request replaces one still waiting for its reply");
      slot->done = true;
      slot->socket->Close();
    }
    m_finished.push_back(std::move(slot));
  }
  auto req = std::make_unique<SRequest>();
  req->kind = kind;
  req->socket = std::make_unique<CMySocket>(m_poller);
  SRequest* r = req.get();
  // The raw pointer stays valid because the request lives in its slot or in m_finished until Tick
  // clears the list at depth 0.
  req->socket->SetNotify(0, [this, r](int, int code, int error) { OnNotify(*r, code, error); });
  int port = kind == EKind::Login ? m_settings.loginPort : m_settings.signUpPort;
  r->deadline = Clock::now() + std::chrono::seconds(m_settings.replyTimeout);
  slot = std::move(req);

  // Connect may report an error at once through OnNotify. queued is still false then, so OnNotify
  // only sets failed and this code reports it.
  int fd = r->socket->Connect(m_settings.host.c_str(), port);
  // Bytes queued before the address is known would be written to a socket that is
  // not connecting yet; they wait for the lookup.
  bool hold = fd > 0 && !r->failed && r->socket->LookupPending();
  if (hold) r->held.assign(data, data + len);
  if (fd <= 0 || r->failed ||
      (!hold && r->socket->Send(data, static_cast<int>(len)) != static_cast<int>(len))) {
    KV_WARN("launcher: cannot connect to %s:%d (error %d)", m_settings.host.c_str(), port,
            r->socket->LastError());
    r->done = true;
    r->socket->Close();
    // Only the owning pointer moves; r still points at the same request, now kept in m_finished.
    m_finished.push_back(std::move(slot));
    ConnectFailedMessages();
    return ESendResult::ConnectFailed;
  }
  r->queued = true;
  return ESendResult::Sent;
}

void CLauncher::ConnectFailedMessages() {
  m_view.ShowMessage({texts::kConnectImpossible, texts::kMessageCaption});
  m_view.ShowMessage({texts::kSystemError, texts::kMessageCaption});
}

void CLauncher::OnNotify(SRequest& req, int code, int error) {
  if (req.done) return;
  // m_depth counts callbacks in progress; the SLeave destructor decrements it on every return
  // path.
  ++m_depth;
  struct SLeave {
    int& depth;
    ~SLeave() { --depth; }
  } leave{m_depth};
  // Both front-end codes arrive for every block; read on the one of this request.
  int readCode = req.kind == EKind::Login ? CMySocket::kNotifyReceived : CMySocket::kNotifyReceived2;
  NoteSent(req);
  // Once the address is known, the held copy is sent and then wiped.
  if (code == CMySocket::kNotifyResolved && !req.held.empty()) {
    req.socket->Send(req.held.data(), static_cast<int>(req.held.size()));
    Wipe(req.held.data(), req.held.size());
    req.held.clear();
  } else if (code == readCode) {
    req.sent = true;
    uint8_t buf[kReplyMax];
    for (;;) {
      // Reads until nothing is left. Only the first kReplyMax bytes are kept; the rest is read
      // into buf and discarded so the socket drains. With 2000 bytes kept, a read of 100 keeps 48.
      int want = static_cast<int>(kReplyMax - req.reply.size());
      if (want <= 0) want = sizeof buf;  // drain what no one will read
      int got = req.socket->ReadReceived(buf, &want);
      if (got <= 0) break;
      size_t keep = std::min(static_cast<size_t>(got), kReplyMax - req.reply.size());
      req.reply.insert(req.reply.end(), buf, buf + keep);
    }
    req.lastData = Clock::now();
    // An incomplete reply is finished later by Tick after kReplySettle passes with no data.
    if (ReplyComplete(req)) Finish(req, false);
  } else if (code == CMySocket::kNotifyClosed) {
    Finish(req, true);
  } else if (code == CMySocket::kNotifyError) {
    req.failed = true;
    if (!req.queued) return;  // still inside Send, which reports it
    KV_WARN("launcher: connection to %s failed (error %d)", m_settings.host.c_str(), error);
    Finish(req, true);
  }
}

bool CLauncher::ReplyComplete(const SRequest& req) const {
  // Any single byte completes a sign-up reply. A login reply is complete at the full record size,
  // or earlier when its first 4 bytes are a refusal tag.
  if (req.kind == EKind::SignUp) return !req.reply.empty();
  if (req.reply.size() >= static_cast<size_t>(kHandOverSize)) return true;
  if (req.reply.size() < 4) return false;
  for (std::string_view tag :
       {kLoginRefusePassword, kLoginRefuseLevel, kLoginRefuseStopped, kLoginRefuseUnknown})
    if (std::memcmp(req.reply.data(), tag.data(), 4) == 0) return true;
  return false;
}

void CLauncher::Finish(SRequest& req, bool peerGone) {
  req.done = true;
  Wipe(req.held.data(), req.held.size());
  // An error before the request went out means the server was never reached.
  bool neverConnected = req.reply.empty() && !req.sent;
  req.socket->Close();
  std::vector<uint8_t> reply = std::move(req.reply);
  EKind kind = req.kind;
  // Keep the request (and its socket, whose callback may be running) until Tick.
  std::unique_ptr<SRequest>& slot = Slot(kind);
  // The slot may already hold a newer request when this one was replaced, so only this request's
  // own slot entry is moved.
  if (slot.get() == &req) m_finished.push_back(std::move(slot));

  if (reply.empty()) {
    if (neverConnected) {
      ConnectFailedMessages();
    } else {
      KV_WARN("launcher: no reply from %s:%d", m_settings.host.c_str(),
              kind == EKind::Login ? m_settings.loginPort : m_settings.signUpPort);
    }
    if (kind == EKind::Login)
      m_view.LoginFinished(neverConnected ? ELoginResult::ConnectFailed : ELoginResult::NoReply);
    else
      m_view.SignUpFinished(neverConnected ? ESignUpResult::ConnectFailed : ESignUpResult::NoReply);
    return;
  }
  (void)peerGone;
  if (kind == EKind::Login)
    HandleLoginReply(reply);
  else
    HandleSignUpReply(reply);
}

void CLauncher::HandleLoginReply(const std::vector<uint8_t>& reply) {
  uint8_t record[kHandOverSize];
  // The record is filled only for an accepted reply and is wiped on every path, because it came
  // from the login reply.
  ELoginReply kind = ParseLoginReply(reply, record, m_loginName);
  if (kind != ELoginReply::Accepted) {
    if (kind == ELoginReply::WrongName) KV_WARN("launcher: the login reply names another character");
    Wipe(record, sizeof record);
    m_view.ShowMessage(LoginReplyMessage(kind));
    m_view.LoginFinished(ELoginResult::Refused);
    return;
  }
  const std::string& path = m_settings.handOverPath;
  if (!HandOverWrite(path, record)) {
    KV_ERROR("launcher: cannot write the hand-over record to %s: %s", path.c_str(), std::strerror(errno));
    Wipe(record, sizeof record);
    m_view.ShowMessage({std::string(texts::kHandOverFailed) + "\n" + path, texts::kMessageCaption});
    m_view.LoginFinished(ELoginResult::HandOverFailed);
    return;
  }
  Wipe(record, sizeof record);
  m_view.ShowMessage(LoginReplyMessage(kind));
  if (!m_startClient) {
    m_view.LoginFinished(ELoginResult::HandedOver);
    return;
  }
  // An empty installDir means the client is looked for in this program's own folder.
  std::string dir = m_settings.installDir.empty() ? ProgramFolder() : m_settings.installDir;
  std::string error;
  pid_t pid = StartClient(dir, m_clientArgs, path, &error);
  if (pid < 0) {
    m_view.ShowMessage({std::string(texts::kClientStartFailed) + "\n" + error, texts::kMessageCaption});
    m_view.LoginFinished(ELoginResult::ClientFailed);
    return;
  }
  m_clientPid = pid;
  m_view.LoginFinished(ELoginResult::HandedOver);
}

void CLauncher::HandleSignUpReply(const std::vector<uint8_t>& reply) {
  if (auto msg = SignUpReplyMessage(reply)) m_view.ShowMessage(*msg);
  // Finish calls this only with a non-empty reply, so reply[0] exists.
  m_view.SignUpFinished(reply[0] == kSignUpDone ? ESignUpResult::Registered : ESignUpResult::Refused);
}

void CLauncher::Tick() {
  Clock::time_point now = Clock::now();
  ++m_depth;
  for (SRequest* req : {m_login.get(), m_signUp.get()}) {
    if (!req || req->done) continue;
    NoteSent(*req);
    // A reply that has started is finished after a quiet period, as it may be complete; a request
    // with no reply waits until the deadline.
    if (!req->reply.empty() && now - req->lastData >= kReplySettle) {
      Finish(*req, false);
    } else if (now >= req->deadline) {
      KV_WARN("launcher: no reply within %d s", m_settings.replyTimeout);
      Finish(*req, true);
    }
  }
  --m_depth;
  // A message box may run a nested loop that calls Tick from inside a socket
  // callback; sockets are destroyed only when no callback is under way.
  if (m_depth == 0) m_finished.clear();
}

}  // namespace kv
