// The game connection's receive queue: cuts the bytes that the socket received into
// whole server commands, one at a time, for the dispatcher.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv {

// Advances the assembly of one command from the game connection's received list.
// Returns 1 when a command is complete and current, 0 otherwise. A closed connection
// ends the game with message 9, an invalid command byte or length with message 40.
int NetQueAssemble();

// Copies up to COUNT bytes of the current command from the read cursor and advances
// it. Returns the number copied: never more than the command has left, 0 when no
// command is current.
int NetQueRead(void* dst, int count);

// The unread rest of the current command (no copy); valid until the next assembly.
const uint8_t* NetQueCursor();
size_t NetQueRemaining();
void NetQueSkip(size_t n);

// Command byte of the last completed command; -1 before the first.
int NetQuePreviousCode();

// Shows string-table message ID (9, or 40 with the previous command code), then
// QuitGame. The queue then delivers nothing more until NetQueReset.
void NetQueFail(int messageId);
bool NetQueFailed();

// Back to the start: nothing in progress, previous code -1.
void NetQueReset();

}  // namespace kv
