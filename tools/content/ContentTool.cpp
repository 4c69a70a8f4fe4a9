// kvtool content: build the open resource pack from content/ and list what it holds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/ScriptRun.h"
#include "common/GameIcon.h"
#include "common/Png.h"
#include "tools/Tool.h"
#include "tools/content/Content.h"
#include "tools/content/Preview.h"

namespace kv::tool {
namespace {

// The exit statuses listed here are the ones ContentMain returns: 0, 1 and 2.
const char kUsage[] =
    "usage: kvtool content SUBCOMMAND ...\n"
    "\n"
    "  build OUT.dat [--source DIR]   generate the resource pack from the content sources\n"
    "  list [--source DIR]            every resource name the build writes, with its size\n"
    "  preview OUT.png [--source DIR] [--text UTF8] [--zoom N]\n"
    "                                 a sheet of the fonts (sample text) for checking by eye\n"
    "  sheet NAME OUT.png [--source DIR]\n"
    "                                 the frames of one built sprite resource on a sheet\n"
    "  icons DIR [--name NAME]        the game's icon as DIR/SIZExSIZE/apps/NAME.png for the\n"
    "                                 desktop's icon theme (NAME default tessarine)\n"
    "\n"
    "DIR defaults to the content folder beside the program's folder, else ./content.\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

// Writes one PNG per entry of kGameIconSizes. It stops at the first folder or write failure and
// returns 1.
int WriteIcons(const std::string& dir, const std::string& name) {
  for (int size : kGameIconSizes) {
    std::string folder = dir + "/" + std::to_string(size) + "x" + std::to_string(size) + "/apps";
    std::error_code ec;
    content::fs::create_directories(folder, ec);
    std::vector<uint8_t> rgba = DrawGameIcon(size);
    if (ec || !PngWriteRgba(folder + "/" + name + ".png", rgba.data(), size, size)) {
      std::fprintf(stderr, "kvtool content: cannot write %s/%s.png\n", folder.c_str(), name.c_str());
      return 1;
    }
  }
  return 0;
}

// Walks up from the folder of the running executable, found through /proc/self/exe, to the first
// ancestor that holds content/manifest.txt. The root itself is not tried. If the link cannot be
// read or no ancestor matches, it falls back to ./content under the working directory.
content::fs::path DefaultSource() {
  std::error_code ec;
  const content::fs::path self = content::fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    for (content::fs::path p = self.parent_path(); !p.empty() && p != p.root_path(); p = p.parent_path())
      if (content::fs::exists(p / "content" / "manifest.txt")) return p / "content";
  }
  return content::fs::current_path() / "content";
}

// Options may appear anywhere after the subcommand. A value option given last, with no value after
// it, falls through to the unknown-option branch and gives status 2. A lone "-" counts as a
// positional argument.
int ContentMain(const std::vector<std::string>& args) {
  if (args.size() >= 2 && (args[1] == "--help" || args[1] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (args.size() < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string& sub = args[1];
  std::vector<std::string> pos;
  content::fs::path source;
  int zoom = 1;
  std::string iconName = "tessarine";
  std::string text = "Korvan 한글 텍스트 — 가나다라 각낙닥 과궈 왜 뷁 ABCxyz 0123";
  for (size_t i = 2; i < args.size(); ++i) {
    if ((args[i] == "--source" || args[i] == "--text" || args[i] == "--zoom" || args[i] == "--name") &&
        i + 1 < args.size()) {
      if (args[i] == "--name") iconName = args[i + 1];
      if (args[i] == "--source") source = args[i + 1];
      if (args[i] == "--text") text = args[i + 1];
      // std::atoi yields 0 for text that is not a number, and that value is passed on unchecked.
      if (args[i] == "--zoom") zoom = std::atoi(args[i + 1].c_str());
      ++i;
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      std::fprintf(stderr, "kvtool content: unknown option %s\n", args[i].c_str());
      return 2;
    } else {
      pos.push_back(args[i]);
    }
  }
  if (source.empty()) source = DefaultSource();
  // Gives the number of positional arguments each subcommand takes. The value 99 marks an unknown
  // subcommand, which always leads to the usage error.
  const size_t want = sub == "build" || sub == "preview" || sub == "icons" ? 1
                      : sub == "sheet"                                  ? 2
                      : sub == "list"                                   ? 0
                                                                        : 99;
  if (want == 99 || pos.size() != want) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Icons are drawn in code, so this subcommand returns before any content is read or built.
  if (sub == "icons") return WriteIcons(pos[0], iconName);
  content::CContent c(source);
  try {
    const auto t0 = std::chrono::steady_clock::now();
    // Every remaining subcommand runs the full build first, even list, preview and sheet.
    content::BuildAll(c);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (sub == "list") {
      for (const auto& r : c.Resources()) std::printf("%-20s %9zu\n", r.name.c_str(), r.data.size());
      return 0;
    }
    if (sub == "preview") return content::WriteFontPreview(c, text, pos[0], zoom) ? 0 : 1;
    if (sub == "sheet") return content::WriteSheet(c, pos[0], pos[1]) ? 0 : 1;
    std::string error;
    if (!content::WritePack(c, pos[0], &error)) {
      std::fprintf(stderr, "kvtool content: cannot write %s: %s\n", pos[0].c_str(), error.c_str());
      return 1;
    }
    // A script that names a missing script, item or command would fail only in play.
    std::string report;
    // Checks the pack file just written at pos[0], so it runs only after WritePack succeeds.
    if (!tool::ScriptCheckPack(pos[0], &report)) {
      std::fprintf(stderr, "kvtool content: the scripts of %s do not check:\n%s", pos[0].c_str(), report.c_str());
      return 1;
    }
    std::printf("kvtool content: %zu resources written to %s in %.1f s\n", c.Resources().size(),
                pos[0].c_str(), secs);
    return 0;
  } catch (const content::CContentError& e) {
    std::fprintf(stderr, "kvtool content: %s\n", e.what());
    return 1;
  }
}

}  // namespace

// Registers ContentMain as the handler for the content subcommand.
KV_TOOL("content", "build the open resource pack from content/ and list its resources", ContentMain);

}  // namespace kv::tool
