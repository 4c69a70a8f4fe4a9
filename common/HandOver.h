// The hand-over record the launcher leaves for the client: one private file per
// user, written atomically by the launcher, read whole and deleted by the client.
#pragma once

#include <cstdint>
#include <string>

namespace kv {

constexpr int kHandOverSize = 296;
constexpr int kHandOverNameOffset = 4;       // character name, 17 bytes
constexpr int kHandOverPersonalOffset = 21;  // personal name, 12 bytes
constexpr int kHandOverAccessOffset = 194;   // access level, signed 16-bit LE

// $KORVAN_HANDOVER when set; else logdata.dat in $XDG_RUNTIME_DIR/korvan/, or in
// /tmp/korvan-UID/ when there is no runtime folder.
std::string HandOverDefaultPath();

// Writes the record to PATH with mode 0600 through a temporary name and a rename, so
// a reader never sees half a record. Creates a missing parent folder with mode 0700;
// refuses a folder that others could write in (another user's, or shared without the
// sticky bit).
bool HandOverWrite(const std::string& path, const uint8_t (&record)[kHandOverSize]);

// Reads up to 296 bytes (a short file leaves the rest zero) and deletes the file.
// False when the file cannot be opened, or is not a regular file of this user.
bool HandOverConsume(const std::string& path, uint8_t (&record)[kHandOverSize]);

int16_t HandOverAccessLevel(const uint8_t (&record)[kHandOverSize]);

}  // namespace kv
