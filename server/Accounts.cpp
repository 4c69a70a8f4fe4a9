/*
 * Implements the sign-up rules, the two hashers, and the reads and writes of account rows. Names
 * are compared through NameKey everywhere. Precheck runs the cheap checks and computes the
 * resident key, the caller hashes the password, and Register then repeats the uniqueness checks in
 * a transaction before inserting. Each update runs in its own transaction.
 */
#include "server/Accounts.h"

#include <sodium.h>

#include <ctime>

#include "common/Log.h"

namespace kv::server {

// Only A to Z change; bytes of 0x80 and above, as in Hangul, pass through untouched.
std::string NameKey(const std::string& name) {
  std::string key = name;
  for (auto& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

// Checks run in order: any blank wins over other faults, then bad characters, then length, so an
// empty name gets 'R'. Length is counted in bytes: twelve bytes hold six Hangul syllables.
char CheckNameCharacters(const std::string& name) {
  const auto* p = reinterpret_cast<const uint8_t*>(name.data());
  size_t n = name.size();
  for (size_t i = 0; i < n; ++i)
    if (p[i] == ' ') return 'S';
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = p[i];
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    // Hangul syllables of KS X 1001: lead 0xB0-0xC8, trail 0xA1-0xFE.
    if (c >= 0xB0 && c <= 0xC8 && i + 1 < n && p[i + 1] >= 0xA1 && p[i + 1] <= 0xFE) {
      ++i;
      continue;
    }
    return 'T';
  }
  if (n == 0 || n > kMaxNameBytes) return 'R';
  return 0;
}

bool ResidentNumberValid(const std::string& text, std::string* digits) {
  std::string d;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      d += c;
    } else if (c == '-' && i == 6 && d.size() == 6) {
      continue;
    } else {
      return false;
    }
  }
  if (d.size() != 13) return false;
  // Check digit example: twelve 1s weigh 58, 58 mod 11 is 3, and 11 minus 3 is 8, so
  // 111111-1111118 passes. By the final mod 10, a sum divisible by 11 needs 1 and a remainder of 1
  // needs 0.
  static const int kWeights[12] = {2, 3, 4, 5, 6, 7, 8, 9, 2, 3, 4, 5};
  int sum = 0;
  for (int i = 0; i < 12; ++i) sum += (d[i] - '0') * kWeights[i];
  int check = (11 - sum % 11) % 10;
  if (check != d[12] - '0') return false;
  // digits is written only on success.
  if (digits) *digits = d;
  return true;
}

std::string CPasswordHasher::Hash(const std::string& password) const {
  // libsodium writes a NUL-terminated string carrying its own salt and parameters.
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), m_ops, m_mem) != 0) return {};
  return out;
}

bool CPasswordHasher::Verify(const std::string& hash, const std::string& password) {
  // Hashes that would not fit with their terminator are refused; the zero-filled buffer supplies
  // the NUL that the C call needs.
  if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
  char buf[crypto_pwhash_STRBYTES] = {};
  hash.copy(buf, hash.size());
  return crypto_pwhash_str_verify(buf, password.data(), password.size()) == 0;
}

std::vector<uint8_t> CResidentHasher::Hash(const std::string& digits) const {
  // Keyed with the 32-byte key, equal digits always give the same 32 bytes, which the database
  // compares.
  std::vector<uint8_t> out(32);
  crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(digits.data()),
                     digits.size(), m_key.data(), m_key.size());
  return out;
}

CAccounts::CAccounts(CDatabase& db, const CResidentHasher& resident, std::vector<std::string> reservedNames,
                     int defaultAccess)
    : m_db(db), m_resident(resident), m_defaultAccess(defaultAccess) {
  // Reserved names are stored as keys, so the check ignores case; empty entries are skipped.
  for (auto& n : reservedNames)
    if (!n.empty()) m_reserved.push_back(NameKey(n));
}

bool CAccounts::Reserved(const std::string& key) const {
  for (const auto& r : m_reserved)
    if (r == key) return true;
  return false;
}

// Order: name characters, reserved name, empty password or personal name, name taken, resident
// number, resident number in use; the first failure is returned. residentKey is written only once
// the number is valid. Any query error gives 'Q'.
char CAccounts::Precheck(const SSignUp& form, std::vector<uint8_t>* residentKey) {
  if (char c = CheckNameCharacters(form.name)) return c;
  std::string key = NameKey(form.name);
  if (Reserved(key)) return 'R';
  if (form.password.empty() || form.personal.empty()) return 'Q';
  auto st = m_db.Prepare("SELECT 1 FROM accounts WHERE name_key=?");
  st.BindBlob(1, key.data(), key.size());
  bool taken = st.Step();
  if (!st.Ok()) return 'Q';
  if (taken) return 'O';
  std::string digits;
  if (!ResidentNumberValid(form.resident, &digits)) return 'X';
  *residentKey = m_resident.Hash(digits);
  auto st2 = m_db.Prepare("SELECT 1 FROM accounts WHERE resident_key=?");
  st2.BindBlob(1, *residentKey);
  bool used = st2.Step();
  if (!st2.Ok()) return 'Q';
  if (used) return 'U';
  return 0;
}

char CAccounts::Register(const SSignUp& form, const std::string& passwordHash,
                         const std::vector<uint8_t>& residentKey) {
  // An empty hash means hashing failed.
  if (passwordHash.empty()) return 'Q';
  std::string key = NameKey(form.name);
  CTransaction tx(m_db);
  if (!tx.Ok()) return 'Q';
  // Checked again inside the transaction: another sign-up may have finished while
  // the password was being hashed.
  auto st = m_db.Prepare("SELECT 1 FROM accounts WHERE name_key=?");
  st.BindBlob(1, key.data(), key.size());
  if (st.Step()) return 'O';
  auto st2 = m_db.Prepare("SELECT 1 FROM accounts WHERE resident_key=?");
  st2.BindBlob(1, residentKey);
  if (st2.Step()) return 'U';
  auto ins = m_db.Prepare(
      "INSERT INTO accounts(name, name_key, personal_name, password_hash, resident_key, birth_date, "
      "address, phone, email, access, created) VALUES(?,?,?,?,?,?,?,?,?,?,?)");
  // Text fields are bound as blobs so code page 949 bytes are stored unchanged. The password hash
  // goes in as text, which Find reads back with Text.
  auto blob = [&](int i, const std::string& s) { ins.BindBlob(i, s.data(), s.size()); };
  blob(1, form.name);
  blob(2, key);
  blob(3, form.personal);
  ins.Bind(4, passwordHash);
  ins.BindBlob(5, residentKey);
  blob(6, form.birth);
  blob(7, form.address);
  blob(8, form.phone);
  blob(9, form.email);
  ins.Bind(10, m_defaultAccess);
  // Creation time in seconds since the Unix epoch.
  ins.Bind(11, static_cast<int64_t>(std::time(nullptr)));
  if (!ins.Run() || !tx.Commit()) return 'Q';
  return 'P';
}

bool CAccounts::Find(const std::string& name, SAccount* out) {
  std::string key = NameKey(name);
  auto st = m_db.Prepare(
      "SELECT id, name, personal_name, password_hash, access, suspended FROM accounts WHERE name_key=?");
  st.BindBlob(1, key.data(), key.size());
  // False when no row matches, which the login service reports as an unknown character.
  if (!st.Step()) return false;
  out->id = st.Int(0);
  auto n = st.Blob(1);
  out->name.assign(n.begin(), n.end());
  auto p = st.Blob(2);
  out->personal.assign(p.begin(), p.end());
  out->passwordHash = st.Text(3);
  out->access = static_cast<int>(st.Int(4));
  out->suspended = st.Int(5) != 0;
  return true;
}

bool CAccounts::SetSuspended(const std::string& name, bool suspended) {
  std::string key = NameKey(name);
  CTransaction tx(m_db);
  auto st = m_db.Prepare("UPDATE accounts SET suspended=? WHERE name_key=?");
  st.Bind(1, suspended ? 1 : 0).BindBlob(2, key.data(), key.size());
  // False when no account has that name, since no row then changes.
  return st.Run() && m_db.Changes() > 0 && tx.Commit();
}

bool CAccounts::SetAccess(const std::string& name, int access) {
  std::string key = NameKey(name);
  CTransaction tx(m_db);
  auto st = m_db.Prepare("UPDATE accounts SET access=? WHERE name_key=?");
  st.Bind(1, access).BindBlob(2, key.data(), key.size());
  return st.Run() && m_db.Changes() > 0 && tx.Commit();
}

void CAccounts::TouchLogin(int64_t accountId) {
  CTransaction tx(m_db);
  auto st = m_db.Prepare("UPDATE accounts SET last_login=? WHERE id=?");
  st.Bind(1, static_cast<int64_t>(std::time(nullptr))).Bind(2, accountId);
  // A failure here only logs; the login itself proceeds.
  if (!st.Run() || !tx.Commit()) KV_WARN("accounts: cannot record the login time");
}

}  // namespace kv::server
