// The object layer's transition: the wipe that covers the screen while the client moves
// between stages and into or out of battles.
#include "client/world/ObjLayer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "client/gfx/MouseCursor.h"
#include "client/gfx/TextSystem.h"
#include "client/shell/Game.h"
#include "client/shell/Input.h"
#include "client/shell/StringTable.h"
#include "client/ui/CommandRing.h"
#include "client/world/BgLayer.h"
#include "client/world/StageManager.h"
#include "client/world/WorldServices.h"
#include "common/Log.h"
#include "common/ProtocolCodec.h"
#include "common/ProtocolToServer.h"
#include "common/TextCode.h"

namespace kv {

namespace {

// Frames the wipe advances before the entry step runs; RunTransition returns false through all of
// them, so the world keeps being drawn underneath.
constexpr int kWipeFrames = 25;

// The width is taken as 6 per byte, so a 20-byte message counts as 120 and is drawn from x = 660
// so that it ends near 780.
void MeasureLine(const char* cp949, int* width) {
  *width = 6 * int(std::strlen(cp949));
}

}  // namespace

void CObjectLayer::StartTransition(int mode, int a, int b, int c) {
  m_trans.running = true;
  m_trans.mode = mode;
  m_trans.a = a;
  m_trans.b = b;
  m_trans.c = c;
  m_trans.frame = 0;
  m_trans.entered = false;
  // Lower indices start further along and move faster. Index 0 starts at 37 to 164 with speed 69
  // to 132; index 599 starts at 0 to 127 with speed 32 to 95.
  for (int i = 0; i < 600; ++i) {
    m_trans.col[i] = int16_t(int(m_rng() % 128) + (600 - i) / 16);
    m_trans.speed[i] = int16_t(int(m_rng() % 64) + (600 - i) / 16 + 32);
  }
  // These characters stay frozen until FinishTransition, which unfreezes every slot whatever the
  // mode.
  if (mode == kTransStageMove || mode == kTransLeaveBattle) {
    for (int i = 0; i < kMaxCharacters; ++i) m_chars[size_t(i)].frozen = true;
    if (m_bg) m_bg->SetLightOn(false);
  }
  // Entering a battle switches the world at once, under the starting wipe, and has no entry step
  // of its own.
  if (mode == kTransEnterBattle) {
    EnterBattle();
    WorldServices().playMusic("Combat.mid");
  }
  if (mode == kTransLeaveBattle) LeaveBattle();
  // Stage music resumes only when a is zero; a nonzero a sends the player to the hospital place at
  // entry.
  if (mode == kTransLeaveBattle && !a && StageMusic(m_stage)) WorldServices().playMusic(StageMusic(m_stage));
}

void CObjectLayer::TransitionEntry() {
  m_trans.entered = true;
  switch (m_trans.mode) {
    case kTransStageMove: {
      // On a stage move, a is the stage and b, c the entry point. The server hears of the leave
      // before the characters go, and the enter request follows the load.
      proto::cs::LeaveStage l;
      l.myId = m_myId;
      SendCommand(l);
      RemoveAllCharacters();
      if (m_stages)
        m_stages->LoadStage(m_trans.a);
      else
        m_stage = m_trans.a;
      SetStageEntry(m_trans.a, m_trans.b, m_trans.c);
      SendEnterStage();
      break;
    }
    case kTransLeaveBattle:
      if (m_trans.a) SetStageEntry(kHospitalPlace.stage, kHospitalPlace.x, kHospitalPlace.y);
      // The battle took the markers and the ground items: the stage comes back whole.
      if (m_stages)
        m_stages->LoadStage(m_destStage);
      else
        m_stage = m_destStage;
      SendEnterStage();
      break;
    default:
      break;
  }
}

void CObjectLayer::FinishTransition() {
  if (!m_trans.running) return;
  m_trans.running = false;
  for (int i = 0; i < kMaxCharacters; ++i) m_chars[size_t(i)].frozen = false;
}

// True while it has filled dest with the black cover screen. False when idle, during the wipe, and
// on the frame m_stageEntered ends the transition.
bool CObjectLayer::RunTransition(uint8_t* dest) {
  if (!m_trans.running) return false;
  if (m_trans.frame < kWipeFrames) {
    // The wipe runs over the world, which keeps being drawn under it.
    ++m_trans.frame;
    for (int i = 0; i < 600; ++i) m_trans.col[i] = int16_t(std::min(800, m_trans.col[i] + m_trans.speed[i]));
    return false;
  }
  if (!m_trans.entered) TransitionEntry();
  if (m_stageEntered) {
    FinishTransition();
    return false;
  }
  if (dest) {
    std::memset(dest, 0, 800 * 600);
    // The message shows on 13 of every 16 frames, so it blinks; its string is picked by mode,
    // clamped to 0..2.
    if (m_frames % 16 >= 3 && Game().text) {
      static const int kMessage[3] = {11, 12, 13};
      std::string text = Utf8ToCp949(LoadGameString(kMessage[std::clamp(m_trans.mode, 0, 2)]));
      int w = 0;
      MeasureLine(text.c_str(), &w);
      Game().text->SetTarget(dest, 800, 600);
      Game().text->SetColour(15, CTextSystem::kKey);
      Game().text->DrawText(780 - w, 560, text.c_str(), 1);
    }
  }
  ++m_trans.frame;
  return true;
}

}  // namespace kv
