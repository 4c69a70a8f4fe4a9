// Player accounts: the sign-up rules, password and resident-number hashing, and the
// account rows. Texts are the raw code page 949 bytes of the launcher's records.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "server/Database.h"

namespace kv::server {

// Longest character name: the game connection names a player by 12 bytes.
constexpr size_t kMaxNameBytes = 12;

struct SSignUp {
  std::string name, personal, password, resident, birth, address, phone, email;
};

struct SAccount {
  int64_t id = 0;
  std::string name;      // as registered
  std::string personal;  // personal name
  std::string passwordHash;
  int access = 0;
  bool suspended = false;
};

// Uniqueness and look-up ignore the case of ASCII letters.
std::string NameKey(const std::string& name);

// 'S' a blank, 'T' a byte outside letters, digits and Hangul syllables, 'R' too long
// or empty, 0 when the name may be used (reserved names are checked separately).
char CheckNameCharacters(const std::string& name);

// Six digits, an optional hyphen, seven digits, with a valid check digit. The
// thirteen digits go to *digits.
bool ResidentNumberValid(const std::string& text, std::string* digits);

// Slow salted hashes (Argon2id through libsodium). Thread-safe: workers call these.
class CPasswordHasher {
 public:
  CPasswordHasher(uint64_t opsLimit, size_t memLimit) : m_ops(opsLimit), m_mem(memLimit) {}
  // Empty on failure (out of memory).
  std::string Hash(const std::string& password) const;
  static bool Verify(const std::string& hash, const std::string& password);

 private:
  uint64_t m_ops;
  size_t m_mem;
};

// A keyed hash of the resident number: enough to refuse a second account with the
// same number, useless for recovering the number without the key.
class CResidentHasher {
 public:
  explicit CResidentHasher(const std::array<uint8_t, 32>& key) : m_key(key) {}
  std::vector<uint8_t> Hash(const std::string& digits) const;

 private:
  std::array<uint8_t, 32> m_key;
};

class CAccounts {
 public:
  CAccounts(CDatabase& db, const CResidentHasher& resident, std::vector<std::string> reservedNames,
            int defaultAccess);

  // The checks that need no password hash, in the order of the reply letters; 0 when
  // the form may be registered. residentKey receives the keyed hash.
  char Precheck(const SSignUp& form, std::vector<uint8_t>* residentKey);
  // Inserts the account: 'P', or 'O' / 'U' when another registration won the race,
  // 'Q' on a database error.
  char Register(const SSignUp& form, const std::string& passwordHash,
                const std::vector<uint8_t>& residentKey);

  bool Find(const std::string& name, SAccount* out);
  bool SetSuspended(const std::string& name, bool suspended);
  bool SetAccess(const std::string& name, int access);
  void TouchLogin(int64_t accountId);

 private:
  bool Reserved(const std::string& key) const;

  CDatabase& m_db;
  const CResidentHasher& m_resident;
  std::vector<std::string> m_reserved;  // name keys
  int m_defaultAccess;
};

}  // namespace kv::server
