/*
 * Sorts the login server's reply into an ELoginReply while filling the hand-over record, and maps
 * login and sign-up replies to the message box the player sees. ParseLoginReply tests the four
 * refusal tags first, then treats anything else as a record: it copies up to kHandOverSize bytes
 * into a zeroed buffer and checks the character name at kHandOverNameOffset. LoginReplyMessage and
 * SignUpReplyMessage only choose texts and never look at the record.
 */
#include "launcher/LauncherReplies.h"

#include <algorithm>
#include <cstring>

#include "launcher/LauncherTexts.h"

namespace kv {

namespace {

// A reply shorter than the tag never matches, so memcmp never reads past the reply.
bool StartsWith(std::span<const uint8_t> reply, std::string_view tag) {
  return reply.size() >= tag.size() && std::memcmp(reply.data(), tag.data(), tag.size()) == 0;
}

bool SameName(const uint8_t* field, size_t width, std::string_view asked) {
  size_t n = 0;
  while (n < width && field[n]) ++n;
  if (n != asked.size()) return false;
  for (size_t i = 0; i < n; ++i) {
    uint8_t a = field[i], b = uint8_t(asked[i]);
    // Only ASCII letters are folded; bytes of two-byte code page 949 characters must match
    // exactly. Example: "Kim" in the record and "KIM" asked both fold to "kim" and match.
    if (a >= 'A' && a <= 'Z') a = uint8_t(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = uint8_t(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

}  // namespace

ELoginReply ParseLoginReply(std::span<const uint8_t> reply, uint8_t (&record)[kHandOverSize],
                            std::string_view asked) {
  // Zeroed first, so a refusal leaves no stale record and a short reply leaves zeros after its
  // last byte.
  std::memset(record, 0, sizeof record);
  if (StartsWith(reply, kLoginRefusePassword)) return ELoginReply::WrongPassword;
  if (StartsWith(reply, kLoginRefuseLevel)) return ELoginReply::NoRight;
  if (StartsWith(reply, kLoginRefuseStopped)) return ELoginReply::Stopped;
  if (StartsWith(reply, kLoginRefuseUnknown)) return ELoginReply::UnknownId;
  size_t n = std::min(reply.size(), sizeof record);
  if (n) std::memcpy(record, reply.data(), n);
  // A reply too short to reach the name offset leaves this byte zero and so counts as NoCharacter.
  if (record[kHandOverNameOffset] == 0) return ELoginReply::NoCharacter;
  // An empty ASKED skips the name check.
  if (!asked.empty() && !SameName(record + kHandOverNameOffset, kHandOverName.size, asked))
    return ELoginReply::WrongName;
  return ELoginReply::Accepted;
}

SMessage LoginReplyMessage(ELoginReply reply) {
  const char* text = texts::kWelcome;
  switch (reply) {
    case ELoginReply::WrongPassword:
      text = texts::kWrongPassword;
      break;
    case ELoginReply::NoRight:
      text = texts::kNoRight;
      break;
    case ELoginReply::Stopped:
      text = texts::kStopped;
      break;
    case ELoginReply::UnknownId:
      text = texts::kUnknownId;
      break;
    case ELoginReply::NoCharacter:
      text = texts::kNoCharacter;
      break;
    case ELoginReply::Accepted:
      text = texts::kWelcome;
      break;
    case ELoginReply::WrongName:
      // A record for another character is shown as a system error, not as a refusal.
      text = texts::kSystemError;
      break;
  }
  return {text, texts::kMessageCaption};
}

std::optional<SMessage> SignUpReplyMessage(std::span<const uint8_t> reply) {
  // No message for an empty reply; what that means is left to the caller.
  if (reply.empty()) return std::nullopt;
  const char* text = nullptr;
  switch (reply[0]) {
    case kSignUpNameTaken:
      text = texts::kSignUpNameTaken;
      break;
    case kSignUpDone:
      text = texts::kSignUpDone;
      break;
    case kSignUpServerError:
      text = texts::kSignUpServerError;
      break;
    case kSignUpNameRefused:
      text = texts::kSignUpNameRefused;
      break;
    case kSignUpNameSpace:
      text = texts::kSignUpNameSpace;
      break;
    case kSignUpNameSpecial:
      text = texts::kSignUpNameSpecial;
      break;
    case kSignUpResidentTaken:
      text = texts::kSignUpResidentTaken;
      break;
    case kSignUpResidentInvalid:
      text = texts::kSignUpResidentInvalid;
      break;
    default:
      text = texts::kSignUpServerError;
      break;
  }
  return SMessage{text, texts::kMessageCaption};
}

}  // namespace kv
