// The game side of the script engine: system variables read from and written to the
// player's record, builtins that draw, fade, post interface commands, announce and move
// items. One engine per game, created with the interface and ended with it.
#pragma once

#include <random>

#include "client/script/ScriptEngine.h"

namespace kv {

class CInterfaceLayer;

class CClientScriptHost : public IScriptHost {
 public:
  CClientScriptHost() : m_rng(0x5EED) {}

  int16_t Story() const override;
  void SetStory(int16_t v) override;
  uint32_t Age() const override;
  uint16_t Stamp() const override;
  void SetStamp(uint16_t v) override;
  int Stage() const override;
  int CellX() const override;
  int CellY() const override;
  int Level() const override;
  int Random100() override;

  void Print(const char* text) override;
  void FadeIn() override;
  void FadeOut() override;
  bool FadeDone() const override;
  void PostCommand(int n) override;
  void Announce(const char* text) override;
  bool AnnouncementTaken() const override;
  const char* PlayerName() const override;
  bool HasItem(int item) const override;
  void GiveItem(int item) override;
  void TakeItem(int item) override;
  void SetLock(int on) override;
  void Error(const char* text) override;

 private:
  // Writes a 16-bit value at OFF of the player's record and of the world's copy, and
  // stores record code 24 (which carries offsets 192 and 194).
  void StoreValue24(int off, uint16_t v);

  std::minstd_rand m_rng;
};

// The game's engine while an interface exists (null otherwise).
CScriptEngine* GameScripts();
// Starts a script by name in the game's engine: 1 when it started.
int RunGameScript(const char* name);

// Creates the engine for UI and plugs it in: the interface frame steps it, the login
// runs "AutoExec" through it, the world runs battle rewards, command 75 runs the
// merchants' scripts. The engine ends with the interface.
void InstallGameScripts(CInterfaceLayer& ui);

}  // namespace kv
