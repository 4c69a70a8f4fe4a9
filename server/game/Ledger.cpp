#include "server/game/Ledger.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <map>

#include "common/CalcData.h"
#include "common/Log.h"
#include "common/Protocol.h"
#include "common/Records.h"
#include "common/TextCode.h"
#include "server/game/Inventory.h"

namespace kv::server {

using proto::cs::StoreRecordField;

namespace {

// Fields whose value only the ledger's causes change; a report of another value is
// answered with the server's.
bool GuardedScalar(int code) {
  switch (code) {
    case 8:   // level
    case 11:  // Remain
    case 12:  // Wisdom
    case 13:  // Strength
    case 14:  // Sinew
    case 15:  // Dexterity
    case 16:  // Brave
    case 19:  // experience
    case 28:  // money
    case 29:  // rating
    case 30:  // wins
    case 33:  // losses
    case 34:  // escapes
      return true;
    default:
      return false;
  }
}

bool ItemCode(int code) {
  return code == 31 || code == 32 || (code >= 51 && code <= 54) || code == 56 || code == 57;
}

// The client's moves send two reports back to back; these are the pairs it sends.
bool MayStartMove(int code) {
  return code == 53 || code == 56 || code == 57;
}
bool Partner(int first, int second) {
  switch (first) {
    case 56:
      return second == 57;
    case 57:
      return second == 56 || second == 53;
    case 53:
      return second == 51 || second == 56;
    default:
      return false;
  }
}

uint32_t FieldValue(const Record& r, int code) {
  int off = proto::RecordFieldOffset(code);
  return proto::RecordFieldSendWidth(code) == 2 ? rec::U16(r, off) : rec::U32(r, off);
}

void SetField(Record& r, int code, uint32_t v) {
  int off = proto::RecordFieldOffset(code);
  if (proto::RecordFieldSendWidth(code) == 2)
    rec::SetU16(r, off, static_cast<uint16_t>(v));
  else
    rec::SetU32(r, off, v);
}

// A scalar change of the server's: the view holds it as well, so that the record
// rebuilt from the view after an item report keeps it.
void SetBoth(SBook& b, int code, uint32_t v) {
  SetField(b.record, code, v);
  SetField(b.view, code, v);
}

int64_t Signed(const Record& r, int off) {
  return static_cast<int32_t>(rec::U32(r, off));
}

uint32_t Clamp32(int64_t v) {
  return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, INT32_MAX));
}

// The experience the next Remain point costs, as the client counts it.
int64_t ExperienceNeeded(const Record& r) {
  int64_t sum = Signed(r, rec::kRemain) + Signed(r, rec::kStrength) + Signed(r, rec::kDexterity) +
                Signed(r, rec::kWisdom) + Signed(r, rec::kSinew) + Signed(r, rec::kBrave);
  int64_t a = std::min<int64_t>(sum - (Signed(r, rec::kClass) == 6 ? 139 : 45), INT32_MAX);
  return a < 0 ? 30 : a * a / 4 + 30;
}

// Grants of a player's own battles stay few; a client that never reports them must not
// make the list grow without end.
constexpr size_t kMaxFieldEchoes = 512;

// Item 88 worn in slot 5 keeps the items on death, 93 the experience.
constexpr int kCharmSlot = 5;
constexpr uint16_t kKeepItems = 88, kKeepExperience = 93;

// Applies an inventory or equipment report as the client applied it to its own
// record; false when a slot is out of range.
bool ApplyItems(Record& r, const StoreRecordField& m) {
  switch (m.code) {
    case 51:
    case 52:
      if (m.slot >= rec::kInventorySlots || (m.code == 52 && m.slot2 >= rec::kInventorySlots)) return false;
      rec::SetInventory(r, m.slot, m.item);
      if (m.code == 52) rec::SetInventory(r, m.slot2, m.item2);
      return true;
    case 53:
    case 54:
      if (m.slot >= rec::kEquipmentSlots || (m.code == 54 && m.slot2 >= rec::kEquipmentSlots)) return false;
      rec::SetEquipment(r, m.slot, m.item);
      if (m.code == 54) rec::SetEquipment(r, m.slot2, m.item2);
      return true;
    case 56:
      if (m.slot >= rec::kInventorySlots) return false;
      inv::Insert(r, m.slot, m.item);
      return true;
    case 57:
      if (m.slot >= rec::kInventorySlots) return false;
      inv::RemoveSlot(r, m.slot);
      return true;
    case 31:
      for (int i = 0; i < rec::kInventorySlots; ++i) rec::SetInventory(r, i, m.items[i]);
      return true;
    case 32:
      for (int i = 0; i < rec::kEquipmentSlots; ++i) rec::SetEquipment(r, i, m.items[i]);
      return true;
    default:
      return false;
  }
}

using Counts = std::map<uint16_t, int>;

void Count(const Record& r, int sign, Counts& c) {
  for (int i = 0; i < rec::kInventorySlots; ++i)
    if (uint16_t id = rec::Inventory(r, i)) c[id] += sign;
  for (int i = 0; i < rec::kEquipmentSlots; ++i)
    if (uint16_t id = rec::Equipment(r, i)) c[id] += sign;
}

// How many of each item AFTER holds beyond BEFORE (negative: fewer).
Counts Change(const Record& before, const Record& after) {
  Counts c;
  Count(after, +1, c);
  Count(before, -1, c);
  return c;
}

bool Same(const Counts& a, const Counts& b) {
  for (const auto& [id, n] : a) {
    auto it = b.find(id);
    if (n != (it == b.end() ? 0 : it->second)) return false;
  }
  for (const auto& [id, n] : b)
    if (n != 0 && !a.count(id)) return false;
  return true;
}

// Whether VIEW owns exactly what the record owns, once the server's changes that the
// client has not reported yet are counted. The client reports those in the order the
// server made them, so the ones it has reported are the first *CONSUMED. *TAKEN: the
// view holds the item of the open gift offer.
// GIFTS: items the record is taken to own as well (a script's gifts).
bool Balanced(const SBook& b, const Record& view, size_t* consumed, bool* taken,
              const Counts* gifts = nullptr) {
  Counts missing = Change(view, b.record);  // what the record owns and the view does not
  if (gifts)
    for (const auto& [id, n] : *gifts) missing[id] += n;
  for (int option = 0; option < 2; ++option) {
    bool withOffer = option == 1;
    if (withOffer && !b.offer) break;
    if (!withOffer && b.offerTaken) continue;
    Counts need = missing;
    if (withOffer) need[b.offer] += 1;
    Counts pending;
    for (const auto& e : b.echoes) pending[e.item] += e.added ? 1 : -1;
    for (size_t k = 0;; ++k) {
      if (Same(need, pending)) {
        *consumed = k;
        *taken = withOffer;
        return true;
      }
      if (k == b.echoes.size()) break;
      pending[b.echoes[k].item] -= b.echoes[k].added ? 1 : -1;
    }
  }
  return false;
}

// The items a report adds to the view, when it only adds and every added item is one
// that some script of the pack gives; empty otherwise.
Counts ScriptGifts(const Record& before, const Record& after, const SScriptFacts& scripts) {
  const Counts added = Change(before, after);
  Counts out;
  for (const auto& [id, n] : added) {
    if (n < 0 || (n > 0 && !scripts.gifts.count(id))) return {};
    if (n > 0) out[id] = n;
  }
  return out;
}

// A script's takeitem: the client removed one slot (code 57) holding an item that some
// script takes, and changed nothing else. It is reported alone, so it waits as the first
// half of a move until something else arrives.
bool ScriptTake(const SBook& b, const SScriptFacts& scripts) {
  if (!b.halfOpen || b.halfCode != 57) return false;
  int removed = 0;
  for (const auto& [id, n] : Change(b.view, b.half)) {
    if (n > 0 || (n < 0 && !scripts.takes.count(id))) return false;
    removed -= n;
  }
  return removed == 1;
}

std::string Visible(const std::string& cp949) {
  return Cp949ToUtf8(cp949);
}

}  // namespace

bool CLedger::Load(int64_t accountId, Record* out) {
  auto st = m_db.Prepare("SELECT record FROM characters WHERE account_id=?");
  st.Bind(1, accountId);
  if (!st.Step()) return false;
  auto blob = st.Blob(0);
  if (blob.size() != static_cast<size_t>(kRecordSize)) {
    KV_ERROR("ledger: stored record of account %lld has %zu bytes", static_cast<long long>(accountId),
             blob.size());
    return false;
  }
  std::memcpy(out->data(), blob.data(), kRecordSize);
  return true;
}

bool CLedger::Write(int64_t accountId, const Record& r) {
  auto st = m_db.Prepare(
      "INSERT INTO characters(account_id, record, updated) VALUES(?,?,?) "
      "ON CONFLICT(account_id) DO UPDATE SET record=excluded.record, updated=excluded.updated");
  st.Bind(1, accountId).BindBlob(2, r.data(), r.size()).Bind(3, static_cast<int64_t>(std::time(nullptr)));
  return st.Run();
}

void CLedger::Open(SBook& b, bool stored, const Record& r) {
  b = SBook{};
  b.hasRecord = stored;
  if (stored) b.record = b.view = r;
  b.newCharacterOpen = true;
}

void CLedger::Rebuild(SBook& b) {
  b.record = b.view;
  for (const auto& e : b.echoes) {
    if (e.added)
      inv::Add(b.record, e.item);
    else
      inv::RemoveItem(b.record, e.item);
  }
  if (b.offerTaken) inv::RemoveItem(b.record, b.offer);
}

SVerdict CLedger::Refuse(SBook& b, int code, const std::string& name, const char* why) {
  KV_WARN("ledger: '%s' reported %s (record code %d); refused", Visible(name).c_str(), why, code);
  b.halfOpen = false;
  SVerdict v;
  v.kind = SVerdict::kRefused;
  if (b.hasRecord) v.answerCode = code;
  return v;
}

SVerdict CLedger::AbandonHalf(SBook& b, const std::string& name) {
  if (!b.halfOpen) return {};
  if (ScriptTake(b, m_data.scripts)) return TakeHalf(b, name);
  return Refuse(b, 50, name, "half a move");
}

SVerdict CLedger::TakeHalf(SBook& b, const std::string& name) {
  KV_INFO("ledger: '%s' gave an item to a script", Visible(name).c_str());
  b.view = b.half;
  b.halfOpen = false;
  Rebuild(b);
  SVerdict v;
  v.store = true;
  return v;
}

SVerdict CLedger::Report(SBook& b, const StoreRecordField& m, const std::string& name, bool op) {
  if (ItemCode(m.code)) return ItemReport(b, m, name);
  SVerdict abandoned = AbandonHalf(b, name);
  SVerdict v;
  if (m.code == 50) {
    if (!b.newCharacterOpen) {
      v = Refuse(b, 50, name, "a whole record after the login");
    } else if (m.record.size() != static_cast<size_t>(kRecordSize)) {
      v.kind = SVerdict::kMalformed;
    } else {
      Record reported;
      std::memcpy(reported.data(), m.record.data(), kRecordSize);
      v = NewCharacter(b, reported, name, op);
    }
  } else if (m.code == 55) {
    v = Distribution(b, m, name);
  } else if (m.code == 23) {
    const STemplate* t = m_data.FindTemplate(TemplateNumber(b.record.data()));
    bool allowed = op && (m.number == 12 || (t && m.number == rec::U32(t->record, rec::kSpeed)));
    if (!allowed) {
      v = Refuse(b, 23, name, op ? "a speed of its own" : "a speed without operator rights");
    } else {
      SetField(b.view, 23, m.number);
      SetField(b.record, 23, m.number);
      v.store = v.looks = true;
    }
  } else if (m.code == 3 || GuardedScalar(m.code)) {
    // The class changes only by the curse the server counts itself.
    v = ScalarReport(b, m.code, m.number, name);
  } else if (m.code == 9 && std::any_of(b.fieldEchoes.begin(), b.fieldEchoes.end(),
                                        [](const SFieldEcho& e) { return e.code == 9; })) {
    v = ScalarReport(b, 9, m.number, name);
  } else if (m.code == 24) {
    // A signed 16-bit value sent widened; the scripts' time stamp after it stays.
    for (Record* r : {&b.view, &b.record}) rec::SetU16(*r, rec::kValue24, static_cast<uint16_t>(m.number));
    v.store = true;
  } else if (proto::RecordFieldOffset(m.code) >= 0 && proto::RecordFieldSendWidth(m.code) > 0) {
    uint32_t value = m.number;
    SetField(b.view, m.code, value);
    SetField(b.record, m.code, value);
    v.store = true;
    v.looks = m.code == 3 || m.code == 22;
  } else {
    v.kind = SVerdict::kMalformed;
  }
  // The whole record answers for every field.
  if (abandoned.answerCode == 50) v.answerCode = 50;
  return v;
}

SVerdict CLedger::ScalarReport(SBook& b, int code, uint32_t value, const std::string& name) {
  auto& echoes = b.fieldEchoes;
  bool found = FieldValue(b.record, code) == value;
  auto last = echoes.end();
  if (!found) {
    for (auto it = echoes.begin(); it != echoes.end(); ++it)
      if (it->code == code && it->value == value) {
        last = it + 1;
        found = true;
      }
  }
  if (!found) {
    // Neither the value the server holds nor one it gave on the way there.
    return Refuse(b, code == 3 ? 50 : code, name, code == 3 ? "a class of its own" : "a guarded field");
  }
  // The client has counted the grants up to this one: earlier values of the field are
  // no longer expected.
  echoes.erase(std::remove_if(echoes.begin(), last, [code](const SFieldEcho& e) { return e.code == code; }),
               last);
  return {};
}

void CLedger::Expect(SBook& b, int code, uint32_t value) {
  b.fieldEchoes.push_back({static_cast<uint8_t>(code), value});
  if (b.fieldEchoes.size() > kMaxFieldEchoes) b.fieldEchoes.pop_front();
}

void CLedger::GrantExperience(SBook& b, int64_t e) {
  if (!e) return;
  int64_t exp = std::clamp<int64_t>(Signed(b.record, rec::kExperience) + e, 0, INT32_MAX);
  // Each point costs at least 30, so the loop ends; a damaged record is cut short.
  for (int points = 0; points < 100000; ++points) {
    int64_t need = ExperienceNeeded(b.record);
    if (exp < need) break;
    exp -= need;
    uint32_t remain = Clamp32(Signed(b.record, rec::kRemain) + 1);
    SetBoth(b, 11, remain);
    Expect(b, 11, remain);
  }
  SetBoth(b, 19, static_cast<uint32_t>(exp));
  Expect(b, 19, static_cast<uint32_t>(exp));
}

void CLedger::GrantMoney(SBook& b, int64_t m) {
  if (!m) return;
  uint32_t money = Clamp32(Signed(b.record, rec::kMoney) + m);
  SetBoth(b, 28, money);
  Expect(b, 28, money);
}

bool CLedger::MayCarry(const Record& r, uint16_t item) const {
  const SItem* info = m_data.Item(item);
  if (!info || inv::Count(r) >= rec::kCarryLimit) return false;
  uint64_t weight = info->weight;
  for (int i = 0; i < rec::kInventorySlots; ++i)
    if (const SItem* it = m_data.Item(rec::Inventory(r, i))) weight += it->weight;
  for (int i = 0; i < rec::kEquipmentSlots; ++i)
    if (const SItem* it = m_data.Item(rec::Equipment(r, i))) weight += it->weight;
  return weight <= static_cast<uint64_t>(std::max(0, rec::CarryCapacity(r)));
}

std::vector<uint16_t> CLedger::GrantItems(SBook& b, const std::vector<uint16_t>& items) const {
  std::vector<uint16_t> taken;
  for (uint16_t item : items) {
    // Ids without a record are no items at all; the client skips them as well.
    if (!MayCarry(b.record, item)) continue;
    b.echoes.push_back({true, item});
    Rebuild(b);
    taken.push_back(item);
  }
  return taken;
}

void CLedger::GrantHp(SBook& b, uint32_t hp) {
  // Only the latest is reported: the client sends its HP when it dies, not per blow.
  std::erase_if(b.fieldEchoes, [](const SFieldEcho& e) { return e.code == 9; });
  SetBoth(b, 9, hp);
  Expect(b, 9, hp);
}

void CLedger::DeathMatchWon(SBook& b, int otherRating) {
  uint32_t rating =
      static_cast<uint32_t>(std::clamp(RatingGain(rec::U16(b.record, rec::kRating), otherRating), 0, 30000));
  uint32_t wins = std::min<uint32_t>(rec::U16(b.record, rec::kWins) + 1u, 0xFFFF);
  SetBoth(b, 29, rating);
  SetBoth(b, 30, wins);
  Expect(b, 29, rating);
  Expect(b, 30, wins);
}

void CLedger::DeathMatchLost(SBook& b, int killerRating) {
  uint32_t rating =
      static_cast<uint32_t>(std::clamp(RatingLoss(rec::U16(b.record, rec::kRating), killerRating), 0, 30000));
  uint32_t losses = std::min<uint32_t>(rec::U16(b.record, rec::kLosses) + 1u, 0xFFFF);
  SetBoth(b, 29, rating);
  SetBoth(b, 33, losses);
  Expect(b, 29, rating);
  Expect(b, 33, losses);
}

void CLedger::Escaped(SBook& b) {
  uint32_t escapes = std::min<uint32_t>(rec::U16(b.record, rec::kEscapes) + 1u, 0xFFFF);
  SetBoth(b, 34, escapes);
  Expect(b, 34, escapes);
}

std::vector<uint16_t> CLedger::Died(SBook& b, const SDeath& d) const {
  const Record& r = b.record;
  // What the client lists: worn items lost on death, then carried ones from the last slot.
  std::vector<uint16_t> listed;
  size_t worn = 0;
  if (!d.deathMatch && rec::Equipment(r, kCharmSlot) != kKeepItems) {
    auto lost = [&](uint16_t id) {
      const SItem* it = m_data.Item(id);
      return it && it->transfer == 1;
    };
    for (int i = 0; i < rec::kEquipmentSlots; ++i)
      if (lost(rec::Equipment(r, i))) listed.push_back(rec::Equipment(r, i));
    worn = listed.size();
    for (int i = rec::kInventorySlots - 1; i >= 0; --i)
      if (lost(rec::Inventory(r, i))) listed.push_back(rec::Inventory(r, i));
  }
  // The client empties an inventory slot per listed item while one holds it, reporting
  // each, and reports the cleared equipment last: the echoes follow that order.
  std::map<uint16_t, int> carried;
  for (int i = 0; i < rec::kInventorySlots; ++i)
    if (uint16_t id = rec::Inventory(r, i)) ++carried[id];
  std::vector<uint16_t> order;
  for (uint16_t id : listed)
    if (carried[id] > 0) {
      --carried[id];
      order.push_back(id);
    }
  order.insert(order.end(), listed.begin(), listed.begin() + static_cast<long>(worn));
  for (uint16_t id : order) b.echoes.push_back({false, id});
  if (!order.empty()) Rebuild(b);

  if (d.byMonster && Signed(b.record, rec::kLevel) > 10 &&
      rec::Equipment(b.record, kCharmSlot) != kKeepExperience && d.roll >= 0 && d.roll <= 2) {
    uint64_t exp = rec::U32(b.record, rec::kExperience);
    auto lowered = static_cast<uint32_t>((static_cast<uint64_t>(d.roll) + 1) * exp / 4);
    SetBoth(b, 19, lowered);
    Expect(b, 19, lowered);
  }
  GrantHp(b, 20);
  return listed;
}

bool CLedger::NoteAttack(SBook& b, bool onMonster, uint32_t monsterClass) {
  uint32_t now = rec::U32(b.record, rec::kClass);
  uint32_t next = now;
  if (onMonster) {
    b.playerRun = 0;
    b.lastMonsterClass = monsterClass;
    if (++b.monsterRun < 100) return false;
    b.monsterRun = 0;
    next = monsterClass;
  } else {
    b.monsterRun = 0;
    if (++b.playerRun < 100 || now <= 6) return false;
    b.playerRun = 0;
    int own = TemplateNumber(b.record.data());
    if (own < 0) return false;
    next = static_cast<uint32_t>(own);
  }
  if (next == now) return false;
  SetBoth(b, 3, next);
  Expect(b, 3, next);
  return true;
}

const STemplate* CLedger::NewCharacterTemplate(int number, bool op) const {
  // The six figures of the character selection; the operators' own figure for them.
  if (number < 0 || number > 6 || (number == 6 && !op)) return nullptr;
  const STemplate* t = m_data.FindTemplate(number);
  return t && !t->IsMonster() ? t : nullptr;
}

SVerdict CLedger::NewCharacter(SBook& b, const Record& reported, const std::string& name, bool op) {
  int number = TemplateNumber(reported.data());
  const STemplate* t = NewCharacterTemplate(number, op);
  bool fallback = !t;
  if (!t) t = NewCharacterTemplate(0, op);
  if (!t) return Refuse(b, 50, name, "a new character without a template to make it from");
  Record r = t->record;
  std::memset(r.data() + rec::kName, 0, 12);
  std::memcpy(r.data() + rec::kName, name.data(), std::min<size_t>(12, name.size()));
  std::memcpy(r.data() + rec::kLook, reported.data() + rec::kLook, 4);

  // A client that believes in other values than the template's hears the server's.
  static const int kGuarded[][2] = {{rec::kTemplateText, 35}, {rec::kClass, 4},   {rec::kLevel, 4},
                                    {rec::kRemain, 4},        {rec::kWisdom, 20}, {rec::kExperience, 4},
                                    {rec::kMoney, 4},         {rec::kRating, 6},  {rec::kInventory, 216}};
  bool differs = fallback;
  for (const auto& f : kGuarded)
    differs = differs || std::memcmp(r.data() + f[0], reported.data() + f[0], static_cast<size_t>(f[1])) != 0;

  b.record = b.view = r;
  b.echoes.clear();
  b.halfOpen = false;
  b.offer = 0;
  b.offerTaken = false;
  b.hasRecord = true;
  SVerdict v;
  v.store = v.looks = true;
  if (differs) {
    KV_WARN("ledger: '%s' made a new character with values of its own; the template's are stored",
            Visible(name).c_str());
    v.kind = SVerdict::kRefused;
    v.answerCode = 50;
  }
  return v;
}

SVerdict CLedger::Distribution(SBook& b, const StoreRecordField& m, const std::string& name) {
  // Unspent points go into the attributes; nothing else changes their sum.
  static const int kOffsets[6] = {rec::kStrength, rec::kDexterity, rec::kSinew,
                                  rec::kBrave,    rec::kWisdom,    rec::kRemain};
  Record next = b.record;
  int64_t before = 0, after = 0;
  bool ok = true;
  for (int i = 0; i < 6; ++i) {
    int64_t old = static_cast<int32_t>(rec::U32(b.record, kOffsets[i]));
    int64_t now = static_cast<int32_t>(m.attributes[i]);
    before += old;
    after += now;
    if (i < 5 ? now < old : now < 0) ok = false;
    rec::SetU32(next, kOffsets[i], m.attributes[i]);
  }
  ok = ok && before == after && m.attributes[6] == static_cast<uint32_t>(rec::ComputedLevel(next));
  if (!ok) return Refuse(b, 50, name, "an attribute distribution");
  for (Record* r : {&b.record, &b.view}) {
    for (int i = 0; i < 6; ++i) rec::SetU32(*r, kOffsets[i], m.attributes[i]);
    rec::SetU32(*r, rec::kLevel, m.attributes[6]);
  }
  SVerdict v;
  v.store = true;
  return v;
}

bool CLedger::MayWear(const Record& r, int slot, uint16_t item) const {
  const SItem* it = m_data.Item(item);
  return it && it->slot == static_cast<uint32_t>(slot) && it->minLevel <= rec::U32(r, rec::kLevel) &&
         ItemClassAdmits(static_cast<int>(it->classRestriction), TemplateNumber(r.data()));
}

SVerdict CLedger::ItemReport(SBook& b, const StoreRecordField& m, const std::string& name) {
  if (b.halfOpen && !Partner(b.halfCode, m.code) && ScriptTake(b, m_data.scripts)) {
    TakeHalf(b, name);
    SVerdict v = ItemReport(b, m, name);
    v.store = v.kind != SVerdict::kMalformed;
    return v;
  }
  Record next = b.halfOpen ? b.half : b.view;
  if (!ApplyItems(next, m)) {
    SVerdict v;
    v.kind = SVerdict::kMalformed;
    return v;
  }
  if (b.halfOpen && !Partner(b.halfCode, m.code))
    return Refuse(b, 50, name, "a move whose parts do not match");
  size_t consumed = 0;
  bool taken = false;
  bool balanced = Balanced(b, next, &consumed, &taken);
  if (!balanced && !b.halfOpen) {
    // A script's giveitem: the client fills a slot with an item no echo explains.
    const Counts gifts = ScriptGifts(b.view, next, m_data.scripts);
    if (!gifts.empty() && Balanced(b, next, &consumed, &taken, &gifts)) {
      balanced = true;
      for (const auto& [id, n] : gifts)
        KV_INFO("ledger: '%s' took item %u x%d from a script", Visible(name).c_str(), unsigned(id), n);
    }
  }
  if (balanced) {
    for (int i = 0; i < rec::kEquipmentSlots; ++i) {
      uint16_t it = rec::Equipment(next, i);
      if (it && it != rec::Equipment(b.view, i) && !MayWear(b.record, i, it))
        return Refuse(b, 50, name, "equipment it may not wear there");
    }
    b.view = next;
    b.echoes.erase(b.echoes.begin(), b.echoes.begin() + static_cast<long>(consumed));
    b.offerTaken = taken;
    b.halfOpen = false;
    Rebuild(b);
    SVerdict v;
    v.store = true;
    return v;
  }
  if (!b.halfOpen && MayStartMove(m.code)) {
    b.halfOpen = true;
    b.halfCode = m.code;
    b.half = next;
    SVerdict v;
    v.kind = SVerdict::kWaiting;
    return v;
  }
  return Refuse(b, 50, name, b.halfOpen ? "a move that does not balance" : "items it does not own");
}

void CLedger::PickedUp(SBook& b, uint16_t item) {
  b.echoes.push_back({true, item});
  Rebuild(b);
}

bool CLedger::Owns(const SBook& b, uint16_t item) {
  return item && inv::Has(b.record, item);
}

bool CLedger::GaveAway(SBook& b, uint16_t item) {
  if (!Owns(b, item)) return false;
  b.echoes.push_back({false, item});
  Rebuild(b);
  return true;
}

void CLedger::OfferGift(SBook& b, uint16_t item) {
  b.offer = item;
  b.offerTaken = false;
}

bool CLedger::SettleGift(SBook& b, bool accepted) {
  uint16_t item = b.offer;
  bool taken = b.offerTaken;
  b.offer = 0;
  b.offerTaken = false;
  if (!item) return false;
  bool tell = false;
  if (accepted) {
    // A client that did not report taking it will not: the record owns it now.
    if (!taken) b.echoes.push_back({true, item});
  } else if (taken) {
    inv::RemoveItem(b.view, item);
    tell = true;
  }
  Rebuild(b);
  return tell;
}

}  // namespace kv::server
