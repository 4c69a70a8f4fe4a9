// kvtool sprite: describe sprite files and draw their frames into PNG files.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "client/gfx/ByteSource.h"
#include "client/gfx/Palette.h"
#include "client/gfx/RleBlit.h"
#include "client/gfx/SpritesEx.h"
#include "common/Png.h"
#include "common/ResFile.h"
#include "tools/Tool.h"

namespace kv::tool {
namespace {

// Reads one sprite file of six kinds, either loose or from an opened pack, and prints its
// structure or draws its frames into an indexed PNG. The kind comes from --kind, the extension or
// the first bytes. Load builds the matching loader and collects every drawable picture into
// SLoaded::pics, in the order that --frame numbers them. Render then gathers a palette and an
// optional remap table, lays the chosen pictures out as a grid and blits them with the RLE
// routines. SpriteMain opens the pack before dispatch, because every later pack read goes through
// ReadResource on that open pack.
const char kUsage[] =
    "usage: kvtool sprite info FILE [--pack PACK] [--kind KIND]\n"
    "       kvtool sprite render FILE OUT.png [--frame N] [--palette PAL] [--remap TABLE]\n"
    "                            [--pack PACK] [--kind KIND]\n"
    "\n"
    "FILE is a loose file, or with --pack the name of an entry of that pack. The kind\n"
    "(tle, slr, tlr, spr, obr, anm: a character set in a file of its own) comes from the\n"
    "name's extension, or from the file's first bytes, or from --kind.\n"
    "\n"
    "  info     kind, frames with their sizes, anchors and hit rectangles, animations\n"
    "           with their steps (frame, second and third value, text)\n"
    "  render   frame N (numbered as info lists them), or a contact sheet of all frames;\n"
    "           translucent frames are drawn by their palette index. Colours come from\n"
    "           PAL (a palette file, or a pack entry with --pack), else from the pack's\n"
    "           Korvan.PAL, else a grey ramp. TABLE remaps every pixel: a file of 256\n"
    "           bytes, or shade:L, variant:A:B or variant:L:A:B computed from the palette.\n"
    "           Transparent pixels are transparent in the PNG.\n"
    "\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

int Usage(FILE* out, int status) {
  std::fputs(kUsage, out);
  return status;
}

// Positional arguments go in pos. frame stays -1 unless --frame gives a number of 0 or more, which
// Render takes as a request for a single frame.
struct SOptions {
  std::vector<std::string> pos;
  std::string pack, palette, remap, kind;
  int frame = -1;
};

bool ParseInt(const std::string& s, int* v) {
  char* end = nullptr;
  long n = std::strtol(s.c_str(), &end, 10);
  // The whole string must be a number: empty input, trailing characters such as "12x" and values
  // outside int all fail.
  if (s.empty() || *end || n < INT32_MIN || n > INT32_MAX) return false;
  *v = int(n);
  return true;
}

bool Parse(const std::vector<std::string>& args, SOptions* o) {
  // Options start after the subcommand at args[1]; a lone "-" counts as a positional name, and any
  // other word starting with a dash is rejected.
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) return false;
      *out = args[++i];
      return true;
    };
    std::string v;
    if (a == "--pack") {
      if (!value(&o->pack)) return false;
    } else if (a == "--palette") {
      if (!value(&o->palette)) return false;
    } else if (a == "--remap") {
      if (!value(&o->remap)) return false;
    } else if (a == "--kind") {
      if (!value(&o->kind)) return false;
    } else if (a == "--frame") {
      if (!value(&v) || !ParseInt(v, &o->frame) || o->frame < 0) return false;
    } else if (a.size() > 1 && a[0] == '-') {
      return false;
    } else {
      o->pos.push_back(a);
    }
  }
  return true;
}

bool ReadLoose(const std::string& path, std::vector<uint8_t>* data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  data->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Only a hard read error fails; an empty file gives empty data and true.
  return !in.bad();
}

// A loose file, or a pack entry when a pack was given.
bool ReadInput(const SOptions& o, const std::string& name, std::vector<uint8_t>* data) {
  if (o.pack.empty()) return ReadLoose(name, data);
  // Needs the pack already opened by SpriteMain; the name is looked up as given.
  return ReadResource(name.c_str(), data);
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

const char* const kKinds[] = {"tle", "slr", "tlr", "spr", "obr", "anm"};

bool KnownKind(const std::string& k) {
  return std::find(std::begin(kKinds), std::end(kKinds), k) != std::end(kKinds);
}

// "Hero.SPR" yields spr from its extension. Without a known extension, the first three bytes
// decide, so tlr and anm can only come from the extension or --kind. Returns an empty string when
// nothing matches.
std::string KindOf(const std::string& name, const std::vector<uint8_t>& data) {
  const size_t dot = name.find_last_of('.');
  const std::string ext = dot == std::string::npos ? "" : Lower(name.substr(dot + 1));
  if (KnownKind(ext)) return ext;
  if (data.size() >= 3) {
    const std::string magic(data.begin(), data.begin() + 3);
    if (magic == "TLE") return "tle";
    if (magic == "SLR") return "slr";
    if (magic == "SPR") return "spr";
    if (magic == "CHR" || magic == "ITM" || magic == "BLD") return "obr";
  }
  return "";
}

// Everything that was loaded, and its frames in the order info lists them.
struct SLoaded {
  std::string kind;
  // Filled only for the tle, tlr, spr and anm kinds; obr and slr use their own members and leave
  // this null.
  std::unique_ptr<CSpriteSet> set;
  CObrFile obr;
  CSlrSprite slr;
  struct SPic {
    std::string label;
    // Points into pixel data owned by set, obr or slr, so a picture stays valid only while its
    // SLoaded lives.
    const uint8_t* picture;
    // 1 for plain RLE frames and 2 for the translucent frames of effect sets; DrawPic chooses the
    // blitter by it.
    int pixelBytes;
  };
  std::vector<SPic> pics;
};

int Load(const std::string& kind, const std::vector<uint8_t>& data, SLoaded* out) {
  out->kind = kind;
  CMemorySource src(data);
  // The loader's status is returned even on failure, so Info can still print whatever part of the
  // file was read.
  int rc = -1;
  if (kind == "obr") {
    rc = out->obr.Load(src);
  } else if (kind == "slr") {
    rc = out->slr.LoadFrom(src);
  } else {
    if (kind == "tle") out->set = std::make_unique<CTileSet>();
    if (kind == "tlr") out->set = std::make_unique<CEffectSet>();
    if (kind == "spr") out->set = std::make_unique<CGroupSet>();
    if (kind == "anm") out->set = std::make_unique<CAnimSet>();
    // Any other kind has no loader here.
    if (!out->set) return -1;
    rc = out->set->LoadFile(src);
  }
  // Labels each picture by its index within its set. In an effect set, each sprite picture is
  // followed by the translucent picture of the same index, when one exists.
  auto addSet = [&](const CSpriteSet& s, const std::string& prefix) {
    for (int i = 0; i < s.GetFrameCount(); ++i) {
      const CSpriteFrame* f = s.GetFrame(i);
      if (f->HasPicture()) out->pics.push_back({prefix + "frame " + std::to_string(i), f->picture.data(), 1});
      if (auto* e = dynamic_cast<const CEffectSet*>(&s)) {
        const CTranslucentFrame* t = e->GetTransFrame(i);
        if (t && t->HasPicture())
          out->pics.push_back({prefix + "translucent " + std::to_string(i), t->picture.data(), 2});
      }
    }
  };
  if (out->set) addSet(*out->set, "");
  // Only obr files fill sets; each set is labelled by its position, e.g. "set 1 frame 4".
  for (size_t s = 0; s < out->obr.sets.size(); ++s)
    addSet(*out->obr.sets[s], "set " + std::to_string(s) + " ");
  // GetPicture returns null for frames without a picture, and those are left out of the list.
  for (int i = 0; i < out->slr.GetFrameCount(); ++i)
    if (const uint8_t* p = out->slr.GetPicture(i)) out->pics.push_back({"frame " + std::to_string(i), p, 1});
  return rc;
}

void PrintAnimations(const CAnimSet& s, bool flags) {
  for (int a = 0; a < s.GetAnimCount(); ++a) {
    const SAnimation* an = s.GetAnimation(a);
    std::printf("  animation %d \"%s\"", a, an->name);
    // The flag is printed only when the caller asks; PrintSet asks except on effect sets.
    if (flags) std::printf(" flag %d", an->flag);
    std::printf(", %zu steps:", an->steps.size());
    for (const SAnimStep& st : an->steps) {
      std::printf(" %d(%d,%d)", st.frame, st.value2, st.value3);
      // A step with an empty text field prints no text.
      if (st.text[0]) std::printf("\"%s\"", st.text);
    }
    std::printf("\n");
  }
}

void PrintFrame(const char* what, int i, const CSpriteFrame& f) {
  std::printf("  %s %d: %dx%d anchor (%d,%d)", what, i, f.width, f.height, f.anchor.x, f.anchor.y);
  // A frame without a picture still lists its box and anchor. The picture's size comes from the
  // RLE data itself and can differ from the frame's box.
  if (f.HasPicture())
    std::printf(" picture %dx%d, %u bytes", RleWidth(f.picture.data()), RleHeight(f.picture.data()),
                f.PictureSize());
  if (auto* t = dynamic_cast<const CTileFrame*>(&f)) std::printf(" flag %d", t->flag);
  // Only hit frames print rectangles and points; all-zero ones are skipped, and points start at
  // index 1.
  if (dynamic_cast<const CHitFrame*>(&f)) {
    for (int r = 0; r < 4; ++r) {
      const SRect rc = f.GetRect(r);
      if (rc.left || rc.top || rc.right || rc.bottom)
        std::printf(" rect%d (%d,%d,%d,%d)", r, rc.left, rc.top, rc.right, rc.bottom);
    }
    for (int p = 1; p < 4; ++p) {
      const SPoint pt = f.GetPoint(p);
      if (pt.x || pt.y) std::printf(" point%d (%d,%d)", p, pt.x, pt.y);
    }
  }
  std::printf("\n");
}

void PrintSet(const CSpriteSet& s) {
  std::printf("set \"%s\": %d frames\n", s.GetName(), s.GetFrameCount());
  // In effect sets, each index is shown as a sprite and translucent pair.
  auto* effect = dynamic_cast<const CEffectSet*>(&s);
  for (int i = 0; i < s.GetFrameCount(); ++i) {
    PrintFrame(effect ? "pair sprite" : "frame", i, *s.GetFrame(i));
    if (effect && effect->GetTransFrame(i)) PrintFrame("pair translucent", i, *effect->GetTransFrame(i));
  }
  // Group sets list their sequences per group, printed like animations but without text.
  if (auto* g = dynamic_cast<const CGroupSet*>(&s)) {
    std::printf("  value %u, %d groups\n", g->GetValue(), g->GetGroupCount());
    for (int k = 0; k < g->GetGroupCount(); ++k) {
      std::printf("  group %d: %d sequences\n", k, g->GetSequenceCount(k));
      for (int q = 0; q < g->GetSequenceCount(k); ++q) {
        const SAnimation* an = g->GetSequence(k, q);
        std::printf("    sequence %d \"%s\", %zu steps:", q, an->name, an->steps.size());
        for (const SAnimStep& st : an->steps) std::printf(" %d(%d,%d)", st.frame, st.value2, st.value3);
        std::printf("\n");
      }
    }
  } else if (auto* a = dynamic_cast<const CAnimSet*>(&s)) {
    std::printf("  %d animations\n", a->GetAnimCount());
    PrintAnimations(*a, !effect);
  }
  // Checked apart from the chain above, so placed points print whichever branch ran before.
  if (auto* p = dynamic_cast<const CPlacedSet*>(&s)) {
    std::printf("  points (%d,%d) (%d,%d), grid %d x %d\n", p->points[0].x, p->points[0].y, p->points[1].x,
                p->points[1].y, p->columns, p->rows);
  }
}

int Info(const SOptions& o) {
  if (o.pos.size() != 1) return Usage(stderr, 2);
  std::vector<uint8_t> data;
  if (!ReadInput(o, o.pos[0], &data)) {
    std::fprintf(stderr, "kvtool sprite: cannot read %s\n", o.pos[0].c_str());
    return 1;
  }
  // --kind overrides the guess but is still checked against the known kinds.
  const std::string kind = o.kind.empty() ? KindOf(o.pos[0], data) : o.kind;
  if (!KnownKind(kind)) {
    std::fprintf(stderr, "kvtool sprite: %s: unknown kind '%s'\n", o.pos[0].c_str(), kind.c_str());
    return 1;
  }
  SLoaded l;
  const int rc = Load(kind, data, &l);
  // Printed before the damage check, so a partly read file still shows its kind and size.
  std::printf("file %s: %s, %zu bytes\n", o.pos[0].c_str(), kind.c_str(), data.size());
  if (kind == "obr") {
    static const char* kObjects[] = {"characters (CHR)", "items (ITM)", "buildings (BLD)"};
    // Only kinds 0 to 2 have a name; any other value skips this line, but the sets are still
    // listed.
    if (l.obr.kind >= 0 && l.obr.kind <= 2)
      std::printf("object file of %s, version %u, %zu records, %zu sets\n", kObjects[l.obr.kind],
                  l.obr.version, l.obr.records.size(), l.obr.sets.size());
    for (const auto& s : l.obr.sets) PrintSet(*s);
  } else if (kind == "slr") {
    std::printf("interface sprite: %d frames, size %dx%d\n", l.slr.GetFrameCount(), l.slr.GetWidth(),
                l.slr.GetHeight());
    for (int i = 0; i < l.slr.GetFrameCount(); ++i) {
      const CSlrSprite::SFrame* f = l.slr.GetFrameData(i);
      std::printf("  frame %d: %dx%d anchor (%d,%d) picture %zu bytes", i, f->size.x, f->size.y,
                  f->points[0].x, f->points[0].y, f->picture.size());
      for (int r = 0; r < 4; ++r) {
        const SRect& rc = f->rects[r];
        if (rc.left || rc.top || rc.right || rc.bottom)
          std::printf(" rect%d (%d,%d,%d,%d)", r, rc.left, rc.top, rc.right, rc.bottom);
      }
      std::printf("\n");
    }
  } else if (l.set) {
    PrintSet(*l.set);
  }
  // A failed load returns 1 after printing what could be read.
  if (rc != 0) {
    std::fprintf(stderr, "kvtool sprite: %s: damaged or short; shown what could be read\n", o.pos[0].c_str());
    return 1;
  }
  return 0;
}

bool LoadPalette(const SOptions& o, uint8_t (&rgb)[768]) {
  // Index i starts as grey level i, which is the result when no palette is found.
  for (int i = 0; i < 256; ++i) rgb[i * 3] = rgb[i * 3 + 1] = rgb[i * 3 + 2] = uint8_t(i);
  std::vector<uint8_t> data;
  if (!o.palette.empty()) {
    if (!ReadInput(o, o.palette, &data)) {
      std::fprintf(stderr, "kvtool sprite: cannot read palette %s\n", o.palette.c_str());
      return false;
    }
  } else if (o.pack.empty() || !ReadResource("Korvan.PAL", &data)) {
    return true;  // the grey ramp
  }
  CPaletteManager pm(nullptr);
  if (pm.LoadPaletteData(data.data(), data.size()) != 0) {
    std::fprintf(stderr, "kvtool sprite: %s is not a palette file\n",
                 o.palette.empty() ? "Korvan.PAL" : o.palette.c_str());
    return false;
  }
  // Copies the 256 RGB triples that the manager parsed from the data.
  std::memcpy(rgb, pm.BasePalette(), 768);
  return true;
}

bool LoadRemap(const SOptions& o, const uint8_t (&rgb)[768], uint8_t (&table)[256]) {
  std::vector<int> n;
  const std::string& r = o.remap;
  // rfind at position 0 works as a prefix test.
  const bool shade = r.rfind("shade:", 0) == 0, variant = r.rfind("variant:", 0) == 0;
  if (shade || variant) {
    size_t at = r.find(':') + 1;
    // Splits the text after the first colon on ':' into integers: "variant:2:5" gives {2, 5}. An
    // empty piece, as in "shade:" or a trailing colon, fails ParseInt.
    while (at <= r.size()) {
      size_t next = r.find(':', at);
      if (next == std::string::npos) next = r.size();
      int v;
      if (!ParseInt(r.substr(at, next - at), &v)) return false;
      n.push_back(v);
      at = next + 1;
    }
    auto pm = std::make_unique<CPaletteManager>(nullptr);
    // Shade and variant tables are computed from the palette already chosen, so --palette changes
    // their result.
    pm->SetBasePalette(rgb);
    const uint8_t* t = nullptr;
    // shade:L takes one level from 0 to 7.
    if (shade && n.size() == 1 && n[0] >= 0 && n[0] <= 7) {
      pm->BuildShadeTables();
      t = pm->GetShadeTable(n[0]);
    } else if (variant && (n.size() == 2 || n.size() == 3)) {
      // variant takes two or three values, each from 0 to 8; any other count leaves t null and
      // fails.
      for (int v : n)
        if (v < 0 || v > 8) return false;
      pm->BuildVariantTables();
      t = n.size() == 2 ? pm->GetVariantTable(n[0], n[1]) : pm->GetVariantTable(n[0], n[1], n[2]);
    }
    if (!t) return false;
    std::memcpy(table, t, 256);
    return true;
  }
  std::vector<uint8_t> data;
  // Any other text names a table file, loose or in the pack, of exactly 256 bytes.
  if (!ReadInput(o, r, &data) || data.size() != 256) return false;
  std::memcpy(table, data.data(), 256);
  return true;
}

void DrawPic(const SLoaded::SPic& p, const SRleTarget& t, int x, int y, const uint8_t* remap) {
  // Translucent pictures use the two-byte blitters; with a table, the remapping variants are used.
  if (p.pixelBytes == 2)
    remap ? BlitRle2Remap(t, x, y, p.picture, remap) : BlitRle2(t, x, y, p.picture);
  else
    remap ? BlitRleRemap(t, x, y, p.picture, remap) : BlitRle(t, x, y, p.picture);
}

int Render(const SOptions& o) {
  if (o.pos.size() != 2) return Usage(stderr, 2);
  std::vector<uint8_t> data;
  if (!ReadInput(o, o.pos[0], &data)) {
    std::fprintf(stderr, "kvtool sprite: cannot read %s\n", o.pos[0].c_str());
    return 1;
  }
  const std::string kind = o.kind.empty() ? KindOf(o.pos[0], data) : o.kind;
  SLoaded l;
  // Unlike info, render refuses a file that loads only partly.
  if (!KnownKind(kind) || Load(kind, data, &l) != 0) {
    std::fprintf(stderr, "kvtool sprite: %s: not a sprite file that can be read\n", o.pos[0].c_str());
    return 1;
  }
  uint8_t rgb[768];
  if (!LoadPalette(o, rgb)) return 1;
  uint8_t table[256];
  if (!o.remap.empty() && !LoadRemap(o, rgb, table)) {
    std::fprintf(stderr, "kvtool sprite: bad remap table %s\n", o.remap.c_str());
    return 1;
  }
  const uint8_t* remap = o.remap.empty() ? nullptr : table;

  // Copied so that --frame can shrink the list to one entry; the pictures still point into l.
  std::vector<SLoaded::SPic> pics = l.pics;
  if (o.frame >= 0) {
    if (size_t(o.frame) >= pics.size()) {
      std::fprintf(stderr, "kvtool sprite: no frame %d (%zu frames)\n", o.frame, pics.size());
      return 1;
    }
    pics = {pics[size_t(o.frame)]};
  }
  if (pics.empty()) {
    std::fprintf(stderr, "kvtool sprite: %s has no frames\n", o.pos[0].c_str());
    return 1;
  }
  // One cell per frame, in rows of a near-square sheet; a lone frame is drawn at its size.
  const int pad = pics.size() > 1 ? 2 : 0;
  // Each cell fits the largest picture plus a 2-pixel border when there are several, so every
  // picture sits 1 pixel in from its cell's corner.
  int cellW = 1, cellH = 1;
  for (const auto& p : pics) {
    cellW = std::max(cellW, RleWidth(p.picture) + pad);
    cellH = std::max(cellH, RleHeight(p.picture) + pad);
  }
  // Near-square grid: 10 pictures give 4 columns and (10 + 3) / 4 = 3 rows.
  const int cols = int(std::ceil(std::sqrt(double(pics.size()))));
  const int rows = int((pics.size() + size_t(cols) - 1) / size_t(cols));
  const int64_t w = int64_t(cellW) * cols, h = int64_t(cellH) * rows;
  // Caps the sheet at 2^28 pixels, one byte each, before allocating.
  if (w * h > (int64_t(1) << 28)) {
    std::fprintf(stderr, "kvtool sprite: the sheet would be %lld x %lld; pick a frame with --frame\n",
                 (long long)w, (long long)h);
    return 1;
  }
  // Every pixel starts at index 255, the value also passed as PngWriteIndexed's last argument, so
  // undrawn parts keep it.
  std::vector<uint8_t> sheet(size_t(w * h), 255);
  // The row stride equals the width, and the clip rectangle covers the whole sheet.
  const SRleTarget t{sheet.data(), int(w), SClipRect{0, 0, int(w), int(h)}};
  for (size_t i = 0; i < pics.size(); ++i)
    DrawPic(pics[i], t, int(i % size_t(cols)) * cellW + pad / 2, int(i / size_t(cols)) * cellH + pad / 2,
            remap);
  uint8_t pal[256 * 3];
  std::memcpy(pal, rgb, sizeof pal);
  if (!PngWriteIndexed(o.pos[1], sheet.data(), int(w), int(h), int(w), pal, 255)) {
    std::fprintf(stderr, "kvtool sprite: cannot write %s\n", o.pos[1].c_str());
    return 1;
  }
  return 0;
}

int SpriteMain(const std::vector<std::string>& args) {
  if (args.size() < 2 || args[1] == "--help" || args[1] == "-h")
    return Usage(args.size() < 2 ? stderr : stdout, args.size() < 2 ? 2 : 0);
  SOptions o;
  if (!Parse(args, &o)) return Usage(stderr, 2);
  // Opened once here, before any read, since ReadResource in ReadInput, LoadPalette and LoadRemap
  // all reads from this pack.
  if (!o.pack.empty()) {
    PackSetPath(o.pack.c_str());
    if (PackOpen() != 0) {
      std::fprintf(stderr, "kvtool sprite: cannot open pack %s\n", o.pack.c_str());
      return 1;
    }
  }
  if (args[1] == "info") return Info(o);
  if (args[1] == "render") return Render(o);
  return Usage(stderr, 2);
}

}  // namespace

KV_TOOL("sprite", "describe sprite files and draw their frames into PNG files", SpriteMain);

}  // namespace kv::tool
