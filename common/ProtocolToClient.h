// Layouts of the commands the server sends and the client receives. kCmd is the
// command byte; Fields lists the body after it in wire order (see Protocol.h).
#pragma once

#include "common/Protocol.h"

namespace kv::proto::sc {

// Gives each layout its command byte kCmd and a name kName as static constants. WithLayout picks a
// layout by comparing kCmd with a command byte, so each kCmd in one direction's Layouts must be
// unique or only the first match is used. The macro is undefined at the end so it stays local to
// this header.
#define KV_LAYOUT(cmd, name)           \
  static constexpr uint8_t kCmd = cmd; \
  static constexpr const char* kName = name;

// Answer to the version question: 256 is the accepted version.
struct Version {
  KV_LAYOUT(1, "Version")
  uint16_t version = 0;
  template <class V>
  void Fields(V& v) {
    v.U16("version", version);
  }
};

// Answer to the login: 0 means the character is already connected, else my id.
struct LoginAnswer {
  KV_LAYOUT(2, "LoginAnswer")
  uint16_t id = 0;
  template <class V>
  void Fields(V& v) {
    v.U16("id", id);
  }
};

struct StageEntered {
  KV_LAYOUT(3, "StageEntered")
  uint8_t unused[3] = {};
  uint16_t x = 0, y = 0;
  uint8_t unused2[4] = {};
  template <class V>
  void Fields(V& v) {
    // Raw copies the bytes as they stand in both directions, so unused bytes survive a decode and
    // re-encode. The body is 3 + 2 + 2 + 4 = 11 bytes.
    v.Raw("unused", unused, sizeof unused);
    v.U16("x", x);
    v.U16("y", y);
    v.Raw("unused2", unused2, sizeof unused2);
  }
};

struct ObjectAppear {
  KV_LAYOUT(4, "ObjectAppear")
  uint16_t id = 0;
  uint8_t unused = 0;
  uint16_t x = 0, y = 0, kind = 0;
  uint8_t speed = 0, look = 0;
  template <class V>
  void Fields(V& v) {
    // Wire order is id(2), unused(1), x(2), y(2), kind(2), speed(1), look(1), so the fixed body is
    // 11 bytes. The odd single byte after id means x does not start at an even offset.
    v.U16("id", id);
    v.U8("unused", unused);
    v.U16("x", x);
    v.U16("y", y);
    v.U16("kind", kind);
    v.U8("speed", speed);
    v.U8("look", look);
  }
};

struct ObjectLeave {
  KV_LAYOUT(6, "ObjectLeave")
  uint16_t id = 0;
  template <class V>
  void Fields(V& v) {
    v.U16("id", id);
  }
};

// A chat message; the text bytes include their terminating NUL.
struct Chat {
  KV_LAYOUT(7, "Chat")
  uint16_t sender = 0;
  CName12 name;
  uint8_t mode = 0;
  std::vector<uint8_t> text;
  template <class V>
  void Fields(V& v) {
    v.U16("sender", sender);
    // FixedText moves exactly kName12 bytes with no terminator handling, so a shorter name must
    // already be padded inside name.b.
    v.FixedText("name", name.b, kName12);
    v.U8("mode", mode);
    // Bytes16 writes a 16-bit length and then the bytes, and encoding fails above 65535 bytes.
    // Both codec visitors ignore the third argument. On decode, text is cleared when the reader
    // cannot supply the announced length.
    v.Bytes16("text", text, true);
  }
};

// Reply to a chat command, by kind 1 to 5.
struct ChatReply {
  KV_LAYOUT(8, "ChatReply")
  uint8_t kind = 0;
  uint16_t value = 0;
  std::vector<uint8_t> data;
  template <class V>
  void Fields(V& v) {
    v.U8("kind", kind);
    v.U16("value", value);
    // The flag is true only for kind 1. The codec visitors ignore it, so data is read and written
    // the same way for every kind.
    v.Bytes16("data", data, kind == 1);
  }
};

// The known area moves to the window around (x, y).
struct ObjectArea {
  KV_LAYOUT(10, "ObjectArea")
  uint16_t x = 0, y = 0;
  std::vector<CObjectEntry> objects;
  template <class V>
  void Fields(V& v) {
    v.U16("x", x);
    v.U16("y", y);
    // List16 puts a 16-bit count before the entries. The decoder refuses a count whose count times
    // CObjectEntry::kSize exceeds the remaining body before resizing, and the encoder fails above
    // 65535 entries.
    v.List16("objects", objects);
  }
};

struct Ignored11 {
  KV_LAYOUT(11, "Ignored11")
  uint8_t data[6] = {};
  template <class V>
  void Fields(V& v) {
    // The six bytes are kept raw, so a re-encode reproduces them unchanged.
    v.Raw("data", data, sizeof data);
  }
};

struct ObjectMove {
  KV_LAYOUT(12, "ObjectMove")
  CObjectEntry entry;
  template <class V>
  void Fields(V& v) {
    // The body is one CObjectEntry's fields inline, with no count byte in front.
    entry.Fields(v);
  }
};

// Action 2 (approach) of the actor toward the target.
struct Approach {
  KV_LAYOUT(21, "Approach")
  uint16_t actor = 0, target = 0;
  template <class V>
  void Fields(V& v) {
    v.U16("actor", actor);
    v.U16("target", target);
  }
};

// Action 6: the actor strikes the target.
struct Strike {
  KV_LAYOUT(23, "Strike")
  uint16_t actor = 0, target = 0;
  template <class V>
  void Fields(V& v) {
    v.U16("actor", actor);
    v.U16("target", target);
  }
};

// Action 3 of the actor toward the target.
struct Confront {
  KV_LAYOUT(25, "Confront")
  uint16_t actor = 0, target = 0;
  template <class V>
  void Fields(V& v) {
    v.U16("actor", actor);
    v.U16("target", target);
  }
};

struct MarkAppear {
  KV_LAYOUT(26, "MarkAppear")
  uint16_t mark = 0, x = 0, y = 0;
  template <class V>
  void Fields(V& v) {
    v.U16("mark", mark);
    v.U16("x", x);
    v.U16("y", y);
  }
};

// Battle entry answer. Battle id 0 is a refusal; centreX then holds the reason.
struct BattleEntry {
  KV_LAYOUT(27, "BattleEntry")
  uint16_t unused = 0, battle = 0, centreX = 0, centreY = 0, value = 0;
  std::vector<CParticipantEntry> participants;
  template <class V>
  void Fields(V& v) {
    v.U16("unused", unused);
    v.U16("battle", battle);
    // The field names handed to the visitor are cx and cy, not the member names. A refusal reuses
    // centreX for the reason.
    v.U16("cx", centreX);
    v.U16("cy", centreY);
    v.U16("value", value);
    // List8 uses a one-byte count, so encoding fails with more than 255 participants.
    v.List8("participants", participants);
  }
};

struct MarkRemove {
  KV_LAYOUT(28, "MarkRemove")
  uint16_t mark = 0;
  uint8_t rest[4] = {};
  template <class V>
  void Fields(V& v) {
    v.U16("mark", mark);
    // The four trailing bytes are carried raw and never interpreted.
    v.Raw("rest", rest, sizeof rest);
  }
};

struct Marks {
  KV_LAYOUT(29, "Marks")
  std::vector<CMarkEntry> marks;
  template <class V>
  void Fields(V& v) {
    v.List16("marks", marks);
  }
};

// Every field comes from CRelay; this struct only adds the command byte and name.
struct Relay : CRelay {
  KV_LAYOUT(30, "Relay")
};

// In battle: a participant walks to (x, y).
struct BattleWalk {
  KV_LAYOUT(33, "BattleWalk")
  uint16_t id = 0, x = 0, y = 0;
  template <class V>
  void Fields(V& v) {
    v.U16("id", id);
    v.U16("x", x);
    v.U16("y", y);
  }
};

struct BattleLogout {
  KV_LAYOUT(35, "BattleLogout")
  uint16_t id = 0;
  template <class V>
  void Fields(V& v) {
    v.U16("id", id);
  }
};

struct ItemPicked {
  KV_LAYOUT(41, "ItemPicked")
  uint16_t id = 0, unused = 0, x = 0, y = 0;
  template <class V>
  void Fields(V& v) {
    v.U16("id", id);
    v.U16("unused", unused);
    v.U16("x", x);
    v.U16("y", y);
  }
};

struct ItemLies {
  KV_LAYOUT(42, "ItemLies")
  uint16_t unused = 0, item = 0, x = 0, y = 0;
  template <class V>
  void Fields(V& v) {
    v.U16("unused", unused);
    v.U16("item", item);
    v.U16("x", x);
    v.U16("y", y);
  }
};

struct DropAccepted {
  KV_LAYOUT(43, "DropAccepted")
  template <class V>
  void Fields(V&) {}
};

struct DropRefused {
  KV_LAYOUT(44, "DropRefused")
  template <class V>
  void Fields(V&) {}
};

struct ItemsPlaced {
  KV_LAYOUT(45, "ItemsPlaced")
  std::vector<CPlacedItemEntry> items;
  template <class V>
  void Fields(V& v) {
    v.List16("items", items);
  }
};

struct GiftOffer {
  KV_LAYOUT(46, "GiftOffer")
  uint16_t giver = 0, item = 0;
  template <class V>
  void Fields(V& v) {
    v.U16("giver", giver);
    v.U16("item", item);
  }
};

struct GiftAccepted {
  KV_LAYOUT(47, "GiftAccepted")
  template <class V>
  void Fields(V&) {}
};

struct GiftRefused {
  KV_LAYOUT(48, "GiftRefused")
  template <class V>
  void Fields(V&) {}
};

// Answer to 50: nonzero when a stored character exists.
struct StoredCharacter {
  KV_LAYOUT(50, "StoredCharacter")
  uint8_t answer = 0;
  template <class V>
  void Fields(V& v) {
    v.U8("answer", answer);
  }
};

struct Ignored51 {
  KV_LAYOUT(51, "Ignored51")
  uint8_t value = 0;
  template <class V>
  void Fields(V& v) {
    v.U8("value", value);
  }
};

// A record field of an object. Which member holds the value follows from the code:
// name (0, 1), number (2- and 4-byte fields), items (31: 100, 32: 8), record (50).
struct RecordField {
  KV_LAYOUT(52, "RecordField")
  uint16_t id = 0;
  uint8_t code = 0;
  uint32_t number = 0;
  CName12 name;
  // Shared by the 8-entry (width 16) and 100-entry (width 200) cases. After decoding an 8-entry
  // value, items[8..99] keep whatever they held before.
  uint16_t items[100] = {};
  std::vector<uint8_t> record;
  template <class V>
  void Fields(V& v) {
    v.U16("id", id);
    v.U8("code", code);
    // The width in bytes from RecordFieldRecvWidth(code) chooses the member. For example, width 16
    // reads 8 u16 values into items, width 4 reads a full uint32 into number, and width 0 means
    // the body ends after code.
    switch (RecordFieldRecvWidth(code)) {
      case 0:
        return;
      case 2:
        // U16Wide reads 16 bits into the 32-bit number. On encode it fails when number is above
        // 0xFFFF, rather than truncating.
        v.U16Wide("value", number);
        return;
      case 4:
        v.U32("value", number);
        return;
      case 12:
        v.FixedText("name", name.b, kName12);
        return;
      case 16:
        v.U16s("items", items, 8);
        return;
      case 200:
        v.U16s("items", items, 100);
        return;
      case 436:
        // On encode, RawN writes at most kRecordSize bytes of record and pads with zeros up to
        // kRecordSize. On decode, record is cleared when the body is too short.
        v.RawN("record", record, kRecordSize);
        return;
      default:
        // An unknown width fails the reader or writer, so Decode and Encode both return false.
        v.Invalid();
        return;
    }
  }
};

struct GroupInvite {
  KV_LAYOUT(60, "GroupInvite")
  uint16_t inviter = 0;
  CName12 name;
  template <class V>
  void Fields(V& v) {
    v.U16("inviter", inviter);
    v.FixedText("name", name.b, kName12);
  }
};

struct GroupJoined {
  KV_LAYOUT(61, "GroupJoined")
  uint16_t leader = 0;
  uint16_t members[6] = {};
  template <class V>
  void Fields(V& v) {
    v.U16("leader", leader);
    // Always six u16 values with no count, so unused slots travel as whatever the array holds.
    v.U16s("members", members, 6);
  }
};

// To the leader: a member joined.
struct GroupMemberJoinedLeader {
  KV_LAYOUT(62, "GroupMemberJoinedLeader")
  uint16_t member = 0;
  template <class V>
  void Fields(V& v) {
    v.U16("member", member);
  }
};

struct GroupMemberJoined {
  KV_LAYOUT(63, "GroupMemberJoined")
  uint16_t member = 0;
  template <class V>
  void Fields(V& v) {
    v.U16("member", member);
  }
};

struct GroupDissolved {
  KV_LAYOUT(67, "GroupDissolved")
  uint16_t leader = 0;
  template <class V>
  void Fields(V& v) {
    v.U16("leader", leader);
  }
};

struct GroupExpelled {
  KV_LAYOUT(68, "GroupExpelled")
  uint16_t leader = 0, member = 0;
  template <class V>
  void Fields(V& v) {
    v.U16("leader", leader);
    v.U16("member", member);
  }
};

struct GroupLeaderChanged {
  KV_LAYOUT(69, "GroupLeaderChanged")
  uint16_t leader = 0, newLeader = 0;
  template <class V>
  void Fields(V& v) {
    v.U16("leader", leader);
    v.U16("newLeader", newLeader);
  }
};

struct GroupMemberLeft {
  KV_LAYOUT(80, "GroupMemberLeft")
  uint16_t member = 0;
  template <class V>
  void Fields(V& v) {
    v.U16("member", member);
  }
};

struct GroupStatus {
  KV_LAYOUT(81, "GroupStatus")
  CGroupStatusEntry members[5];
  template <class V>
  void Fields(V& v) {
    // Array writes exactly five entries back to back through each entry's own Fields, with no
    // count byte.
    v.Array("members", members, 5);
  }
};

struct GroupNames {
  KV_LAYOUT(82, "GroupNames")
  CGroupNameEntry members[5];
  template <class V>
  void Fields(V& v) {
    v.Array("members", members, 5);
  }
};

struct DuelChallenge {
  KV_LAYOUT(83, "DuelChallenge")
  uint16_t challenger = 0;
  CName12 name;
  template <class V>
  void Fields(V& v) {
    v.U16("challenger", challenger);
    v.FixedText("name", name.b, kName12);
  }
};

// Answer to 101. Sub-command 1 profile text, 2 kingdom state, 3 kingdom objects,
// 4 cube slots; any other carries 2 bytes nobody reads.
struct KingdomData : CKingdomBody {
  KV_LAYOUT(102, "KingdomData")
  uint8_t other[2] = {};
  template <class V>
  void Fields(V& v) {
    // The field order is decided by KingdomFields from CKingdomBody. other is passed to it as the
    // two-byte slot that the struct comment assigns to unknown sub-commands.
    KingdomFields(v, &other);
  }
};

// Answer to 106: nonzero when a stored kingdom exists.
struct StoredKingdom {
  KV_LAYOUT(106, "StoredKingdom")
  uint8_t answer = 0;
  template <class V>
  void Fields(V& v) {
    v.U8("answer", answer);
  }
};

// A ranking page; page start 101 means the searched name is not ranked.
struct RankingPage {
  KV_LAYOUT(110, "RankingPage")
  static constexpr uint8_t kNotRanked = 101;
  uint8_t start = 0;
  CRankingEntry entries[6];
  template <class V>
  void Fields(V& v) {
    v.U8("start", start);
    // With start 101 the body is only the start byte; decoding then leaves entries as they were,
    // and encoding omits them. Any other start carries six entries.
    if (start != kNotRanked) v.Array("entries", entries, 6);
  }
};

#undef KV_LAYOUT

using Layouts =
    TypeList<Version, LoginAnswer, StageEntered, ObjectAppear, ObjectLeave, Chat, ChatReply, ObjectArea,
             Ignored11, ObjectMove, Approach, Strike, Confront, MarkAppear, BattleEntry, MarkRemove, Marks,
             Relay, BattleWalk, BattleLogout, ItemPicked, ItemLies, DropAccepted, DropRefused, ItemsPlaced,
             GiftOffer, GiftAccepted, GiftRefused, StoredCharacter, Ignored51, RecordField, GroupInvite,
             GroupJoined, GroupMemberJoinedLeader, GroupMemberJoined, GroupDissolved, GroupExpelled,
             GroupLeaderChanged, GroupMemberLeft, GroupStatus, GroupNames, DuelChallenge, KingdomData,
             StoredKingdom, RankingPage>;

}  // namespace kv::proto::sc
