/*
 * Reads sprite frames, sprite sets, interface sprites and object files from resource streams
 * through CBinReader, and draws frames with the RLE blitters. Each set's Load empties the set,
 * reads its name and counts, and builds frames of its own type through LoadFrames. Every frame's
 * picture passes through ReadPictureBlock, which caps its size and validates its runs before it is
 * kept. LoadFile runs the overridable LoadFileHeader before Load, so a set in a file of its own
 * steps over a header that sets embedded in object files do not have. CAnimSet's LoadFileHeader
 * sets m_ownFile so that the next Load also skips fields found only in standalone files.
 */
#include "client/gfx/SpritesEx.h"

#include <algorithm>
#include <cstring>

#include "client/gfx/GfxError.h"
#include "common/Log.h"
#include "common/ResFile.h"

namespace kv {
namespace {

// ASCII-only lowering that ignores the locale; bytes outside 'A'..'Z' pass through unchanged.
char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Case-insensitive equality of two terminated strings, neither of which may be null. A shorter b
// fails at its terminator, so "Walk" against "walking" returns false when 'k' meets 'i'. Two equal
// strings reach a's terminator together and return true.
bool SameName(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (Lower(*a) != Lower(*b)) return false;
    if (!*a) return true;
  }
}

// Stored order is left, top, right, bottom, each a 32-bit signed value.
void ReadRect(CBinReader& r, SRect* rc) {
  rc->left = r.I32();
  rc->top = r.I32();
  rc->right = r.I32();
  rc->bottom = r.I32();
}

void ReadPoint(CBinReader& r, SPoint* p) {
  p->x = r.I32();
  p->y = r.I32();
}

// Sizes come from the file; callers place frames by them, so they must be sane.
bool SizeOk(int32_t w, int32_t h) {
  // Both bounds are inclusive and zero is allowed, so an empty 0 x 0 frame passes.
  if (w >= 0 && h >= 0 && w <= kRleMaxSide && h <= kRleMaxSide) return true;
  KV_WARN("sprite: frame size %d x %d refused", w, h);
  return false;
}

// Returns 0, or -1 with the reader failed, so the callers' later r.Ok() checks also see the
// failure. The size is checked before Block, so a huge declared size is refused without reading or
// allocating it.
int ReadPictureBlock(CBinReader& r, int pixelBytes, std::vector<uint8_t>* out) {
  const uint32_t size = r.U32();
  if (!r.Ok()) return -1;
  if (size > kMaxPictureBytes) {
    KV_WARN("sprite: picture of %u bytes refused", size);
    r.Fail();
    return -1;
  }
  if (!r.Block(size, out)) return -1;
  // pixelBytes gives the run width the validator assumes. A bad picture is cleared so that
  // HasPicture reports false afterwards.
  if (RleValidate(out->data(), out->size(), pixelBytes) != 0) {
    KV_WARN("sprite: picture of %u bytes has runs outside it", size);
    out->clear();
    r.Fail();
    return -1;
  }
  return 0;
}

}  // namespace

// ---- Frames -----------------------------------------------------------------------

void CSpriteFrame::Draw(int x, int y, uint8_t* dest) const {
  // A frame without a picture draws nothing; the same guard covers every draw variant below.
  if (HasPicture()) BlitRle(x, y, picture.data(), dest);
}
void CSpriteFrame::DrawRemapped(int x, int y, uint8_t* dest, const uint8_t* table) const {
  if (HasPicture()) BlitRleRemap(x, y, picture.data(), dest, table);
}
void CSpriteFrame::DrawTranslucent(int x, int y, uint8_t* dest, const uint8_t* level) const {
  if (HasPicture()) BlitRleTranslucent(x, y, picture.data(), dest, level);
}
void CSpriteFrame::DrawSparse(int x, int y, uint8_t* dest, int phase) const {
  if (HasPicture()) BlitRleSparse(x, y, picture.data(), dest, phase);
}
void CSpriteFrame::DrawChecker(int x, int y, uint8_t* dest, int phase) const {
  if (HasPicture()) BlitRleChecker(x, y, picture.data(), dest, phase);
}

// PixelBytes is virtual, so a CTranslucentFrame is validated as a picture of two-byte pixels.
int CSpriteFrame::LoadPicture(CBinReader& r) {
  return ReadPictureBlock(r, PixelBytes(), &picture);
}

// Reads the frame record from the start of the named resource; returns -1 when the resource cannot
// be opened.
int CSpriteFrame::LoadByName(const char* name) {
  auto src = OpenResource(name);
  if (!src) return -1;
  CBinReader r(*src);
  return Load(r);
}

// Width and height are not stored in the record. They are read from the validated picture's own
// header, and only after LoadPicture has succeeded.
int CTileFrame::Load(CBinReader& r) {
  flag = r.U8();
  if (LoadPicture(r) != 0) return -1;
  width = RleWidth(picture.data());
  height = RleHeight(picture.data());
  return 0;
}

// Record order is four rects, four points, width, height and the picture. The size is checked only
// after the reads succeeded, so a short read logs no bogus size; LoadPicture then fails on the
// failed reader.
int CHitFrame::Load(CBinReader& r) {
  for (SRect& rc : rects) ReadRect(r, &rc);
  for (SPoint& p : points) ReadPoint(r, &p);
  width = r.I32();
  height = r.I32();
  anchor = points[0];
  if (r.Ok() && !SizeOk(width, height)) {
    r.Fail();
    return -1;
  }
  return LoadPicture(r);
}

// Containment is strict, so a point on any edge of every rect is a miss.
bool CHitFrame::HitTest(int x, int y) const {
  for (const SRect& rc : rects)
    if (rc.Contains(x, y)) return true;
  return false;
}

// Translucent frames: the same blitters, reading the index half of each pixel.
void CTranslucentFrame::Draw(int x, int y, uint8_t* dest) const {
  if (HasPicture()) BlitRle2(SpriteTarget(dest), x, y, picture.data());
}
void CTranslucentFrame::DrawRemapped(int x, int y, uint8_t* dest, const uint8_t* table) const {
  if (HasPicture()) BlitRle2Remap(SpriteTarget(dest), x, y, picture.data(), table);
}
void CTranslucentFrame::DrawTranslucent(int x, int y, uint8_t* dest, const uint8_t* level) const {
  if (HasPicture()) BlitRle2Translucent(SpriteTarget(dest), x, y, picture.data(), level);
}
void CTranslucentFrame::DrawSparse(int x, int y, uint8_t* dest, int phase) const {
  if (HasPicture()) BlitRle2Sparse(SpriteTarget(dest), x, y, picture.data(), phase);
}
void CTranslucentFrame::DrawChecker(int x, int y, uint8_t* dest, int phase) const {
  if (HasPicture()) BlitRle2Checker(SpriteTarget(dest), x, y, picture.data(), phase);
}
// The only variant that uses BlitRleAlpha, blending each pixel through transTable with its stored
// level.
void CTranslucentFrame::DrawAlpha(int x, int y, uint8_t* dest, const uint8_t* transTable) const {
  if (HasPicture()) BlitRleAlpha(x, y, picture.data(), dest, transTable);
}

// Record order is the anchor point, width, height and the picture, with no hit rects.
int CPlacedFrame::Load(CBinReader& r) {
  ReadPoint(r, &anchor);
  width = r.I32();
  height = r.I32();
  if (r.Ok() && !SizeOk(width, height)) {
    r.Fail();
    return -1;
  }
  return LoadPicture(r);
}

// ---- Sets -------------------------------------------------------------------------

CSpriteFrame* CSpriteSet::GetFrame(int i) const {
  // Returns null for a negative or too-large index.
  return i >= 0 && i < int(m_frames.size()) ? m_frames[size_t(i)].get() : nullptr;
}

void CSpriteSet::FreeFrames() {
  m_frames.clear();
}

// A frame is appended only after its Load succeeded. A failing frame is dropped, while the frames
// read before it stay in m_frames.
template <class F>
int CSpriteSet::LoadFrames(CBinReader& r, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    auto f = std::make_unique<F>();
    if (f->Load(r) != 0 || !r.Ok()) return -1;
    m_frames.push_back(std::move(f));
  }
  return r.Ok() ? 0 : -1;
}

// The virtual LoadFileHeader runs first, so each set kind consumes its own file header before the
// shared Load.
int CSpriteSet::LoadFile(CByteSource& file) {
  CBinReader r(file);
  if (LoadFileHeader(r) != 0 || !r.Ok()) return -1;
  return Load(r);
}

int CSpriteSet::LoadByName(const char* name) {
  auto src = OpenResource(name);
  if (!src) {
    KV_WARN("sprite: %s is not in the pack", name ? name : "(null)");
    return -1;
  }
  return LoadFile(*src);
}

// Checks only bytes 0..2 for the magic; byte 3 and bytes 12..19 are ignored. The version and count
// are little-endian, with the count taken as signed, so count bytes ff ff ff ff give -1 and are
// refused.
int CTileSet::CheckHeader(const uint8_t* h) {
  if (std::memcmp(h, "TLE", 3) != 0) return -1;
  const uint32_t version = uint32_t(h[4]) | uint32_t(h[5]) << 8 | uint32_t(h[6]) << 16 | uint32_t(h[7]) << 24;
  const int32_t count =
      int32_t(uint32_t(h[8]) | uint32_t(h[9]) << 8 | uint32_t(h[10]) << 16 | uint32_t(h[11]) << 24);
  return version == kVersion && count >= 0 ? 0 : -1;
}

int CTileSet::LoadFileHeader(CBinReader& r) {
  // Single tile sets (cursor, intro pictures) are read without looking at the header.
  r.Skip(kHeaderSize);
  return r.Ok() ? 0 : -1;
}

// Reads the header bytes itself instead of calling LoadFileHeader, so they are checked and not
// just skipped.
int CTileSet::LoadChecked(CByteSource& file) {
  CBinReader r(file);
  uint8_t header[kHeaderSize];
  if (!r.Bytes(header, sizeof header) || CheckHeader(header) != 0) return -1;
  return Load(r);
}

int CTileSet::LoadCheckedByName(const char* name) {
  auto src = OpenResource(name);
  return src ? LoadChecked(*src) : -1;
}

// FreeFrames comes first, so loading again replaces the set's frames instead of appending to them.
int CTileSet::Load(CBinReader& r) {
  FreeFrames();
  r.Name(m_name);
  const uint32_t count = r.U32();
  if (!r.Ok()) return -1;
  return LoadFrames<CTileFrame>(r, count);
}

// ---- Animated sets ------------------------------------------------------------------

void CAnimSet::FreeFrames() {
  CSpriteSet::FreeFrames();
  m_anims.clear();
}

// Skips the 8-byte header and records that this set came from its own file, for the next Load.
int CAnimSet::LoadFileHeader(CBinReader& r) {
  r.Skip(8);
  if (!r.Ok()) return -1;
  m_ownFile = true;
  return 0;
}

// A step is kept only when all of its reads succeeded. An animation that fails partway is not
// appended, and one with zero steps is accepted. A step is stored as value2, value3, then frame.
int CAnimSet::LoadAnimations(CBinReader& r, uint32_t count, bool withFlag, bool withText) {
  for (uint32_t a = 0; a < count && r.Ok(); ++a) {
    SAnimation anim;
    r.Name(anim.name);
    if (withFlag) anim.flag = r.U8();
    const uint32_t steps = r.U32();
    for (uint32_t s = 0; s < steps && r.Ok(); ++s) {
      SAnimStep st;
      st.value2 = r.I32();
      st.value3 = r.I32();
      st.frame = r.I32();
      if (withText) r.Name(st.text);
      if (r.Ok()) anim.steps.push_back(st);
    }
    if (!r.Ok()) return -1;
    m_anims.push_back(std::move(anim));
  }
  return r.Ok() ? 0 : -1;
}

int CAnimSet::Load(CBinReader& r) {
  FreeFrames();
  // The flag is read and cleared, so the extra skips apply to this one Load only. A later Load
  // from an object file will not skip them.
  const bool own = m_ownFile;
  m_ownFile = false;
  r.Name(m_name);
  const uint32_t count = r.U32();
  // These 8 bytes after the count, and the 36 after the frames, exist only in standalone files.
  if (own) r.Skip(8);
  if (!r.Ok() || LoadFrames<CHitFrame>(r, count) != 0) return -1;
  if (own) r.Skip(36);
  const uint32_t anims = r.U32();
  if (!r.Ok()) return -1;
  return LoadAnimations(r, anims, true, true);
}

const SAnimation* CAnimSet::GetAnimation(int anim) const {
  return anim >= 0 && anim < int(m_anims.size()) ? &m_anims[size_t(anim)] : nullptr;
}

int CAnimSet::GetStepCount(int anim) const {
  const SAnimation* a = GetAnimation(anim);
  return a ? int(a->steps.size()) : 0;
}

int CAnimSet::GetAnimFlag(int anim) const {
  const SAnimation* a = GetAnimation(anim);
  return a ? a->flag : 0;
}

const SAnimStep* CAnimSet::GetStep(int anim, int step) const {
  const SAnimation* a = GetAnimation(anim);
  if (!a || step < 0 || step >= int(a->steps.size())) return nullptr;
  return &a->steps[size_t(step)];
}

// names holds n fixed 32-byte fields that need not be terminated; each is copied into a 33-byte
// buffer and terminated. A second call only logs and keeps the first table, and FreeFrames does
// not reset m_resolvedOnce.
void CAnimSet::ResolveAnimations(const char* names, int n) {
  if (m_resolvedOnce) {
    KV_ERROR("sprite: animations of %s resolved twice", m_name);
    return;
  }
  m_resolvedOnce = true;
  m_resolved.clear();
  for (int i = 0; i < n; ++i) {
    char name[33];
    std::memcpy(name, names + size_t(i) * 32, 32);
    name[32] = 0;
    m_resolved.push_back(FindAnimation(name));
  }
}

// Returns the first case-insensitive match, or -1 for a null or unknown name.
int CAnimSet::FindAnimation(const char* name) const {
  if (!name) return -1;
  for (size_t i = 0; i < m_anims.size(); ++i)
    if (SameName(m_anims[i].name, name)) return int(i);
  return -1;
}

// An out-of-range i yields 0, whereas a name missing from the set is stored as -1.
int CAnimSet::GetResolved(int i) const {
  return i >= 0 && i < int(m_resolved.size()) ? m_resolved[size_t(i)] : 0;
}

void CEffectSet::FreeFrames() {
  CAnimSet::FreeFrames();
  m_trans.clear();
}

// Load fills m_trans only with CTranslucentFrame objects, and the static_cast relies on that.
CTranslucentFrame* CEffectSet::GetTransFrame(int i) const {
  return i >= 0 && i < int(m_trans.size()) ? static_cast<CTranslucentFrame*>(m_trans[size_t(i)].get())
                                           : nullptr;
}

// Each pair is a hit frame followed by a translucent frame, so index i names both of them. If a
// pair fails halfway, m_frames can hold one more entry than m_trans. These animations carry no
// flag.
int CEffectSet::Load(CBinReader& r) {
  FreeFrames();
  r.Name(m_name);
  const uint32_t pairs = r.U32();
  for (uint32_t i = 0; i < pairs && r.Ok(); ++i) {
    auto f = std::make_unique<CHitFrame>();
    if (f->Load(r) != 0) return -1;
    m_frames.push_back(std::move(f));
    auto t = std::make_unique<CTranslucentFrame>();
    if (t->Load(r) != 0) return -1;
    m_trans.push_back(std::move(t));
  }
  const uint32_t anims = r.U32();
  if (!r.Ok()) return -1;
  return LoadAnimations(r, anims, false, true);
}

void CGroupSet::FreeFrames() {
  CAnimSet::FreeFrames();
  m_groups.clear();
}

int CGroupSet::LoadFileHeader(CBinReader& r) {
  r.Skip(kHeaderSize);
  return r.Ok() ? 0 : -1;
}

// Record order is the name, m_value, the frame count, the frames, the group count, then for each
// group a sequence count and its animations without flag or text.
int CGroupSet::Load(CBinReader& r) {
  FreeFrames();
  r.Name(m_name);
  m_value = r.U32();
  const uint32_t count = r.U32();
  if (!r.Ok() || LoadFrames<CHitFrame>(r, count) != 0) return -1;
  const uint32_t groups = r.U32();
  for (uint32_t g = 0; g < groups && r.Ok(); ++g) {
    const uint32_t seqs = r.U32();
    if (!r.Ok()) return -1;
    // A group records where its sequences start in m_anims. Three sequences in group 0 and two in
    // group 1 give {0,3} and {3,2}. The count is taken from what was actually appended and pushed
    // even on failure, so a partly read group is kept.
    SGroup group{int(m_anims.size()), 0};
    const int rc = LoadAnimations(r, seqs, false, false);
    group.count = int(m_anims.size()) - group.first;
    m_groups.push_back(group);
    if (rc != 0) return -1;
  }
  return r.Ok() ? 0 : -1;
}

int CGroupSet::GetSequenceCount(int group) const {
  return group >= 0 && group < int(m_groups.size()) ? m_groups[size_t(group)].count : 0;
}

const SAnimation* CGroupSet::GetSequence(int group, int s) const {
  // GetSequenceCount returns 0 for a bad group, so a valid s also proves that the group index is
  // safe for m_groups.
  if (s < 0 || s >= GetSequenceCount(group)) return nullptr;
  return GetAnimation(m_groups[size_t(group)].first + s);
}

// Zeroing columns and rows makes GridAt return 0 until a Load has read all three grids.
void CPlacedSet::FreeFrames() {
  CSpriteSet::FreeFrames();
  for (auto& g : grids) g.clear();
  columns = rows = 0;
}

// Each of the three grids is cols x rws bytes in row-major order, at most 1024 x 1024. columns and
// rows are set only after all three grids have been read, so GridAt never indexes past a short
// grid.
int CPlacedSet::Load(CBinReader& r) {
  FreeFrames();
  r.Name(m_name);
  const uint32_t count = r.U32();
  if (!r.Ok() || LoadFrames<CPlacedFrame>(r, count) != 0) return -1;
  ReadPoint(r, &points[0]);
  ReadPoint(r, &points[1]);
  const int32_t cols = r.I32(), rws = r.I32();
  if (!r.Ok()) return -1;
  if (cols < 0 || rws < 0 || cols > kMaxGridSide || rws > kMaxGridSide) {
    KV_WARN("sprite: building grid %d x %d refused", cols, rws);
    return -1;
  }
  for (auto& g : grids)
    if (!r.Block(size_t(cols) * size_t(rws), &g)) return -1;
  columns = cols;
  rows = rws;
  // Two u32 lengths followed by two blocks of those lengths, which are skipped and not kept.
  const uint32_t a = r.U32(), b = r.U32();
  r.Skip(a);
  r.Skip(b);
  return r.Ok() ? 0 : -1;
}

// Row-major lookup: with 4 columns, col 1 and row 2 read byte 2*4+1 = 9. Any bad argument returns
// 0.
uint8_t CPlacedSet::GridAt(int grid, int col, int row) const {
  if (grid < 0 || grid > 2 || col < 0 || row < 0 || col >= columns || row >= rows) return 0;
  return grids[grid][size_t(row) * size_t(columns) + size_t(col)];
}

// ---- Interface sprites ------------------------------------------------------------

void CSlrSprite::Free() {
  // Free also returns the sprite to the encoded state, so a reload draws through the RLE path
  // again.
  m_frames.clear();
  m_width = m_height = 0;
  m_encoded = true;
}

int CSlrSprite::Load(const char* name) {
  auto src = OpenResource(name);
  // Tries a second time only when PackEnsureOpen reports success.
  if (!src && PackEnsureOpen()) src = OpenResource(name);
  if (!src) {
    KV_WARN("sprite: %s is not in the pack", name ? name : "(null)");
    Free();
    GfxMessageBox(kNotFoundCaption, kNotFoundText);
    return -1;
  }
  return LoadFrom(*src);
}

// Layout is a 40-byte header, a frame count, 8 skipped bytes, then per frame four rects, four
// points, the size and a picture of one-byte pixels. A bad size fails the reader, so
// ReadPictureBlock returns -1 and the loop stops. Frames read earlier stay, but the result is -1.
int CSlrSprite::LoadFrom(CByteSource& file) {
  Free();
  CBinReader r(file);
  r.Skip(kHeaderSize);
  const uint32_t count = r.U32();
  r.Skip(8);
  for (uint32_t i = 0; i < count && r.Ok(); ++i) {
    SFrame f;
    for (SRect& rc : f.rects) ReadRect(r, &rc);
    for (SPoint& p : f.points) ReadPoint(r, &p);
    ReadPoint(r, &f.size);
    if (r.Ok() && !SizeOk(f.size.x, f.size.y)) r.Fail();
    if (ReadPictureBlock(r, 1, &f.picture) != 0) break;
    // The sprite's size becomes that of the last frame loaded.
    m_width = f.size.x;
    m_height = f.size.y;
    m_frames.push_back(std::move(f));
  }
  return r.Ok() ? 0 : -1;
}

const CSlrSprite::SFrame* CSlrSprite::GetFrameData(int frame) const {
  return frame >= 0 && frame < int(m_frames.size()) ? &m_frames[size_t(frame)] : nullptr;
}

const uint8_t* CSlrSprite::GetPicture(int frame) const {
  const SFrame* f = GetFrameData(frame);
  if (!f) return nullptr;
  // Returns whichever form Draw currently uses; an empty buffer gives null.
  const std::vector<uint8_t>& p = m_encoded ? f->picture : f->decoded;
  return p.empty() ? nullptr : p.data();
}

SPoint CSlrSprite::GetSize(int frame) const {
  const SFrame* f = GetFrameData(frame);
  return f ? f->size : SPoint{};
}

void CSlrSprite::Draw(int frame, int x, int y, uint8_t* dest, bool remap) const {
  const SFrame* f = GetFrameData(frame);
  if (!f) return;
  // Remapping needs both the caller's flag and a table set through SetRemapTable.
  if (m_encoded) {
    if (remap && m_remap)
      BlitRleRemap(x, y, f->picture.data(), dest, m_remap);
    else
      BlitRle(x, y, f->picture.data(), dest);
  } else {
    // BlitRaw receives the decoded buffer including its 8-byte width and height header.
    BlitRaw(x, y, f->decoded.data(), dest);
  }
}

void CSlrSprite::DrawTranslucent(int frame, int x, int y, uint8_t* dest, const uint8_t* level) const {
  // The encoded picture is kept after Decode, so translucent drawing still works then.
  if (const SFrame* f = GetFrameData(frame)) BlitRleTranslucent(x, y, f->picture.data(), dest, level);
}

// Returns 1 on a strict hit in any of the frame's four rects, 0 otherwise or for a bad frame.
int CSlrSprite::HitTest(int frame, int x, int y) const {
  const SFrame* f = GetFrameData(frame);
  if (!f) return 0;
  for (const SRect& rc : f->rects)
    if (rc.Contains(x, y)) return 1;
  return 0;
}

SPoint CSlrSprite::GetPoint(int frame, int i) const {
  const SFrame* f = GetFrameData(frame);
  return f && i >= 0 && i < 4 ? f->points[i] : SPoint{};
}

SRect CSlrSprite::GetRect(int frame, int i) const {
  const SFrame* f = GetFrameData(frame);
  return f && i >= 0 && i < 4 ? f->rects[i] : SRect{};
}

// Only rect 0 changes; it is set to the sprite-wide size from the last loaded frame.
void CSlrSprite::ResetRects() {
  for (SFrame& f : m_frames) f.rects[0] = SRect{0, 0, m_width, m_height};
}

// The size check comes before any allocation, which caps each frame at 8 + 2048*2048 bytes. Every
// frame uses the sprite-wide size, even when its own size differs.
void CSlrSprite::Decode() {
  if (!m_encoded) return;
  if (m_width < 0 || m_height < 0 || m_width > kMaxDecodedSide || m_height > kMaxDecodedSide) {
    KV_WARN("sprite: %d x %d interface sprite left encoded", m_width, m_height);
    return;
  }
  const int w = m_width, h = m_height;
  for (SFrame& f : m_frames) {
    // Zero-filled, so the pixels the RLE runs skip stay 0. For w=3 and h=2 this is 14 bytes, with
    // bytes 0..3 holding 03 00 00 00 little-endian.
    f.decoded.assign(8 + size_t(w) * size_t(h), 0);
    for (int i = 0; i < 4; ++i) {
      f.decoded[size_t(i)] = uint8_t(uint32_t(w) >> (8 * i));
      f.decoded[size_t(4 + i)] = uint8_t(uint32_t(h) >> (8 * i));
    }
    // The target starts after the 8-byte header, and its clip covers exactly w x h, so the blit
    // writes only inside the buffer.
    SRleTarget t{f.decoded.data() + 8, w, SClipRect{0, 0, w, h}};
    BlitRle(t, 0, 0, f.picture.data());
  }
  m_encoded = false;
}

// ---- Object files -----------------------------------------------------------------

int CObrFile::RecordSize(int k) {
  // Any kind other than character or item gets the building size.
  switch (k) {
    case kCharacter:
      return kCharacterRecordSize;
    case kItem:
      return kItemRecordSize;
    default:
      return kBuildingRecordSize;
  }
}

// The same fallback as RecordSize: any kind other than character or item maps to "BLD".
const char* CObrFile::KindMagic(int k) {
  switch (k) {
    case kCharacter:
      return "CHR";
    case kItem:
      return "ITM";
    default:
      return "BLD";
  }
}

// Character versions 256..259 inclusive are accepted; every other kind needs exactly 256.
bool CObrFile::VersionAccepted(int k, uint32_t v) {
  return k == kCharacter ? v >= 256 && v <= 259 : v == 256;
}

// Layout is the magic (3 of 4 bytes compared), 4 skipped bytes, the record count, 8 skipped bytes,
// the records, 64 bytes of padding for character files only, 4 skipped bytes, the version, the set
// count and 8 skipped bytes, then the sets. Each set is read with Load and not LoadFile, so
// embedded sets have no file header.
int CObrFile::Load(CByteSource& file) {
  records.clear();
  sets.clear();
  CBinReader r(file);
  char magic[4];
  r.Bytes(magic, 4);
  r.Skip(4);
  const uint32_t n = r.U32();
  r.Skip(8);
  if (!r.Ok()) return -1;
  kind = -1;
  // The three magics differ, so at most one kind matches.
  for (int k = kCharacter; k <= kBuilding; ++k)
    if (!std::memcmp(magic, KindMagic(k), 3)) kind = k;
  if (kind < 0) {
    KV_WARN("sprite: object file of unknown kind");
    return -1;
  }
  const size_t recordSize = size_t(RecordSize(kind));
  for (uint32_t i = 0; i < n; ++i) {
    std::vector<uint8_t> rec;
    if (!r.Block(recordSize, &rec)) return -1;
    records.push_back(std::move(rec));
  }
  if (kind == kCharacter) r.Skip(kCharacterPadding);
  r.Skip(4);
  version = r.U32();
  const uint32_t m = r.U32();
  r.Skip(8);
  if (!r.Ok()) return -1;
  if (!VersionAccepted(kind, version)) {
    KV_WARN("sprite: %s object file of version %u refused", KindMagic(kind), version);
    return -1;
  }
  for (uint32_t i = 0; i < m; ++i) {
    std::unique_ptr<CSpriteSet> set;
    if (kind == kBuilding)
      set = std::make_unique<CPlacedSet>();
    else
      set = std::make_unique<CAnimSet>();
    const int rc = set->Load(r);
    // A set is pushed before its result is checked, so a failed load leaves that partial set last
    // in sets.
    sets.push_back(std::move(set));
    if (rc != 0) return -1;
  }
  return 0;
}

int CObrFile::LoadByName(const char* name) {
  auto src = OpenResource(name);
  if (!src) return -1;
  return Load(*src);
}

// name must not be null, since SameName reads it without a check.
CSpriteSet* CObrFile::FindSet(const char* name) const {
  for (const auto& s : sets)
    if (SameName(s->GetName(), name)) return s.get();
  return nullptr;
}

}  // namespace kv
