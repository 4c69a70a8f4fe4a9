// kvtool script run: the real engine on a small fake game, one line per thing a script
// does. kvtool script check: the pack's scripts against the pack.
#include "tools/ScriptRun.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "client/script/ScriptEngine.h"
#include "common/Records.h"
#include "common/ResFile.h"
#include "common/ScriptFile.h"
#include "common/TextCode.h"
#include "server/WorldData.h"
#include "tools/ScriptTool.h"
#include "tools/script/ScriptCompiler.h"

namespace fs = std::filesystem;

namespace kv::tool {
namespace {

std::string LowerText(std::string s) {
  // Lowers byte by byte through unsigned char, so high CP949 bytes never reach tolower as negative
  // values.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool EndsWith(const std::string& s, const char* tail) {
  size_t n = std::strlen(tail);
  // Only S is lowered, so TAIL must already be lower case; "INTRO.SCR" ends with ".scr".
  return s.size() >= n && LowerText(s.substr(s.size() - n)) == tail;
}

bool ParseInt(const std::string& s, long lo, long hi, long* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  // The whole string must be a number within [LO, HI], so "12x" and "" are refused. An overflowing
  // value clamps to LONG_MAX and fails the range check whenever HI is smaller.
  if (*end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool ReadFile(const std::string& path, std::string* data, std::string* error) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    *error = "cannot read " + path;
    return false;
  }
  data->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  // Files above the script size limit are refused before any parsing.
  if (data->size() > kScriptMaxFile) {
    *error = path + ": larger than a script may be";
    return false;
  }
  return true;
}

// ---- run --------------------------------------------------------------------------------

class CToolHost : public IScriptHost {
 public:
  // The fake game state that the command-line options set. Every change a script makes is printed
  // as one line that starts with the current step.
  int16_t story = 0;
  uint16_t stamp = 0;
  int stage = 0, cellX = 0, cellY = 0, level = 1;
  std::vector<int> items;
  // The fixed default seed makes Random100 repeat from run to run unless --seed is given.
  std::mt19937 random{1};
  bool havePack = false;
  std::string fileStem;  // FILE mode: the script given on the command line ...
  SScriptTree fileTree;  // ... answers for its own name
  int step = 0;

  int16_t Story() const override { return story; }
  void SetStory(int16_t v) override {
    story = v;
    Line("story", v);
  }
  // The script's age is the engine step counter set by RunMain.
  uint32_t Age() const override { return uint32_t(step); }
  uint16_t Stamp() const override { return stamp; }
  void SetStamp(uint16_t v) override {
    stamp = v;
    Line("stamp", v);
  }
  int Stage() const override { return stage; }
  int CellX() const override { return cellX; }
  int CellY() const override { return cellY; }
  int Level() const override { return level; }
  int Random100() override { return int(random() % 100); }

  // Plain Print is not echoed; only PrintStarted is written to the output.
  void Print(const char*) override {}
  void PrintStarted(const char* text) override { Text("print", text); }
  void FadeIn() override { std::printf("%d fadein\n", step); }
  void FadeOut() override { std::printf("%d fadeout\n", step); }
  // Fades and announcements finish at once, so scripts that wait for them never stall the run.
  bool FadeDone() const override { return true; }
  void PostCommand(int n) override { Line("command", n); }
  void Announce(const char* text) override { Text("announce", text); }
  bool AnnouncementTaken() const override { return true; }
  const char* PlayerName() const override { return "Player"; }
  bool HasItem(int item) const override {
    for (int i : items)
      if (i == item) return true;
    return false;
  }
  void GiveItem(int item) override {
    Line("giveitem", item);
    // The line is printed even when the inventory is full at 100 items and the item is not kept.
    if (items.size() < 100) items.push_back(item);
  }
  void TakeItem(int item) override {
    Line("takeitem", item);
    // Only the first matching item is removed, so duplicates given with --item are taken one at a
    // time.
    for (size_t k = 0; k < items.size(); ++k)
      if (items[k] == item) {
        items.erase(items.begin() + long(k));
        break;
      }
  }
  void SetLock(int on) override { Line("lockui", on); }
  bool LoadScript(const char* file, SScriptTree* out, std::string* error) override {
    error->clear();
    // The script given as FILE is answered from memory before the pack is consulted, so FILE mode
    // also works without a pack.
    if (!fileStem.empty() && IsOwnName(file)) {
      *out = fileTree;
      return true;
    }
    // With no pack, a load fails with an empty error.
    if (!havePack) return false;
    return IScriptHost::LoadScript(file, out, error);
  }
  void Error(const char* text) override { Text("error", text); }
  void ScriptStarted(const char* name, int result) override {
    std::printf("%d runscript %s -> %d\n", step, Cp949ToUtf8(name).c_str(), result);
  }

 private:
  // STEM.scr, or STEM with the story value's hex digits.
  bool IsOwnName(const char* file) const {
    std::string f = LowerText(file), stem = LowerText(fileStem);
    if (f.size() < stem.size() + 4 || f.compare(0, stem.size(), stem) != 0 || !EndsWith(f, ".scr"))
      return false;
    // For the stem "intro", the names intro.scr, INTRO0000.scr and intro0001ffff.scr match, but
    // intro12.scr does not, because its middle part has 2 digits.
    std::string mid = f.substr(stem.size(), f.size() - stem.size() - 4);
    if (!mid.empty() && mid.size() != 4 && mid.size() != 8) return false;
    for (char c : mid)
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
  }
  void Line(const char* what, int v) { std::printf("%d %s %d\n", step, what, v); }
  void Text(const char* what, const char* text) {
    std::printf("%d %s %s\n", step, what, Cp949ToUtf8(text).c_str());
  }
};

int RunMain(const std::vector<std::string>& args) {
  const char* usage =
      "usage: kvtool script run FILE|NAME [--pack P] [--story N] [--level N] [--stage N] [--cell X,Y]\n"
      "                         [--item N]... [--seed N] [--steps N]\n";
  CToolHost host;
  std::string target, pack;
  long steps = 10000;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](long lo, long hi, long* out) {
      return i + 1 < args.size() && ParseInt(args[++i], lo, hi, out);
    };
    long v = 0;
    if (a == "--pack" && i + 1 < args.size()) {
      pack = args[++i];
    } else if (a == "--story" && value(-32768, 32767, &v)) {
      host.story = int16_t(v);
    } else if (a == "--level" && value(0, 0x7FFFFFFF, &v)) {
      host.level = int(v);
    } else if (a == "--stage" && value(0, 4, &v)) {
      host.stage = int(v);
    } else if (a == "--item" && value(1, 65535, &v)) {
      host.items.push_back(int(v));
    } else if (a == "--seed" && value(0, 0x7FFFFFFF, &v)) {
      host.random.seed(uint32_t(v));
    } else if (a == "--steps" && value(0, 100000000, &v)) {
      steps = v;
    } else if (a == "--cell" && i + 1 < args.size()) {
      const std::string& c = args[++i];
      size_t comma = c.find(',');
      long x = 0, y = 0;
      if (comma == std::string::npos || !ParseInt(c.substr(0, comma), 0, 511, &x) ||
          !ParseInt(c.substr(comma + 1), 0, 511, &y)) {
        std::fputs(usage, stderr);
        return 2;
      }
      host.cellX = int(x);
      host.cellY = int(y);
    } else if (a[0] != '-' && target.empty()) {
      target = a;
    } else {
      std::fputs(usage, stderr);
      return 2;
    }
  }
  if (target.empty()) {
    std::fputs(usage, stderr);
    return 2;
  }

  // Either extension means a file on disk, and anything else is a script name looked up in the
  // pack.
  bool isFile = EndsWith(target, ".scr") || EndsWith(target, ".kvs");
  if (pack.empty()) pack = DefaultPack();
  host.havePack = fs::is_regular_file(pack);
  // Only a pack name needs the pack.
  if (!host.havePack && !isFile) {
    std::fprintf(stderr, "kvtool script run: no resource pack at %s\n", pack.c_str());
    return 1;
  }
  if (host.havePack) PackSetPath(pack.c_str());

  std::string name = target;
  if (isFile) {
    std::string data, error;
    if (!ReadFile(target, &data, &error)) {
      std::fprintf(stderr, "kvtool script run: %s\n", error.c_str());
      return 1;
    }
    // .kvs source is compiled and .scr is parsed as compiled bytes, both into the tree that
    // LoadScript returns for the script's own name.
    bool ok = EndsWith(target, ".kvs") ? ScriptCompile(data, target, &host.fileTree, &error)
                                       : ScriptParse(reinterpret_cast<const uint8_t*>(data.data()),
                                                     data.size(), target.c_str(), &host.fileTree, &error);
    if (!ok) {
      std::fprintf(stderr, "kvtool script run: %s\n", error.c_str());
      return 1;
    }
    // The engine is started by the stem, which IsOwnName then recognises.
    name = fs::path(target).stem().string();
    host.fileStem = name;
  }

  CScriptEngine engine(&host);
  int started = engine.RunScript(name.c_str());
  std::printf("0 runscript %s -> %d\n", name.c_str(), started);
  long step = 0;
  // Steps stop when no script is busy or when the --steps limit is reached; with --steps 0 nothing
  // runs after the start.
  while (engine.BusyCount() > 0 && step < steps) {
    host.step = int(++step);
    engine.StepScripts();
  }
  // "running" means the step limit ended the run while scripts were still busy.
  std::printf("%s %ld\n", engine.BusyCount() > 0 ? "running" : "end", step);
  // Success depends only on whether the script started, not on whether it finished.
  return started ? 0 : 1;
}

// ---- check --------------------------------------------------------------------------------

bool PackHas(const std::string& file) {
  return PackFind(file.c_str()) >= 0;
}

bool CheckPack(const std::string& pack, std::string* report, int* scripts) {
  std::vector<std::string> problems;
  auto problem = [&](const std::string& p) { problems.push_back(p); };
  *scripts = 0;
  if (!fs::is_regular_file(pack)) {
    *report = "no resource pack at " + pack + "\n";
    return false;
  }
  PackSetPath(pack.c_str());
  if (PackOpen() != 0) {
    *report = "cannot open resource pack " + pack + "\n";
    return false;
  }

  // Item ids are positions in the item records of the common object files, which the
  // server loads the same way.
  server::CWorldData world;
  // A missing or malformed catalogue file is reported once, and the item checks below are then
  // skipped rather than flagging every item.
  bool haveItems = true;
  for (const char* base : kCommonObjectFileNames) {
    std::string file = std::string(base) + ".obr";
    CResFile f;
    std::vector<uint8_t> data;
    if (f.Open(file.c_str())) {
      data.resize(f.GetLength());
      data.resize(f.Read(data.data(), data.size()));
    }
    if (!f.IsOpen() || server::ParseObjectFile(data.data(), data.size(), world) != 0) {
      problem("item catalogue: " + file + " is missing or malformed");
      haveItems = false;
    }
  }

  // The names of all .scr entries are collected before any script is loaded from the pack.
  std::vector<std::string> files;
  for (int e = 0; e < PackCount(); ++e) {
    const PackIndexEntry* entry = PackEntry(e);
    if (entry && EndsWith(entry->name, ".scr")) files.push_back(entry->name);
  }
  for (const std::string& file : files) {
    ++*scripts;
    SScriptTree tree;
    std::string error;
    if (!ScriptLoadFromPack(file.c_str(), &tree, &error)) {
      problem(Cp949ToUtf8(error.empty() ? file + ": cannot be read" : error));
      continue;
    }
    const std::string where = Cp949ToUtf8(file);
    for (uint32_t n = 0; n < tree.nodes.size(); ++n) {
      const SScriptNode& call = tree.nodes[n];
      // Only calls with at least four children are examined: child 1 holds the builtin id and
      // child 3 the argument list.
      if (call.kind != kSkCall || call.count < 4) continue;
      uint16_t proc = tree.Node(tree.Child(call, 1)).value;
      if (proc != kSbRunScript && proc != kSbCommand && proc != kSbGiveItem && proc != kSbTakeItem &&
          proc != kSbHasItem)
        continue;
      const SScriptNode& list = tree.Node(tree.Child(call, 3));
      if (list.kind != kSkArgs || list.count == 0) continue;
      bool isString = false;
      long number = 0;
      std::string text;
      // Only a constant first argument can be checked, so computed names, commands and items are
      // skipped.
      if (!ScriptConstArg(tree, tree.Child(list, 0), &isString, &number, &text)) continue;
      char at[64];
      std::snprintf(at, sizeof at, ": offset %u: ", call.offset);
      const char* builtin = ScriptBuiltinName(proc);
      if (proc == kSbRunScript) {
        if (!isString) continue;
        // A name such as "intro" is accepted if intro0000.scr or intro.scr is in the pack.
        if (!PackHas(text + "0000.scr") && !PackHas(text + ".scr"))
          problem(where + at + "runscript \"" + Cp949ToUtf8(text) + "\" names no script in the pack");
      } else if (proc == kSbCommand) {
        // String commands are not checked; only numbers outside 1 to 255 are reported.
        if (!isString && (number < 1 || number > 255))
          problem(where + at + "command " + std::to_string(number) +
                  " is not an interface command (1 to 255)");
      } else if (!isString && haveItems && !world.Item(int(number))) {
        problem(where + at + builtin + " " + std::to_string(number) + " is not an item of the catalogue");
      }
    }
  }
  PackClose();
  report->clear();
  // Each problem becomes one line of the report, and the result is true only when there are none.
  for (const std::string& p : problems) report->append(p).append("\n");
  return problems.empty();
}

int CheckMain(const std::vector<std::string>& args) {
  std::string pack;
  for (size_t i = 1; i < args.size(); ++i) {
    // --pack is the only accepted option; without it the default pack is checked.
    if (args[i] == "--pack" && i + 1 < args.size()) {
      pack = args[++i];
    } else {
      std::fputs("usage: kvtool script check [--pack P]\n", stderr);
      return 2;
    }
  }
  if (pack.empty()) pack = DefaultPack();
  std::string report;
  int scripts = 0;
  bool ok = CheckPack(pack, &report, &scripts);
  std::fputs(report.c_str(), stdout);
  std::printf("%d scripts checked: %s\n", scripts, ok ? "no problems" : "problems found");
  return ok ? 0 : 1;
}

}  // namespace

bool ScriptCheckPack(const std::string& pack, std::string* report) {
  // The count of checked scripts is dropped, and only the report and the result remain.
  int scripts = 0;
  return CheckPack(pack, report, &scripts);
}

KV_SCRIPT_VERB("run",
               "run FILE|NAME [--pack P] [--story N] [--level N] [--stage N] [--cell X,Y] [--item N]... "
               "[--seed N] [--steps N]",
               RunMain);
KV_SCRIPT_VERB("check", "check [--pack P]", CheckMain);

}  // namespace kv::tool
