// What the login and sign-up servers answer, and the message each answer shows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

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
  WrongName,      // a record for another character than the one asked for
};

// Sorts a login reply. For anything but a refusal tag, RECORD receives the first
// 296 bytes of the reply, zero where the reply was shorter. With ASKED (the name as
// sent, code page 949), a record naming someone else (ASCII case aside) is WrongName:
// a junk or stray reply must never become a login.
ELoginReply ParseLoginReply(std::span<const uint8_t> reply, uint8_t (&record)[kHandOverSize],
                            std::string_view asked = {});

// The message of a login reply (also for Accepted: the welcome).
SMessage LoginReplyMessage(ELoginReply reply);

// The message of a sign-up reply's first byte; nothing for an empty reply, the
// server-error message for an unknown letter.
std::optional<SMessage> SignUpReplyMessage(std::span<const uint8_t> reply);

}  // namespace kv
