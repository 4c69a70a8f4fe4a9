// Layouts of the commands the client sends and the server receives. kCmd is the
// command byte; Fields lists the body after it in wire order (see Protocol.h).
#pragma once

#include "common/Protocol.h"

namespace kv::proto::cs {

// Gives every layout its command byte and display name as static constants, so generic code can
// look them up from the type alone, without an instance.
#define KV_LAYOUT(cmd, name)           \
  static constexpr uint8_t kCmd = cmd; \
  static constexpr const char* kName = name;

// An empty layout's Fields visits nothing, so the message on the wire is the command byte alone.
#define KV_EMPTY_LAYOUT(type, cmd, name) \
  struct type {                          \
    KV_LAYOUT(cmd, name)                 \
    template <class V>                   \
    void Fields(V&) {}                   \
  };

// #field turns the member name into the visitor's label, so KV_U16_LAYOUT(LeaveStage, 5,
// "LeaveStage", myId) passes "myId" to v.U16.
#define KV_U16_LAYOUT(type, cmd, name, field) \
  struct type {                               \
    KV_LAYOUT(cmd, name)                      \
    uint16_t field = 0;                       \
    template <class V>                        \
    void Fields(V& v) {                       \
      v.U16(#field, field);                   \
    }                                         \
  };

// Login: the server's version.
KV_EMPTY_LAYOUT(AskVersion, 1, "AskVersion")

// Login: the first 12 bytes of the character name.
struct Login {
  KV_LAYOUT(2, "Login")
  CName12 name;
  template <class V>
  void Fields(V& v) {
    // The name goes out as a field of exactly kName12 bytes, whatever the length of its text.
    v.FixedText("name", name.b, kName12);
  }
};

// Entering a stage; stage is the stage index + 1.
struct EnterStage {
  KV_LAYOUT(3, "EnterStage")
  uint8_t stage = 0;
  uint16_t x = 0, y = 0;
  template <class V>
  void Fields(V& v) {
    // Fields is called in wire order, so reordering these calls changes the bytes: the body is the
    // stage byte, then x, then y.
    v.U8("stage", stage);
    v.U16("x", x);
    v.U16("y", y);
  }
};

// The body is only the sender's 16-bit id.
KV_U16_LAYOUT(LeaveStage, 5, "LeaveStage", myId)

// A chat line; the text bytes include their terminating NUL.
struct Chat {
  KV_LAYOUT(7, "Chat")
  uint16_t myId = 0;
  CName12 name;
  uint8_t mode = 0;
  std::vector<uint8_t> text;
  template <class V>
  void Fields(V& v) {
    v.U16("myId", myId);
    v.FixedText("name", name.b, kName12);
    v.U8("mode", mode);
    v.Bytes16("text", text, true);
  }
};

// Chat commands: kind 1 a NUL-terminated text, 2 to 5 13-byte name entries.
struct ChatCommand {
  KV_LAYOUT(8, "ChatCommand")
  uint8_t kind = 0;
  // unused is still visited, so its two bytes keep their place between kind and data on the wire.
  uint16_t unused = 0;
  std::vector<uint8_t> data;
  template <class V>
  void Fields(V& v) {
    v.U8("kind", kind);
    v.U16("unused", unused);
    v.Bytes16("data", data, true);
  }
};

struct Walk {
  KV_LAYOUT(10, "Walk")
  uint16_t x = 0, y = 0;
  template <class V>
  void Fields(V& v) {
    v.U16("x", x);
    v.U16("y", y);
  }
};

// AttackStart and Strike have the same body, one 16-bit target, so only the command byte tells
// them apart.
KV_U16_LAYOUT(AttackStart, 20, "AttackStart", target)
KV_U16_LAYOUT(Strike, 22, "Strike", target)

struct Confront {
  KV_LAYOUT(24, "Confront")
  uint16_t myId = 0, target = 0;
  template <class V>
  void Fields(V& v) {
    v.U16("myId", myId);
    v.U16("target", target);
  }
};

// Taking up a fight: kind 0 as the target of action 3 (value my id), 1 a duel (value 0).
struct TakeUpFight {
  KV_LAYOUT(26, "TakeUpFight")
  uint16_t myId = 0, opponent = 0;
  uint8_t kind = 0;
  uint16_t value = 0;
  template <class V>
  void Fields(V& v) {
    v.U16("myId", myId);
    v.U16("opponent", opponent);
    v.U8("kind", kind);
    v.U16("value", value);
  }
};

struct JoinBattle {
  KV_LAYOUT(27, "JoinBattle")
  uint16_t myId = 0, mark = 0;
  template <class V>
  void Fields(V& v) {
    v.U16("myId", myId);
    v.U16("mark", mark);
  }
};

// The body members come from CRelay; this struct adds only the command byte and the name.
struct Relay : CRelay {
  KV_LAYOUT(30, "Relay")
};

// A monster's action on the player, or the player's missed attack (value 0).
struct MonsterAction {
  KV_LAYOUT(31, "MonsterAction")
  uint16_t myId = 0, monster = 0, value = 0;
  template <class V>
  void Fields(V& v) {
    v.U16("myId", myId);
    v.U16("monster", monster);
    v.U16("value", value);
  }
};

struct BattleWalk {
  KV_LAYOUT(32, "BattleWalk")
  uint16_t myId = 0, x = 0, y = 0;
  template <class V>
  void Fields(V& v) {
    v.U16("myId", myId);
    v.U16("x", x);
    v.U16("y", y);
  }
};

KV_U16_LAYOUT(LeaveBattle, 34, "LeaveBattle", myId)

struct Ability {
  KV_LAYOUT(36, "Ability")
  uint16_t battle = 0, value = 0;
  // value2 is the only 32-bit field here; the body is 2 + 2 + 4 bytes.
  uint32_t value2 = 0;
  template <class V>
  void Fields(V& v) {
    v.U16("battle", battle);
    v.U16("value", value);
    v.U32("value2", value2);
  }
};

struct PickUp {
  KV_LAYOUT(41, "PickUp")
  uint16_t myId = 0, item = 0, x = 0, y = 0;
  template <class V>
  void Fields(V& v) {
    v.U16("myId", myId);
    v.U16("item", item);
    v.U16("x", x);
    v.U16("y", y);
  }
};

struct Drop {
  KV_LAYOUT(42, "Drop")
  uint16_t myId = 0, item = 0, x = 0, y = 0;
  template <class V>
  void Fields(V& v) {
    v.U16("myId", myId);
    v.U16("item", item);
    v.U16("x", x);
    v.U16("y", y);
  }
};

struct Give {
  KV_LAYOUT(46, "Give")
  uint16_t receiver = 0, item = 0;
  template <class V>
  void Fields(V& v) {
    v.U16("receiver", receiver);
    v.U16("item", item);
  }
};

KV_U16_LAYOUT(AcceptGift, 47, "AcceptGift", giver)
KV_U16_LAYOUT(RefuseGift, 48, "RefuseGift", giver)
KV_EMPTY_LAYOUT(AskStoredCharacter, 50, "AskStoredCharacter")
KV_EMPTY_LAYOUT(Quit, 51, "Quit")

struct AskRecordField {
  KV_LAYOUT(52, "AskRecordField")
  uint16_t id = 0;
  uint8_t code = 0;
  template <class V>
  void Fields(V& v) {
    v.U16("id", id);
    v.U8("code", code);
  }
};

// Stores a field of the player's record. Which members carry the value follows from
// the code: number (2- and 4-byte fields), items (31, 32), record (50), slot/item
// pairs (51 to 54, 56, 57), attributes (55).
struct StoreRecordField {
  KV_LAYOUT(53, "StoreRecordField")
  uint8_t code = 0;
  uint32_t number = 0;
  // Codes with a send width of 16 fill only items[0] to items[7]; a width of 200 uses all 100
  // entries.
  uint16_t items[100] = {};
  std::vector<uint8_t> record;
  uint8_t slot = 0, slot2 = 0;
  uint16_t item = 0, item2 = 0;
  uint32_t attributes[7] = {};  // Strength, Dexterity, Sinew, Brave, Wisdom, Remain, level
  template <class V>
  void Fields(V& v) {
    v.U8("code", code);
    // The codes that carry a slot, an item pair or attributes are handled here and return; every
    // other code falls through to the width lookup below.
    switch (code) {
      case 51:
      case 53:
      case 56:
        v.U8("slot", slot);
        v.U16("item", item);
        return;
      case 52:
      case 54:
        v.U8("slot", slot);
        v.U16("item", item);
        v.U8("slot2", slot2);
        v.U16("item2", item2);
        return;
      case 55:
        // The seven attributes go out as 32-bit values in array order, labelled by kAttributeNames
        // at the same index.
        for (int i = 0; i < 7; ++i) v.U32(kAttributeNames[i], attributes[i]);
        return;
      case 57:
        v.U8("slot", slot);
        return;
      default:
        break;
    }
    // The width is a byte count: 2 is one 16-bit value widened into number, 4 is a 32-bit number,
    // 16 is 8 ids of 2 bytes, 200 is 100 ids, and 436 is the whole record. For example, a code
    // whose width is 16 calls U16s(items, 8).
    switch (RecordFieldSendWidth(code)) {
      case 2:
        v.U16Wide("value", number);
        return;
      case 4:
        v.U32("value", number);
        return;
      case 16:
        v.U16s("items", items, 8);
        return;
      case 200:
        v.U16s("items", items, 100);
        return;
      case 436:
        v.RawN("record", record, kRecordSize);
        return;
      default:
        // A code with none of these widths reaches the visitor's Invalid instead of any field.
        v.Invalid();
        return;
    }
  }
  // The attribute labels, indexed to match attributes[].
  static constexpr const char* kAttributeNames[7] = {"strength", "dexterity", "sinew", "brave",
                                                     "wisdom",   "remain",    "level"};
};

KV_U16_LAYOUT(GroupInvite, 60, "GroupInvite", target)
KV_U16_LAYOUT(GroupAccept, 61, "GroupAccept", inviter)
KV_U16_LAYOUT(GroupConfirm, 64, "GroupConfirm", member)

struct GroupRecord {
  KV_LAYOUT(66, "GroupRecord")
  uint16_t leader = 0;
  // The leader is followed by exactly six member ids, always all of them.
  uint16_t members[6] = {};
  template <class V>
  void Fields(V& v) {
    v.U16("leader", leader);
    v.U16s("members", members, 6);
  }
};

KV_EMPTY_LAYOUT(GroupDissolve, 67, "GroupDissolve")
KV_U16_LAYOUT(GroupExpel, 68, "GroupExpel", member)
KV_U16_LAYOUT(GroupHandOver, 69, "GroupHandOver", newLeader)
KV_EMPTY_LAYOUT(GroupLeave, 80, "GroupLeave")

struct AskGroupStatus {
  KV_LAYOUT(81, "AskGroupStatus")
  uint16_t members[5] = {};
  template <class V>
  void Fields(V& v) {
    v.U16s("members", members, 5);
  }
};

struct AskGroupNames {
  KV_LAYOUT(82, "AskGroupNames")
  uint16_t members[5] = {};
  template <class V>
  void Fields(V& v) {
    v.U16s("members", members, 5);
  }
};

KV_U16_LAYOUT(DuelChallenge, 83, "DuelChallenge", target)

// Login: disconnect the character's other login.
struct DisconnectOther {
  KV_LAYOUT(99, "DisconnectOther")
  CName12 name;
  template <class V>
  void Fields(V& v) {
    v.FixedText("name", name.b, kName12);
  }
};

// Stores the profile text (1), kingdom state (2), kingdom objects (3) or cube slots (4).
struct StoreKingdom : CKingdomBody {
  KV_LAYOUT(100, "StoreKingdom")
  template <class V>
  void Fields(V& v) {
    // The body walk is inherited from CKingdomBody; this layout passes nullptr as its second
    // argument.
    KingdomFields(v, nullptr);
  }
};

// Asks for a player's profile text (kind 1) or kingdom data (2 to 4).
struct AskKingdom {
  KV_LAYOUT(101, "AskKingdom")
  uint8_t kind = 0;
  uint16_t player = 0;
  template <class V>
  void Fields(V& v) {
    v.U8("kind", kind);
    v.U16("player", player);
  }
};

struct PlaceBase {
  KV_LAYOUT(103, "PlaceBase")
  uint8_t type = 0;
  // Unlike Walk's, these coordinates are signed and are visited with S16.
  int16_t x = 0, y = 0;
  template <class V>
  void Fields(V& v) {
    v.U8("type", type);
    v.S16("x", x);
    v.S16("y", y);
  }
};

struct Demolish {
  KV_LAYOUT(104, "Demolish")
  int16_t x = 0, y = 0;
  template <class V>
  void Fields(V& v) {
    v.S16("x", x);
    v.S16("y", y);
  }
};

struct FacilityChanged {
  KV_LAYOUT(105, "FacilityChanged")
  CKingdomObjectEntry entry;
  template <class V>
  void Fields(V& v) {
    // The body is exactly the entry's own layout, because the entry visits its fields itself.
    entry.Fields(v);
  }
};

KV_EMPTY_LAYOUT(AskStoredKingdom, 106, "AskStoredKingdom")

// Ranking requests: 0 the first page, 1 search by name, 2 a page, 3 search by rank.
struct Ranking {
  KV_LAYOUT(110, "Ranking")
  uint8_t sub = 0;
  CName12 name;
  // One byte serves both meanings and is labelled by sub, so a page request with sub 2 and start
  // 40 is the two body bytes 2, 40.
  uint8_t value = 0;  // page start (2) or rank (3)
  template <class V>
  void Fields(V& v) {
    v.U8("sub", sub);
    switch (sub) {
      case 0:
        // Sub 0 carries nothing after the sub byte.
        return;
      case 1:
        v.FixedText("name", name.b, kName12);
        return;
      case 2:
        v.U8("start", value);
        return;
      case 3:
        v.U8("rank", value);
        return;
      default:
        // Any sub above 3 reaches the visitor's Invalid.
        v.Invalid();
        return;
    }
  }
};

#undef KV_U16_LAYOUT
#undef KV_EMPTY_LAYOUT
#undef KV_LAYOUT

using Layouts =
    TypeList<AskVersion, Login, EnterStage, LeaveStage, Chat, ChatCommand, Walk, AttackStart, Strike,
             Confront, TakeUpFight, JoinBattle, Relay, MonsterAction, BattleWalk, LeaveBattle, Ability,
             PickUp, Drop, Give, AcceptGift, RefuseGift, AskStoredCharacter, Quit, AskRecordField,
             StoreRecordField, GroupInvite, GroupAccept, GroupConfirm, GroupRecord, GroupDissolve, GroupExpel,
             GroupHandOver, GroupLeave, AskGroupStatus, AskGroupNames, DuelChallenge, DisconnectOther,
             StoreKingdom, AskKingdom, PlaceBase, Demolish, FacilityChanged, AskStoredKingdom, Ranking>;

}  // namespace kv::proto::cs
