// The script interpreter: up to 12 compiled scripts advance one step each per interface
// frame. Everything it does to the game goes through IScriptHost, so kvtool can run the
// same engine on a fake game.
#pragma once

#include <cstdint>
#include <string>

#include "common/ScriptFile.h"

namespace kv {

class IScriptHost {
 public:
  virtual ~IScriptHost() = default;

  // System variables.
  virtual int16_t Story() const = 0;          // record offset 192
  virtual void SetStory(int16_t v) = 0;       // record, object layer copy, record code 24
  virtual uint32_t Age() const = 0;           // the player's age counter
  virtual uint16_t Stamp() const = 0;         // record offset 194
  virtual void SetStamp(uint16_t v) = 0;      // record, object layer copy, record code 24
  virtual int Stage() const = 0;              // current stage number
  virtual int CellX() const = 0;
  virtual int CellY() const = 0;
  virtual int Level() const = 0;              // record offset 128
  virtual int Random100() = 0;                // 0..99

  // Builtins. Texts are CP949.
  virtual void Print(const char* text) = 0;   // at (100, 150) in colour 60, this frame
  virtual void FadeIn() = 0;                  // FadeIn(100)
  virtual void FadeOut() = 0;                 // FadeOut(0, 0, 0, 100)
  virtual bool FadeDone() const = 0;          // the last fade has ended
  virtual void PostCommand(int n) = 0;        // interface command n
  virtual void Announce(const char* text) = 0;
  virtual bool AnnouncementTaken() const = 0;
  virtual const char* PlayerName() const = 0; // for the "$$id$$" marker
  virtual bool HasItem(int item) const = 0;
  virtual void GiveItem(int item) = 0;        // first empty slot; reported to the server
  virtual void TakeItem(int item) = 0;        // first slot holding it; reported
  virtual void SetLock(int on) = 0;           // interface command processor lock

  // A compiled script by pack file name ("AutoExec0100.scr"). Missing: false with
  // *error empty; refused: false with the reason.
  virtual bool LoadScript(const char* file, SScriptTree* out, std::string* error);
  // Script errors (undeclared variable, full table, refused file ...), one line each.
  virtual void Error(const char* text) = 0;

  // For tools and tests that trace a run; the game needs neither. Once per print call
  // (Print itself comes every step the text stays), and once per runscript builtin.
  virtual void PrintStarted(const char* text) {}
  virtual void ScriptStarted(const char* name, int result) {}
};

constexpr int kScriptSlots = 12;

class CScriptEngine {
 public:
  explicit CScriptEngine(IScriptHost* host);
  ~CScriptEngine();
  CScriptEngine(const CScriptEngine&) = delete;
  CScriptEngine& operator=(const CScriptEngine&) = delete;

  // 1 when the script started; 0 when no file, the name runs already, or no slot is free.
  int RunScript(const char* name);
  // One step of every busy slot, in slot order.
  void StepScripts();
  // Ends every script (leaving the game); a lock a script set is released.
  void StopAll();

  bool Busy(int slot) const;
  const char* SlotName(int slot) const;  // "" for a free slot
  int BusyCount() const;

 private:
  struct Impl;
  Impl* m_impl;
};

}  // namespace kv
