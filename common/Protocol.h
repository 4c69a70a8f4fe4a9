// The game connection's protocol, shared by the client and the reference server:
// framing rules of both directions, record field codes, battle relay kinds, and the
// entries that several commands carry.
//
// Every layout is a struct with a `Fields(V& v)` template that lists its fields once,
// in wire order; the codec (ProtocolCodec.h) reads, writes, prints and parses any
// layout through it. Layouts of server->client commands are in ProtocolToClient.h,
// those of client->server commands in ProtocolToServer.h.
//
// Field operations a visitor provides (NAME is the field's name in text form):
//   U8 U16 U32 S8 S16 (name, value&)
//   U16Wide(name, uint32_t&)                   a 16-bit value kept in 32 bits
//   U16s(name, uint16_t* p, n)                 n values
//   FixedText(name, uint8_t* p, n)             n-byte NUL-padded text field
//   Raw(name, uint8_t* p, n)                   n bytes nobody interprets
//   RawN(name, std::vector<uint8_t>&, n)       the same held in a vector (cut or
//                                              zero-padded to n on writing)
//   Bytes16(name, std::vector<uint8_t>&, text) u16 length, then the bytes
//   List8 / List16(name, std::vector<T>&)      8/16-bit count, then the entries
//   ListBytes16(name, std::vector<T>&)         u16 byte length (count * T::kSize), then entries
//   Array(name, T* p, n)                       n entries
//   Region16(name, inner, std::vector<uint8_t>& extra)
//                                              u16 length; the inner fields, then extra bytes
//   Invalid()                                  the value met has no layout
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace kv::proto {

template <class... Ts>
struct TypeList {};

// Direction of a byte stream: what the client receives, or what the server receives.
enum class EDir : uint8_t { ToClient, ToServer };

// The longest command the length rules allow towards the server (a chat line: command
// byte, 17 fixed bytes, 65535 more); what the client sends fits in it.
constexpr size_t kMaxCommandSize = 1 + 17 + 65535;
// The longest towards the client: command 10's object list of 65535 entries.
constexpr size_t kMaxToClientCommandSize = 1 + 6 + 65535 * 10;
constexpr size_t MaxCommandSize(EDir dir) {
  return dir == EDir::ToClient ? kMaxToClientCommandSize : kMaxCommandSize;
}
constexpr size_t kName12 = 12;
constexpr size_t kRecordSize = 436;

// Fixed body length of a command byte (bytes after it); -1 when the byte is invalid.
int FixedBodyLength(EDir dir, int cmd);
// Length of the variable part, derived from the complete fixed part; -1 when a
// length rule meets a value it has no entry for.
int VariableBodyLength(EDir dir, int cmd, const uint8_t* fixed);
// "Version", "ObjectArea" ...; nullptr for an invalid command.
const char* CommandName(EDir dir, int cmd);
// Command number of a name (case-sensitive), -1 when unknown.
int CommandByName(EDir dir, std::string_view name);

// Character record field codes (commands 52 and 53): width of the value that follows
// the code, -1 where the code is invalid in that direction.
int RecordFieldRecvWidth(int code);  // server -> client (52)
int RecordFieldSendWidth(int code);  // client -> server (53); 0: never transmitted
// Offset of the field in the 436-byte record; -1 when the code names no field.
int RecordFieldOffset(int code);

// Battle relay (command 30): payload size of a kind, -1 for an invalid kind. Kind 6
// grows by 2 bytes per item: the size with N items is RelayPayloadSize(6) + 2 * N.
int RelayPayloadSize(int kind);
constexpr int kRelayDeath = 6;

// A 12-byte character field, NUL-padded. Reading never goes past the 12 bytes.
struct CName12 {
  uint8_t b[kName12] = {};

  // Cut to 12 bytes and NUL-padded.
  void Set(std::string_view s) {
    std::memset(b, 0, sizeof b);
    std::memcpy(b, s.data(), s.size() < sizeof b ? s.size() : sizeof b);
  }
  // The text up to the first NUL, at most 12 bytes.
  std::string Str() const {
    size_t n = 0;
    while (n < sizeof b && b[n]) ++n;
    return std::string(reinterpret_cast<const char*>(b), n);
  }
  bool operator==(const CName12&) const = default;
  template <class V>
  void Fields(V& v) {
    v.FixedText("name", b, sizeof b);
  }
};

// An object that moves into view (10 bytes).
struct CObjectEntry {
  static constexpr size_t kSize = 10;
  uint16_t id = 0, x = 0, y = 0, kind = 0;
  uint8_t speed = 0, look = 0;
  bool operator==(const CObjectEntry&) const = default;
  template <class V>
  void Fields(V& v) {
    v.U16("id", id);
    v.U16("x", x);
    v.U16("y", y);
    v.U16("kind", kind);
    v.U8("speed", speed);
    v.U8("look", look);
  }
};

// A battle participant (20 bytes). x 0xFFFF: not placed.
struct CParticipantEntry {
  static constexpr size_t kSize = 20;
  static constexpr uint16_t kNotPlaced = 0xFFFF;
  uint16_t id = 0, x = 0, y = 0, kind = 0;
  uint8_t speed = 0, look = 0;
  uint16_t side = 0;  // the group leader's id, 0 none
  uint16_t level = 0;
  uint32_t status = 0;
  uint16_t rating = 0;
  bool operator==(const CParticipantEntry&) const = default;
  template <class V>
  void Fields(V& v) {
    v.U16("id", id);
    v.U16("x", x);
    v.U16("y", y);
    v.U16("kind", kind);
    v.U8("speed", speed);
    v.U8("look", look);
    v.U16("side", side);
    v.U16("level", level);
    v.U32("status", status);
    v.U16("rating", rating);
  }
};

// A battle mark on the stage (6 bytes).
struct CMarkEntry {
  static constexpr size_t kSize = 6;
  uint16_t id = 0, x = 0, y = 0;
  bool operator==(const CMarkEntry&) const = default;
  template <class V>
  void Fields(V& v) {
    v.U16("id", id);
    v.U16("x", x);
    v.U16("y", y);
  }
};

// An item lying on the stage (6 bytes).
struct CPlacedItemEntry {
  static constexpr size_t kSize = 6;
  uint16_t x = 0, y = 0, item = 0;
  bool operator==(const CPlacedItemEntry&) const = default;
  template <class V>
  void Fields(V& v) {
    v.U16("x", x);
    v.U16("y", y);
    v.U16("item", item);
  }
};

// One row of a ranking page (15 bytes).
struct CRankingEntry {
  static constexpr size_t kSize = 15;
  CName12 name;
  uint8_t rank = 0;
  uint16_t value = 0;
  bool operator==(const CRankingEntry&) const = default;
  template <class V>
  void Fields(V& v) {
    v.FixedText("name", name.b, kName12);
    v.U8("rank", rank);
    v.U16("value", value);
  }
};

// A group member's status (16 bytes).
struct CGroupStatusEntry {
  static constexpr size_t kSize = 16;
  uint16_t id = 0, hp = 0, mp = 0, wisdom = 0, strength = 0, sinew = 0, dexterity = 0, brave = 0;
  bool operator==(const CGroupStatusEntry&) const = default;
  template <class V>
  void Fields(V& v) {
    v.U16("id", id);
    v.U16("hp", hp);
    v.U16("mp", mp);
    v.U16("wisdom", wisdom);
    v.U16("strength", strength);
    v.U16("sinew", sinew);
    v.U16("dexterity", dexterity);
    v.U16("brave", brave);
  }
};

// A group member's name (16 bytes).
struct CGroupNameEntry {
  static constexpr size_t kSize = 16;
  uint16_t id = 0, cls = 0;
  CName12 name;
  bool operator==(const CGroupNameEntry&) const = default;
  template <class V>
  void Fields(V& v) {
    v.U16("id", id);
    v.U16("class", cls);
    v.FixedText("name", name.b, kName12);
  }
};

// One object of the kingdom map (8 bytes).
struct CKingdomObjectEntry {
  static constexpr size_t kSize = 8;
  uint8_t type = 0;
  int16_t x = 0, y = 0;
  uint16_t start = 0;  // construction start
  uint8_t active = 0;
  bool operator==(const CKingdomObjectEntry&) const = default;
  template <class V>
  void Fields(V& v) {
    v.U8("type", type);
    v.S16("x", x);
    v.S16("y", y);
    v.U16("start", start);
    v.U8("active", active);
  }
};

// The kingdom state (13 bytes).
struct CKingdomState {
  static constexpr size_t kSize = 13;
  uint32_t population = 0;
  uint8_t tax = 0;
  uint16_t wood = 0, stone = 0, ore = 0, crystal = 0;
  bool operator==(const CKingdomState&) const = default;
  template <class V>
  void Fields(V& v) {
    v.U32("population", population);
    v.U8("tax", tax);
    v.U16("wood", wood);
    v.U16("stone", stone);
    v.U16("ore", ore);
    v.U16("crystal", crystal);
  }
};

// The kingdom part of commands 100 (store) and 102 (answer): a sub-command, then the
// profile text (1), the kingdom state (2), its objects (3) or the cube slots (4). The two
// differ only in what follows another sub-command: KingdomFields takes the answer's two
// unread bytes, or null where another sub-command is invalid.
struct CKingdomBody {
  uint8_t sub = 0;
  uint8_t profile[100] = {};
  CKingdomState state;
  std::vector<CKingdomObjectEntry> objects;
  int8_t cubes[20] = {};
  template <class V>
  void KingdomFields(V& v, uint8_t (*other)[2]) {
    v.U8("sub", sub);
    switch (sub) {
      case 1:
        v.FixedText("profile", profile, sizeof profile);
        return;
      case 2:
        state.Fields(v);
        return;
      case 3:
        v.ListBytes16("objects", objects);
        return;
      case 4:
        v.Raw("cubes", reinterpret_cast<uint8_t*>(cubes), sizeof cubes);
        return;
      default:
        if (other)
          v.Raw("data", *other, sizeof *other);
        else
          v.Invalid();
        return;
    }
  }
};

// Battle relay (command 30, both directions): header, then the kind's payload, whose
// first field is always the sender's id. Only the fields of the kind are meaningful.
struct CRelay {
  uint8_t head = 0;
  uint16_t battleId = 0;
  uint8_t kind = 0;
  CParticipantEntry participant;                      // 1
  uint16_t attacker = 0, target = 0;                  // 4, 5
  uint16_t strength = 0, dexterity = 0, brave = 0;    // 4
  uint16_t x = 0, y = 0, damage = 0, attackerHp = 0;  // 5
  uint16_t dead = 0, killer = 0;                      // 6
  int16_t money = 0, experience = 0;
  uint16_t script = 0;
  std::vector<uint16_t> items;
  uint16_t sender = 0, hp = 0, mp = 0, sinew = 0, wisdom = 0;  // 7 and abilities
  uint16_t value = 0;                                          // abilities of size 4
  std::vector<uint8_t> data;   // the rest of an ability's payload; 200 and 201 whole
  std::vector<uint8_t> extra;  // payload bytes beyond the kind's size (skipped)

  template <class V>
  void Fields(V& v);
  template <class V>
  void Payload(V& v);
};

template <class V>
void CRelay::Fields(V& v) {
  v.U8("head", head);
  v.U16("battle", battleId);
  v.U8("kind", kind);
  v.Region16(
      "length", [this](auto& vv) { Payload(vv); }, extra);
}

template <class V>
void CRelay::Payload(V& v) {
  switch (kind) {
    case 1:
      participant.Fields(v);
      return;
    case 4:
      v.U16("attacker", attacker);
      v.U16("target", target);
      v.U16("strength", strength);
      v.U16("dexterity", dexterity);
      v.U16("brave", brave);
      return;
    case 5:
      v.U16("attacker", attacker);
      v.U16("target", target);
      v.U16("x", x);
      v.U16("y", y);
      v.U16("damage", damage);
      v.U16("hp", attackerHp);
      return;
    case 6:
      v.U16("dead", dead);
      v.U16("killer", killer);
      v.S16("money", money);
      v.S16("experience", experience);
      v.U16("script", script);
      v.List8("items", items);
      return;
    case 7:
      v.U16("sender", sender);
      v.U16("hp", hp);
      v.U16("mp", mp);
      v.U16("sinew", sinew);
      v.U16("wisdom", wisdom);
      return;
    case 200:
    case 201:
      v.RawN("data", data, static_cast<size_t>(RelayPayloadSize(kind)));
      return;
    default:
      break;
  }
  int size = RelayPayloadSize(kind);
  if (size < 2) {
    v.Invalid();
    return;
  }
  v.U16("sender", sender);
  if (size == 4) {
    v.U16("value", value);
    return;
  }
  v.RawN("data", data, static_cast<size_t>(size - 2));
}

// Value of a record field (command 52 received, 53 sent): a number for 2- and 4-byte
// fields, bytes for names, lists and the whole record.
struct CFieldValue {
  uint32_t number = 0;
  std::vector<uint8_t> bytes;
};

}  // namespace kv::proto
