// The Latin font from a bitmap strike and the Hangul part sets drawn from a TrueType
// font through FreeType.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_BBOX_H
#include FT_BITMAP_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "tools/content/Content.h"

namespace kv::content {
namespace {

struct SFreeType {
  FT_Library lib = nullptr;
  SFreeType() {
    if (FT_Init_FreeType(&lib)) throw CContentError("FreeType cannot start");
  }
  ~SFreeType() { FT_Done_FreeType(lib); }
  FT_Face Open(const std::string& path) {
    FT_Face f = nullptr;
    if (FT_New_Face(lib, path.c_str(), 0, &f))
      throw CContentError("cannot open font " + path + " (install the fonts listed in scripts/deps.sh)");
    return f;
  }
};

// Reads the font path from field 1, the strike height from field 2 and a vertical offset from
// field 3. It renders codes 32 to 255 into 16 one-byte rows per code, with the most significant
// bit as the leftmost of 8 pixels.
void BuildLatin(SFreeType& ft, const SLine& l, CLatinFont* out) {
  FT_Face face = ft.Open(l[1]);
  const int strike = l.Int(2), offset = l.Int(3);
  int chosen = -1;
  // If several strikes share the height, the last matching one is kept.
  for (int i = 0; i < face->num_fixed_sizes; ++i)
    if (face->available_sizes[i].height == strike) chosen = i;
  // This fails when no strike has exactly this pixel height, or when FreeType refuses to select
  // the one found.
  if (chosen < 0 || FT_Select_Size(face, chosen)) l.Fail("the font has no bitmap strike of that height");
  // Size metrics are 26.6 fixed point, so shifting right by 6 drops the fraction and leaves whole
  // pixels.
  const int ascender = int(face->size->metrics.ascender >> 6);
  // Codes that are skipped or fail to load below keep all-zero rows and draw as blanks.
  std::memset(out->glyph, 0, sizeof out->glyph);
  for (int code = 32; code < 256; ++code) {
    if (code >= 127 && code < 160) continue;
    // A character the face cannot load is skipped rather than failing the build.
    if (FT_Load_Char(face, FT_ULong(code), FT_LOAD_RENDER | FT_LOAD_TARGET_MONO)) continue;
    const FT_Bitmap& b = face->glyph->bitmap;
    // Only one-bit bitmaps are read; a strike rendered in any other pixel mode leaves that code
    // blank.
    if (b.pixel_mode != FT_PIXEL_MODE_MONO) continue;
    // bitmap_top counts upward from the baseline to the top row, so the top row lands at offset +
    // ascender - bitmap_top. For example, ascender 12, offset 1 and bitmap_top 10 put it in row 3.
    const int top = offset + ascender - face->glyph->bitmap_top, left = face->glyph->bitmap_left;
    for (unsigned r = 0; r < b.rows; ++r)
      for (unsigned x = 0; x < b.width; ++x) {
        // MONO rows pack 8 pixels per byte, most significant bit first, with pitch bytes per row.
        // Column 10 is bit 0x80 >> 2 of byte 1.
        if (!(b.buffer[r * unsigned(b.pitch) + x / 8] & (0x80 >> (x % 8)))) continue;
        const int X = left + int(x), Y = top + int(r);
        // Pixels falling outside the 8 x 16 cell are dropped rather than wrapped.
        if (X >= 0 && X < 8 && Y >= 0 && Y < 16) out->glyph[code][Y] |= uint8_t(0x80 >> X);
      }
  }
  FT_Done_Face(face);
}

// A rectangle in pixels of the 16 x 16 part glyph, measured from the top left with y pointing
// down. Fractions are allowed.
struct SBox {
  double x0, y0, x1, y1;
};

// Reads four consecutive numbers starting at field i as x0, y0, x1, y1.
SBox ReadBox(const SLine& l, size_t i) {
  return {l.Num(i), l.Num(i + 1), l.Num(i + 2), l.Num(i + 3)};
}

class CJamoPainter {
 public:
  // Fields are the font path, the coverage threshold (0..1), the largest allowed ratio between the
  // two axis scales, the stroke width the font already has in font units, and the wanted stroke
  // width in pixels.
  CJamoPainter(SFreeType& ft, const SLine& l)
      : m_face(ft.Open(l[1])),
        m_threshold(l.Num(2)),
        m_stretch(l.Num(3)),
        m_strokeUnits(l.Num(4)),
        m_strokePx(l.Num(5)) {}
  ~CJamoPainter() { FT_Done_Face(m_face); }

  // Draws compatibility jamo CP into BOX of the 16 x 16 part glyph.
  void Draw(char32_t cp, const SBox& box, uint8_t glyph[32]) {
    // The glyph is 16 rows of two bytes each. It is cleared first so bits can simply be OR-ed in
    // below.
    std::memset(glyph, 0, 32);
    const FT_UInt gid = FT_Get_Char_Index(m_face, cp);
    // The outline is loaded unscaled in font units, with no hinting and no embedded bitmap, so its
    // points can be transformed freely below.
    if (!gid || FT_Load_Glyph(m_face, gid, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP))
      throw CContentError("the Hangul font lacks a jamo");
    FT_Outline& o = m_face->glyph->outline;
    // The target size is in supersampled pixels: a box 8 pixels wide gives rw = 32.
    const double rw = (box.x1 - box.x0) * kSub, rh = (box.y1 - box.y0) * kSub;
    FT_BBox bb;
    double bw = 0, bh = 0, sx = 0, sy = 0;
    // Each axis is scaled to fill the box, then the larger scale is capped at m_stretch times the
    // smaller. With rw 32, rh 64, a bbox of 800 x 800 and stretch 1.5, sx is 0.04 and sy drops
    // from 0.08 to 0.06.
    auto fit = [&] {
      FT_Outline_Get_BBox(&o, &bb);
      // The floor of 1 avoids dividing by zero for an empty or flat outline.
      bw = std::max(double(bb.xMax - bb.xMin), 1.0);
      bh = std::max(double(bb.yMax - bb.yMin), 1.0);
      sx = rw / bw;
      sy = rh / bh;
      if (sx > sy * m_stretch) sx = sy * m_stretch;
      if (sy > sx * m_stretch) sy = sx * m_stretch;
    };
    fit();
    // Squeezed jamo would lose their thin strokes: widen the strokes first, in font
    // units, so that each ends up about m_strokePx wide along both axes.
    const double addX = std::max(0.0, m_strokePx * kSub / sx - m_strokeUnits);
    const double addY = std::max(0.0, m_strokePx * kSub / sy - m_strokeUnits);
    if (addX > 0 || addY > 0) {
      FT_Outline_EmboldenXY(&o, FT_Pos(std::lround(addX)), FT_Pos(std::lround(addY)));
      // Emboldening enlarges the bounding box, so the scales are recomputed from the new outline.
      fit();
    }
    // Centre what the stretch limit left over; the font's y axis points up.
    const double ox = box.x0 * kSub + (rw - bw * sx) / 2, oy = box.y0 * kSub + (rh - bh * sy) / 2;
    for (int i = 0; i < o.n_points; ++i) {
      // Points are mapped into supersampled pixel space with y pointing down, relative to the
      // bbox's top left corner.
      const double x = (double(o.points[i].x) - double(bb.xMin)) * sx + ox;
      const double y = (double(bb.yMax) - double(o.points[i].y)) * sy + oy;
      o.points[i].x = FT_Pos(std::lround(x * 64));
      // FreeType wants 26.6 coordinates with y up, so the value is multiplied by 64 and flipped
      // against the 64-pixel canvas height.
      o.points[i].y = FT_Pos(std::lround((kSub * 16 - y) * 64));
    }
    // This is a 64 x 64 coverage buffer that FreeType draws into. It must start at zero because
    // rendering only adds coverage.
    uint8_t grey[kSub * 16 * kSub * 16] = {};
    FT_Bitmap bmp;
    FT_Bitmap_Init(&bmp);
    bmp.rows = kSub * 16;
    bmp.width = kSub * 16;
    bmp.pitch = kSub * 16;
    bmp.buffer = grey;
    bmp.num_grays = 256;
    bmp.pixel_mode = FT_PIXEL_MODE_GRAY;
    // The library handle is taken from the face's glyph slot, so the painter needs no reference to
    // SFreeType.
    if (FT_Outline_Get_Bitmap(m_lib(), &o, &bmp)) throw CContentError("FreeType cannot draw a jamo");
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        // Each output pixel sums a 4 x 4 block and is set when the mean coverage reaches
        // m_threshold. At threshold 0.5 the sum must be at least 0.5 * 255 * 16 = 2040.
        int sum = 0;
        for (int j = 0; j < kSub; ++j)
          for (int i = 0; i < kSub; ++i) sum += grey[(y * kSub + j) * kSub * 16 + x * kSub + i];
        if (sum >= m_threshold * 255.0 * kSub * kSub) glyph[y * 2 + x / 8] |= uint8_t(0x80 >> (x % 8));
      }
  }

 private:
  static constexpr int kSub = 4;
  FT_Library m_lib() const { return m_face->glyph->library; }
  FT_Face m_face;
  double m_threshold, m_stretch, m_strokeUnits, m_strokePx;
};

// Compatibility jamo of the part glyph indices 1.. of each kind.
const char32_t kInitials[19] = {0x3131, 0x3132, 0x3134, 0x3137, 0x3138, 0x3139, 0x3141,
                                0x3142, 0x3143, 0x3145, 0x3146, 0x3147, 0x3148, 0x3149,
                                0x314A, 0x314B, 0x314C, 0x314D, 0x314E};
const char32_t kFinals[27] = {0x3131, 0x3132, 0x3133, 0x3134, 0x3135, 0x3136, 0x3137, 0x3139, 0x313A,
                              0x313B, 0x313C, 0x313D, 0x313E, 0x313F, 0x3140, 0x3141, 0x3142, 0x3144,
                              0x3145, 0x3146, 0x3147, 0x3148, 0x314A, 0x314B, 0x314C, 0x314D, 0x314E};

// Vowel glyph 1..21 (ㅏ..ㅣ) to its shape class.
char VowelClass(int v) {
  static const char kClass[22] = {0,   'v', 'w', 'v', 'w', 'v', 'w', 'v', 'w', 'h', 'c',
                                  'c', 'c', 'h', 'd', 'e', 'e', 'e', 'd', 'h', 'c', 'v'};
  return kClass[v];
}

}  // namespace

// Reads every line of fonts.txt first, then draws all Hangul part glyphs and writes both font
// files. A later line with the same key overwrites an earlier box.
void BuildFonts(CContent& c, const fs::path& dir) {
  SFreeType ft;
  // jamo is declared after ft, so it is destroyed first and its face is closed before the FreeType
  // library is shut down.
  std::unique_ptr<CJamoPainter> jamo;
  // A set that has no initial or final line keeps an all-zero box.
  SBox initial[8] = {}, final_[4] = {};
  std::map<std::pair<int, char>, SBox> vowel;
  bool latin = false;
  for (const SLine& l : ReadTable(dir / "fonts.txt")) {
    if (l[0] == "latin") {
      BuildLatin(ft, l, &c.latin);
      latin = true;
    } else if (l[0] == "hangul") {
      // A second hangul line replaces the painter, closing the previous face.
      jamo = std::make_unique<CJamoPainter>(ft, l);
    } else if (l[0] == "initial" || l[0] == "final") {
      const int s = l.Int(1);
      if (s < 0 || s >= (l[0] == "initial" ? 8 : 4)) l.Fail("no such part set");
      (l[0] == "initial" ? initial : final_)[s] = ReadBox(l, 2);
    } else if (l[0] == "vowel") {
      const int s = l.Int(1);
      if (s < 0 || s >= 4 || l[2].size() != 1) l.Fail("vowel SET CLASS expected");
      // Vowel boxes are keyed by set number and the one-character class that VowelClass returns.
      vowel[{s, l[2][0]}] = ReadBox(l, 3);
    } else {
      l.Fail("unknown font line " + l[0]);
    }
  }
  if (!latin || !jamo) throw CContentError("fonts.txt needs a latin and a hangul line");
  CHangulFont& h = c.hangul;
  // The font is reset so that index 0 of each kind, which is never drawn, stays blank.
  h = CHangulFont();
  for (int s = 0; s < 8; ++s)
    for (int i = 1; i < 20; ++i) jamo->Draw(kInitials[i - 1], initial[s], h.initial[s][i]);
  for (int s = 0; s < 4; ++s)
    for (int v = 1; v < 22; ++v) {
      auto it = vowel.find({s, VowelClass(v)});
      if (it == vowel.end()) throw CContentError("fonts.txt lacks a vowel region");
      // The vowel code points are consecutive: v = 1 is 0x314F and v = 21 is 0x3163.
      jamo->Draw(char32_t(0x314F + v - 1), it->second, h.vowel[s][v]);
    }
  for (int s = 0; s < 4; ++s)
    for (int f = 1; f < 28; ++f) jamo->Draw(kFinals[f - 1], final_[s], h.final_[s][f]);
  // fontsReady is set only once every part glyph has been drawn without throwing.
  c.fontsReady = true;

  std::vector<uint8_t> latinFile(sizeof c.latin.glyph);
  std::memcpy(latinFile.data(), c.latin.glyph, latinFile.size());
  std::vector<uint8_t> hangulFile;
  // The Hangul file is the initial, vowel and final blocks back to back, each copied as raw bytes
  // with the block sizes CHangulFont declares.
  hangulFile.insert(hangulFile.end(), &h.initial[0][0][0], &h.initial[0][0][0] + CHangulFont::kInitialBlock);
  hangulFile.insert(hangulFile.end(), &h.vowel[0][0][0], &h.vowel[0][0][0] + CHangulFont::kVowelBlock);
  hangulFile.insert(hangulFile.end(), &h.final_[0][0][0], &h.final_[0][0][0] + CHangulFont::kFinalBlock);
  c.Add("data\\Seng.fnt", std::move(latinFile));
  c.Add("data\\Shan.fnt", std::move(hangulFile));
}

}  // namespace kv::content
