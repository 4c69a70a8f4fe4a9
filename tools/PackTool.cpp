// kvtool pack: build, list, extract from and check resource packs.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "common/PackWriter.h"
#include "common/ResFile.h"
#include "tools/Tool.h"

namespace fs = std::filesystem;

namespace kv::tool {
namespace {

// Command-line front end for resource packs that creates, lists, extracts from and verifies them.
// PackMain picks a subcommand by its name and argument count. Create reads a folder and validates
// all names first. It then streams each file into a CResFileWriter that builds a temporary file,
// which is renamed over the target. List and Extract open the pack through CResFileReader, and
// Verify takes its fault list from PackCheck.
const char kUsage[] =
    "usage: kvtool pack SUBCOMMAND ...\n"
    "\n"
    "  create OUT.dat DIR       pack every regular file of DIR (not its subfolders), each\n"
    "                           under its file name (at most 20 bytes, unique ignoring\n"
    "                           case); stamps come from the contents, so an unchanged\n"
    "                           file keeps its stamp\n"
    "  list PACK                the index in order: number, name, size, offset, stamp\n"
    "  extract PACK NAME [OUT]  write entry NAME (case ignored) to OUT, or to NAME in the\n"
    "                           current folder\n"
    "  verify PACK              check the magic, index tag, entry count, that every entry\n"
    "                           lies inside the file, names NUL-terminated and unique\n"
    "                           ignoring case, sort order, numbering and the trailer; one\n"
    "                           line per fault, exit 0 only when the pack is intact\n"
    "\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

// Prints the usage text to out and passes status through, so callers can return it directly.
int Usage(FILE* out, int status) {
  std::fputs(kUsage, out);
  return status;
}

// Sizes the buffer by seeking to the end. Files of 4 GiB or more are refused because the writer
// takes a 32-bit size. An empty file succeeds without a read.
bool ReadWholeFile(const fs::path& p, std::vector<uint8_t>& data) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  std::streamoff n = in.tellg();
  if (n < 0 || uint64_t(n) > 0xFFFFFFFFull) return false;
  data.resize(size_t(n));
  in.seekg(0);
  return n == 0 || bool(in.read(reinterpret_cast<char*>(data.data()), n));
}

int Create(const std::string& out, const std::string& dir) {
  std::error_code ec;
  std::vector<fs::path> files;
  // Only regular files directly inside dir are taken; an iteration error stops the loop and is
  // reported below.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) files.push_back(it->path());
  if (ec) {
    std::fprintf(stderr, "kvtool pack: cannot read folder %s: %s\n", dir.c_str(), ec.message().c_str());
    return 1;
  }
  // Sorting the paths makes the entry order independent of the order in which the folder lists
  // them.
  std::sort(files.begin(), files.end());

  // Every bad name is reported before anything is written.
  int bad = 0;
  std::map<std::string, std::string> byKey;
  for (const auto& f : files) {
    std::string name = f.filename().string();
    if (name.size() > size_t(kPackNameMax)) {
      std::fprintf(stderr, "kvtool pack: name too long (%zu bytes, at most %d): %s\n", name.size(),
                   kPackNameMax, name.c_str());
      ++bad;
      continue;
    }
    std::string key = name;
    for (auto& c : key)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    auto [it, fresh] = byKey.emplace(key, name);
    if (!fresh) {
      std::fprintf(stderr, "kvtool pack: names collide ignoring case: %s and %s\n", it->second.c_str(),
                   name.c_str());
      ++bad;
    }
  }
  // The count is checked against all files, including ones already rejected for their names.
  if (files.size() > size_t(kPackMaxEntries)) {
    std::fprintf(stderr, "kvtool pack: %zu files, a pack holds at most %d\n", files.size(), kPackMaxEntries);
    ++bad;
  }
  if (bad) return 1;

  // Built beside the target and renamed, so a failed run keeps the old pack.
  std::string tmp = out + ".part";
  CResFileWriter w;
  if (!w.Create(tmp.c_str())) {
    std::fprintf(stderr, "kvtool pack: %s\n", w.Error().c_str());
    return 1;
  }
  std::vector<uint8_t> data;
  for (const auto& f : files) {
    // On any failure the writer is closed and the partial file is removed, so no .part file is
    // left behind.
    if (!ReadWholeFile(f, data)) {
      std::fprintf(stderr, "kvtool pack: cannot read %s\n", f.c_str());
      w.Close();
      fs::remove(tmp, ec);
      return 1;
    }
    uint32_t stamp[2];
    // The stamp is derived from the contents alone, so repacking an unchanged file yields the same
    // stamp.
    PackContentStamp(data.data(), data.size(), stamp);
    if (!w.Append(f.filename().c_str(), data.data(), uint32_t(data.size()), stamp)) {
      std::fprintf(stderr, "kvtool pack: %s: %s\n", f.c_str(), w.Error().c_str());
      w.Close();
      fs::remove(tmp, ec);
      return 1;
    }
  }
  int count = w.Count();
  if (!w.Finish()) {
    std::fprintf(stderr, "kvtool pack: %s\n", w.Error().c_str());
    fs::remove(tmp, ec);
    return 1;
  }
  // The rename is the only step that touches out; if it fails, the temporary file is removed.
  fs::rename(tmp, out, ec);
  if (ec) {
    std::fprintf(stderr, "kvtool pack: cannot rename %s to %s: %s\n", tmp.c_str(), out.c_str(),
                 ec.message().c_str());
    fs::remove(tmp, ec);
    return 1;
  }
  std::printf("%s: %d entries\n", out.c_str(), count);
  return 0;
}

bool OpenPack(CResFileReader& r, const std::string& path) {
  if (r.Open(path.c_str())) return true;
  std::fprintf(stderr, "kvtool pack: %s is missing or not a resource pack (try `kvtool pack verify`)\n",
               path.c_str());
  return false;
}

int List(const std::string& path) {
  CResFileReader r;
  if (!OpenPack(r, path)) return 1;
  // Entries print in index order in a fixed-width layout; names wider than 20 columns are not cut
  // and push the later columns right.
  for (int i = 0; i < r.Count(); ++i) {
    const PackIndexEntry* e = r.Entry(i);
    std::printf("%5u  %-20s  %10u  %10u  %08X %08X\n", e->number, e->name, e->size, e->offset, e->stamp[0],
                e->stamp[1]);
  }
  return 0;
}

int Extract(const std::string& path, const std::string& name, const std::string* outArg) {
  CResFileReader r;
  if (!OpenPack(r, path)) return 1;
  // The entry is looked up by PackBaseName of the given name with a linear search; a negative
  // index means no match.
  std::string base = PackBaseName(name.c_str());
  int i = r.FindLinear(base.c_str());
  if (i < 0) {
    std::fprintf(stderr, "kvtool pack: %s has no entry %s\n", path.c_str(), base.c_str());
    return 1;
  }
  const PackIndexEntry& e = *r.Entry(i);
  std::string out = outArg ? *outArg : e.name;
  // Without OUT the entry name becomes a path, so names that are . or .. or that contain a slash
  // are refused.
  if (!outArg && (out == "." || out == ".." || out.find('/') != std::string::npos)) {
    std::fprintf(stderr, "kvtool pack: entry name %s is not a file name; give OUT\n", out.c_str());
    return 1;
  }
  // The sum is computed in 64 bits so that an offset near 4 GiB cannot wrap past the check.
  if (uint64_t(e.offset) + e.size > r.FileLength()) {
    std::fprintf(stderr, "kvtool pack: entry %s lies outside the file\n", e.name);
    return 1;
  }
  std::FILE* f = std::fopen(out.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "kvtool pack: cannot create %s\n", out.c_str());
    return 1;
  }
  // Copies in 1 MiB chunks, so a 2.5 MiB entry takes chunks of 1, 1 and 0.5 MiB. A short read or
  // write stops the loop. The fclose result is folded in, so a failed flush also counts. Any
  // failure deletes the partial output.
  std::vector<uint8_t> buf(1 << 20);
  bool ok = true;
  for (uint32_t done = 0; ok && done < e.size;) {
    size_t n = std::min<size_t>(buf.size(), e.size - done);
    ok = r.ReadAt(uint64_t(e.offset) + done, buf.data(), n) == n && std::fwrite(buf.data(), 1, n, f) == n;
    done += uint32_t(n);
  }
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) {
    std::fprintf(stderr, "kvtool pack: cannot write %s\n", out.c_str());
    std::remove(out.c_str());
    return 1;
  }
  return 0;
}

int Verify(const std::string& path) {
  std::vector<std::string> faults = PackCheck(path.c_str());
  for (const auto& f : faults) std::printf("%s: %s\n", path.c_str(), f.c_str());
  if (!faults.empty()) return 1;
  // Reached only when PackCheck reported no faults; the reopen only supplies the entry count.
  CResFileReader r;
  r.Open(path.c_str());
  std::printf("%s: intact, %d entries\n", path.c_str(), r.Count());
  return 0;
}

int PackMain(const std::vector<std::string>& args) {
  if (args.size() < 2) return Usage(stderr, 2);
  const std::string& sub = args[1];
  if (sub == "--help" || sub == "-h" || sub == "help") return Usage(stdout, 0);
  // n counts the arguments after the subcommand; extract accepts an optional third, passed as a
  // pointer that is null when absent.
  size_t n = args.size() - 2;
  if (sub == "create" && n == 2) return Create(args[2], args[3]);
  if (sub == "list" && n == 1) return List(args[2]);
  if (sub == "extract" && (n == 2 || n == 3)) return Extract(args[2], args[3], n == 3 ? &args[4] : nullptr);
  if (sub == "verify" && n == 1) return Verify(args[2]);
  std::fprintf(stderr, "kvtool pack: wrong subcommand or arguments\n");
  return Usage(stderr, 2);
}

}  // namespace

KV_TOOL("pack", "create, list, extract and verify resource packs", PackMain);

}  // namespace kv::tool
