// What the login and sign-up servers answer, and the message each answer shows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "common/LoginRecords.h"
#include "launcher/LauncherForms.h"

namespace kv {

enum class ELoginReply {
  WrongPassword,  // "PASS"
  NoRight,        // "LEVE"
  Stopped,        // "STOP"
  UnknownId,      // "IDCK"
  NoCharacter,    // a record whose name is empty
  Accepted,       // a hand-over record
};

// Sorts a login reply. For anything but a refusal tag, RECORD receives the first
// 296 bytes of the reply, zero where the reply was shorter.
ELoginReply ParseLoginReply(std::span<const uint8_t> reply, uint8_t (&record)[kHandOverSize]);

// The message of a login reply (also for Accepted: the welcome).
SMessage LoginReplyMessage(ELoginReply reply);

// The message of a sign-up reply's first byte; nothing for an empty reply or an
// unknown letter.
std::optional<SMessage> SignUpReplyMessage(std::span<const uint8_t> reply);

}  // namespace kv
