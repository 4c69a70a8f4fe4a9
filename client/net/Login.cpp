/*
 * Runs the login conversation as a polled state machine. Even-numbered steps send a command
 * through SendGame, and odd ones wait for a flag in LoginAnswers, so each Step call does at most
 * one send or one check. OnLoginAnswer, installed as the owner of the login answer, feeds step 3
 * and may ask the player to drop an earlier connection. The record comes from the world's
 * playerRecord hook or a zeroed local block, and the CLoginWorld hooks load the stage, show the
 * interface, set up the kingdom and run the first script.
 */
#include "client/net/Login.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "client/net/Dispatch.h"
#include "client/shell/Game.h"
#include "common/Log.h"
#include "common/MySocket.h"
#include "common/ProtocolCodec.h"
#include "common/ProtocolToServer.h"

namespace kv {

const char* const kAlreadyConnectedText =
    "귀하의 아이디는 이미 접속되어 있습니다.\n접속된 아이디를 끊을까요?";
const char* const kConfirmLabel = " 확인 ";
const char* const kDeclineLabel = "아니요";

namespace {

CLoginWorld g_world;
uint8_t g_ownRecord[kPlayerBlockSize] = {};

// Drops the command with a log line, instead of failing, when there is no game socket or the
// encoder yields no bytes; the calling step advances either way.
template <class T>
void SendGame(const T& m) {
  CMySocket* s = Game().gameSocket;
  if (!s) {
    KV_WARN("login: no game connection for command %d", T::kCmd);
    return;
  }
  std::vector<uint8_t> bytes = proto::EncodeToBytes(m);
  if (bytes.empty()) {
    KV_ERROR("login: command %d could not be encoded", T::kCmd);
    return;
  }
  s->Send(bytes.data(), static_cast<int>(bytes.size()));
}

// The 12 name bytes of the hand-over record, as the server knows the player.
proto::CName12 HandOverName() {
  proto::CName12 n;
  std::memcpy(n.b, Game().handOver + kHandOverNameOffset, sizeof n.b);
  return n;
}

void OnLoginAnswer(const proto::sc::LoginAnswer& m) {
  CLoginAnswers& a = LoginAnswers();
  // Once an answer is taken, repeats are ignored until step 2 resets the flag to 0 just before
  // sending the next login.
  if (a.login != 0) return;
  // Id 0 means the name is already connected. Confirming sets 2, so step 3 sends DisconnectOther
  // and returns to step 2 to log in again. Declining, or having no platform to ask on, quits the
  // game.
  if (m.id == 0) {
    if (AskConfirm(kAlreadyConnectedText))
      a.login = 2;
    else
      QuitGame();
    return;
  }
  a.myId = m.id;
  a.login = 1;
  if (g_world.loginAccepted) g_world.loginAccepted(m.id);
}

int RandomLook() {
  static std::mt19937 rng{std::random_device{}()};
  // 0..63 covers every LookCode, from 0*8+0 to 7*8+7.
  return std::uniform_int_distribution<int>(0, 63)(rng);
}

int32_t GetI32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                              uint32_t(p[3]) << 24);
}

void SetI32(uint8_t* p, int32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

}  // namespace

CLoginWorld& LoginWorld() {
  return g_world;
}

uint8_t* PlayerRecordCopy() {
  if (g_world.playerRecord)
    if (uint8_t* r = g_world.playerRecord()) return r;
  return g_ownRecord;
}

bool AskConfirm(const char* text) {
  IPlatform* p = Game().platform;
  if (!p) {
    KV_ERROR("message box: %s", text);
    return false;
  }
  // The confirm label is button 0, so only that button counts as a yes.
  return p->MessageBox(text, "Korvan in Tessarine", std::vector<std::string>{kConfirmLabel, kDeclineLabel}) ==
         0;
}

void InstallLoginAnswerOwner() {
  SetServerCommandOwner<proto::sc::LoginAnswer>(&OnLoginAnswer);
}

void CLoginSequence::Start(EGameChoice choice, int lookCode) {
  m_choice = choice;
  m_lookCode = lookCode;
  m_step = 0;
  m_started = true;
}

bool CLoginSequence::Step() {
  if (!m_started) return false;
  CLoginAnswers& a = LoginAnswers();
  switch (m_step) {
    case 0:
      a.versionAccepted = false;
      SendGame(proto::cs::AskVersion{});
      m_step = 1;
      break;
    case 1:
      if (a.versionAccepted) m_step = 2;
      break;
    case 2: {
      a.login = 0;
      proto::cs::Login m;
      m.name = HandOverName();
      SendGame(m);
      m_step = 3;
      break;
    }
    case 3:
      if (a.login == 1) {
        m_step = 4;
      } else if (a.login == 2) {
        proto::cs::DisconnectOther m;
        m.name = HandOverName();
        SendGame(m);
        m_step = 2;
      }
      break;
    case 4:
      // Both answers start at 0; step 5 waits while storedCharacter stays 0, and step 10 waits
      // while storedKingdom does.
      a.storedCharacter = 0;
      SendGame(proto::cs::AskStoredCharacter{});
      SendGame(proto::cs::AskStoredKingdom{});
      a.storedKingdom = 0;
      m_step = 5;
      break;
    case 5: {
      uint8_t* rec = PlayerRecordCopy();
      // A stored character of -1 is handled like a new game. The chosen look and the hand-over
      // name go into the record, and its first kPlayerRecordSize bytes are stored with no answer
      // awaited, so step 6 is skipped.
      if (m_choice == EGameChoice::NewGame || a.storedCharacter == -1) {
        SetI32(rec + kLookOffset, m_lookCode);
        // The record carries the player's own name, as the server stores it.
        std::memset(rec, 0, 12);
        std::memcpy(rec, HandOverName().b, 12);
        proto::cs::StoreRecordField m;
        m.code = 50;
        m.record.assign(rec, rec + kPlayerRecordSize);
        SendGame(m);
        m_step = 7;
      } else if (a.storedCharacter == 1) {
        a.ownRecord = false;
        proto::cs::AskRecordField m;
        m.id = a.myId;
        m.code = 50;
        SendGame(m);
        m_step = 6;
      }
      break;
    }
    case 6:
      if (a.ownRecord) m_step = 7;
      break;
    case 7: {
      uint8_t* rec = PlayerRecordCopy();
      // A look still equal to kLookUnset is replaced by a random 0..63 and sent under code 22
      // before the stage is entered.
      if (GetI32(rec + kLookOffset) == kLookUnset) {
        SetI32(rec + kLookOffset, RandomLook());
        proto::cs::StoreRecordField m;
        m.code = 22;
        m.number = static_cast<uint32_t>(GetI32(rec + kLookOffset));
        SendGame(m);
      }
      if (g_world.loadStartStage) g_world.loadStartStage(kStartStage, kStartX, kStartY);
      a.stageEntered = false;
      proto::cs::EnterStage m;
      // The stage is loaded locally as kStartStage, while the command carries that number plus
      // one.
      m.stage = kStartStage + 1;
      m.x = kStartX;
      m.y = kStartY;
      SendGame(m);
      m_step = 8;
      break;
    }
    case 8:
      if (a.stageEntered) m_step = 9;
      break;
    case 9:
      // The intro layer attaches the background and object layers on this step.
      if (g_world.showGameInterface) g_world.showGameInterface();
      m_step = 10;
      break;
    case 10: {
      // Waits for the stored-kingdom answer. Only a continued game with an answer of 1 asks for
      // the stored kingdom; every other case sets up a new one.
      if (a.storedKingdom == 0) break;
      if (m_choice == EGameChoice::Continue && a.storedKingdom == 1) {
        if (g_world.requestStoredKingdom) g_world.requestStoredKingdom();
      } else if (g_world.setupNewKingdom) {
        g_world.setupNewKingdom();
      }
      if (m_choice == EGameChoice::NewGame) {
        uint8_t* rec = PlayerRecordCopy();
        // A new game's two bytes at kValue24Offset are written to the world's copy only; the
        // runScript hook installed with the game scripts copies them to the figure on the map
        // before AutoExec runs.
        rec[kValue24Offset] = 0;
        rec[kValue24Offset + 1] = 1;
      }
      if (g_world.runScript) g_world.runScript("AutoExec");
      KV_INFO("login: playing as id %u, %s, from stage %d at (%d, %d)", unsigned(a.myId),
              m_choice == EGameChoice::NewGame ? "new game" : "continued", kStartStage, kStartX, kStartY);
      m_step = kDone;
      return true;
    }
    default:
      return m_step == kDone;
  }
  return false;
}

}  // namespace kv
