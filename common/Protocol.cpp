/*
 * Holds the length rules that cut both byte streams into commands. A command's length is its
 * command byte, plus FixedBodyLength of that byte, plus VariableBodyLength, which is read from the
 * complete fixed part. The file also maps command numbers to layout names through the type lists
 * of the two direction headers, and gives the widths and record offsets of character record fields
 * and the payload sizes of relay kinds. It also manages CCommandFramer's buffer, which stays at a
 * modest size between commands and grows only for long ones.
 */
#include "common/Protocol.h"

#include <array>

#include "common/ProtocolFramer.h"
#include "common/ProtocolToClient.h"
#include "common/ProtocolToServer.h"

namespace kv::proto {
namespace {

// Little-endian: the bytes 0x34, 0x12 give 0x1234.
uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

struct CFixedTable {
  std::array<int16_t, 256> len;
};

// Command code and body length pairs; every other code is invalid (-1).
template <size_t N>
constexpr CFixedTable MakeTable(const int16_t (&rows)[N][2]) {
  CFixedTable t{};
  for (auto& v : t.len) v = -1;
  // Built at compile time. A code listed twice keeps its last row, and a length of 0 means the
  // command byte stands alone.
  for (const auto& r : rows) t.len[static_cast<size_t>(r[0])] = r[1];
  return t;
}

constexpr CFixedTable MakeToClient() {
  const int16_t rows[][2] = {{1, 2},   {2, 2},   {3, 11},  {4, 11},  {6, 2},  {7, 17}, {8, 5},   {10, 6},
                             {11, 6},  {12, 10}, {21, 4},  {23, 4},  {25, 4}, {26, 6}, {27, 11}, {28, 6},
                             {29, 2},  {30, 6},  {33, 6},  {35, 2},  {41, 8}, {42, 8}, {43, 0},  {44, 0},
                             {45, 2},  {46, 4},  {47, 0},  {48, 0},  {50, 1}, {51, 1}, {52, 3},  {60, 14},
                             {61, 14}, {62, 2},  {63, 2},  {67, 2},  {68, 4}, {69, 4}, {80, 2},  {81, 80},
                             {82, 80}, {83, 14}, {102, 3}, {106, 1}, {110, 1}};
  return MakeTable(rows);
}

// What the server accepts follows the client's layouts; the lengths that a body
// announces are in its fixed part, as in the other direction.
constexpr CFixedTable MakeToServer() {
  const int16_t rows[][2] = {{1, 0},   {2, 12},  {3, 5},   {5, 2},   {7, 17}, {8, 5},   {10, 4},  {20, 2},
                             {22, 2},  {24, 4},  {26, 7},  {27, 4},  {30, 6}, {31, 6},  {32, 6},  {34, 2},
                             {36, 8},  {41, 8},  {42, 8},  {46, 4},  {47, 2}, {48, 2},  {50, 0},  {51, 0},
                             {52, 3},  {53, 1},  {60, 2},  {61, 2},  {64, 2}, {66, 14}, {67, 0},  {68, 2},
                             {69, 2},  {80, 0},  {81, 10}, {82, 10}, {83, 2}, {99, 12}, {100, 3}, {101, 3},
                             {103, 5}, {104, 4}, {105, 8}, {106, 0}, {110, 1}};
  return MakeTable(rows);
}

constexpr CFixedTable kToClient = MakeToClient();
constexpr CFixedTable kToServer = MakeToServer();

// Profile text, kingdom state, cube slots: the bytes after the sub-command byte.
int KingdomSubLength(uint8_t sub) {
  switch (sub) {
    case 1:
      return 100;
    case 2:
      return 13;
    case 4:
      return 20;
    default:
      return -1;
  }
}

// The variable part of a kingdom body (commands 100 and 102), by its sub-command;
// UNKNOWN for a sub-command the body does not know.
int KingdomBodyLength(const uint8_t* f, int unknown) {
  switch (f[0]) {
    case 1:
    case 2:
    case 4:
      // The 3-byte fixed part already holds the sub-command and two more bytes, so those two are
      // subtracted. Sub 1 needs 98 more bytes, sub 2 needs 11 and sub 4 needs 18.
      return KingdomSubLength(f[0]) - 2;
    case 3:
      // Sub 3 carries a u16 byte length right after the sub-command, so that value is the whole
      // variable part. Three 8-byte objects give 24.
      return Le16(f + 1);
    default:
      return unknown;
  }
}

template <class... Ts>
const char* NameIn(TypeList<Ts...>, int cmd) {
  const char* name = nullptr;
  (void)((Ts::kCmd == cmd ? (name = Ts::kName, true) : false) || ...);
  return name;
}

}  // namespace

int FixedBodyLength(EDir dir, int cmd) {
  // Keeps the index inside the 256-entry tables.
  if (cmd < 0 || cmd > 255) return -1;
  return (dir == EDir::ToClient ? kToClient : kToServer).len[static_cast<size_t>(cmd)];
}

int VariableBodyLength(EDir dir, int cmd, const uint8_t* f) {
  switch (cmd) {
    // Each of these three reads a u16 length that ends or closes the fixed part. Command 7's 17
    // fixed bytes end with it at offset 15. For command 30 it sits at offset 4, after CRelay's
    // head, battle and kind.
    case 7:
      return Le16(f + 15);
    case 8:
      return Le16(f + 3);
    case 30:
      return Le16(f + 4);
    default:
      break;
  }
  if (dir == EDir::ToClient) {
    switch (cmd) {
      case 10:
        // A u16 entry count at offset 4, times 10-byte CObjectEntry values. The largest count,
        // 65535, gives kMaxToClientCommandSize.
        return Le16(f + 4) * 10;
      case 27:
        // A count byte at offset 10 of the 11-byte fixed part, times 20-byte participants.
        return f[10] * 20;
      case 29:
      case 45:
        // A u16 count, which is the whole 2-byte fixed part, times 6-byte entries.
        return Le16(f) * 6;
      case 52:
        // The field code is the third fixed byte. An invalid code yields -1, so framing fails.
        return RecordFieldRecvWidth(f[2]);
      case 102:
        return KingdomBodyLength(f, 0);
      case 110:
        // A ranked page carries 6 rows of 15 bytes, 90 bytes in all.
        return f[0] == sc::RankingPage::kNotRanked ? 0 : 6 * static_cast<int>(CRankingEntry::kSize);
      default:
        return 0;
    }
  }
  switch (cmd) {
    case 53:
      return RecordFieldSendWidth(f[0]);
    case 100:
      // In this direction an unknown sub-command is an error. The client side instead treats it as
      // two unread bytes with nothing after them.
      return KingdomBodyLength(f, -1);
    case 110:
      // The sub-command is the only fixed byte. 0 carries nothing, 1 a 12-byte name, and 2 and 3
      // one byte each.
      switch (f[0]) {
        case 0:
          return 0;
        case 1:
          return static_cast<int>(kName12);
        case 2:
        case 3:
          return 1;
        default:
          return -1;
      }
    default:
      return 0;
  }
}

const char* CommandName(EDir dir, int cmd) {
  // A code that the table marks invalid gets no name, even if some layout declares it.
  if (FixedBodyLength(dir, cmd) < 0) return nullptr;
  return dir == EDir::ToClient ? NameIn(sc::Layouts{}, cmd) : NameIn(cs::Layouts{}, cmd);
}

int CommandByName(EDir dir, std::string_view name) {
  // Linear scan, so the lowest matching command number wins.
  for (int c = 0; c < 256; ++c) {
    const char* n = CommandName(dir, c);
    if (n && name == n) return c;
  }
  return -1;
}

int RecordFieldRecvWidth(int code) {
  switch (code) {
    case 0:
    case 1:
      return 12;
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 20:
    case 21:
    case 25:
    case 27:
      return 0;
    case 29:
    case 30:
    case 33:
    case 34:
      return 2;
    case 31:
      return 200;
    case 32:
      return 16;
    case 50:
      return static_cast<int>(kRecordSize);
    default:
      // Codes 7 to 28 not listed above are 4-byte values. In that range, 20, 21, 25 and 27 are
      // caught by the case list first and carry nothing.
      if (code >= 7 && code <= 28) return 4;
      return -1;
  }
}

int RecordFieldSendWidth(int code) {
  switch (code) {
    case 3:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 16:
    case 17:
    case 18:
    case 19:
    case 22:
    case 23:
    case 24:
    case 26:
    case 28:
      return 4;
    case 29:
    case 30:
    case 33:
    case 34:
      return 2;
    case 31:
      return 200;
    case 32:
      return 16;
    case 50:
      return static_cast<int>(kRecordSize);
    case 51:
    case 53:
    case 56:
      return 3;
    case 52:
    case 54:
      return 6;
    case 55:
      return 28;
    case 57:
      return 1;
    default:
      return -1;
  }
}

int RecordFieldOffset(int code) {
  switch (code) {
    case 0:
    case 1:
    case 50:
      return 0;
    case 3:
      return 52;
    case 29:
      return 212;
    case 30:
      return 214;
    case 31:
      return 220;
    case 32:
      return 420;
    case 33:
      return 216;
    case 34:
      return 218;
    default:
      // 4-byte slots start at 124. Code 10 sits at 136, and code 28 at 208 ends at 212, where code
      // 29 begins. Code 32's 16 bytes at 420 end at 436, the record size.
      if (code >= 7 && code <= 28) return 124 + (code - 7) * 4;
      return -1;
  }
}

int RelayPayloadSize(int kind) {
  switch (kind) {
    case 1:
      return 20;
    case 4:
      return 10;
    case 5:
      return 12;
    case 6:
      // The 11 bytes are kind 6's five u16 fields plus the item count byte that List8 writes.
      return 11;
    case 7:
      return 10;
    case 10:
    case 12:
    case 18:
    case 19:
    case 24:
      return 2;
    case 11:
    case 13:
    case 16:
    case 17:
    case 23:
    case 27:
    case 28:
      return 16;
    case 14:
      return 17;
    case 15:
    case 20:
    case 26:
      return 22;
    case 21:
    case 22:
      return 8;
    case 25:
    case 29:
      return 4;
    case 150:
    case 151:
      return 10;
    case 200:
      return 3;
    case 201:
      return 2;
    default:
      return -1;
  }
}

namespace {
// What a framer keeps between commands; longer ones get their room when they come.
constexpr size_t kFramerKeep = 4096;
}  // namespace

// The buffer starts at kFramerKeep bytes, so short commands never allocate.
CCommandFramer::CCommandFramer(EDir dir) : m_dir(dir), m_buf(kFramerKeep) {}

bool CCommandFramer::Reserve(size_t end) {
  // No command may be longer than its direction's maximum, whatever its length fields say.
  if (end > MaxCommandSize(m_dir)) return false;
  if (end == 0) {
    // Between commands: give back what a long command took.
    if (m_buf.size() > kFramerKeep) std::vector<uint8_t>(kFramerKeep).swap(m_buf);
    return true;
  }
  // Only grows, and the bytes already received stay in place.
  if (end > m_buf.size()) m_buf.resize(end);
  return true;
}

// The buffer keeps its size and contents; only the receive position, the stage and the last result
// start over.
void CCommandFramer::Reset() {
  m_received = 0;
  m_stage = 0;
  m_inProgress = false;
  m_length = 0;
  m_previous = -1;
}

CCommandFramer::EResult CCommandFramer::Complete() {
  // The whole buffered span is the command, and its first byte is the command byte.
  m_length = m_received;
  m_previous = m_buf[0];
  m_inProgress = false;
  return EResult::Complete;
}

}  // namespace kv::proto
