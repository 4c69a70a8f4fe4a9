// The ledger: the one writer of the record fields another player could be hurt by
// (money, items, equipment, attributes, level, experience, Remain, rating, wins,
// losses). A field changes only for a cause the server verified itself; the client's
// own reports are taken only where they rearrange what the player already owns.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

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
  // Gifts to this player: the offer opens, then it is settled. On acceptance the item
  // becomes the player's; otherwise whatever the client took does not count, and the
  // result is true when the client holds it and must be told its items again.
  static void OfferGift(SBook& b, uint16_t item);
  static bool SettleGift(SBook& b, bool accepted);

  // The record that a new character starts from, or nullptr when TEMPLATE may not
  // be chosen.
  // A class a player may report: his own template's, or a monster's (the curse).
  bool ClassAllowed(const Record& r, uint32_t cls) const;
  const STemplate* NewCharacterTemplate(int templateNumber, bool op) const;

 private:
  SVerdict NewCharacter(SBook& b, const Record& reported, const std::string& name, bool op);
  SVerdict ItemReport(SBook& b, const proto::cs::StoreRecordField& m, const std::string& name);
  SVerdict Distribution(SBook& b, const proto::cs::StoreRecordField& m, const std::string& name);
  SVerdict Refuse(SBook& b, int code, const std::string& name, const char* why);
  // Takes the waiting half as a script's takeitem.
  SVerdict TakeHalf(SBook& b, const std::string& name);
  bool MayWear(const Record& r, int slot, uint16_t item) const;
  static void Rebuild(SBook& b);

  CDatabase& m_db;
  const CWorldData& m_data;
};

}  // namespace kv::server
