/*
 * Checks the protocol codec from several sides. A visitor fills each layout in the type lists with
 * random values, and the test then encodes it, cuts it from a stream with the framer, decodes it,
 * re-encodes it, formats it as a text line and parses it back; every step must give the same
 * bytes. Further tests check that the framing tables and the layouts agree, along with the
 * client-stream length rules, record-field codes, relay sizes, the byte reader and writer,
 * twelve-byte names, text quoting and line parsing. The last tests run kvtool's proto mode through
 * a shell and compare its output and exit status.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <type_traits>

#include "common/ByteReader.h"
#include "common/ProtocolCodec.h"
#include "common/ProtocolFramer.h"
#include "common/TextCode.h"
#include "tests/net/NetTestUtil.h"

namespace kv {
namespace {

using proto::EDir;
using test::Bytes;

// Fills any layout with random values; Invalid() marks a value without a layout.
class CFillVisitor {
 public:
  // Holds a reference, so every fill in a run draws from one generator, and the whole sequence is
  // fixed by the seed that RoundTripAll sets.
  explicit CFillVisitor(std::mt19937& rng) : m_rng(rng) {}
  // Set only by Invalid(); RoundTrip skips such a value because it has no encoding to compare.
  bool invalid = false;

  void U8(const char*, uint8_t& x) { x = static_cast<uint8_t>(m_rng()); }
  void U16(const char*, uint16_t& x) { x = static_cast<uint16_t>(m_rng()); }
  void U32(const char*, uint32_t& x) { x = m_rng(); }
  void S8(const char*, int8_t& x) { x = static_cast<int8_t>(m_rng()); }
  void S16(const char*, int16_t& x) { x = static_cast<int16_t>(m_rng()); }
  // Only 0..0xFFFF is drawn, although the field holds 32 bits.
  void U16Wide(const char*, uint32_t& x) { x = static_cast<uint16_t>(m_rng()); }
  void U16s(const char*, uint16_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint16_t>(m_rng());
  }
  void FixedText(const char*, uint8_t* p, size_t n) {
    // The text length runs from 0 to n, so for n = 12 it can fill all 12 bytes with no NUL; the
    // bytes after it stay zero.
    size_t len = m_rng() % (n + 1);
    for (size_t i = 0; i < n; ++i) p[i] = i < len ? RandomTextByte() : 0;
  }
  void Raw(const char*, uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(m_rng());
  }
  void RawN(const char*, std::vector<uint8_t>& v, size_t n) {
    v.resize(n);
    Raw(nullptr, v.data(), n);
  }
  void Bytes16(const char*, std::vector<uint8_t>& v, bool) {
    // One draw in five gives a length of up to 2999 and the rest give under 40, so both short and
    // long bodies are encoded; the flag is ignored.
    v.resize(m_rng() % 5 == 0 ? m_rng() % 3000 : m_rng() % 40);
    for (auto& b : v) b = RandomTextByte();
  }
  template <class T>
  void List8(const char*, std::vector<T>& v) {
    FillList(v);
  }
  template <class T>
  void List16(const char*, std::vector<T>& v) {
    FillList(v);
  }
  template <class T>
  void ListBytes16(const char*, std::vector<T>& v) {
    FillList(v);
  }
  template <class T>
  void Array(const char*, T* p, size_t n) {
    // Each element fills its own fields through this same visitor.
    for (size_t i = 0; i < n; ++i) p[i].Fields(*this);
  }
  template <class F>
  void Region16(const char*, F&& inner, std::vector<uint8_t>& extra) {
    // The inner fields come first, then 0 to 3 random trailing bytes go into extra.
    inner(*this);
    RawN(nullptr, extra, m_rng() % 4);
  }
  void Invalid() { invalid = true; }

 private:
  // Mostly ASCII and Hangul of code page 949, sometimes anything.
  uint8_t RandomTextByte() {
    // One case in four gives any byte, one gives 0xB0..0xC8, and the other two give printable
    // ASCII 0x20..0x7E.
    switch (m_rng() % 4) {
      case 0:
        return static_cast<uint8_t>(m_rng());
      case 1:
        return static_cast<uint8_t>(0xB0 + m_rng() % 0x19);
      default:
        return static_cast<uint8_t>(0x20 + m_rng() % 0x5F);
    }
  }
  template <class T>
  void FillList(std::vector<T>& v) {
    // Lists get 0 to 4 elements; uint16_t elements take a random value directly, and other types
    // recurse through Fields.
    v.resize(m_rng() % 5);
    for (auto& e : v) {
      if constexpr (std::is_same_v<T, uint16_t>)
        e = static_cast<uint16_t>(m_rng());
      else
        e.Fields(*this);
    }
  }
  std::mt19937& m_rng;
};

// Runs rounds random values of one layout through encode, framing, decode, re-encode and the text
// form, requiring byte-equal results each time.
template <class T>
void RoundTrip(EDir dir, std::mt19937& rng, int rounds) {
  int valid = 0;
  for (int i = 0; i < rounds; ++i) {
    T m;
    CFillVisitor fill(rng);
    m.Fields(fill);
    if (fill.invalid) continue;
    ++valid;
    Bytes bytes = proto::EncodeToBytes(m);
    ASSERT_FALSE(bytes.empty()) << T::kName;
    ASSERT_EQ(bytes[0], T::kCmd);

    // The framing rules cut exactly this command from a stream.
    proto::CCommandFramer framer(dir);
    size_t pos = 0;
    // Hands out at most the bytes left and returns 0 at the end, so the framer has to finish from
    // exactly this command's bytes.
    auto read = [&](uint8_t* dst, size_t n) {
      size_t k = std::min(n, bytes.size() - pos);
      std::memcpy(dst, bytes.data() + pos, k);
      pos += k;
      return static_cast<int>(k);
    };
    ASSERT_EQ(framer.Assemble(read), proto::CCommandFramer::EResult::Complete) << T::kName;
    // The framer must claim the whole encoding, no byte more or fewer.
    ASSERT_EQ(framer.CommandSize(), bytes.size()) << T::kName;

    T back;
    // Decoding starts after the command byte, which Decode does not read.
    CByteReader r(bytes.data() + 1, bytes.size() - 1);
    ASSERT_TRUE(proto::Decode(r, back)) << T::kName;
    // AtEnd shows that the decoder consumed the whole body and left nothing unread.
    EXPECT_TRUE(r.AtEnd()) << T::kName;
    ASSERT_EQ(proto::EncodeToBytes(back), bytes) << T::kName;

    std::string line, err;
    ASSERT_TRUE(proto::FormatCommand(dir, bytes.data(), bytes.size(), &line)) << line;
    Bytes parsed;
    ASSERT_TRUE(proto::ParseCommandLine(dir, line, &parsed, &err)) << line << "\n" << err;
    ASSERT_EQ(parsed, bytes) << line;
  }
  // At least one value per type has to survive, so a layout whose fill always calls Invalid()
  // still fails.
  EXPECT_GT(valid, 0) << T::kName;
}

template <class... Ts>
void RoundTripAll(EDir dir, proto::TypeList<Ts...>) {
  // A fixed seed, shared across all types in list order at 300 rounds each, makes every run repeat
  // the same values.
  std::mt19937 rng(1234);
  (RoundTrip<Ts>(dir, rng, 300), ...);
}

TEST(Protocol, EveryServerLayoutRoundTrips) {
  RoundTripAll(EDir::ToClient, proto::sc::Layouts{});
}

TEST(Protocol, EveryClientLayoutRoundTrips) {
  RoundTripAll(EDir::ToServer, proto::cs::Layouts{});
}

TEST(Protocol, FramingAndLayoutsCoverTheSameCommands) {
  for (EDir dir : {EDir::ToClient, EDir::ToServer}) {
    for (int c = 0; c < 256; ++c) {
      // FixedBodyLength returns -1 for a byte that is no command in that direction.
      bool framed = proto::FixedBodyLength(dir, c) >= 0;
      // WithLayout returns whether a layout exists for c; the empty lambda only probes.
      bool layout = proto::WithLayout(dir, c, [](auto) {});
      EXPECT_EQ(framed, layout) << c;
      if (layout) {
        // Name lookup must invert CommandName for every code that has a layout.
        EXPECT_EQ(proto::CommandByName(dir, proto::CommandName(dir, c)), c);
      }
    }
  }
  // The invalid bytes of the server's stream.
  for (int c : {0,  5,  9,  13, 20, 22, 24,  31,  32,  34,  36,  40,  49, 53,
                59, 64, 66, 70, 79, 84, 101, 103, 105, 107, 109, 111, 255})
    EXPECT_EQ(proto::FixedBodyLength(EDir::ToClient, c), -1) << c;
}

// What the server accepts from a client: lengths announced inside the body, and
// refusal of values no client sends.
TEST(Protocol, ClientStreamLengthRules) {
  // variable is the expected VariableBodyLength for that fixed part, and -1 means the server
  // refuses it.
  struct Case {
    Bytes fixed;  // command byte and fixed part
    int variable;
  } cases[] = {
      {{53, 7}, 4},
      {{53, 29}, 2},
      {{53, 31}, 200},
      {{53, 32}, 16},
      {{53, 50}, 436},
      {{53, 51}, 3},
      {{53, 52}, 6},
      {{53, 55}, 28},
      {{53, 57}, 1},
      {{53, 15}, -1},  // Dexterity is never sent
      {{53, 2}, -1},
      {{53, 40}, -1},
      {{53, 58}, -1},
      {{100, 1, 0, 0}, 98},
      {{100, 3, 0x70, 0}, 0x70},
      {{100, 9, 0, 0}, -1},
      {{110, 0}, 0},
      {{110, 1}, 12},
      {{110, 3}, 1},
      {{110, 4}, -1},
      {{7, 1, 0, 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 1}, 261},
      {{30, 0, 1, 0, 5, 12, 0}, 12},
  };
  // The fixed length must equal the case's bytes after the command byte before the variable length
  // is asked from them.
  for (const auto& c : cases) {
    ASSERT_EQ(proto::FixedBodyLength(EDir::ToServer, c.fixed[0]), static_cast<int>(c.fixed.size()) - 1)
        << int(c.fixed[0]);
    EXPECT_EQ(proto::VariableBodyLength(EDir::ToServer, c.fixed[0], c.fixed.data() + 1), c.variable)
        << int(c.fixed[0]) << " " << int(c.fixed[1]);
  }
}

TEST(Protocol, RecordFieldCodes) {
  // Offsets of the 4-byte fields run in steps of 4 from 124; the short ones follow.
  EXPECT_EQ(proto::RecordFieldOffset(7), 124);
  // Code 28 is 21 steps after code 7: 124 + 21 * 4 = 208.
  EXPECT_EQ(proto::RecordFieldOffset(28), 208);
  EXPECT_EQ(proto::RecordFieldOffset(33), 216);
  EXPECT_EQ(proto::RecordFieldOffset(32), 420);
  // Codes 35..49 and 51..255 are refused when received.
  for (int code = 35; code <= 49; ++code) EXPECT_EQ(proto::RecordFieldRecvWidth(code), -1) << code;
  for (int code = 51; code < 256; ++code) EXPECT_EQ(proto::RecordFieldRecvWidth(code), -1) << code;
  EXPECT_EQ(proto::RecordFieldRecvWidth(3), 0);
  // The speed comes back with its value, so a refused speed report corrects the client.
  EXPECT_EQ(proto::RecordFieldRecvWidth(23), 4);
  // Code 3 is sent with a 4-byte value, although it is received with width 0.
  EXPECT_EQ(proto::RecordFieldSendWidth(3), 4);
  EXPECT_EQ(proto::RecordFieldSendWidth(15), -1);
}

TEST(Protocol, RelayKindSizes) {
  // Kind 6 with three items carries 17 payload bytes, and the receiver reads them all.
  Bytes b =
      test::ToClient({"30 Relay head=0 battle=2 kind=6 dead=1 killer=2 money=3 experience=4 script=5 "
                      "items=[1 2 3]"});
  // 1 command byte, a 6-byte head and 17 payload bytes.
  ASSERT_EQ(b.size(), 1u + 6u + 17u);
  // Bytes 5 and 6 hold the payload length, low byte first.
  EXPECT_EQ(b[5] | (b[6] << 8), 17);
  proto::sc::Relay r;
  CByteReader rd(b.data() + 1, b.size() - 1);
  ASSERT_TRUE(proto::Decode(rd, r));
  EXPECT_TRUE(rd.AtEnd());
  EXPECT_EQ(r.items, (std::vector<uint16_t>{1, 2, 3}));
  EXPECT_TRUE(r.extra.empty());
  // Kinds without a payload size return -1.
  for (int kind : {0, 2, 3, 8, 9, 30, 149, 152, 199, 202, 255}) EXPECT_EQ(proto::RelayPayloadSize(kind), -1);
}

TEST(ByteReader, ShortReadFailsStickyAndYieldsZeros) {
  const uint8_t data[] = {1, 2, 3, 4, 5};
  CByteReader r(data, sizeof data);
  // Little-endian: bytes 1, 2 read as 0x0201.
  EXPECT_EQ(r.U16(), 0x0201);
  // U32 needs 4 bytes and only 3 remain, so it yields 0 and sets the failure.
  EXPECT_EQ(r.U32(), 0u);  // only 3 bytes left
  EXPECT_FALSE(r.Ok());
  EXPECT_EQ(r.U8(), 0);  // sticky, though bytes were left
  uint8_t out[4] = {9, 9, 9, 9};
  r.Bytes(out, 4);
  EXPECT_EQ(out[0] | out[1] | out[2] | out[3], 0);
  // After a failure, Take returns nullptr even for one byte.
  EXPECT_EQ(r.Take(1), nullptr);

  CByteReader s(data, sizeof data);
  EXPECT_EQ(s.S16(), 0x0201);
  // Take(3) points at bytes 3, 4, 5, so index 2 is 5.
  EXPECT_EQ(s.Take(3)[2], 5);
  EXPECT_TRUE(s.AtEnd());
  EXPECT_TRUE(s.Ok());
}

TEST(ByteWriter, FixedBufferOverflowWritesNothingMore) {
  uint8_t buf[5] = {};
  CByteWriter w(buf, sizeof buf);
  w.U32(0x04030201);
  // U16 needs 2 bytes and only 1 is free, so nothing is written and Size stays 4.
  w.U16(0xFFFF);
  EXPECT_FALSE(w.Ok());
  EXPECT_EQ(w.Size(), 4u);
  EXPECT_EQ(buf[4], 0);
  w.U8(7);
  EXPECT_EQ(buf[4], 0);

  std::vector<uint8_t> v;
  CByteWriter g(v);
  // Text longer than the width is cut to 12 bytes; the next call pads "ab" with zeros to 4, so the
  // vector ends at 16 bytes.
  g.FixedText("abcdefghijklmno", 12);
  g.FixedText("ab", 4);
  ASSERT_EQ(v.size(), 16u);
  EXPECT_EQ(std::string(v.begin(), v.begin() + 12), "abcdefghijkl");
  EXPECT_EQ(v[13], 'b');
  EXPECT_EQ(v[14], 0);
}

TEST(Name12, CutPaddedAndNeverReadPastTwelveBytes) {
  proto::CName12 n;
  // Sixteen letters are cut to the first twelve.
  n.Set("abcdefghijklmnop");
  EXPECT_EQ(n.Str(), "abcdefghijkl");
  // A shorter name zeroes the rest of the twelve bytes.
  n.Set("kim");
  EXPECT_EQ(n.Str(), "kim");
  for (int i = 3; i < 12; ++i) EXPECT_EQ(n.b[i], 0);
  // A heap copy of exactly 12 bytes without a NUL: the sanitizers catch any over-read.
  auto raw = std::make_unique<proto::CName12>();
  std::memset(raw->b, 'x', 12);
  EXPECT_EQ(raw->Str(), std::string(12, 'x'));
}

TEST(Decoder, CountsLargerThanTheBodyAreRefused) {
  // 10 entries announced, 1 present.
  Bytes body = {1, 0, 2, 0, 10, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  proto::sc::ObjectArea m;
  CByteReader r(body.data(), body.size());
  EXPECT_FALSE(proto::Decode(r, m));
  // A refused decode leaves the list empty.
  EXPECT_TRUE(m.objects.empty());
}

TEST(TextForm, TextsShowInUtf8AndOddBytesEscaped) {
  // Three Hangul syllables take two bytes each in code page 949.
  std::string kim = Utf8ToCp949("김철수");
  ASSERT_EQ(kim.size(), 6u);
  auto q = [](const std::string& s) {
    return proto::QuoteBytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  // Valid code-page-949 text is shown as UTF-8 inside quotes.
  EXPECT_EQ(q(kim), "\"김철수\"");
  // The quote, backslash, newline and NUL are escaped with a backslash.
  EXPECT_EQ(q(std::string("a\"b\\\n\0", 6)), "\"a\\\"b\\\\\\n\\0\"");
  // A lead byte at the end, and a pair that is no character.
  EXPECT_EQ(q("\xB1"), "\"\\xb1\"");
  EXPECT_EQ(q("\xFF\xFF"), "\"\\xff\\xff\"");
}

TEST(TextForm, BadLinesAreRefusedWithAReason) {
  // Each line breaks one rule, such as an empty line, an unknown code, a wrong name, a missing or
  // extra field, a number out of range, a 13-byte name, a bad string or escape, or a list where
  // none is allowed.
  const char* bad[] = {
      "",
      "999 Version version=1",
      "1 Wrong version=1",
      "1 Version",
      "1 Version version=65536",
      "1 Version version=-1",
      "1 Version version=12 more=1",
      "2 LoginAnswer id=x",
      "60 GroupInvite inviter=1 name=\"abcdefghijklm\"",
      "7 Chat sender=1 name=\"a\" mode=0 text=\"unterminated",
      "7 Chat sender=1 name=\"a\" mode=0 text=\"\\q\"",
      "7 Chat sender=1 name=\"a\" mode=0 text=\"\\x4\"",
      "30 Relay head=0 battle=1 kind=99",
      "52 RecordField id=1 code=40",
      "3 StageEntered unused=hex:0000 x=1 y=2 unused2=hex:00000000",
      "61 GroupJoined leader=1 members=[1 2 3]",
      "10 ObjectArea x=1 y=2 objects=[{id=1}]",
  };
  for (const char* line : bad) {
    Bytes out;
    std::string err;
    // A refusal must give a reason and write no bytes.
    EXPECT_FALSE(proto::ParseCommandLine(EDir::ToClient, line, &out, &err)) << line;
    EXPECT_FALSE(err.empty()) << line;
    EXPECT_TRUE(out.empty()) << line;
  }
}

TEST(TextForm, NameAloneOrNumberAlone) {
  Bytes a, b, c;
  std::string err;
  ASSERT_TRUE(proto::ParseCommandLine(EDir::ToServer, "Walk x=1 y=2", &a, &err)) << err;
  ASSERT_TRUE(proto::ParseCommandLine(EDir::ToServer, "10 x=1 y=2", &b, &err)) << err;
  ASSERT_TRUE(proto::ParseCommandLine(EDir::ToServer, "10 Walk x=1 y=2", &c, &err)) << err;
  // Code 10, then x = 1 and y = 2, each as two bytes with the low byte first.
  EXPECT_EQ(a, (Bytes{10, 1, 0, 2, 0}));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
}

// ---- kvtool proto, as a program ----

struct CRun {
  int status;
  std::string out;
};

// Runs kvtool proto through the shell with stderr discarded, so out holds only stdout; status is
// -1 if popen fails or the tool does not exit normally.
CRun RunTool(const std::string& args) {
  std::string cmd = std::string(KV_BIN_DIR) + "/kvtool proto " + args + " 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  CRun r{-1, {}};
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

std::string TempFile(const std::string& name, const std::string& data) {
  std::string path = ::testing::TempDir() + "/" + name;
  // The temporary stream closes at the end of the statement, so the file is complete before its
  // path is returned; an earlier file of the same name is overwritten.
  std::ofstream(path, std::ios::binary) << data;
  return path;
}

TEST(ProtoTool, EncodeThenDecodeGivesTheLinesBack) {
  std::string lines =
      "1 Version version=256\n"
      "7 Chat sender=3 name=\"김철수\" mode=0 text=\"안녕하세요\\0\"\n"
      "43 DropAccepted\n"
      "52 RecordField id=7 code=29 value=1200\n"
      "30 Relay head=0 battle=9 kind=25 sender=4 value=77 extra=hex:0102\n";
  // The comment and the blank line must be skipped by encode, because the decoded text has to
  // equal the lines without them.
  std::string text = TempFile("proto_in.txt", "# a comment\n\n" + lines);
  std::string bin = ::testing::TempDir() + "/proto_out.bin";
  CRun enc = RunTool("encode -o " + bin + " " + text);
  ASSERT_EQ(enc.status, 0);
  CRun dec = RunTool("decode " + bin);
  EXPECT_EQ(dec.status, 0);
  // Exact equality requires the decoder to print the same text form the lines use.
  EXPECT_EQ(dec.out, lines);
}

// The error line names the code of the last command decoded, or -1 when none was.
TEST(ProtoTool, InvalidCommandStopsWithThePreviousCode) {
  struct Case {
    std::string stream;
    const char* dir;
    std::string lastLine;
  } cases[] = {
      {std::string("\x2b\x2c\x05", 3), "", "error: invalid command after 44\n"},
      {std::string("\x00", 1), "--to client", "error: invalid command after -1\n"},
      {std::string("\x2b\x34\x01\x00\x28", 5), "", "error: invalid command after 43\n"},
      // Fine for the server, invalid for the client: 5 is a client command.
      {std::string("\x05\x01\x00", 3), "--to client", "error: invalid command after -1\n"},
  };
  for (const auto& c : cases) {
    std::string f = TempFile("proto_bad.bin", c.stream);
    CRun r = RunTool(std::string("decode ") + c.dir + " " + f);
    // A refused stream exits with 1, and only the final line is compared.
    EXPECT_EQ(r.status, 1) << r.out;
    ASSERT_GE(r.out.size(), c.lastLine.size());
    EXPECT_EQ(r.out.substr(r.out.size() - c.lastLine.size()), c.lastLine);
  }
  // The same three bytes decode cleanly toward the server.
  std::string f = TempFile("proto_srv.bin", std::string("\x05\x01\x00", 3));
  CRun ok = RunTool("decode --to server " + f);
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "5 LeaveStage myId=1\n");
}

}  // namespace
}  // namespace kv
