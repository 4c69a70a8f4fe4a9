#include "launcher/LauncherReplies.h"

#include <algorithm>
#include <cstring>

#include "launcher/LauncherTexts.h"

namespace kv {

namespace {

bool StartsWith(std::span<const uint8_t> reply, std::string_view tag) {
  return reply.size() >= tag.size() && std::memcmp(reply.data(), tag.data(), tag.size()) == 0;
}

}  // namespace

ELoginReply ParseLoginReply(std::span<const uint8_t> reply, uint8_t (&record)[kHandOverSize]) {
  std::memset(record, 0, sizeof record);
  if (StartsWith(reply, kLoginRefusePassword)) return ELoginReply::WrongPassword;
  if (StartsWith(reply, kLoginRefuseLevel)) return ELoginReply::NoRight;
  if (StartsWith(reply, kLoginRefuseStopped)) return ELoginReply::Stopped;
  if (StartsWith(reply, kLoginRefuseUnknown)) return ELoginReply::UnknownId;
  size_t n = std::min(reply.size(), sizeof record);
  if (n) std::memcpy(record, reply.data(), n);
  return record[kHandOverNameOffset] == 0 ? ELoginReply::NoCharacter : ELoginReply::Accepted;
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
  }
  return {text, texts::kMessageCaption};
}

std::optional<SMessage> SignUpReplyMessage(std::span<const uint8_t> reply) {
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
      return std::nullopt;
  }
  return SMessage{text, texts::kMessageCaption};
}

}  // namespace kv
