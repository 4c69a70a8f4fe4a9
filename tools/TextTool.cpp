// kvtool text: the Korean text codes, the text-entry line and the bitmap fonts.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/gfx/TextEntryKeys.h"
#include "client/gfx/TextSystem.h"
#include "common/Png.h"
#include "common/ResFile.h"
#include "common/TextCode.h"
#include "tools/Tool.h"

namespace fs = std::filesystem;

namespace kv::tool {
namespace {

// Offers four subcommands over Korean text codes: johab and cp949 convert bytes character by
// character, keys types a scripted key sequence into the text-entry line, and render draws text
// with the bitmap fonts into an indexed PNG. TextMain picks the subcommand from args[1]. Convert
// and Keys take the rest of args as input, while Render parses its own options after the text and
// the output path. The entry line holds johab bytes, so Keys converts its result to UTF-8 for
// printing. Render converts its UTF-8 input to johab, or to code page 949 with --cp949, before
// measuring and drawing.
const char kUsage[] =
    "usage: kvtool text SUBCOMMAND ...\n"
    "\n"
    "  johab HEX...        johab bytes in hex (\"8861\", \"0x8862 41\"): one line per\n"
    "                      character with its johab and code page 949 codes, its code\n"
    "                      point and the character in UTF-8\n"
    "  cp949 HEX...        the same from code page 949 bytes\n"
    "  keys STRING         type STRING into the text-entry line, Hangul mode on at the\n"
    "                      start: letters compose Hangul on the two-set layout, upper\n"
    "                      case holds Shift, '<' is Backspace, {ins} {del} {left} {right}\n"
    "                      {home} {end} {tab} are those keys and {hangul} the mode key;\n"
    "                      prints the line as UTF-8, its bytes in hex and the cursor\n"
    "  render TEXT OUT.png [--pack PACK | --fonts DIR] [--shadow on|off]\n"
    "                      [--colour N] [--background N] [--cp949]\n"
    "                      draw TEXT (UTF-8; a newline starts a new line) with the fonts\n"
    "                      data\\Shan.fnt and data\\Seng.fnt of PACK (default Resource.dat\n"
    "                      here or beside kvtool) or Shan.fnt and Seng.fnt in DIR; shadow\n"
    "                      on, colour 15 on background 255 (transparent) unless given;\n"
    "                      --cp949 draws through the code page 949 conversion. The\n"
    "                      picture uses a preview palette: 0 dark blue paper, 15 white,\n"
    "                      114 black, other indices grey.\n"
    "\n"
    "Exit status: 0 success, 1 failure (a character without a counterpart, fonts that\n"
    "cannot be read, a file that cannot be written), 2 usage error.\n";

int Usage(FILE* out, int status) {
  std::fputs(kUsage, out);
  return status;
}

// Spaces and colons are dropped first, then one leading 0x; "0x8862 41" becomes 886241, the bytes
// 88 62 41. An odd digit count or a non-hex digit fails.
bool ParseHex(const std::string& arg, std::string* bytes) {
  std::string s;
  for (char c : arg)
    if (c != ' ' && c != ':') s += c;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s = s.substr(2);
  if (s.empty() || s.size() % 2) return false;
  for (size_t i = 0; i < s.size(); i += 2) {
    if (!std::isxdigit(static_cast<unsigned char>(s[i])) ||
        !std::isxdigit(static_cast<unsigned char>(s[i + 1])))
      return false;
    bytes->push_back(static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16)));
  }
  return true;
}

// Upper-case hex, two digits per byte, with sep placed only between bytes.
std::string Hex(const std::string& bytes, const char* sep = "") {
  std::string out;
  char b[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(b, sizeof b, "%02X", static_cast<uint8_t>(bytes[i]));
    if (i) out += sep;
    out += b;
  }
  return out;
}

// One line per character of BYTES in code FROM (johab or cp949).
int Convert(const std::vector<std::string>& args, bool fromJohab) {
  // All arguments are joined into one byte string, so a two-byte character may be split across
  // arguments.
  std::string bytes;
  for (size_t i = 2; i < args.size(); ++i) {
    if (!ParseHex(args[i], &bytes)) {
      std::fprintf(stderr, "kvtool text: not hex bytes: %s\n", args[i].c_str());
      return 2;
    }
  }
  int status = 0;
  for (size_t i = 0; i < bytes.size();) {
    // A byte with the high bit set opens a two-byte character in both codes; 88 61 is read as one
    // character, and 41 alone as another.
    const size_t len = (static_cast<uint8_t>(bytes[i]) & 0x80) ? 2 : 1;
    const std::string ch = bytes.substr(i, len);
    i += len;
    const char* fromName = fromJohab ? "johab" : "cp949";
    // A lead byte at the very end has no second byte; the line says so, and the run is marked
    // failed.
    if (ch.size() < len) {
      std::printf("%s %s incomplete character\n", fromName, Hex(ch).c_str());
      status = 1;
      continue;
    }
    const auto* p = reinterpret_cast<const uint8_t*>(ch.data());
    const std::string other = fromJohab ? JohabToCp949Text(ch) : Cp949ToJohabText(ch);
    const char32_t u = fromJohab ? JohabCharToUnicode(p, len) : Cp949CharToUnicode(p, len);
    // The converters give "?" for a two-byte character with no counterpart in the other code; that
    // side then prints as "-".
    const bool otherOk = !(len == 2 && other == "?");
    std::string johab = fromJohab ? ch : other, cp949 = fromJohab ? other : ch;
    bool johabOk = fromJohab || otherOk, cp949Ok = !fromJohab || otherOk;
    std::string utf8;
    // A zero code point means no Unicode mapping; the line then shows U+---- and "-" for the
    // character.
    if (u) AppendUtf8(utf8, u);
    char cp[16] = "U+----";
    if (u) std::snprintf(cp, sizeof cp, "U+%04X", static_cast<unsigned>(u));
    std::printf("johab %s cp949 %s %s %s\n", johabOk ? Hex(johab).c_str() : "-",
                cp949Ok ? Hex(cp949).c_str() : "-", cp, u ? utf8.c_str() : "-");
    // Status becomes 1 if any character lacked a counterpart or a code point, but every character
    // still gets its line.
    if (!otherOk || !u) status = 1;
  }
  return status;
}

int Keys(const std::vector<std::string>& args) {
  std::string script;
  // Arguments are rejoined with single spaces, so a script may be given as one argument or
  // several.
  for (size_t i = 2; i < args.size(); ++i) script += (i > 2 ? " " : "") + args[i];
  CTextEntry entry;
  CEntryKeyboard keys(entry);
  // Hangul mode is set before the entry begins, so the first keys already compose Hangul.
  entry.SetHangulMode(true);
  entry.BeginEntry(0, 0, CTextEntry::kBufferSize);
  std::string error;
  // A script the keyboard cannot parse is a usage error, printed with its reason.
  if (!keys.Type(script, &error)) {
    std::fprintf(stderr, "kvtool text keys: %s\n", error.c_str());
    return 2;
  }
  const std::string text = entry.Text();
  // Three lines: the text in UTF-8, its johab bytes in spaced hex, and the cursor position.
  std::printf("%s\n%s\n%d\n", JohabToUtf8(text).c_str(), Hex(text, " ").c_str(), entry.Cursor());
  return 0;
}

bool ReadFile(const fs::path& p, std::vector<uint8_t>* out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

int Render(const std::vector<std::string>& args) {
  // TEXT is args[2] and OUT is args[3]; options follow from args[4].
  if (args.size() < 4) return Usage(stderr, 2);
  const std::string& utf8 = args[2];
  const std::string& out = args[3];
  std::string pack, fontDir;
  bool shadow = true, cp949 = false;
  int colour = 15, background = 255;
  // Colour indices must be whole numbers from 0 to 255.
  auto number = [](const std::string& s, int* v) {
    char* end = nullptr;
    long n = std::strtol(s.c_str(), &end, 10);
    if (s.empty() || *end || n < 0 || n > 255) return false;
    *v = static_cast<int>(n);
    return true;
  };
  for (size_t i = 4; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Each option checks its value before taking it; a missing or invalid value falls through to
    // the bad-option branch.
    const bool hasValue = i + 1 < args.size();
    if (a == "--pack" && hasValue) {
      pack = args[++i];
    } else if (a == "--fonts" && hasValue) {
      fontDir = args[++i];
    } else if (a == "--shadow" && hasValue && (args[i + 1] == "on" || args[i + 1] == "off")) {
      shadow = args[++i] == "on";
    } else if (a == "--colour" && hasValue && number(args[i + 1], &colour)) {
      ++i;
    } else if (a == "--background" && hasValue && number(args[i + 1], &background)) {
      ++i;
    } else if (a == "--cp949") {
      cp949 = true;
    } else {
      std::fprintf(stderr, "kvtool text render: bad option %s\n", a.c_str());
      return Usage(stderr, 2);
    }
  }

  CTextSystem ts;
  // A font directory wins over a pack when both are given.
  if (!fontDir.empty()) {
    std::vector<uint8_t> hangul, latin;
    if (!ReadFile(fs::path(fontDir) / "Shan.fnt", &hangul) ||
        !ReadFile(fs::path(fontDir) / "Seng.fnt", &latin) ||
        ts.LoadFontsFromMemory(hangul.data(), hangul.size(), latin.data(), latin.size()) != 0) {
      std::fprintf(stderr, "kvtool text render: cannot read complete fonts Shan.fnt and Seng.fnt in %s\n",
                   fontDir.c_str());
      return 1;
    }
  } else {
    if (pack.empty()) pack = DefaultPack();
    // Checked first, to give a clearer message than a failed PackOpen.
    if (!fs::exists(pack)) {
      std::fprintf(stderr, "kvtool text render: no pack %s (give one with --pack)\n", pack.c_str());
      return 1;
    }
    PackSetPath(pack.c_str());
    if (PackOpen() != 0 || ts.LoadFonts("data\\Shan.fnt", "data\\Seng.fnt") != 0) {
      std::fprintf(stderr, "kvtool text render: cannot read complete fonts from %s\n", pack.c_str());
      return 1;
    }
  }

  std::string lines;  // CR moves down, LF back to the left
  for (char c : utf8) {
    if (c == '\n')
      lines += "\r\n";
    else
      lines += c;
  }
  // The same converted text is both measured and drawn, so the picture size matches what DrawText
  // prints.
  const std::string text = cp949 ? Utf8ToCp949(lines) : Utf8ToJohab(lines);
  int w, h;
  CTextSystem::MeasureText(text.c_str(), &w, &h);
  const int margin = 4;
  // The text size plus a 4-pixel margin on each side and 2 more pixels: text of 100 × 16 gives 110
  // × 26, with each side held to 1..8192.
  const int width = std::clamp(w + 2 + 2 * margin, 1, 8192), height = std::clamp(h + 2 + 2 * margin, 1, 8192);
  // Pixels start at index 0, the dark blue paper of the preview palette.
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height, 0);
  ts.SetTarget(pixels.data(), width, height);
  ts.SetShadow(shadow);
  ts.SetColour(colour, background);
  // The last argument tells DrawText that the bytes are code page 949 rather than johab.
  ts.DrawText(margin, margin, text.c_str(), cp949 ? 1 : 0);

  uint8_t palette[256 * 3];
  // A grey ramp first; then indices 0, 15 and the shadow colour are overridden.
  for (int i = 0; i < 256; ++i)
    palette[i * 3] = palette[i * 3 + 1] = palette[i * 3 + 2] = static_cast<uint8_t>(i);
  const auto set = [&](int i, uint8_t r, uint8_t g, uint8_t b) {
    palette[i * 3] = r;
    palette[i * 3 + 1] = g;
    palette[i * 3 + 2] = b;
  };
  set(0, 40, 52, 96);
  set(15, 255, 255, 255);
  set(CTextSystem::kShadowColour, 0, 0, 0);
  if (!PngWriteIndexed(out, pixels.data(), width, height, width, palette)) {
    std::fprintf(stderr, "kvtool text render: cannot write %s\n", out.c_str());
    return 1;
  }
  std::printf("%s: %d x %d\n", out.c_str(), width, height);
  return 0;
}

int TextMain(const std::vector<std::string>& args) {
  if (args.size() < 2) return Usage(stderr, 2);
  const std::string& sub = args[1];
  // "help" without dashes is accepted too.
  if (sub == "--help" || sub == "-h" || sub == "help") return Usage(stdout, 0);
  // johab and cp949 need at least one hex argument; render checks its own argument count.
  if ((sub == "johab" || sub == "cp949") && args.size() >= 3) return Convert(args, sub == "johab");
  if (sub == "keys" && args.size() >= 3) return Keys(args);
  if (sub == "render") return Render(args);
  std::fprintf(stderr, "kvtool text: wrong subcommand or arguments\n");
  return Usage(stderr, 2);
}

}  // namespace

KV_TOOL("text", "convert Korean text codes, type into the entry line, render text with the fonts", TextMain);

}  // namespace kv::tool
