// kvtool release: signing keys, signed releases for the update service, and their checks.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/PackWriter.h"
#include "common/Release.h"
#include "common/ResFile.h"
#include "common/UpdateProtocol.h"
#include "tools/Tool.h"

namespace fs = std::filesystem;

namespace kv::tool {
namespace {

// Printed for -h and --help on stdout with status 0, and on stderr with status 2 for any usage
// error.
const char kUsage[] =
    "usage: kvtool release SUBCOMMAND ...\n"
    "\n"
    "  keygen [--into DIR]       write a new signing key: DIR/release.key (mode 0600, never\n"
    "                            replaced) and DIR/release.pub (goes into installations)\n"
    "  make --from DIR --key K --into RELEASES [--serial N]\n"
    "                            sign the installation DIR (korvan, tessarine, Resource.dat,\n"
    "                            version) as release N (default: one above the highest in\n"
    "                            RELEASES), write RELEASES/N read-only with its release.sig,\n"
    "                            then switch RELEASES/current to it atomically\n"
    "  verify DIR --pub P        check DIR's release.sig against the public key P and every\n"
    "                            file and pack entry against it\n"
    "  show FILE|DIR             print a release.sig without checking its signature\n"
    "\n"
    "make refuses a faulty pack, a pack of 3000 entries or more, an entry named release.sig\n"
    "and a version file that is not two lines of four numbers from 0 to 255.\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

// The four files a release consists of besides release.sig; Make copies each one from --from, and
// Describe reads every one of them back from the copy.
constexpr const char* kFiles[] = {"korvan", "tessarine", "Resource.dat", "version"};

int Usage(FILE* out, int status) {
  std::fputs(kUsage, out);
  return status;
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "kvtool release: %s\n", what.c_str());
  return 1;
}

// Matches A[I] against NAME and consumes the following argument into *VALUE by advancing I; an
// option given as the last argument has no value and is not matched, so the caller reports a usage
// error.
bool Option(const std::vector<std::string>& a, size_t& i, const char* name, std::string* value) {
  if (a[i] != name || i + 1 >= a.size()) return false;
  *value = a[++i];
  return true;
}

// Two lines of exactly four numbers from 0 to 255.
bool StrictVersionFile(const std::string& path) {
  // An unreadable path yields no lines and so fails the final count check.
  std::ifstream in(path);
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    if (++lines > 2) return false;
    std::istringstream s(line);
    int n, count = 0;
    while (s >> n) {
      if (n < 0 || n > 255) return false;
      ++count;
    }
    // Extraction stops at the first token that is not an int; eof is set only if that happened at
    // the end of the line. "10 0 3 255" passes, "1 2 3 4x" stops at x without eof, and "1 2 3" has
    // a count of 3.
    if (count != 4 || !s.eof()) return false;
  }
  // An empty file or a single line fails here, and a third line, even an empty one, has already
  // failed above.
  return lines == 2;
}

// Only a failure to open counts as an error; the whole file is taken in binary.
bool ReadWhole(const std::string& path, std::vector<uint8_t>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), {});
  return true;
}

// Fills the manifest's programs and entries from DIR; false with *error.
bool Describe(const std::string& dir, SReleaseManifest* m, std::string* error) {
  SVersions v;
  if (!ReadVersionFile(dir + "/version", &v)) {
    *error = "no version file in " + dir;
    return false;
  }
  m->launcherVersion = v.launcher;
  m->clientVersion = v.client;
  if (!ReleaseHashFile(dir + "/korvan", &m->launcher.size, m->launcher.hash) ||
      !ReleaseHashFile(dir + "/tessarine", &m->client.size, m->client.hash)) {
    *error = "cannot read korvan or tessarine in " + dir;
    return false;
  }
  CResFileReader r;
  if (!r.Open((dir + "/Resource.dat").c_str())) {
    *error = "cannot open " + dir + "/Resource.dat";
    return false;
  }
  // Each pack entry is hashed in 64 KiB chunks, in pack index order, until Read returns 0.
  std::vector<uint8_t> buf(1 << 16);
  m->entries.clear();
  for (int i = 0; i < r.Count(); ++i) {
    const PackIndexEntry e = *r.Entry(i);
    SReleaseEntry re;
    // The name is copied at its full fixed width rather than as a C string.
    std::memcpy(re.name, e.name, sizeof re.name);
    re.size = e.size;
    re.stamp[0] = e.stamp[0];
    re.stamp[1] = e.stamp[1];
    CReleaseHasher h;
    r.Find(e.name);
    for (size_t n; (n = r.Read(i, buf.data(), buf.size())) > 0;) h.Update(buf.data(), n);
    h.Final(re.hash);
    m->entries.push_back(re);
  }
  return true;
}

int Keygen(const std::vector<std::string>& a) {
  // Only --into is accepted, and the current directory is the default.
  std::string into = ".";
  for (size_t i = 1; i < a.size(); ++i)
    if (!Option(a, i, "--into", &into)) return Usage(stderr, 2);
  std::string error;
  if (!ReleaseKeygen(into + "/" + kReleaseKeyFile, into + "/" + kReleasePubFile, &error)) return Fail(error);
  std::printf("wrote %s/%s and %s/%s\n", into.c_str(), kReleaseKeyFile, into.c_str(), kReleasePubFile);
  return 0;
}

int Make(const std::vector<std::string>& a) {
  std::string from, key, into, serialText;
  for (size_t i = 1; i < a.size(); ++i)
    if (!Option(a, i, "--from", &from) && !Option(a, i, "--key", &key) && !Option(a, i, "--into", &into) &&
        !Option(a, i, "--serial", &serialText))
      return Usage(stderr, 2);
  // All three paths are required, but --serial is optional.
  if (from.empty() || key.empty() || into.empty()) return Usage(stderr, 2);
  uint8_t secret[kReleaseSecretKeySize];
  std::string error;
  if (!ReleaseReadSecretKey(key, secret, &error)) return Fail(error);

  // Every check on the pack and the version file runs before anything is created under RELEASES,
  // so refused input leaves RELEASES untouched.
  std::string pack = from + "/Resource.dat";
  std::vector<std::string> faults = PackCheck(pack.c_str());
  if (!faults.empty()) return Fail(pack + ": " + faults.front());
  CResFileReader r;
  if (!r.Open(pack.c_str())) return Fail("cannot open " + pack);
  // The limit is reached at kPackMaxEntries entries, not only when it is exceeded.
  if (r.Count() >= kPackMaxEntries)
    return Fail(pack + " has " + std::to_string(r.Count()) + " entries; with release.sig it must stay below " +
                std::to_string(kPackMaxEntries + 1));
  // An entry named like the signature file would share its name with the release.sig written
  // beside the pack.
  if (r.FindLinear(kReleaseEntryName) >= 0) return Fail(pack + " holds an entry named release.sig");
  // Describe reads the pack again later, from the copy.
  r.Close();
  if (!StrictVersionFile(from + "/version")) return Fail(from + "/version is not two lines of four numbers 0 to 255");

  std::error_code ec;
  fs::create_directories(into, ec);
  uint64_t highest = 0;
  for (const auto& e : fs::directory_iterator(into, ec)) {
    const std::string n = e.path().filename().string();
    // Only names made entirely of digits count, and at most 18 digits so stoull stays within
    // range. With 3, 7, current and 8.tmp in RELEASES, highest is 7 and the new serial is 8.
    if (!n.empty() && n.find_first_not_of("0123456789") == std::string::npos && n.size() < 19)
      highest = std::max<uint64_t>(highest, std::stoull(n));
  }
  uint64_t serial = highest + 1;
  if (!serialText.empty()) {
    char* end = nullptr;
    serial = std::strtoull(serialText.c_str(), &end, 10);
    // Trailing characters or a value of 0 are refused, so "12a" and "0" both fail.
    if (serialText.empty() || *end || serial == 0) return Fail("bad --serial " + serialText);
  }
  std::string target = into + "/" + std::to_string(serial);
  // A numbered release directory is never written into, even when --serial names it explicitly.
  if (fs::exists(target)) return Fail(target + " exists already; releases are never replaced");

  std::string work = target + ".tmp";
  // The staging directory is cleared first, so leftovers from an interrupted earlier run are never
  // signed.
  fs::remove_all(work, ec);
  fs::create_directories(work, ec);
  if (ec) return Fail("cannot create " + work);
  for (const char* f : kFiles) {
    fs::copy_file(from + "/" + f, work + "/" + f, ec);
    if (ec) return Fail("cannot copy " + from + "/" + f + ": " + ec.message());
  }
  // Described from the copies, so the release is exactly what is served.
  SReleaseManifest m;
  m.serial = serial;
  if (!Describe(work, &m, &error)) return Fail(error);
  std::vector<uint8_t> sig = ReleaseSign(m, secret);
  // The secret key is wiped from the stack as soon as the signature exists.
  std::memset(secret, 0, sizeof secret);
  {
    // The stream is scoped so that it is closed before the file is made read-only below.
    std::ofstream out(work + "/" + kReleaseEntryName, std::ios::binary);
    out.write(reinterpret_cast<const char*>(sig.data()), std::streamsize(sig.size()));
    if (!out) return Fail("cannot write release.sig");
  }
  // The programs become 0555, the data files 0444 and the directory 0555, so the finished release
  // cannot be written to through these permissions.
  for (const char* f : {"korvan", "tessarine"}) ::chmod((work + "/" + f).c_str(), 0555);
  for (const char* f : {"Resource.dat", "version", kReleaseEntryName}) ::chmod((work + "/" + f).c_str(), 0444);
  ::chmod(work.c_str(), 0555);
  // A single rename makes the complete release appear under its number, so no partial RELEASES/N
  // is ever visible.
  if (::rename(work.c_str(), target.c_str()) != 0) return Fail("cannot rename " + work);
  // The switch: a new link renamed over "current".
  std::string link = into + "/current.tmp";
  ::unlink(link.c_str());
  // The link target is the bare serial, relative to RELEASES. Renaming a fresh link over "current"
  // replaces it in one step, so readers see either the old link or the new one.
  if (::symlink(std::to_string(serial).c_str(), link.c_str()) != 0 ||
      ::rename(link.c_str(), (into + "/current").c_str()) != 0)
    return Fail("cannot switch " + into + "/current: " + std::strerror(errno));
  std::printf("release %llu: %zu entries, current\n", (unsigned long long)serial, m.entries.size());
  return 0;
}

void Print(const SReleaseManifest& m) {
  // Unpacks four byte-sized fields, high byte first, so 0x01020304 prints as 1.2.3.4.
  auto ver = [](uint32_t v) {
    return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "." + std::to_string((v >> 8) & 255) +
           "." + std::to_string(v & 255);
  };
  std::printf("serial %llu\nkey %s\n", (unsigned long long)m.serial, ReleaseHex(m.keyId, sizeof m.keyId).c_str());
  std::printf("korvan %s %u %s\n", ver(m.launcherVersion).c_str(), m.launcher.size,
              ReleaseHex(m.launcher.hash, kReleaseHashSize).c_str());
  std::printf("tessarine %s %u %s\n", ver(m.clientVersion).c_str(), m.client.size,
              ReleaseHex(m.client.hash, kReleaseHashSize).c_str());
  std::printf("entries %zu\n", m.entries.size());
  for (const auto& e : m.entries)
    std::printf("  %-20s %10u %08X%08X %s\n", e.name, e.size, e.stamp[1], e.stamp[0],
                ReleaseHex(e.hash, kReleaseHashSize).c_str());
}

std::string SigPath(const std::string& p) {
  // A directory stands for its release.sig, and any other path is taken as the signature file
  // itself.
  return fs::is_directory(p) ? p + "/" + kReleaseEntryName : p;
}

int Show(const std::vector<std::string>& a) {
  // Exactly one path is required; the file is only parsed and printed, and its signature is not
  // checked.
  if (a.size() != 2) return Usage(stderr, 2);
  std::vector<uint8_t> bytes;
  if (!ReadWhole(SigPath(a[1]), &bytes)) return Fail("cannot read " + SigPath(a[1]));
  SReleaseManifest m;
  if (!ReleaseParse(bytes.data(), bytes.size(), &m)) return Fail(SigPath(a[1]) + " is not a release file");
  Print(m);
  return 0;
}

int Verify(const std::vector<std::string>& a) {
  std::string dir, pub;
  for (size_t i = 1; i < a.size(); ++i)
    if (!Option(a, i, "--pub", &pub)) {
      // One positional DIR is allowed; a second one, or any unknown option beginning with "--", is
      // a usage error.
      if (!dir.empty() || a[i].rfind("--", 0) == 0) return Usage(stderr, 2);
      dir = a[i];
    }
  if (dir.empty() || pub.empty()) return Usage(stderr, 2);
  uint8_t key[kReleasePublicKeySize];
  std::string error;
  if (!ReleaseReadPublicKey(pub, key, &error)) return Fail(error);
  std::vector<uint8_t> bytes;
  if (!ReadWhole(SigPath(dir), &bytes)) return Fail("cannot read " + SigPath(dir));
  SReleaseManifest m;
  // The manifest m is used only after the signature has checked Ok.
  EReleaseCheck check = ReleaseVerify(bytes.data(), bytes.size(), key, &m);
  if (check != EReleaseCheck::Ok) return Fail(SigPath(dir) + ": " + ReleaseCheckText(check));
  // A bare signature file has nothing to compare against, so only the signature is reported.
  if (!fs::is_directory(dir)) {
    std::printf("release %llu: good signature\n", (unsigned long long)m.serial);
    return 0;
  }
  SReleaseManifest actual;
  // The directory is described again from its files, and each part is compared with the signed
  // manifest; every mismatch is printed before failing.
  if (!Describe(dir, &actual, &error)) return Fail(error);
  int faults = 0;
  auto fault = [&](const std::string& what) {
    std::printf("fault: %s\n", what.c_str());
    ++faults;
  };
  if (actual.launcherVersion != m.launcherVersion || actual.clientVersion != m.clientVersion)
    fault("the version file differs");
  if (actual.launcher.size != m.launcher.size || std::memcmp(actual.launcher.hash, m.launcher.hash, kReleaseHashSize))
    fault("korvan differs");
  if (actual.client.size != m.client.size || std::memcmp(actual.client.hash, m.client.hash, kReleaseHashSize))
    fault("tessarine differs");
  // An entry that is signed but missing from the pack shows up only through this count, because
  // the loop below walks the actual entries.
  if (actual.entries.size() != m.entries.size()) fault("the pack's entry count differs");
  for (const auto& e : actual.entries) {
    // Entries are looked up by name, so a reordered pack still matches as long as size, hash and
    // both stamp halves agree.
    const SReleaseEntry* s = m.Find(e.name);
    if (!s || s->size != e.size || std::memcmp(s->hash, e.hash, kReleaseHashSize) || s->stamp[0] != e.stamp[0] ||
        s->stamp[1] != e.stamp[1])
      fault(std::string("entry ") + e.name + " differs");
  }
  if (faults) return 1;
  std::printf("release %llu: good signature, every file matches\n", (unsigned long long)m.serial);
  return 0;
}

int ReleaseMain(const std::vector<std::string>& args) {
  // With no subcommand the usage goes to stderr with status 2; -h or --help prints it to stdout
  // with status 0.
  if (args.size() < 2 || args[1] == "--help" || args[1] == "-h") return Usage(args.size() < 2 ? stderr : stdout, args.size() < 2 ? 2 : 0);
  std::vector<std::string> rest(args.begin() + 1, args.end());
  // The crypto library is started before any subcommand, including show, which does not sign
  // anything.
  if (!ReleaseCryptoReady()) return Fail("libsodium cannot start");
  if (args[1] == "keygen") return Keygen(rest);
  if (args[1] == "make") return Make(rest);
  if (args[1] == "verify") return Verify(rest);
  if (args[1] == "show") return Show(rest);
  return Usage(stderr, 2);
}

}  // namespace

KV_TOOL("release", "signing keys and signed releases for the update service", ReleaseMain);

}  // namespace kv::tool
