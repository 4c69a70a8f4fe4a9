/*
 * Reads one framed server command per call from the network queue and looks its first byte up in a
 * 256-entry table built from the server layout list. The body is decoded into that layout and
 * handed to whichever owner function is registered for it. The built-in owners fill the shared
 * login answers that the login sequence polls. ResetServerCommandOwners clears every slot before
 * installing them, and a static object runs it once during static initialisation. An unknown
 * command byte or a body that fails to decode sends failure code 40 to the queue; otherwise the
 * bytes nobody read are skipped.
 */
#include "client/net/Dispatch.h"

#include <array>

#include "client/net/NetQue.h"
#include "client/shell/Game.h"
#include "common/Log.h"
#include "common/MySocket.h"
#include "common/ProtocolCodec.h"

namespace kv {
namespace {

CLoginAnswers g_login;
uint32_t g_received = 0;

void OnVersion(const proto::sc::Version& m) {
  // Once a version has been accepted, later version commands are ignored. A mismatch ends the
  // game.
  if (g_login.versionAccepted) return;
  if (m.version != kAcceptedVersion) {
    GameMessageBox(6);
    QuitGame();
    return;
  }
  g_login.versionAccepted = true;
}

void OnLoginAnswer(const proto::sc::LoginAnswer& m) {
  // Only the first answer after the login sequence resets login to 0 is taken. Id 0 means the id
  // is already connected: button 0 asks for the retry state 2, and any other button quits.
  if (g_login.login != 0) return;
  if (m.id == 0) {
    int button = GameMessageBoxText("귀하의 아이디는 이미 접속되어 있습니다.\n접속된 아이디를 끊을까요?",
                                    MsgBoxButtons::YesNo);
    if (button == 0)
      g_login.login = 2;
    else
      QuitGame();
    return;
  }
  g_login.myId = m.id;
  g_login.login = 1;
}

void OnStoredCharacter(const proto::sc::StoredCharacter& m) {
  // Any nonzero answer counts as yes.
  g_login.storedCharacter = m.answer ? 1 : -1;
}

void OnStoredKingdom(const proto::sc::StoredKingdom& m) {
  g_login.storedKingdom = m.answer ? 1 : -1;
}

void OnStageEntered(const proto::sc::StageEntered&) {
  g_login.stageEntered = true;
}

void OnRecordField(const proto::sc::RecordField& m) {
  if (m.code == 50 && m.id == g_login.myId) g_login.ownRecord = true;
}

using Handler = bool (*)(CByteReader&);

// The static body is shared by every command of this layout, so an owner must not keep a reference
// to it after the call. A layout with no owner is still decoded and counts as handled.
template <class T>
bool Handle(CByteReader& r) {
  // One body per layout, reused: its lists keep their capacity between commands.
  static T m;
  if (!proto::Decode(r, m)) return false;
  if (auto fn = CServerCommandOwnerSlot<T>::fn) fn(m);
  return true;
}

template <class... Ts>
std::array<Handler, 256> MakeTable(proto::TypeList<Ts...>) {
  // Each layout's handler goes in the slot named by its kCmd. Command bytes without a layout stay
  // null and are refused by DispatchServerCommand. If two layouts shared a kCmd, the later one in
  // the list would win.
  std::array<Handler, 256> t{};
  ((t[Ts::kCmd] = &Handle<Ts>), ...);
  return t;
}

const std::array<Handler, 256> kHandlers = MakeTable(proto::sc::Layouts{});

template <class... Ts>
void ClearOwners(proto::TypeList<Ts...>) {
  ((CServerCommandOwnerSlot<Ts>::fn = nullptr), ...);
}

// The slots' nullptr initialisers are constant, so they are in place before this dynamic
// initialiser installs the built-in owners.
struct CDefaultOwners {
  CDefaultOwners() { ResetServerCommandOwners(); }
} g_defaults;

}  // namespace

CLoginAnswers& LoginAnswers() {
  return g_login;
}

uint32_t ServerCommandsReceived() {
  return g_received;
}

void ResetServerCommandOwners() {
  ClearOwners(proto::sc::Layouts{});
  SetServerCommandOwner<proto::sc::Version>(&OnVersion);
  SetServerCommandOwner<proto::sc::LoginAnswer>(&OnLoginAnswer);
  SetServerCommandOwner<proto::sc::StoredCharacter>(&OnStoredCharacter);
  SetServerCommandOwner<proto::sc::StoredKingdom>(&OnStoredKingdom);
  SetServerCommandOwner<proto::sc::StageEntered>(&OnStageEntered);
  SetServerCommandOwner<proto::sc::RecordField>(&OnRecordField);
}

int SendGameBytes(const uint8_t* bytes, size_t size) {
  CMySocket* s = Game().gameSocket;
  // Empty and oversized commands never reach the socket, and the size cap keeps the cast to int
  // exact.
  if (!s || size == 0 || size > proto::kMaxCommandSize) return 0;
  return s->Send(bytes, static_cast<int>(size));
}

void DispatchServerCommand() {
  // Nothing happens until NetQueAssemble reports a complete command. The counter only rises for
  // commands whose byte was read.
  if (!NetQueAssemble()) return;
  uint8_t cmd = 0;
  if (NetQueRead(&cmd, 1) != 1) return;
  ++g_received;
  KV_DEBUG("#%u receive command %d", g_received, cmd);
  Handler h = kHandlers[cmd];
  CByteReader r(NetQueCursor(), NetQueRemaining());
  if (!h || !h(r)) {
    NetQueFail(40);
    return;
  }
  // Bytes that no owner reads are skipped.
  NetQueSkip(NetQueRemaining());
}

}  // namespace kv
