// What the world needs from the rest of the client and reaches through one table, so
// that parts built elsewhere (sound, the interface windows, the kingdom, battles,
// effects) plug in without the world depending on them, and tests can watch.
// Every entry has a working default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kv {

struct CWorldServices {
  // Sends one command (command byte and body) on the game connection.
  std::function<void(const uint8_t* data, size_t size)> send;
  // A sound effect by file name ("remorahit.wav"), at the listener. Asked again while
  // it still plays, a second copy starts beside it.
  std::function<void(const char* name)> playSound;
  // Music by file name ("Ext.mid"), from its beginning, looped.
  std::function<void(const char* name)> playMusic;
  std::function<void()> stopMusic;
  // Every sound effect stops (a battle's start and end).
  std::function<void()> stopAllSounds;
  // Whether the interface shows Korean texts (the locale check); English otherwise.
  std::function<bool()> korean;
  // The interface windows that show the player's values redraw them.
  std::function<void()> refreshInterface;
  // The kingdom's monthly step, before the age counter advances.
  std::function<void()> kingdomMonthlyStep;
  // Whether the profile window is open and not closing.
  std::function<bool()> profileWindowOpen;
  // Runs the interface's frame over the world, before the pointer.
  std::function<void(uint8_t* dest)> drawInterface;
  // Offers this frame's mouse events to the interface first; what it takes is cleared
  // from the input word.
  std::function<void()> dispatchMouse;
  // The system message line, when the interface draws it (empty: the world draws it).
  std::function<void(const char* cp949, int ticks)> showSystemMessage;
  // The option sliders' volumes (0 to 100), kept in the settings and applied.
  std::function<void(int value)> setMusicVolume;
  std::function<void(int value)> setSoundVolume;
  // The visual effects attached to characters (drawn after them).
  std::function<void(uint8_t* dest)> stepEffects;
  // A damage number over the character with the id; 0 is a miss.
  std::function<void(uint16_t id, int damage)> showDamage;
  // A speech balloon (code page 949 text, palette colour) over the character with the id.
  std::function<void(uint16_t id, const char* cp949, int colour)> showBalloon;
  // Every running visual effect ends (a battle is left).
  std::function<void()> clearEffects;
  // Starts a script by name: 1 when it started.
  std::function<int(const char* name)> runScript;
};

CWorldServices& WorldServices();
// Back to the defaults: the game connection, silence, the view's locale flag.
void ResetWorldServices();

// Encodes a command layout and sends it.
void SendWorldBytes(const uint8_t* data, size_t size);
bool WorldIsKorean();

}  // namespace kv
