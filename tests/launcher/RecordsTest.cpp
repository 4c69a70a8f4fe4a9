// Byte layouts of the login request, the sign-up record and the hand-over record as
// the launcher builds them from what the player types.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/LoginRecords.h"
#include "launcher/LauncherForms.h"
#include "launcher/LauncherTexts.h"

namespace kv {
namespace {

// Keeps embedded zero bytes, which a C string would cut off.
std::string Bytes(const uint8_t* p, size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

bool AllZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

// Every field is filled, including the optional phone, so each test changes only what it checks.
SSignUpForm FullForm() {
  SSignUpForm f;
  f.name = "Arden";
  f.password = "pw12";
  f.passwordAgain = "pw12";
  f.personal = "홍길동";
  f.birth = "72/03/31";
  f.resident = "720331-1234567";
  f.phone = "02-123-4567";
  f.address = "서울시 종로구";
  f.email = "arden@example.org";
  return f;
}

TEST(LoginRequest, SeventeenCharacterNameFillsItsFieldAndThePasswordFollows) {
  SLoginForm form{"abcdefghijklmnopq", "secret"};
  uint8_t req[kLoginRequestSize];
  // The 0xCC fill shows up any byte the builder leaves unwritten.
  std::memset(req, 0xCC, sizeof req);
  ASSERT_TRUE(BuildLoginRequest(form, req));

  // The layout is "ID" at offset 0, the name from 8, and the password from 25. A 17-character name
  // fills its field with no terminator, and the password starts directly after it.
  std::vector<uint8_t> expect(35, 0);
  std::memcpy(expect.data(), "ID", 2);
  std::memcpy(expect.data() + 8, "abcdefghijklmnopq", 17);
  std::memcpy(expect.data() + 25, "secret", 6);
  EXPECT_EQ(std::vector<uint8_t>(req, req + 35), expect);
}

TEST(LoginRequest, NameAndPasswordAreCodePage949AndCutOnCharacterBoundaries) {
  // 9 Hangul syllables are 18 bytes: the 17-byte field takes 8 of them, not half of
  // the ninth. A Korean password of 5 syllables (10 bytes) keeps its terminator.
  SLoginForm form{"가나다라마바사아자", "가나다라마"};
  uint8_t req[kLoginRequestSize];
  ASSERT_TRUE(BuildLoginRequest(form, req));
  EXPECT_EQ(Bytes(req + 8, 2), "\xB0\xA1");  // 가
  // Eight syllables take 16 bytes, so byte 24, the last of the name field, stays zero.
  EXPECT_EQ(req[8 + 16], 0);
  EXPECT_EQ(Bytes(req + 8 + 14, 2), "\xBE\xC6");  // 아
  // The 10-byte password field keeps four syllables, 8 bytes, so bytes 33 and 34 stay zero.
  EXPECT_EQ(Bytes(req + 25, 8), "\xB0\xA1\xB3\xAA\xB4\xD9\xB6\xF3");
  EXPECT_TRUE(AllZero(req + 33, 2));
}

TEST(LoginRequest, AsciiPasswordOfNineBytesKeepsTheTerminator) {
  SLoginForm form{"a", "123456789012"};
  uint8_t req[kLoginRequestSize];
  ASSERT_TRUE(BuildLoginRequest(form, req));
  // Twelve digits are cut to nine, leaving the zero as the tenth byte of the field.
  EXPECT_EQ(Bytes(req + 25, 10), std::string("123456789\0", 10));
}

TEST(LoginRequest, TextWithoutCodePage949FormIsRefused) {
  uint8_t req[kLoginRequestSize];
  // The first name holds a character that has no code page 949 form; the second ends on a lone
  // UTF-8 lead byte.
  EXPECT_FALSE(BuildLoginRequest({"smile\xF0\x9F\x98\x80", "pw"}, req));
  EXPECT_FALSE(BuildLoginRequest({"bad\xC3", "pw"}, req));  // not UTF-8
}

TEST(LoginRequest, ServerSideDecodeReadsTheFieldsBack) {
  uint8_t req[kLoginRequestSize];
  ASSERT_TRUE(BuildLoginRequest({"abcdefghijklmnopq", "pw"}, req));
  CLoginRequest back;
  ASSERT_TRUE(LoginRequestDecode(req, back));
  EXPECT_EQ(back.name, "abcdefghijklmnopq");  // stops at the field end, not at the password
  EXPECT_EQ(back.password, "pw");
  // A 34-byte buffer is too short, and a request that does not start with the expected marker is
  // refused.
  EXPECT_FALSE(LoginRequestDecode(std::span<const uint8_t>(req, 34), back));
  req[0] = 'X';
  EXPECT_FALSE(LoginRequestDecode(req, back));
}

TEST(SignUpRecord, FieldsSitAtTheirOffsetsAndTheRestIsZero) {
  uint8_t rec[kSignUpSize];
  std::memset(rec, 0xCC, sizeof rec);
  ASSERT_TRUE(BuildSignUpRecord(FullForm(), rec));

  // Offsets: name 4, personal 21, password 33, resident 43, birth 58, address 78, phone 140, email
  // 161. The repeated password is not stored, and everything else must be zero.
  std::vector<uint8_t> expect(296, 0);
  auto put = [&](size_t off, std::string_view s) { std::memcpy(expect.data() + off, s.data(), s.size()); };
  put(4, "Arden");
  put(21, "\xC8\xAB\xB1\xE6\xB5\xBF");  // 홍길동
  put(33, "pw12");
  put(43, "720331-1234567");
  put(58, "72/03/31");
  put(78, "\xBC\xAD\xBF\xEF\xBD\xC3 \xC1\xBE\xB7\xCE\xB1\xB8");  // 서울시 종로구
  put(140, "02-123-4567");
  put(161, "arden@example.org");
  EXPECT_EQ(std::vector<uint8_t>(rec, rec + 296), expect);
}

TEST(SignUpRecord, LongAddressIsCutAt62BytesAndLeavesThePhoneAlone) {
  SSignUpForm f = FullForm();
  f.address = std::string(70, 'A');
  f.phone = "";
  uint8_t rec[kSignUpSize];
  ASSERT_TRUE(BuildSignUpRecord(f, rec));
  // The address field runs from 78 to 139, so 70 bytes are cut to 62 and the phone field at 140
  // stays zero.
  EXPECT_EQ(Bytes(rec + 78, 62), std::string(62, 'A'));
  EXPECT_TRUE(AllZero(rec + 140, 21));
  EXPECT_EQ(Bytes(rec + 161, 17), "arden@example.org");
}

TEST(SignUpRecord, FullFieldsHaveNoTerminatorAndDecodeToTheirWidth) {
  SSignUpForm f = FullForm();
  f.name = "ABCDEFGHIJKLMNOPQRS";  // longer than the 17-byte field
  f.resident = "123456-12345678";  // 15 bytes: exactly the field
  f.email = std::string(40, 'e');
  uint8_t rec[kSignUpSize];
  ASSERT_TRUE(BuildSignUpRecord(f, rec));
  CSignUpRecord back;
  ASSERT_TRUE(SignUpDecode(rec, back));
  // The name is cut to 17 bytes and the email to 33 (offsets 161 to 193). Full fields carry no
  // terminator, and decoding stops at the field width.
  EXPECT_EQ(back.name, "ABCDEFGHIJKLMNOPQ");
  EXPECT_EQ(back.personal, "\xC8\xAB\xB1\xE6\xB5\xBF");
  EXPECT_EQ(back.resident, "123456-12345678");
  EXPECT_EQ(back.birth, "72/03/31");
  EXPECT_EQ(back.email, std::string(33, 'e'));
  EXPECT_TRUE(AllZero(rec + 194, 102));
  // A record one byte short of 296 is refused.
  EXPECT_FALSE(SignUpDecode(std::span<const uint8_t>(rec, 295), back));
}

TEST(SignUpRecord, KoreanNameIsNotCutInsideACharacter) {
  SSignUpForm f = FullForm();
  f.name = "가나다라마바사아자차";  // 10 syllables, 20 bytes
  uint8_t rec[kSignUpSize];
  ASSERT_TRUE(BuildSignUpRecord(f, rec));
  // Twenty bytes are cut to 16, eight whole syllables, because the ninth would not fit inside the
  // 17-byte field; byte 20 stays zero.
  EXPECT_EQ(Bytes(rec + 4 + 14, 2), "\xBE\xC6");  // 아, the 8th
  EXPECT_EQ(rec[4 + 16], 0);
}

TEST(SignUpForm, EveryFieldButThePhoneIsRequired) {
  EXPECT_EQ(CheckSignUpForm(FullForm()), std::nullopt);
  SSignUpForm noPhone = FullForm();
  noPhone.phone.clear();
  EXPECT_EQ(CheckSignUpForm(noPhone), std::nullopt);

  // Pointers to members let each required field be cleared in turn on a fresh copy of the form.
  std::string SSignUpForm::*fields[] = {
      &SSignUpForm::name,  &SSignUpForm::password, &SSignUpForm::passwordAgain, &SSignUpForm::personal,
      &SSignUpForm::birth, &SSignUpForm::resident, &SSignUpForm::address,       &SSignUpForm::email};
  for (auto field : fields) {
    SSignUpForm f = FullForm();
    (f.*field).clear();
    auto msg = CheckSignUpForm(f);
    ASSERT_TRUE(msg.has_value());
    EXPECT_EQ(msg->text, "빈항목을 완전히 채워주십시요");
    EXPECT_EQ(msg->caption, "InputError");
  }
}

TEST(SignUpForm, PasswordRepetitionMustMatchExactly) {
  SSignUpForm f = FullForm();
  // Only the case differs, which still counts as a mismatch.
  f.passwordAgain = "PW12";
  auto msg = CheckSignUpForm(f);
  ASSERT_TRUE(msg.has_value());
  EXPECT_EQ(msg->text, "PassWord가 다릅니다.");
  EXPECT_EQ(msg->caption, "InputError");
}

TEST(LoginForm, EmptyNameOrPasswordIsAnInputError) {
  SMessage incomplete{"입력하실 내용을 완전히 채워주십시요.", "InputError"};
  EXPECT_EQ(CheckLoginForm({"", "pw"}), incomplete);
  EXPECT_EQ(CheckLoginForm({"name", ""}), incomplete);
  EXPECT_EQ(CheckLoginForm({"name", "pw"}), std::nullopt);
}

TEST(HandOverRecord, EncodeKeepsNameTerminatorAndSignedAccessLevel) {
  uint8_t rec[kHandOverSize];
  HandOverEncode({"ABCDEFGHIJKLMNOPQR", "personalname", -2}, rec);
  // The hand-over name field keeps 16 characters plus a terminator, unlike the sign-up record,
  // which fills all 17. An access level of -2 is stored as two bytes, low byte first: 0xFE, 0xFF.
  EXPECT_EQ(Bytes(rec + 4, 17), std::string("ABCDEFGHIJKLMNOP\0", 17));
  EXPECT_EQ(Bytes(rec + 21, 12), "personalname");
  EXPECT_EQ(rec[194], 0xFE);
  EXPECT_EQ(rec[195], 0xFF);
  CHandOverRecord back;
  ASSERT_TRUE(HandOverDecode(rec, back));
  EXPECT_EQ(back.personal, "personalname");
  EXPECT_EQ(back.access, -2);
  // An empty name makes decoding fail.
  rec[4] = 0;
  EXPECT_FALSE(HandOverDecode(rec, back));
}

TEST(Utf8, PrefixCountsCharactersNotBytes) {
  EXPECT_EQ(Utf8Length("가a나"), 3u);
  // A limit of 3 keeps three characters, 7 bytes here; a limit longer than the text returns it
  // whole.
  EXPECT_EQ(Utf8Prefix("가a나다", 3), "가a나");
  EXPECT_EQ(Utf8Prefix("ab", 5), "ab");
}

}  // namespace
}  // namespace kv
