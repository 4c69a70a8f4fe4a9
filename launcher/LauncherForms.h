// What the player types into the login and sign-up dialogs, the checks made before
// anything is sent, and the requests built from it. Input is UTF-8; the records
// carry code page 949.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/LoginRecords.h"

namespace kv {

// A message box: text and caption.
struct SMessage {
  std::string text;
  std::string caption;
  bool operator==(const SMessage&) const = default;
};

// Most characters each field accepts, as the dialogs limit them.
constexpr int kLoginNameChars = 17;
constexpr int kLoginPasswordChars = 8;
constexpr int kSignUpNameChars = 10;
constexpr int kSignUpPasswordChars = 8;
constexpr int kSignUpPersonalChars = 12;
constexpr int kSignUpBirthChars = 10;
constexpr int kSignUpResidentChars = 14;
constexpr int kSignUpPhoneChars = 16;
constexpr int kSignUpAddressChars = 128;
constexpr int kSignUpEmailChars = 32;

struct SLoginForm {
  std::string name;
  std::string password;
};

struct SSignUpForm {
  std::string name;
  std::string password;
  std::string passwordAgain;
  std::string personal;
  std::string birth;
  std::string resident;
  std::string phone;
  std::string address;
  std::string email;
};

// The input error to show, or nothing when the form may be sent.
std::optional<SMessage> CheckLoginForm(const SLoginForm& form);
std::optional<SMessage> CheckSignUpForm(const SSignUpForm& form);

// Builds the request; false when a text cannot be written in code page 949.
bool BuildLoginRequest(const SLoginForm& form, uint8_t (&out)[kLoginRequestSize]);
bool BuildSignUpRecord(const SSignUpForm& form, uint8_t (&out)[kSignUpSize]);

// UTF-8 to code page 949; false when a character has no code there or the input
// is not UTF-8.
bool Utf8ToCp949Strict(std::string_view utf8, std::string& out);
// The longest prefix of at most MAX bytes that does not split a two-byte character.
std::string_view Cp949Prefix(std::string_view text, size_t max);
// Characters (code points) of a UTF-8 text.
size_t Utf8Length(std::string_view text);
// The first MAX characters of a UTF-8 text.
std::string_view Utf8Prefix(std::string_view text, size_t max);

}  // namespace kv
