/*
 * Packs login, sign-up and hand-over records into fixed byte layouts of zero-padded text fields
 * and reads them back. RecordPutField and RecordGetField do all the text work, and each encoder
 * zeroes the whole record first so unused bytes are 0.
 */
#include "common/LoginRecords.h"

#include <cstring>

namespace kv {

void RecordPutField(uint8_t* record, SRecordField field, std::string_view text) {
  // Text longer than the field is cut to fit, and a field filled to the end gets no terminator: a
  // 12-byte field takes "abc" as 3 bytes and 9 zeros.
  size_t n = text.size() < field.size ? text.size() : field.size;
  std::memset(record + field.offset, 0, field.size);
  std::memcpy(record + field.offset, text.data(), n);
}

std::string RecordGetField(const uint8_t* record, SRecordField field) {
  const uint8_t* p = record + field.offset;
  size_t n = 0;
  while (n < field.size && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

void LoginRequestEncode(const CLoginRequest& in, uint8_t (&out)[kLoginRequestSize]) {
  std::memset(out, 0, sizeof out);
  out[0] = 'I';
  out[1] = 'D';
  RecordPutField(out, kLoginName, in.name);
  std::string_view pw = in.password;
  // The password keeps at least one zero byte; the name can fill its field.
  RecordPutField(out, kLoginPassword, pw.substr(0, kLoginPassword.size - 1));
}

bool LoginRequestDecode(std::span<const uint8_t> data, CLoginRequest& out) {
  if (data.size() < kLoginRequestSize) return false;
  // Byte 2 must be zero, as the encoder's memset leaves it; short or unmarked data is refused.
  if (data[0] != 'I' || data[1] != 'D' || data[2] != 0) return false;
  out.name = RecordGetField(data.data(), kLoginName);
  out.password = RecordGetField(data.data(), kLoginPassword);
  return true;
}

void SignUpEncode(const CSignUpRecord& in, uint8_t (&out)[kSignUpSize]) {
  std::memset(out, 0, sizeof out);
  RecordPutField(out, kSignUpName, in.name);
  RecordPutField(out, kSignUpPersonal, in.personal);
  RecordPutField(out, kSignUpPassword, in.password);
  RecordPutField(out, kSignUpResident, in.resident);
  RecordPutField(out, kSignUpBirth, in.birth);
  RecordPutField(out, kSignUpAddress, in.address);
  RecordPutField(out, kSignUpPhone, in.phone);
  RecordPutField(out, kSignUpEmail, in.email);
}

bool SignUpDecode(std::span<const uint8_t> data, CSignUpRecord& out) {
  if (data.size() < kSignUpSize) return false;
  const uint8_t* r = data.data();
  out.name = RecordGetField(r, kSignUpName);
  out.personal = RecordGetField(r, kSignUpPersonal);
  out.password = RecordGetField(r, kSignUpPassword);
  out.resident = RecordGetField(r, kSignUpResident);
  out.birth = RecordGetField(r, kSignUpBirth);
  out.address = RecordGetField(r, kSignUpAddress);
  out.phone = RecordGetField(r, kSignUpPhone);
  out.email = RecordGetField(r, kSignUpEmail);
  return true;
}

void HandOverEncode(const CHandOverRecord& in, uint8_t (&out)[kHandOverSize]) {
  std::memset(out, 0, sizeof out);
  // The client reads the name as a C string: keep its terminator.
  RecordPutField(out, kHandOverName, std::string_view(in.name).substr(0, kHandOverName.size - 1));
  RecordPutField(out, kHandOverPersonal, in.personal);
  // Going through uint16_t splits a negative level into two bytes: -1 is stored as FF FF and
  // HandOverAccessLevel reads it back as -1.
  auto level = static_cast<uint16_t>(in.access);
  out[kHandOverAccessOffset] = static_cast<uint8_t>(level & 0xFF);
  out[kHandOverAccessOffset + 1] = static_cast<uint8_t>(level >> 8);
}

bool HandOverDecode(const uint8_t (&in)[kHandOverSize], CHandOverRecord& out) {
  out.name = RecordGetField(in, kHandOverName);
  out.personal = RecordGetField(in, kHandOverPersonal);
  out.access = HandOverAccessLevel(in);
  // A record with no name, such as a zero-filled one, counts as invalid.
  return !out.name.empty();
}

}  // namespace kv
