// The launcher's two requests to the login server and the server's positive login
// reply (the hand-over record). Texts are bytes in code page 949; every record is
// fixed-size, little-endian and starts as zero bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/HandOver.h"

namespace kv {

constexpr int kLoginPort = 8010;
constexpr int kSignUpPort = 8000;

struct SRecordField {
  size_t offset;
  size_t size;
};

// Login request (port 8010): "ID\0", 5 reserved zero bytes, name, password.
constexpr size_t kLoginRequestSize = 35;
constexpr SRecordField kLoginTag{0, 3};
constexpr SRecordField kLoginName{8, 17};       // a 17-byte name has no terminator
constexpr SRecordField kLoginPassword{25, 10};  // always NUL-terminated

// The longest password either request carries. The login field keeps a terminator,
// so a longer sign-up password could never log in; the launcher cuts both to this.
constexpr size_t kPasswordMaxBytes = 9;

// Sign-up record (port 8000). A text that fills its field has no terminator.
constexpr size_t kSignUpSize = 296;
constexpr SRecordField kSignUpName{4, 17};
constexpr SRecordField kSignUpPersonal{21, 12};
constexpr SRecordField kSignUpPassword{33, 10};
constexpr SRecordField kSignUpResident{43, 15};  // "######-#######" as typed
constexpr SRecordField kSignUpBirth{58, 20};     // as typed, e.g. "72/03/31"
constexpr SRecordField kSignUpAddress{78, 62};
constexpr SRecordField kSignUpPhone{140, 21};  // the one field that may be empty
constexpr SRecordField kSignUpEmail{161, 33};

// Hand-over record (the positive login reply, kHandOverSize bytes): name at 4 (17,
// empty means the login failed), personal name at 21 (12), access level at 194
// (signed 16-bit; 70 or more is operator mode). The offsets live in HandOver.h.
constexpr SRecordField kHandOverName{kHandOverNameOffset, 17};
constexpr SRecordField kHandOverPersonal{kHandOverPersonalOffset, 12};

// A refused login is answered with one of these four bytes instead of a record.
constexpr std::string_view kLoginRefusePassword = "PASS";  // wrong password
constexpr std::string_view kLoginRefuseLevel = "LEVE";     // no right to play
constexpr std::string_view kLoginRefuseStopped = "STOP";   // character suspended
constexpr std::string_view kLoginRefuseUnknown = "IDCK";   // no such character

// The sign-up reply is one letter.
enum ESignUpReply : uint8_t {
  kSignUpNameTaken = 'O',
  kSignUpDone = 'P',
  kSignUpServerError = 'Q',
  kSignUpNameRefused = 'R',
  kSignUpNameSpace = 'S',
  kSignUpNameSpecial = 'T',
  kSignUpResidentTaken = 'U',
  kSignUpResidentInvalid = 'X',
};

struct CLoginRequest {
  std::string name;
  std::string password;
};

struct CSignUpRecord {
  std::string name;
  std::string personal;
  std::string password;
  std::string resident;
  std::string birth;
  std::string address;
  std::string phone;
  std::string email;
};

struct CHandOverRecord {
  std::string name;
  std::string personal;
  int16_t access = 0;
};

// Copies TEXT into the field, cut to its width; the rest of the field is zeroed.
void RecordPutField(uint8_t* record, SRecordField field, std::string_view text);
// The field's text: up to its first NUL, or the whole field when it has none.
std::string RecordGetField(const uint8_t* record, SRecordField field);

// The password field keeps its terminator: at most 9 bytes of the password are sent.
void LoginRequestEncode(const CLoginRequest& in, uint8_t (&out)[kLoginRequestSize]);
// False unless DATA holds at least 35 bytes that start with the "ID\0" tag.
bool LoginRequestDecode(std::span<const uint8_t> data, CLoginRequest& out);

void SignUpEncode(const CSignUpRecord& in, uint8_t (&out)[kSignUpSize]);
// False unless DATA holds at least 296 bytes.
bool SignUpDecode(std::span<const uint8_t> data, CSignUpRecord& out);

void HandOverEncode(const CHandOverRecord& in, uint8_t (&out)[kHandOverSize]);
// False when the name is empty (byte 4 zero): the login did not succeed.
bool HandOverDecode(const uint8_t (&in)[kHandOverSize], CHandOverRecord& out);

}  // namespace kv
