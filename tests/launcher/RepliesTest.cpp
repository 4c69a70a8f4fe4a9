// How the launcher reads the login and sign-up servers' answers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/LauncherReplies.h"

namespace kv {
namespace {

// Copies the bytes of S into a vector. Callers whose replies begin with zero bytes pass an
// explicit length to string_view, because otherwise the literal would stop at the first zero.
std::vector<uint8_t> V(std::string_view s) {
  return {s.begin(), s.end()};
}

// Each four-byte refusal tag gives its own kind and its own message, and no name is written into
// the record.
TEST(LoginReply, RefusalTagsLeaveNoRecord) {
  struct {
    const char* reply;
    ELoginReply kind;
    const char* text;
  } cases[] = {
      {"PASS", ELoginReply::WrongPassword, "비밀번호가 틀립니다."},
      {"LEVE", ELoginReply::NoRight, "사용 권한이 없습니다."},
      {"STOP", ELoginReply::Stopped, "서비스가 중지된 캐릭터입니다."},
      {"IDCK", ELoginReply::UnknownId, "없는 캐릭터 ID입니다."},
  };
  for (const auto& c : cases) {
    // A tag followed by what looks like a record is still a refusal.
    std::vector<uint8_t> reply = V(c.reply);
    // Padding to 296 bytes gives each reply the full record length, so the refusal has to come
    // from the tag and not from the reply being short.
    reply.resize(296, 'x');
    uint8_t rec[kHandOverSize];
    // Filling the record with 0xCC means a zero at rec[4] can only have been written by
    // ParseLoginReply.
    std::memset(rec, 0xCC, sizeof rec);
    EXPECT_EQ(ParseLoginReply(reply, rec), c.kind) << c.reply;
    // The name starts at offset 4, as the later tests read it from rec + 4, so a zero there means
    // no name was handed over.
    EXPECT_EQ(rec[4], 0) << c.reply;
    EXPECT_EQ(LoginReplyMessage(c.kind).text, c.text);
  }
}

TEST(LoginReply, LongPositiveReplyGivesItsFirst296Bytes) {
  std::vector<uint8_t> reply(400);
  // Byte i holds i*7+1, so a shifted or truncated copy fails the comparison below.
  for (size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<uint8_t>(i * 7 + 1);
  reply[4] = 'K';
  uint8_t rec[kHandOverSize];
  ASSERT_EQ(ParseLoginReply(reply, rec), ELoginReply::Accepted);
  // Only the first 296 bytes reach the record; bytes 296 to 399 of the reply are dropped.
  EXPECT_EQ(std::vector<uint8_t>(rec, rec + 296), std::vector<uint8_t>(reply.begin(), reply.begin() + 296));
  EXPECT_EQ(LoginReplyMessage(ELoginReply::Accepted).text, "Tessarine에 오신것을 환영합니다.");
}

TEST(LoginReply, ShortRepliesCountMissingBytesAsZero) {
  uint8_t rec[kHandOverSize];
  // Four zero bytes, then the name at offset 4; the reply is only 9 bytes long.
  std::vector<uint8_t> shortRecord = V(std::string_view("\0\0\0\0Arden", 9));
  ASSERT_EQ(ParseLoginReply(shortRecord, rec), ELoginReply::Accepted);
  // The string stops at the first zero after "Arden", which must come from the missing bytes being
  // filled as zero.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rec + 4)), "Arden");
  EXPECT_EQ(rec[200], 0);

  // An empty reply, a three-byte partial tag and five zeros all leave byte 4 at zero, which counts
  // as no character.
  for (std::string_view r :
       {std::string_view(""), std::string_view("PAS"), std::string_view("\0\0\0\0\0", 5)}) {
    EXPECT_EQ(ParseLoginReply(V(r), rec), ELoginReply::NoCharacter) << r.size();
  }
  EXPECT_EQ(LoginReplyMessage(ELoginReply::NoCharacter).text, "입력하신 캐릭터는 존재하지 않습니다.");
}

// When the asked name is passed, the name field from offset 4 must equal it with ASCII case
// ignored. A prefix ("Arde"), a longer name ("Ardent"), another name, or an HTTP status line read
// from offset 4 all give WrongName. In the 17-byte case, "ZZ" lies past the field and is not
// compared.
TEST(LoginReply, RecordMustNameTheCharacterAsked) {
  struct {
    std::string_view reply, asked;
    ELoginReply kind;
  } cases[] = {
      {std::string_view("\0\0\0\0Arden", 9), "Arden", ELoginReply::Accepted},
      {std::string_view("\0\0\0\0aRDEN", 9), "Arden", ELoginReply::Accepted},
      {std::string_view("\0\0\0\0Arde", 8), "Arden", ELoginReply::WrongName},
      {std::string_view("\0\0\0\0Ardent", 10), "Arden", ELoginReply::WrongName},
      {std::string_view("\0\0\0\0Brann", 9), "Arden", ELoginReply::WrongName},
      {"HTTP/1.1 400 Bad Request", "Arden", ELoginReply::WrongName},
      // Case is folded for ASCII only: the two bytes of a Korean name must match.
      {std::string_view("\0\0\0\0\xb0\xa1", 6), "\xb0\xa1", ELoginReply::Accepted},
      {std::string_view("\0\0\0\0\xb0\xc1", 6), "\xb0\xa1", ELoginReply::WrongName},
      // A 17-byte name fills its field without a terminator.
      {std::string_view("\0\0\0\0abcdefghijklmnopqZZ", 23), "abcdefghijklmnopq", ELoginReply::Accepted},
  };
  for (const auto& c : cases) {
    uint8_t rec[kHandOverSize];
    // The third argument is the name the user asked for.
    EXPECT_EQ(ParseLoginReply(V(c.reply), rec, c.asked), c.kind) << c.reply;
  }
  EXPECT_EQ(LoginReplyMessage(ELoginReply::WrongName).text,
            "현재 시스템이 오류가 발생했습니다. 잠시후 다시 사용해 주십시오.");
}

// Only the first byte decides the sign-up message; the two 'z' bytes after it change nothing.
TEST(SignUpReply, EachLetterHasItsMessage) {
  struct {
    char letter;
    const char* text;
  } cases[] = {
      {'O', "이미 사용중인 캐릭터 입니다."},
      {'P', "등록 되었습니다."},
      {'Q', "Server Error\n\n 등록이 취소 되었습니다."},
      {'R', "사용하실수 없는 캐릭터 입니다.\n\n다른 캐릭터로 등록하십시요."},
      {'S',
       "캐릭터 ID에 Space를 사용하실수 없습니다.\n\n캐릭터 ID에 있는 Space를 제거 하시고 다시등록하십시요."},
      {'T',
       "캐릭터 ID에 특수문자를 사용하실수 없습니다.\n\n캐릭터 ID에 있는 특수문자를 제거 하시고 "
       "다시등록하십시요."},
      {'U', "이미 사용중인 주민등록번호 입니다."},
      {'X', "주민등록번호가 잘못되었습니다.\n\n정확하게 입력하십시요."},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> reply{static_cast<uint8_t>(c.letter), 'z', 'z'};
    auto msg = SignUpReplyMessage(reply);
    ASSERT_TRUE(msg.has_value()) << c.letter;
    EXPECT_EQ(msg->text, c.text);
  }
  // A letter the server has no meaning for is its error, never silence.
  for (std::string_view r : {"V", "p", "\xff"}) {
    // 'V', lowercase 'p' and 0xFF show that the byte is matched exactly and that unknown bytes
    // share the 'Q' text.
    auto msg = SignUpReplyMessage(V(r));
    ASSERT_TRUE(msg.has_value()) << r;
    EXPECT_EQ(msg->text, "Server Error\n\n 등록이 취소 되었습니다.");
  }
  // An empty reply gives no message at all, unlike every non-empty reply.
  EXPECT_EQ(SignUpReplyMessage({}), std::nullopt);
}

}  // namespace
}  // namespace kv
