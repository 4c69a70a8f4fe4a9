/*
 * Renders built content to indexed PNG files for checking by eye. WriteFontPreview draws sample
 * lines with a CTextPainter and, unless zoomed, adds a grid of Hangul syllables below them.
 * WriteSheet decodes every frame of a tile, sprite or object resource and packs the frames into
 * rows. Both end in WritePng, with the content's palette, or with its intro palette for intro,
 * logo and credit sheets.
 */
#include "tools/content/Preview.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "client/gfx/SpriteWriter.h"
#include "client/gfx/SpritesEx.h"
#include "common/Png.h"
#include "common/TextCode.h"

namespace kv::content {

bool WritePng(const CCanvas& cv, const uint8_t* palette768, const std::string& path) {
  uint8_t pal[768];
  std::memcpy(pal, palette768, 768);
  // The row stride equals the width, and the palette goes in as a local copy of its 768 bytes.
  if (!PngWriteIndexed(path, cv.px.data(), cv.width, cv.height, cv.width, pal)) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

bool WriteFontPreview(const CContent& c, const std::string& utf8, const std::string& path, int zoom) {
  CTextPainter text(c);
  // The canvas is at least 400 pixels wide, wider when the given text plus 8-pixel margins needs
  // it.
  const int w = std::max(400, CTextPainter::Width(utf8) + 16);
  CCanvas cv(w, 16 * 12, 36);
  text.Draw(cv, 8, 8, utf8, 15, false);
  text.Draw(cv, 8, 30, utf8, 15, true);
  text.Draw(cv, 8, 52, "The quick brown fox jumps over the lazy dog. (0123456789)", 15);
  text.Draw(cv, 8, 70,
            "다람쥐 헌 쳇바퀴에 타고파. 키스의 고유조건은 입술끼리 만나야 하고 특별한 기술은 필요치 않다.",
            15);
  text.Draw(cv, 8, 88, "서버가 다운되었거나 서버와의 패킷 교환 시간이 기준치를 초과하였습니다.", 113);
  text.Draw(cv, 8, 106, "값 넋 앉 않 읽 삶 밟 곬 핥 읊 싫 없 꽃 뷁 쀍 뛁 휅 좔 괜 뭘 됐 쐤 웬", 15);
  if (zoom > 1) return WritePng(cv.Scaled(zoom), c.palette, path);
  // Every syllable of KS X 1001, 50 to a row, so a bad part stands out.
  CCanvas all(8 + 50 * 12, 8 + 47 * 16 + 8, 36);
  const uint16_t* table = KsSyllableJohabTable();
  CTextPainter t2(c);
  for (int i = 0; i < 2350; ++i) {
    std::string s;
    AppendUtf8(s, JohabHangulToUnicode(table[i]));
    t2.Draw(all, 4 + (i % 50) * 12, 4 + (i / 50) * 16, s, 15);
  }
  // The sample lines sit above the grid, and the canvas takes the wider of the two.
  CCanvas out(std::max(cv.width, all.width), cv.height + all.height, 36);
  out.Blit(cv, 0, 0);
  out.Blit(all, 0, cv.height);
  return WritePng(out, c.palette, path);
}

namespace {

void AddFrame(std::vector<CCanvas>* frames, const uint8_t* pic, size_t size) {
  std::vector<uint8_t> px;
  int w = 0, h = 0;
  // A frame that fails to decode is skipped without a message, so the sheet may hold fewer frames
  // than the resource.
  if (!DecodeRle(pic, size, &px, &w, &h)) return;
  CCanvas cv(w, h);
  cv.px = px;
  frames->push_back(cv);
}

}  // namespace

bool WriteSheet(const CContent& c, const std::string& name, const std::string& path) {
  const std::vector<uint8_t>* data = c.Find(name);
  if (!data) {
    std::fprintf(stderr, "no resource %s\n", name.c_str());
    return false;
  }
  std::vector<CCanvas> frames;
  std::string lower = name;
  for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  CMemorySource src(*data);
  // The palette is chosen by a substring of the lower-cased name, so 'Intro.slr' and 'xlogo.tle'
  // both use the intro palette.
  const bool intro = lower.find("intro") != std::string::npos || lower.find("logo") != std::string::npos ||
                     lower.find("credit") != std::string::npos;
  // The extension, compared without regard to case, picks the loader; a nonzero result from any
  // loader fails the whole sheet.
  if (lower.size() > 4 && lower.substr(lower.size() - 4) == ".tle") {
    CTileSet set;
    if (set.LoadFile(src) != 0) return false;
    for (int i = 0; i < set.GetFrameCount(); ++i)
      AddFrame(&frames, set.GetFrame(i)->picture.data(), set.GetFrame(i)->picture.size());
  } else if (lower.size() > 4 && lower.substr(lower.size() - 4) == ".slr") {
    CSlrSprite s;
    if (s.LoadFrom(src) != 0) return false;
    for (int i = 0; i < s.GetFrameCount(); ++i)
      AddFrame(&frames, s.GetFrameData(i)->picture.data(), s.GetFrameData(i)->picture.size());
  } else if (lower.size() > 4 && lower.substr(lower.size() - 4) == ".obr") {
    CObrFile f;
    if (f.Load(src) != 0) return false;
    for (const auto& set : f.sets)
      for (int i = 0; i < set->GetFrameCount(); ++i)
        AddFrame(&frames, set->GetFrame(i)->picture.data(), set->GetFrame(i)->picture.size());
  } else {
    std::fprintf(stderr, "%s is not a sprite resource\n", name.c_str());
    return false;
  }
  // Rows up to 1600 pixels wide.
  int x = 0, y = 0, rowH = 0, w = 0;
  std::vector<std::pair<int, int>> at;
  for (const CCanvas& f : frames) {
    // A frame wraps only when its row already holds one, so a frame wider than 1600 sits alone.
    // With widths of 700, frames go at x 0 and 704, and the third wraps because 1408 + 700 > 1600.
    if (x > 0 && x + f.width > 1600) {
      x = 0;
      y += rowH + 4;
      rowH = 0;
    }
    at.push_back({x, y});
    x += f.width + 4;
    w = std::max(w, x);
    rowH = std::max(rowH, f.height);
  }
  // The sheet is at least 1 by 1, so a resource with no decodable frames still writes an image.
  CCanvas sheet(std::max(w, 1), std::max(y + rowH, 1), 36);
  for (size_t i = 0; i < frames.size(); ++i) sheet.Blit(frames[i], at[i].first, at[i].second);
  return WritePng(sheet, intro ? c.introPalette : c.palette, path);
}

}  // namespace kv::content
