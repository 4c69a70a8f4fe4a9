/*
 * Checks the login and sign-up forms and turns them into fixed-width code page 949 records. The
 * Check functions test only for empty fields and a password mismatch, and return the message to
 * show. The Build functions convert each field with Utf8ToCp949Strict, trim it with Cp949Prefix to
 * its record width, and hand the filled record to the LoginRecords encoders. A field that cannot
 * be converted fails the whole build before anything is encoded, so the output array is written
 * only on success.
 */
#include "launcher/LauncherForms.h"

#include <algorithm>

#include "common/TextCode.h"
#include "launcher/LauncherTexts.h"

namespace kv {

// Only emptiness is tested here; text that cannot be converted is caught when the request is
// built, and overlong text is cut there.
std::optional<SMessage> CheckLoginForm(const SLoginForm& form) {
  if (form.name.empty() || form.password.empty())
    return SMessage{texts::kInputIncomplete, texts::kInputErrorCaption};
  return std::nullopt;
}

std::optional<SMessage> CheckSignUpForm(const SSignUpForm& f) {
  // The telephone number is the one field a player may leave empty.
  for (const std::string* s :
       {&f.name, &f.password, &f.passwordAgain, &f.personal, &f.birth, &f.resident, &f.address, &f.email}) {
    if (s->empty()) return SMessage{texts::kSignUpIncomplete, texts::kInputErrorCaption};
  }
  // Compared as the typed UTF-8 bytes, before any conversion.
  if (f.password != f.passwordAgain) return SMessage{texts::kPasswordMismatch, texts::kInputErrorCaption};
  return std::nullopt;
}

bool Utf8ToCp949Strict(std::string_view utf8, std::string& out) {
  out = Utf8ToCp949(utf8);
  // A character without a code comes back as '?' (no code page 949 trail byte is
  // one): more of them than were typed means the text cannot be sent as typed.
  if (std::count(out.begin(), out.end(), '?') == std::count(utf8.begin(), utf8.end(), '?')) return true;
  // Example: for "a?b" typed with one character that has no code, the output holds two '?' against
  // one typed, so the counts differ and out is emptied rather than left half converted.
  out.clear();
  return false;
}

std::string_view Cp949Prefix(std::string_view text, size_t max) {
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<uint8_t>(text[i]);
    // A byte with the high bit set opens a two-byte character, unless it is the last byte, which
    // then counts alone. Example: "\xB0\xA1" followed by "a" with max 2 gives two bytes; with max
    // 1 the first step already breaks and the prefix is empty.
    size_t len = (c & 0x80) && i + 1 < text.size() ? 2 : 1;
    if (i + len > max) break;
    i += len;
  }
  return text.substr(0, i);
}

size_t Utf8Length(std::string_view text) {
  size_t n = 0;
  for (char c : text)
    if ((static_cast<uint8_t>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::string_view Utf8Prefix(std::string_view text, size_t max) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<uint8_t>(text[i]) & 0xC0) != 0x80) {
      // Stops at the lead byte of character max+1, so a multi-byte character is never split; max 0
      // gives an empty view.
      if (chars == max) return text.substr(0, i);
      ++chars;
    }
  }
  return text;
}

namespace {

// Converts and cuts to the field's width without leaving half a character behind.
bool FieldText(std::string_view utf8, size_t width, std::string& out) {
  if (!Utf8ToCp949Strict(utf8, out)) return false;
  // Keeps exactly the bytes of the whole characters that fit the width.
  out.resize(Cp949Prefix(out, width).size());
  return true;
}

}  // namespace

bool BuildLoginRequest(const SLoginForm& form, uint8_t (&out)[kLoginRequestSize]) {
  CLoginRequest req;
  // The name's width comes from the record layout, the password's from kPasswordMaxBytes.
  if (!FieldText(form.name, kLoginName.size, req.name)) return false;
  if (!FieldText(form.password, kPasswordMaxBytes, req.password)) return false;
  LoginRequestEncode(req, out);
  return true;
}

bool BuildSignUpRecord(const SSignUpForm& f, uint8_t (&out)[kSignUpSize]) {
  CSignUpRecord rec;
  // The && chain stops at the first field that cannot be converted; an empty phone converts to an
  // empty field.
  bool ok = FieldText(f.name, kSignUpName.size, rec.name) &&
            FieldText(f.personal, kSignUpPersonal.size, rec.personal) &&
            FieldText(f.password, kPasswordMaxBytes, rec.password) &&
            FieldText(f.resident, kSignUpResident.size, rec.resident) &&
            FieldText(f.birth, kSignUpBirth.size, rec.birth) &&
            FieldText(f.address, kSignUpAddress.size, rec.address) &&
            FieldText(f.phone, kSignUpPhone.size, rec.phone) &&
            FieldText(f.email, kSignUpEmail.size, rec.email);
  if (!ok) return false;
  SignUpEncode(rec, out);
  return true;
}

}  // namespace kv
