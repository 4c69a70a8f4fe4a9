/*
 * Turns sprite descriptions into the exact bytes of each file kind and turns loaded objects back
 * into descriptions. Pictures are run-length encoded by Encode and read back by Decode; both are
 * templates driven by lambdas, so the one-byte and two-byte public forms differ only in how they
 * test opacity and emit or take pixels. Writers append fields in file order through the Put
 * helpers, all multi-byte values little-endian, into one growing vector. The Describe functions
 * copy a loaded object's fields into the matching description so it can be handed to a writer.
 */
#include "client/gfx/SpriteWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "client/gfx/Palette.h"

namespace kv {
namespace {

void Put8(std::vector<uint8_t>* o, uint8_t v) {
  o->push_back(v);
}

void Put32(std::vector<uint8_t>* o, uint32_t v) {
  // Lowest byte first: 0x01020304 is written as 04 03 02 01.
  for (int i = 0; i < 4; ++i) o->push_back(uint8_t(v >> (8 * i)));
}

void PutI32(std::vector<uint8_t>* o, int32_t v) {
  Put32(o, uint32_t(v));
}

void PutZeros(std::vector<uint8_t>* o, size_t n) {
  o->insert(o->end(), n, 0);
}

void PutBytes(std::vector<uint8_t>* o, const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  o->insert(o->end(), b, b + n);
}

// A 32-byte name field; longer texts are cut so that the NUL always fits.
void PutName(std::vector<uint8_t>* o, const char* s) {
  // Zero-initialised and copied with at most 31 characters, so byte 31 always stays NUL and
  // shorter names are zero-padded to the full 32 bytes.
  char field[32] = {};
  std::strncpy(field, s, 31);
  PutBytes(o, field, 32);
}

void PutRect(std::vector<uint8_t>* o, const SRect& r) {
  PutI32(o, r.left);
  PutI32(o, r.top);
  PutI32(o, r.right);
  PutI32(o, r.bottom);
}

void PutPoint(std::vector<uint8_t>* o, const SPoint& p) {
  PutI32(o, p.x);
  PutI32(o, p.y);
}

void PutPicture(std::vector<uint8_t>* o, const std::vector<uint8_t>& pic) {
  // The picture's byte length comes first so a reader can step over it without decoding.
  Put32(o, uint32_t(pic.size()));
  PutBytes(o, pic.data(), pic.size());
}

void PutTileFrame(std::vector<uint8_t>* o, const SFrameDesc& f) {
  Put8(o, f.flag);
  PutPicture(o, f.picture);
}

void PutHitFrame(std::vector<uint8_t>* o, const SFrameDesc& f) {
  // All four rects (16 bytes each) and all four points (8 bytes each) are written, 96 bytes before
  // the size and picture.
  for (const SRect& r : f.rects) PutRect(o, r);
  for (const SPoint& p : f.points) PutPoint(o, p);
  PutI32(o, f.width);
  PutI32(o, f.height);
  PutPicture(o, f.picture);
}

void PutPlacedFrame(std::vector<uint8_t>* o, const SFrameDesc& f) {
  // Placed frames store only the first point; the other points and the rects are dropped.
  PutPoint(o, f.points[0]);
  PutI32(o, f.width);
  PutI32(o, f.height);
  PutPicture(o, f.picture);
}

void PutSteps(std::vector<uint8_t>* o, const SAnimation& a, bool withText) {
  // Each step is 12 bytes, or 44 with its 32-byte text.
  Put32(o, uint32_t(a.steps.size()));
  for (const SAnimStep& s : a.steps) {
    PutI32(o, s.value2);
    PutI32(o, s.value3);
    PutI32(o, s.frame);
    if (withText) PutName(o, s.text);
  }
}

void PutHeader(std::vector<uint8_t>* o, const char* magic, size_t size) {
  size_t at = o->size();
  PutZeros(o, size);
  // The field is zero-filled first and the magic copied without its NUL, cut if longer than the
  // field: "SLR" fills 3 bytes and the rest stays zero.
  std::memcpy(o->data() + at, magic, std::min(std::strlen(magic), size));
}

// The runs of one row: for each, where its pixels start and how many there are, with
// skips above 255 split into runs without pixels.
struct SRun {
  int skip, start, count;
};

template <class Opaque>
void RowRuns(int width, Opaque opaque, std::vector<SRun>* runs) {
  runs->clear();
  int col = 0;
  while (col < width) {
    // Skips transparent columns from col; if none is opaque up to the width, the row has no more
    // runs.
    int start = col;
    while (start < width && !opaque(start)) ++start;
    if (start == width) break;
    int skip = start - col;
    // A skip byte holds at most 255, so a gap of 600 becomes two pixel-less runs of skip 255 and
    // then a run with skip 90.
    while (skip > 255) {
      runs->push_back({255, start, 0});
      skip -= 255;
    }
    int end = start;
    while (end < width && end - start < 255 && opaque(end)) ++end;
    runs->push_back({skip, start, end - start});
    col = end;
  }
}

template <class Opaque, class PutPixel>
std::vector<uint8_t> Encode(int width, int height, Opaque opaque, PutPixel put) {
  // Out-of-range sizes are clamped before the header is written, so a negative width encodes as 0
  // and every row becomes empty.
  width = std::clamp(width, 0, kRleMaxSide);
  height = std::clamp(height, 0, kRleMaxSide);
  std::vector<uint8_t> out;
  PutI32(&out, width);
  PutI32(&out, height);
  std::vector<SRun> runs;
  for (int y = 0; y < height; ++y) {
    RowRuns(
        width, [&](int x) { return opaque(x, y); }, &runs);
    if (runs.empty()) {
      // An empty row is one run with skip 0, count 0 and more 0.
      out.insert(out.end(), {0, 0, 0});
      continue;
    }
    for (size_t i = 0; i < runs.size(); ++i) {
      out.push_back(uint8_t(runs[i].skip));
      out.push_back(uint8_t(runs[i].count));
      for (int k = 0; k < runs[i].count; ++k) put(&out, runs[i].start + k, y);
      // The more byte is 1 after every run but the last, which ends the row.
      out.push_back(i + 1 < runs.size() ? 1 : 0);
    }
  }
  return out;
}

template <class PutPixel>
bool Decode(const uint8_t* pic, size_t size, int pixelBytes, int* width, int* height, PutPixel put) {
  // Once validated, the walk trusts the runs; put receives each pixel's pixelBytes bytes along
  // with its column and row.
  if (RleValidate(pic, size, pixelBytes) != 0) return false;
  *width = RleWidth(pic);
  *height = RleHeight(pic);
  const uint8_t* s = pic + 8;
  for (int y = 0; y < *height; ++y) {
    int col = 0;
    for (;;) {
      col += s[0];
      const int n = s[1];
      s += 2;
      // Output goes through put, which alone decides where each pixel lands.
      for (int i = 0; i < n; ++i) put(col + i, y, s + i * pixelBytes);
      col += n;
      s += n * pixelBytes;
      if (!*s++) break;
    }
  }
  return true;
}

SFrameDesc DescribeCommon(const CSpriteFrame& f) {
  SFrameDesc d;
  d.width = f.width;
  d.height = f.height;
  d.picture = f.picture;
  for (int i = 0; i < 4; ++i) {
    d.rects[i] = f.GetRect(i);
    d.points[i] = f.GetPoint(i);
  }
  return d;
}

}  // namespace

std::vector<uint8_t> EncodeRle(const uint8_t* pixels, int width, int height, int pitch, int key) {
  return Encode(
      width, height, [&](int x, int y) { return pixels[size_t(y) * size_t(pitch) + size_t(x)] != key; },
      [&](std::vector<uint8_t>* o, int x, int y) {
        o->push_back(pixels[size_t(y) * size_t(pitch) + size_t(x)]);
      });
}

std::vector<uint8_t> EncodeRle2(const uint8_t* levels, const uint8_t* indices, int width, int height,
                                int pitch, int key) {
  return Encode(
      width, height, [&](int x, int y) { return indices[size_t(y) * size_t(pitch) + size_t(x)] != key; },
      [&](std::vector<uint8_t>* o, int x, int y) {
        const size_t at = size_t(y) * size_t(pitch) + size_t(x);
        // Levels above 7 are stored as 7, keeping the 0..7 range RleValidate demands; each pixel
        // is level then index.
        o->push_back(std::min<uint8_t>(levels[at], 7));
        o->push_back(indices[at]);
      });
}

bool DecodeRle(const uint8_t* pic, size_t size, std::vector<uint8_t>* pixels, int* width, int* height,
               uint8_t fill) {
  // Checked before the header's size is used to allocate; the lambda reads *width, which Decode
  // sets before its first put call.
  if (RleValidate(pic, size, 1) != 0) return false;
  // Only run pixels are written, so transparent pixels keep fill.
  pixels->assign(size_t(RleWidth(pic)) * size_t(RleHeight(pic)), fill);
  return Decode(pic, size, 1, width, height, [&](int x, int y, const uint8_t* p) {
    (*pixels)[size_t(y) * size_t(*width) + size_t(x)] = *p;
  });
}

bool DecodeRle2(const uint8_t* pic, size_t size, std::vector<uint8_t>* levels, std::vector<uint8_t>* indices,
                int* width, int* height, uint8_t fill) {
  if (RleValidate(pic, size, 2) != 0) return false;
  const size_t n = size_t(RleWidth(pic)) * size_t(RleHeight(pic));
  // Transparent pixels end with level 0 and index fill.
  levels->assign(n, 0);
  indices->assign(n, fill);
  return Decode(pic, size, 2, width, height, [&](int x, int y, const uint8_t* p) {
    const size_t at = size_t(y) * size_t(*width) + size_t(x);
    (*levels)[at] = p[0];
    (*indices)[at] = p[1];
  });
}

SFrameDesc MakeFrame(const uint8_t* pixels, int width, int height, int key) {
  SFrameDesc f;
  f.width = width;
  f.height = height;
  // The pitch equals the width, so the pixels must be packed row after row with no padding.
  f.picture = EncodeRle(pixels, width, height, width, key);
  return f;
}

// ---- Writers ----------------------------------------------------------------------

std::vector<uint8_t> WriteTle(const STileSetDesc& d) {
  std::vector<uint8_t> o;
  // Four bytes: the three letters and their NUL.
  PutBytes(&o, "TLE", 4);
  Put32(&o, CTileSet::kVersion);
  // The frame count is written twice, as i32 here and as u32 after the name.
  PutI32(&o, int32_t(d.frames.size()));
  PutZeros(&o, 8);
  PutName(&o, d.name.c_str());
  Put32(&o, uint32_t(d.frames.size()));
  for (const SFrameDesc& f : d.frames) PutTileFrame(&o, f);
  return o;
}

std::vector<uint8_t> WriteSlr(const SSlrDesc& d) {
  std::vector<uint8_t> o;
  PutHeader(&o, "SLR", CSlrSprite::kHeaderSize);
  Put32(&o, uint32_t(d.frames.size()));
  PutZeros(&o, 8);
  for (const SFrameDesc& f : d.frames) PutHitFrame(&o, f);
  return o;
}

std::vector<uint8_t> WriteTlr(const SEffectSetDesc& d) {
  std::vector<uint8_t> o;
  PutName(&o, d.name.c_str());
  // Only as many pairs as the shorter list holds; surplus frames of the longer list are not
  // written.
  const size_t pairs = std::min(d.frames.size(), d.transFrames.size());
  Put32(&o, uint32_t(pairs));
  for (size_t i = 0; i < pairs; ++i) {
    PutHitFrame(&o, d.frames[i]);
    PutHitFrame(&o, d.transFrames[i]);
  }
  Put32(&o, uint32_t(d.anims.size()));
  for (const SAnimation& a : d.anims) {
    PutName(&o, a.name);
    // Effect-set steps carry their 32-byte texts.
    PutSteps(&o, a, true);
  }
  return o;
}

std::vector<uint8_t> WriteSpr(const SGroupSetDesc& d) {
  std::vector<uint8_t> o;
  PutHeader(&o, "SPR", CGroupSet::kHeaderSize);
  PutName(&o, d.name.c_str());
  Put32(&o, d.value);
  Put32(&o, uint32_t(d.frames.size()));
  for (const SFrameDesc& f : d.frames) PutHitFrame(&o, f);
  Put32(&o, uint32_t(d.groups.size()));
  for (const auto& g : d.groups) {
    // Each group starts with its own sequence count; sequence steps carry no text.
    Put32(&o, uint32_t(g.size()));
    for (const SAnimation& a : g) {
      PutName(&o, a.name);
      PutSteps(&o, a, false);
    }
  }
  return o;
}

void AppendAnimSet(std::vector<uint8_t>* o, const SAnimSetDesc& d) {
  PutName(o, d.name.c_str());
  Put32(o, uint32_t(d.frames.size()));
  for (const SFrameDesc& f : d.frames) PutHitFrame(o, f);
  Put32(o, uint32_t(d.anims.size()));
  for (const SAnimation& a : d.anims) {
    PutName(o, a.name);
    // Unlike effect sets, each animation here has a flag byte before its steps.
    Put8(o, a.flag);
    PutSteps(o, a, true);
  }
}

std::vector<uint8_t> WriteAnimSetFile(const SAnimSetDesc& d) {
  std::vector<uint8_t> o;
  // The standalone file form adds zero fields around the frames (8, then 8, then 36 bytes) that
  // AppendAnimSet does not write.
  PutZeros(&o, 8);
  PutName(&o, d.name.c_str());
  Put32(&o, uint32_t(d.frames.size()));
  PutZeros(&o, 8);
  for (const SFrameDesc& f : d.frames) PutHitFrame(&o, f);
  PutZeros(&o, 36);
  Put32(&o, uint32_t(d.anims.size()));
  for (const SAnimation& a : d.anims) {
    PutName(&o, a.name);
    Put8(&o, a.flag);
    PutSteps(&o, a, true);
  }
  return o;
}

void AppendPlacedSet(std::vector<uint8_t>* o, const SPlacedSetDesc& d) {
  PutName(o, d.name.c_str());
  Put32(o, uint32_t(d.frames.size()));
  for (const SFrameDesc& f : d.frames) PutPlacedFrame(o, f);
  PutPoint(o, d.points[0]);
  PutPoint(o, d.points[1]);
  PutI32(o, d.columns);
  PutI32(o, d.rows);
  // Negative sizes count as zero; with 4 columns and 3 rows each grid is 12 bytes.
  const size_t cells = size_t(std::max(0, d.columns)) * size_t(std::max(0, d.rows));
  for (const auto& g : d.grids) {
    std::vector<uint8_t> grid(g);
    // Every one of the three grids is zero-padded or cut to exactly that many bytes.
    grid.resize(cells, 0);
    PutBytes(o, grid.data(), grid.size());
  }
  // Both sizes come before both byte blocks.
  Put32(o, uint32_t(d.extraA.size()));
  Put32(o, uint32_t(d.extraB.size()));
  PutBytes(o, d.extraA.data(), d.extraA.size());
  PutBytes(o, d.extraB.data(), d.extraB.size());
}

std::vector<uint8_t> WriteObr(const SObrDesc& d) {
  std::vector<uint8_t> o;
  // A 4-byte magic field chosen by kind.
  PutHeader(&o, CObrFile::KindMagic(d.kind), 4);
  PutZeros(&o, 4);
  Put32(&o, uint32_t(d.records.size()));
  PutZeros(&o, 8);
  const size_t recordSize = size_t(CObrFile::RecordSize(d.kind));
  for (const auto& r : d.records) {
    std::vector<uint8_t> rec(r);
    // Each record is zero-padded or cut to the kind's record size.
    rec.resize(recordSize, 0);
    PutBytes(&o, rec.data(), rec.size());
  }
  if (d.kind == CObrFile::kCharacter) PutZeros(&o, CObrFile::kCharacterPadding);
  PutZeros(&o, 4);
  Put32(&o, d.version);
  const bool building = d.kind == CObrFile::kBuilding;
  // Buildings write their placed sets and every other kind its anim sets; the unused list is
  // ignored.
  Put32(&o, uint32_t(building ? d.placedSets.size() : d.animSets.size()));
  PutZeros(&o, 8);
  if (building)
    for (const auto& s : d.placedSets) AppendPlacedSet(&o, s);
  else
    for (const auto& s : d.animSets) AppendAnimSet(&o, s);
  return o;
}

std::vector<uint8_t> WritePaletteFile(const uint8_t* rgb, bool scale) {
  std::vector<uint8_t> o;
  PutHeader(&o, "PAL", kPaletteHeaderSize);
  // Set after PutHeader, which zero-filled the header; writing it earlier would be overwritten.
  o[kPaletteScaleFlagOffset] = scale ? 1 : 0;
  for (int i = 0; i < 256; ++i) {
    // With scale, red and green are divided by 4 and blue by 2: red 255 is stored as 63. rgb must
    // hold 768 bytes.
    Put8(&o, scale ? rgb[i * 3] / 4 : rgb[i * 3]);
    Put8(&o, scale ? rgb[i * 3 + 1] / 4 : rgb[i * 3 + 1]);
    Put8(&o, scale ? rgb[i * 3 + 2] / 2 : rgb[i * 3 + 2]);
  }
  return o;
}

std::vector<uint8_t> MakeTransTableFile(const uint8_t* rgb) {
  // Sized first so BuildTransTable writes into existing storage.
  std::vector<uint8_t> o(kTransTableSize);
  BuildTransTable(rgb, o.data());
  return o;
}

bool WriteBytesToFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose runs even after a short write; either failure makes the result false.
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

// ---- Descriptions of loaded objects -----------------------------------------------

SFrameDesc DescribeFrame(const CSpriteFrame& f) {
  SFrameDesc d = DescribeCommon(f);
  // Only tile frames carry a flag; any other frame keeps 0.
  if (auto* t = dynamic_cast<const CTileFrame*>(&f)) d.flag = t->flag;
  return d;
}

STileSetDesc DescribeTileSet(const CTileSet& s) {
  STileSetDesc d;
  d.name = s.GetName();
  for (int i = 0; i < s.GetFrameCount(); ++i) d.frames.push_back(DescribeFrame(*s.GetFrame(i)));
  return d;
}

SAnimSetDesc DescribeAnimSet(const CAnimSet& s) {
  SAnimSetDesc d;
  d.name = s.GetName();
  for (int i = 0; i < s.GetFrameCount(); ++i) d.frames.push_back(DescribeFrame(*s.GetFrame(i)));
  for (int a = 0; a < s.GetAnimCount(); ++a) d.anims.push_back(*s.GetAnimation(a));
  return d;
}

SEffectSetDesc DescribeEffectSet(const CEffectSet& s) {
  SEffectSetDesc d;
  d.name = s.GetName();
  for (int i = 0; i < s.GetFrameCount(); ++i) d.frames.push_back(DescribeFrame(*s.GetFrame(i)));
  for (int i = 0; i < s.GetTransFrameCount(); ++i)
    d.transFrames.push_back(DescribeFrame(*s.GetTransFrame(i)));
  for (int a = 0; a < s.GetAnimCount(); ++a) d.anims.push_back(*s.GetAnimation(a));
  return d;
}

SGroupSetDesc DescribeGroupSet(const CGroupSet& s) {
  SGroupSetDesc d;
  d.name = s.GetName();
  d.value = s.GetValue();
  for (int i = 0; i < s.GetFrameCount(); ++i) d.frames.push_back(DescribeFrame(*s.GetFrame(i)));
  for (int g = 0; g < s.GetGroupCount(); ++g) {
    d.groups.emplace_back();
    // Sequences are copied by value, group by group in index order.
    for (int q = 0; q < s.GetSequenceCount(g); ++q) d.groups.back().push_back(*s.GetSequence(g, q));
  }
  return d;
}

SPlacedSetDesc DescribePlacedSet(const CPlacedSet& s) {
  SPlacedSetDesc d;
  d.name = s.GetName();
  for (int i = 0; i < s.GetFrameCount(); ++i) d.frames.push_back(DescribeFrame(*s.GetFrame(i)));
  d.points[0] = s.points[0];
  d.points[1] = s.points[1];
  d.columns = s.columns;
  d.rows = s.rows;
  for (int g = 0; g < 3; ++g) d.grids[g] = s.grids[g];
  return d;
}

SSlrDesc DescribeSlr(const CSlrSprite& s) {
  SSlrDesc d;
  for (int i = 0; i < s.GetFrameCount(); ++i) {
    const CSlrSprite::SFrame* f = s.GetFrameData(i);
    SFrameDesc fd;
    for (int k = 0; k < 4; ++k) {
      fd.rects[k] = f->rects[k];
      fd.points[k] = f->points[k];
    }
    // SLR frames keep their size as a point, mapped to width and height.
    fd.width = f->size.x;
    fd.height = f->size.y;
    fd.picture = f->picture;
    d.frames.push_back(std::move(fd));
  }
  return d;
}

SObrDesc DescribeObr(const CObrFile& f) {
  SObrDesc d;
  d.kind = f.kind;
  d.version = f.version;
  d.records = f.records;
  for (const auto& s : f.sets) {
    // Each set is tested against both types; one that is neither is skipped.
    if (auto* a = dynamic_cast<const CAnimSet*>(s.get())) d.animSets.push_back(DescribeAnimSet(*a));
    if (auto* p = dynamic_cast<const CPlacedSet*>(s.get())) d.placedSets.push_back(DescribePlacedSet(*p));
  }
  return d;
}

}  // namespace kv
