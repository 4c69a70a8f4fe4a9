// kvtool ui render / ui sheet: the interface tree the client builds, drawn from a pack
// through the framework's own frame step on a fake clock.
#include "tools/UiTool.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "client/gfx/GfxError.h"
#include "client/gfx/MouseCursor.h"
#include "client/gfx/Palette.h"
#include "client/gfx/TextSystem.h"
#include "client/shell/Game.h"
#include "client/shell/Input.h"
#include "client/ui/CommandRing.h"
#include "client/ui/Interface.h"
#include "client/world/WorldServices.h"
#include "common/Png.h"
#include "common/ResFile.h"
#include "tools/Tool.h"

namespace kv::tool {
namespace {

namespace fs = std::filesystem;

const char kUsage[] =
    "usage: kvtool ui render OUT.png [--pack PACK] [--open ID,...] [--mouse X,Y] [--english]\n"
    "       kvtool ui sheet OUT.png [--pack PACK] [--english]\n"
    "\n"
    "  render  draws the interface as the client shows it at start (chat window 2 and main\n"
    "          tab 4 open) into an 800 x 600 PNG with the pack's palette; --open opens the\n"
    "          listed top-level elements in that order (an element closes the ones it\n"
    "          excludes, as in the game) and lets them slide fully into place.\n"
    "  sheet   draws every top-level element opened alone on its own 800 x 600 tile, six\n"
    "          tiles a row, each under a strip labelled with its id.\n"
    "\n"
    "  --mouse X,Y  the pointer rests at X,Y, so the element under it shows its caption\n"
    "  --pack PACK  the resource pack (default: Resource.dat here, else beside kvtool)\n"
    "  --english    English captions instead of the Korean ones\n"
    "\n"
    "Exit status: 0 success, 1 failure, 2 usage error, missing pack or unknown id.\n";

// What shows beneath the windows where the world would be.
constexpr uint8_t kWorldColour = 68;
constexpr uint64_t kStartMs = 100000;
constexpr int kFrameMs = 33;
// Slides take well under a second; a tree that never settles is drawn as it stands.
constexpr int kMaxFrames = 600;

constexpr int kSheetColumns = 6;
constexpr int kLabelH = 20;
constexpr uint8_t kLabelBack = 196, kLabelText = 15;

// Whether anything in the tree is still sliding (the battle bar's buttons move on their own).
bool Moving(const CUIGroup& group) {
  for (int i = 0; i < group.ChildCount(); ++i) {
    const CUIElement* e = group.Child(i);
    const int s = e->State();
    if (s == kUIOpening || s == kUIClosing || s == kUIMoving) return true;
    if (const auto* g = dynamic_cast<const CUIGroup*>(e); g && Moving(*g)) return true;
  }
  return false;
}

// A missing file and a file the pack reader rejects get different messages; callers turn either
// failure into exit status 2.
bool PackReadable(const std::string& pack, std::string* error) {
  std::error_code ec;
  if (!fs::is_regular_file(pack, ec)) {
    *error = "no resource pack at " + pack;
    return false;
  }
  PackSetPath(pack.c_str());
  if (PackOpen() != 0) {
    *error = pack + " is not a readable resource pack";
    return false;
  }
  return true;
}

// The client-wide parts the interface draws with: palette, fonts, an empty input state.
// Restores the context as it found it.
class CHeadlessClient {
 public:
  // Every run rebuilds from these reset globals, so the tiles of a sheet, which are rendered one
  // after another in one process, do not see each other's input, cursor or queued commands.
  CHeadlessClient() {
    ResetWorldServices();
    Input().Reset();
    MouseCursor().Reset();
    CommandRing().Clear();
    // The loaders report through message boxes; here they are lines on stderr.
    SetGfxMessageBoxHook([](const char* c, const char* t) { std::fprintf(stderr, "kvtool ui: %s: %s\n", c, t); });
  }
  // The interface goes first, while the palette and text it drew with still exist; the context
  // pointers are cleared only when they still point at this client's objects, so pointers someone
  // else set are left alone.
  ~CHeadlessClient() {
    ui.reset();
    CGameContext& g = Game();
    if (g.text == text.get()) g.text = nullptr;
    if (g.palette == palette.get()) g.palette = nullptr;
    CommandRing().Clear();
    SetGfxMessageBoxHook(nullptr);
    ResetWorldServices();
  }

  // Only a missing palette is fatal (status 1); the trans table's result is not checked and
  // incomplete fonts only warn.
  int Load(std::string* error) {
    palette = std::make_unique<CPaletteManager>(nullptr);
    if (palette->LoadPalette("data\\Korvan.PAL") != 0) {
      *error = "the pack has no usable palette data\\Korvan.PAL";
      return 1;
    }
    palette->LoadTransTable("data\\TransTable.tbl");
    palette->BuildShadeTables();
    palette->BuildVariantTables();
    text = std::make_unique<CTextSystem>();
    if (text->LoadFonts("data\\Shan.fnt", "data\\Seng.fnt") != 0)
      std::fprintf(stderr, "kvtool ui: the pack's fonts are incomplete; texts may be missing\n");
    // The context gets the pointers only after the palette loaded, so a failed load leaves it
    // untouched.
    Game().palette = palette.get();
    Game().text = text.get();
    return 0;
  }

  std::unique_ptr<CPaletteManager> palette;
  std::unique_ptr<CTextSystem> text;
  std::unique_ptr<CInterfaceLayer> ui;
};

}  // namespace

// Each comma-separated item must be one to four digits, so ids run 0 to 9999 and signs are
// refused; an empty string, "2,,4" or a trailing comma fail on the empty item. For "2,4,35" the
// loop yields 2, 4 and 35. The list is cleared first, so on failure it holds the items read before
// the bad one.
bool ParseIdList(const std::string& text, std::vector<int>* ids) {
  ids->clear();
  size_t at = 0;
  while (true) {
    const size_t comma = text.find(',', at);
    const std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (item.empty() || item.size() > 4 || item.find_first_not_of("0123456789") != std::string::npos)
      return false;
    ids->push_back(std::atoi(item.c_str()));
    if (comma == std::string::npos) return true;
    at = comma + 1;
  }
}

// Order matters: the language is set before Build, every id is checked before anything opens, and
// the start windows are closed before the listed ones open.
int RenderInterface(const SUiRenderRequest& req, SUiFrame* out, std::string* error) {
  if (!PackReadable(req.pack, error)) return 2;
  CHeadlessClient client;
  if (int rc = client.Load(error)) return rc;
  client.ui = std::make_unique<CInterfaceLayer>();
  CInterfaceLayer& ui = *client.ui;
  // The language is chosen once, as the captions are built.
  ui.SetKorean(!req.english);
  ui.Build();
  for (int id : req.open) {
    // The root is refused even though Find locates it, since only top-level elements may be
    // opened.
    if (id == kUiRoot || !ui.Find(id)) {
      *error = "no top-level element with id " + std::to_string(id);
      return 2;
    }
  }
  if (req.alone) {
    // Build is expected to have made both windows; they are put straight into the closed state at
    // their closed position, so no closing slide shows on the first frame.
    for (int id : {int(kUiChat), int(kUiMainTab)}) {
      CUIElement* e = ui.Find(id);
      e->SetState(kUIClosed);
      e->SetPosition(e->ClosedX(), e->ClosedY());
    }
  }
  for (int id : req.open) {
    // Opening in the listed order lets a later element close earlier ones it excludes.
    ui.Open(id);
    // The bar is only a holder; its buttons come out the way a battle brings them.
    if (id == kUiBattleBar) PostCommand(37);
  }

  // The text system draws into the same buffer FrameStep fills, so captions land in the returned
  // frame.
  out->pixels.assign(size_t(kUiFrameW) * kUiFrameH, kWorldColour);
  client.text->SetTarget(out->pixels.data(), kUiFrameW, kUiFrameH);
  uint64_t now = kStartMs;
  // The first frame also refreshes the whole tree, as the client's does.
  for (int frame = 0; frame < kMaxFrames; ++frame) {
    // The buffer is refilled every frame, so a slide leaves no trail of earlier positions.
    std::fill(out->pixels.begin(), out->pixels.end(), kWorldColour);
    Game().now = now;
    // The move is offered again each frame and the event bit cleared right after dispatch, so
    // FrameStep never sees a stale mouse event.
    if (req.mouseX >= 0 && req.mouseY >= 0) {
      // As the view records a move and the world offers it to the interface first.
      Input().mouseX = req.mouseX;
      Input().mouseY = req.mouseY;
      Input().mouseEvent |= kMouseMove;
      ui.DispatchMouse();
      Input().mouseEvent = 0;
    }
    ui.FrameStep(out->pixels.data(), now, false);
    now += kFrameMs;
    // At least two frames run, the first refreshing the whole tree; the loop ends once no element
    // is sliding or after kMaxFrames frames, whichever comes first.
    if (frame > 0 && !Moving(ui.Root())) break;
  }
  // The 768 bytes are 256 RGB entries taken from the palette loaded from the pack.
  std::memcpy(out->palette, client.palette->BasePalette(), sizeof out->palette);
  return 0;
}

// Built without SetKorean, in the interface's default language; children whose id is 0 are
// skipped, since they cannot be named with --open.
int TopLevelIds(const std::string& pack, std::vector<int>* ids, std::string* error) {
  if (!PackReadable(pack, error)) return 2;
  CHeadlessClient client;
  if (int rc = client.Load(error)) return rc;
  client.ui = std::make_unique<CInterfaceLayer>();
  client.ui->Build();
  ids->clear();
  CUIGroup& root = client.ui->Root();
  for (int i = 0; i < root.ChildCount(); ++i)
    if (int id = root.Child(i)->Id(); id != 0) ids->push_back(id);
  return 0;
}

namespace {

// Passes on RenderInterface's status unchanged and returns 1 only when the PNG cannot be written.
int Render(const std::string& outPath, const SUiRenderRequest& req) {
  SUiFrame frame;
  std::string error;
  if (int rc = RenderInterface(req, &frame, &error)) {
    std::fprintf(stderr, "kvtool ui: %s\n", error.c_str());
    return rc;
  }
  if (!PngWriteIndexed(outPath, frame.pixels.data(), kUiFrameW, kUiFrameH, kUiFrameW, frame.palette)) {
    std::fprintf(stderr, "kvtool ui: cannot write %s\n", outPath.c_str());
    return 1;
  }
  return 0;
}

// Each element gets a fresh RenderInterface with alone set, so no other window shares its tile;
// the first failing element aborts the whole sheet and no file is written.
int Sheet(const std::string& outPath, const std::string& pack, bool english) {
  std::vector<int> ids;
  std::string error;
  if (int rc = TopLevelIds(pack, &ids, &error)) {
    std::fprintf(stderr, "kvtool ui: %s\n", error.c_str());
    return rc;
  }
  // Rows round up: 13 ids make 3 rows, so the sheet is 6 × 800 = 4800 wide and 3 × 620 = 1860
  // high.
  const int rows = (int(ids.size()) + kSheetColumns - 1) / kSheetColumns;
  const int cellH = kLabelH + kUiFrameH;
  const int w = kSheetColumns * kUiFrameW, h = rows * cellH;
  // Prefilled with the label colour, so the label strips and any empty cells in the last row keep
  // it.
  std::vector<uint8_t> sheet(size_t(w) * size_t(h), kLabelBack);
  uint8_t palette[768] = {};
  for (size_t n = 0; n < ids.size(); ++n) {
    SUiRenderRequest req;
    req.pack = pack;
    req.english = english;
    req.alone = true;
    req.open = {ids[n]};
    SUiFrame frame;
    if (int rc = RenderInterface(req, &frame, &error)) {
      std::fprintf(stderr, "kvtool ui: element %d: %s\n", ids[n], error.c_str());
      return rc;
    }
    // Copied on every tile, so the whole sheet uses the palette of the last element rendered.
    std::memcpy(palette, frame.palette, sizeof palette);
    const int x0 = int(n % kSheetColumns) * kUiFrameW, y0 = int(n / kSheetColumns) * cellH;
    // Copied one row at a time because the sheet's stride is w, not 800; each tile starts kLabelH
    // rows below its cell top.
    for (int y = 0; y < kUiFrameH; ++y)
      std::memcpy(&sheet[size_t(y0 + kLabelH + y) * size_t(w) + size_t(x0)], &frame.pixels[size_t(y) * kUiFrameW],
                  kUiFrameW);
  }
  // Labels with the client's own Latin font.
  CTextSystem text;
  if (text.LoadFonts("data\\Shan.fnt", "data\\Seng.fnt") != 0)
    std::fprintf(stderr, "kvtool ui: the pack's fonts are incomplete; labels may be missing\n");
  text.SetTarget(sheet.data(), w, h);
  // Labels are drawn after all tiles, each 6 pixels in and 2 down inside its cell's strip.
  for (size_t n = 0; n < ids.size(); ++n) {
    const int x0 = int(n % kSheetColumns) * kUiFrameW, y0 = int(n / kSheetColumns) * cellH;
    const std::string label = "id " + std::to_string(ids[n]);
    text.DrawTextColour(x0 + 6, y0 + 2, label.c_str(), kLabelText, CTextSystem::kKey, 1);
  }
  if (!PngWriteIndexed(outPath, sheet.data(), w, h, w, palette)) {
    std::fprintf(stderr, "kvtool ui: cannot write %s\n", outPath.c_str());
    return 1;
  }
  return 0;
}

// --help or -h anywhere among the arguments wins before anything else is parsed.
int UiMain(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i)
    if (args[i] == "--help" || args[i] == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  std::vector<std::string> pos;
  SUiRenderRequest req;
  bool haveOpen = false, havePack = false, haveMouse = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A value-taking option at the very end is a usage error rather than reading past the
    // arguments.
    if (a == "--pack" || a == "--open" || a == "--mouse") {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "kvtool ui: %s needs a value\n", a.c_str());
        return 2;
      }
      if (a == "--pack") {
        req.pack = args[++i];
        havePack = true;
      } else if (a == "--mouse") {
        const std::string& v = args[++i];
        int x = -1, y = -1, used = 0;
        // %4d caps each number at four characters, and %n, which the return count leaves out, must
        // reach the end: "400,300" passes, "400,300x" stops at 7 of 8 characters and fails, and so
        // does "800,0" since x must stay below 800.
        if (std::sscanf(v.c_str(), "%4d,%4d%n", &x, &y, &used) != 2 || size_t(used) != v.size() || x < 0 ||
            y < 0 || x >= kUiFrameW || y >= kUiFrameH) {
          std::fprintf(stderr, "kvtool ui: --mouse takes X,Y inside the 800 x 600 frame, not '%s'\n", v.c_str());
          return 2;
        }
        req.mouseX = x;
        req.mouseY = y;
        haveMouse = true;
      } else if (!ParseIdList(args[++i], &req.open)) {
        std::fprintf(stderr, "kvtool ui: --open takes ids separated by commas, not '%s'\n", args[i].c_str());
        return 2;
      } else {
        haveOpen = true;
      }
    } else if (a == "--english") {
      req.english = true;
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "kvtool ui: unknown option %s\n", a.c_str());
      std::fputs(kUsage, stderr);
      return 2;
    } else {
      pos.push_back(a);
    }
  }
  // Exactly a mode and an output path; sheet refuses --open and --mouse but takes --pack and
  // --english.
  if (pos.size() != 2 || (pos[0] != "render" && pos[0] != "sheet") || (pos[0] == "sheet" && (haveOpen || haveMouse))) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // The default pack is looked up only once parsing has succeeded and no --pack was given.
  if (!havePack) req.pack = DefaultPack();
  if (pos[0] == "render") return Render(pos[1], req);
  return Sheet(pos[1], req.pack, req.english);
}

}  // namespace

KV_TOOL("ui", "draw the interface's windows from a pack into PNGs (render, sheet)", UiMain);

}  // namespace kv::tool
