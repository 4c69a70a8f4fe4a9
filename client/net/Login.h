// The login conversation with the game server: version, login by the hand-over name,
// stored character and kingdom, the player's record, the start stage. One check per
// frame, driven by the intro layer while it shows the login screen.
#pragma once

#include <cstdint>
#include <functional>

namespace kv {

enum class EGameChoice { NewGame, Continue };

// The start of every login: stage 0 at (175, 298).
constexpr int kStartStage = 0;
constexpr int kStartX = 175;
constexpr int kStartY = 298;

// The player's record copy: a template's whole block; the first 436 bytes go on the wire.
constexpr int kPlayerBlockSize = 596;
constexpr int kPlayerRecordSize = 436;
constexpr int kLookOffset = 184;
constexpr int kValue24Offset = 192;
constexpr int kLookUnset = 99;

// What the login needs from the world. The world fills these in when it creates its
// layers; an entry left empty does nothing (the record falls back to the login's own
// copy, which starts zeroed).
struct CLoginWorld {
  // The login was accepted as MY_ID: the player's group of one starts with it.
  std::function<void(uint16_t myId)> loginAccepted;
  // The object layer's copy of the player's record (kPlayerBlockSize bytes).
  std::function<uint8_t*()> playerRecord;
  // The block of character template N (kPlayerBlockSize bytes), null when not loaded.
  std::function<const uint8_t*(int)> templateBlock;
  // Loads the stage and stores the player's start cell.
  std::function<void(int stage, int x, int y)> loadStartStage;
  std::function<void()> showGameInterface;
  std::function<void()> requestStoredKingdom;
  std::function<void()> setupNewKingdom;
  std::function<void(const char* name)> runScript;
};
CLoginWorld& LoginWorld();

// The record the login reads and writes: the world's copy, or the login's own.
uint8_t* PlayerRecordCopy();

// Takes over the login answer to command 2 so that the already-connected question is
// asked with its own buttons. Installed when the intro layer is created.
void InstallLoginAnswerOwner();

class CLoginSequence {
 public:
  static constexpr int kDone = 11;

  // Step 0 on the next Step().
  void Start(EGameChoice choice, int lookCode);
  // One check; true once step 10 has finished.
  bool Step();
  int CurrentStep() const { return m_step; }
  EGameChoice Choice() const { return m_choice; }
  bool Started() const { return m_started; }

 private:
  EGameChoice m_choice = EGameChoice::Continue;
  int m_lookCode = 0;
  int m_step = 0;
  bool m_started = false;
};

// The text shown for the already-connected question and its answer buttons.
extern const char* const kAlreadyConnectedText;
extern const char* const kConfirmLabel;
extern const char* const kDeclineLabel;

// A modal box with the confirm and decline buttons; true when confirmed.
bool AskConfirm(const char* text);

}  // namespace kv
