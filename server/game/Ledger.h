// The ledger: the one writer of the record fields another player could be hurt by
// (money, items, equipment, attributes, level, experience, Remain, rating, wins,
// losses). A field changes only for a cause the server verified itself; the client's
// own reports are taken only where they rearrange what the player already owns.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "common/ProtocolCodec.h"
#include "server/Database.h"
#include "server/WorldData.h"

namespace kv::server {

// An item change the server made that the player's client reports back with command
// 53 once it hears of it (41 picked up, 43 dropped, 47 given away).
struct SEcho {
  bool added = false;
  uint16_t item = 0;
};

// A value the server gave a guarded field (a grant or a taking) that the client reports
// with command 53 once it has counted it itself.
struct SFieldEcho {
  uint8_t code = 0;
  uint32_t value = 0;
};

// One player's account in the ledger.
struct SBook {
  bool hasRecord = false;
  Record record{};  // what is stored: the balanced view plus the changes not yet echoed
  Record view{};    // the client's record as its balanced reports left it
  std::deque<SEcho> echoes;
  // The first report of a move, held until its partner arrives.
  bool halfOpen = false;
  uint8_t halfCode = 0;
  Record half{};
  // A gift offered to this player: its client takes the item before it answers, so
  // the item may sit in the view while the record does not own it yet.
  uint16_t offer = 0;
  bool offerTaken = false;
  // The whole record is taken only between the game login and the first stage entry.
  bool newCharacterOpen = false;
  // Grants and takings of scalar fields not reported yet, oldest first.
  std::deque<SFieldEcho> fieldEchoes;
  // The curse: attack starts in a row on monsters and on players, the last monster's class.
  int monsterRun = 0, playerRun = 0;
  uint32_t lastMonsterClass = 0;
};

// How a player died in a battle, for the ledger's share of the death rules.
struct SDeath {
  bool byMonster = false;   // the killer was a monster
  bool deathMatch = false;  // the battle is a Death Match (its id above 20000)
  int roll = 0;             // rand() mod 5 of the server's: 0 to 2 cost experience
};

// What a report leads to.
struct SVerdict {
  enum EKind { kTaken, kWaiting, kRefused, kMalformed };
  EKind kind = kTaken;
  bool store = false;   // the record changed: write it
  int answerCode = -1;  // send command 52 with this field of the record; -1 none
  bool looks = false;   // class, look or speed changed
};

class CLedger {
 public:
  CLedger(CDatabase& db, const CWorldData& data) : m_db(db), m_data(data) {}

  // The characters table. Load is false when the account has no (valid) record.
  bool Load(int64_t accountId, Record* out);
  bool Write(int64_t accountId, const Record& r);

  // At the game login: the stored record, or none.
  static void Open(SBook& b, bool stored, const Record& r);
  static void StageEntered(SBook& b) { b.newCharacterOpen = false; }

  // A command 53 of the player's own client. NAME is the account's name (for the
  // record and the log); OPERATOR whether the player has operator rights.
  SVerdict Report(SBook& b, const proto::cs::StoreRecordField& m, const std::string& name, bool op);
  // Another command came while the first report of a move waits: the move never
  // completes, and the client is told the record as it stands. A lone removal of an
  // item that a script takes is a script's takeitem and is stored.
  SVerdict AbandonHalf(SBook& b, const std::string& name);

  // Causes the server verified itself; each changes the record now, and the client's
  // echo is matched later.
  static void PickedUp(SBook& b, uint16_t item);
  // The item leaves the player (a drop, a gift given away): false when not owned.
  static bool GaveAway(SBook& b, uint16_t item);
  static bool Owns(const SBook& b, uint16_t item);
  // Whether the client takes ITEM into the inventory of R by its carrying rules.
  bool MayCarry(const Record& r, uint16_t item) const;
  // Gifts to this player: the offer opens, then it is settled. On acceptance the item
  // becomes the player's; otherwise whatever the client took does not count, and the
  // result is true when the client holds it and must be told its items again.
  static void OfferGift(SBook& b, uint16_t item);
  static bool SettleGift(SBook& b, bool accepted);

  // The record that a new character starts from, or nullptr when TEMPLATE may not
  // be chosen.
  const STemplate* NewCharacterTemplate(int templateNumber, bool op) const;

  // The server's own grants and takings in battles. Each changes the record now (the
  // caller stores it) and expects the client's reports of the fields it changed: a
  // report of a value the server gave is taken, any other refused and answered with
  // the server's value. Values are the player's own share; the caller does the sharing.
  //
  // Experience E: the record's experience grows and Remain rises while it covers the
  // next point, one report of field 11 per point, then field 19.
  static void GrantExperience(SBook& b, int64_t e);
  // Money M added (negative: taken), kept within 0 and 2^31 - 1; field 28.
  static void GrantMoney(SBook& b, int64_t m);
  // ITEMS into free inventory slots while the carrying rules allow; the ones taken,
  // which the client reports with field 31.
  std::vector<uint16_t> GrantItems(SBook& b, const std::vector<uint16_t>& items) const;
  // HP set by the server (20 after a death, or its own view in a battle); field 9.
  // HP is otherwise the client's own (regeneration and healing run there).
  static void GrantHp(SBook& b, uint32_t hp);
  // A Death Match won against a player rated OTHER: rating and wins (fields 29, 30).
  static void DeathMatchWon(SBook& b, int otherRating);
  // A Death Match lost to a killer rated KILLER: rating and losses (fields 29, 33).
  static void DeathMatchLost(SBook& b, int killerRating);
  // Leaving a running Death Match before its end: escapes + 1 (field 34).
  static void Escaped(SBook& b);
  // The player died in a battle: the items lost on death leave the record (returned in
  // the order the client lists them in its death relay), experience is lost to a monster
  // above level 10, HP becomes 20. The rating and losses of a Death Match are
  // DeathMatchLost's.
  std::vector<uint16_t> Died(SBook& b, const SDeath& d) const;
  // The curse: every attack start the player's client announces (command 20 outside a
  // battle, relay kind 4 inside one), on a monster of class MONSTERCLASS or on a player.
  // The 100th on monsters in a row makes the player's class the last monster's; a cursed
  // player's 100th on players in a row gives back the template's class. True when the
  // class changed (the caller stores the record and refreshes the looks; the client
  // reports field 3 with the same class).
  static bool NoteAttack(SBook& b, bool onMonster, uint32_t monsterClass);

 private:
  SVerdict NewCharacter(SBook& b, const Record& reported, const std::string& name, bool op);
  SVerdict ItemReport(SBook& b, const proto::cs::StoreRecordField& m, const std::string& name);
  SVerdict Distribution(SBook& b, const proto::cs::StoreRecordField& m, const std::string& name);
  SVerdict Refuse(SBook& b, int code, const std::string& name, const char* why);
  // Takes the waiting half as a script's takeitem.
  SVerdict TakeHalf(SBook& b, const std::string& name);
  bool MayWear(const Record& r, int slot, uint16_t item) const;
  // A scalar field's report against the record and the server's grants.
  SVerdict ScalarReport(SBook& b, int code, uint32_t value, const std::string& name);
  static void Expect(SBook& b, int code, uint32_t value);
  static void Rebuild(SBook& b);

  CDatabase& m_db;
  const CWorldData& m_data;
};

}  // namespace kv::server
