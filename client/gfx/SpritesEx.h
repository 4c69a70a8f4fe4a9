// Sprite frames, sprite sets and the files they come from: tile sets (.tle), interface
// sprites (.slr), effect animations (.tlr), effect group sets (.spr) and the sprite sets
// inside object files (.obr).
//
// Every picture is checked when it is loaded (RleValidate); a frame whose picture would
// run past its data or its width is refused and its loader returns -1.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "client/gfx/ByteSource.h"
#include "client/gfx/RleBlit.h"

namespace kv {

struct SRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  // Strictly inside: an edge is outside.
  bool Contains(int x, int y) const { return left < x && x < right && top < y && y < bottom; }
};

struct SPoint {
  int32_t x = 0, y = 0;
};

// Pictures larger than this are refused (a 2-byte picture of the largest side is far
// below it).
constexpr uint32_t kMaxPictureBytes = 64u << 20;

class CSpriteFrame {
 public:
  virtual ~CSpriteFrame() = default;

  // x, y: the picture's top-left corner; the shared sprite clip and pitch 800.
  virtual void Draw(int x, int y, uint8_t* dest) const;
  virtual void DrawRemapped(int x, int y, uint8_t* dest, const uint8_t* table) const;
  virtual void DrawTranslucent(int x, int y, uint8_t* dest, const uint8_t* level) const;
  virtual void DrawSparse(int x, int y, uint8_t* dest, int phase) const;
  virtual void DrawChecker(int x, int y, uint8_t* dest, int phase) const;
  // Reads the frame record at the reader's position; 0 or -1.
  virtual int Load(CBinReader& file) = 0;
  virtual SRect GetRect(int i) const { return {}; }
  virtual SPoint GetPoint(int i) const { return {}; }
  int LoadByName(const char* name);
  // Translucent frames blend through the whole translucency table; others draw plainly.
  virtual void DrawAlpha(int x, int y, uint8_t* dest, const uint8_t* transTable) const { Draw(x, y, dest); }

  // 1, or 2 for the two-byte (level, index) pictures of translucent frames.
  virtual int PixelBytes() const { return 1; }

  SPoint anchor;
  int width = 0, height = 0;
  // The encoded picture (empty until loaded).
  std::vector<uint8_t> picture;

  bool HasPicture() const { return !picture.empty(); }
  uint32_t PictureSize() const { return uint32_t(picture.size()); }

 protected:
  // u32 size and the picture; checks it.
  int LoadPicture(CBinReader& r);
};

// .tle frames: a tile flag and the picture.
class CTileFrame : public CSpriteFrame {
 public:
  int Load(CBinReader& file) override;
  uint8_t flag = 0;
};

// Frames with four hit rectangles and four points; the first point is the anchor.
class CHitFrame : public CSpriteFrame {
 public:
  int Load(CBinReader& file) override;
  SRect GetRect(int i) const override { return i >= 0 && i < 4 ? rects[i] : SRect{}; }
  SPoint GetPoint(int i) const override { return i >= 0 && i < 4 ? points[i] : SPoint{}; }
  bool HitTest(int x, int y) const;

  SRect rects[4];
  SPoint points[4];
};

// The second frame of each .tlr pair: a two-byte picture.
class CTranslucentFrame : public CHitFrame {
 public:
  // The palette index of every pixel, without its level.
  void Draw(int x, int y, uint8_t* dest) const override;
  void DrawRemapped(int x, int y, uint8_t* dest, const uint8_t* table) const override;
  void DrawTranslucent(int x, int y, uint8_t* dest, const uint8_t* level) const override;
  void DrawSparse(int x, int y, uint8_t* dest, int phase) const override;
  void DrawChecker(int x, int y, uint8_t* dest, int phase) const override;
  void DrawAlpha(int x, int y, uint8_t* dest, const uint8_t* transTable) const override;
  int PixelBytes() const override { return 2; }
};

// Building frames: one point (the anchor) and the size.
class CPlacedFrame : public CSpriteFrame {
 public:
  int Load(CBinReader& file) override;
  SPoint GetPoint(int i) const override { return i == 0 ? anchor : SPoint{}; }
};

// One step of an animation as stored; users give the values their meaning.
struct SAnimStep {
  int32_t frame = 0;
  int32_t value2 = 0, value3 = 0;
  char text[33] = {};
};

struct SAnimation {
  char name[33] = {};
  uint8_t flag = 0;
  std::vector<SAnimStep> steps;
};

class CSpriteSet {
 public:
  enum Kind { kTile = 0, kAnim = 1, kPlaced = 2, kGroup = 3 };

  explicit CSpriteSet(int kind) : m_kind(kind) {}
  virtual ~CSpriteSet() = default;
  CSpriteSet(const CSpriteSet&) = delete;
  CSpriteSet& operator=(const CSpriteSet&) = delete;

  // Reads the set at the reader's position. 0, or -1; a failed set keeps the frames it
  // had read.
  virtual int Load(CBinReader& file) = 0;
  // Opens the resource, steps over the kind's file header and loads the set.
  int LoadByName(const char* name);
  // The same from a whole file in memory.
  int LoadFile(CByteSource& file);
  virtual void FreeFrames();

  CSpriteFrame* GetFrame(int i) const;
  int GetFrameCount() const { return int(m_frames.size()); }
  int GetKind() const { return m_kind; }
  const char* GetName() const { return m_name; }

 protected:
  // The file header in front of the set in a file of its own; nothing by default.
  virtual int LoadFileHeader(CBinReader& file) { return 0; }
  // Reads count frames of type F into m_frames.
  template <class F>
  int LoadFrames(CBinReader& r, uint32_t count);

  int m_kind;
  char m_name[33] = {};
  std::vector<std::unique_ptr<CSpriteFrame>> m_frames;
};

class CTileSet : public CSpriteSet {
 public:
  static constexpr uint32_t kVersion = 256;
  static constexpr int kHeaderSize = 20;

  CTileSet() : CSpriteSet(kTile) {}
  // Name, u32 frame count, tile frames.
  int Load(CBinReader& file) override;
  CTileFrame* GetTile(int i) const { return static_cast<CTileFrame*>(GetFrame(i)); }

  // The background layer's check of the header: "TLE", version 256, count >= 0.
  static int CheckHeader(const uint8_t* header20);
  // Loads a whole .tle file after checking its header.
  int LoadChecked(CByteSource& file);
  int LoadCheckedByName(const char* name);

 protected:
  int LoadFileHeader(CBinReader& file) override;
};

// Sets with animations: the animations, their lookup by name and the resolved table.
class CAnimSet : public CSpriteSet {
 public:
  CAnimSet() : CSpriteSet(kAnim) {}
  // Name, u32 frame count, sprite frames, u32 animation count, animations with flag
  // and step texts.
  int Load(CBinReader& file) override;
  void FreeFrames() override;

  int GetAnimCount() const { return int(m_anims.size()); }
  const SAnimation* GetAnimation(int anim) const;
  int GetStepCount(int anim) const;
  int GetAnimFlag(int anim) const;
  const SAnimStep* GetStep(int anim, int step) const;
  // Looks up n consecutive 32-byte names once; -1 for a name the set lacks.
  void ResolveAnimations(const char* names, int n);
  int FindAnimation(const char* name) const;
  // Entry i of the resolved table; 0 when i is out of range.
  int GetResolved(int i) const;
  CHitFrame* GetHitFrame(int i) const { return static_cast<CHitFrame*>(GetFrame(i)); }

 protected:
  explicit CAnimSet(int kind) : CSpriteSet(kind) {}
  int LoadFileHeader(CBinReader& file) override;
  // Animation records: name, [flag], u32 steps, steps (value2, value3, frame, [text]).
  int LoadAnimations(CBinReader& r, uint32_t count, bool withFlag, bool withText);

  std::vector<SAnimation> m_anims;
  std::vector<int> m_resolved;
  bool m_resolvedOnce = false;
  bool m_ownFile = false;
};

// .tlr: pairs of a sprite frame and a translucent frame; the frame count counts pairs.
class CEffectSet : public CAnimSet {
 public:
  CEffectSet() = default;
  int Load(CBinReader& file) override;
  void FreeFrames() override;
  // The translucent frame of pair i, or null.
  CTranslucentFrame* GetTransFrame(int i) const;
  int GetTransFrameCount() const { return int(m_trans.size()); }

 protected:
  // .tlr files have no header.
  int LoadFileHeader(CBinReader& file) override { return 0; }

 private:
  std::vector<std::unique_ptr<CSpriteFrame>> m_trans;
};

// .spr: sprite frames and groups of sequences. The sequences are also the set's
// animations, numbered group by group.
class CGroupSet : public CAnimSet {
 public:
  static constexpr int kHeaderSize = 20;

  CGroupSet() : CAnimSet(kGroup) {}
  int Load(CBinReader& file) override;
  void FreeFrames() override;

  uint32_t GetValue() const { return m_value; }
  int GetGroupCount() const { return int(m_groups.size()); }
  int GetSequenceCount(int group) const;
  // Sequence s of group g, or null.
  const SAnimation* GetSequence(int group, int s) const;

 protected:
  int LoadFileHeader(CBinReader& file) override;

 private:
  struct SGroup {
    int first = 0, count = 0;
  };
  uint32_t m_value = 0;
  std::vector<SGroup> m_groups;
};

// Building sets inside .obr files: placed frames and the building's cell grids.
class CPlacedSet : public CSpriteSet {
 public:
  static constexpr int kMaxGridSide = 1024;

  CPlacedSet() : CSpriteSet(kPlaced) {}
  int Load(CBinReader& file) override;
  void FreeFrames() override;

  SPoint points[2];
  int columns = 0, rows = 0;
  std::vector<uint8_t> grids[3];
  uint8_t GridAt(int grid, int col, int row) const;
};

// Interface sprites (.slr): frames with hit rectangles and points, drawn encoded, or
// decoded into plain pictures of the sprite's size.
class CSlrSprite {
 public:
  static constexpr const char* kNotFoundText = "Data file not found!";
  static constexpr const char* kNotFoundCaption = "Error~";
  static constexpr int kHeaderSize = 40;
  // Decode makes a plain picture per frame; a sprite larger than this stays encoded.
  static constexpr int kMaxDecodedSide = 2048;

  // A missing resource shows "Data file not found!" and leaves the sprite empty.
  int Load(const char* name);
  int LoadFrom(CByteSource& file);
  void Free();

  // remap set and a table given: through the sprite's table; otherwise plainly.
  void Draw(int frame, int x, int y, uint8_t* dest, bool remap = false) const;
  void DrawTranslucent(int frame, int x, int y, uint8_t* dest, const uint8_t* level) const;
  int HitTest(int frame, int x, int y) const;
  SPoint GetPoint(int frame, int i) const;
  SRect GetRect(int frame, int i) const;
  void ResetRects();
  // Every frame becomes a plain picture of the sprite's width x height (transparent
  // pixels 0); Draw then copies opaquely.
  void Decode();
  void SetRemapTable(const uint8_t* table) { m_remap = table; }

  int GetFrameCount() const { return int(m_frames.size()); }
  int GetWidth() const { return m_width; }
  int GetHeight() const { return m_height; }
  bool IsEncoded() const { return m_encoded; }
  // The frame's picture (encoded, or decoded after Decode), or null.
  const uint8_t* GetPicture(int frame) const;
  SPoint GetSize(int frame) const;

  struct SFrame {
    SRect rects[4];
    SPoint points[4];
    SPoint size;
    std::vector<uint8_t> picture;  // encoded
    std::vector<uint8_t> decoded;  // after Decode: width, height, pixels
  };
  const SFrame* GetFrameData(int frame) const;

 private:
  std::vector<SFrame> m_frames;
  int m_width = 0, m_height = 0;
  bool m_encoded = true;
  const uint8_t* m_remap = nullptr;
};

// Object files: the kind, the raw object records and the sprite sets.
class CObrFile {
 public:
  enum Kind { kCharacter = 0, kItem = 1, kBuilding = 2 };
  static constexpr int kHeaderSize = 20;
  static constexpr int kCharacterRecordSize = 32 + 4 + 596;
  static constexpr int kItemRecordSize = 188;
  // A building record: the sprite-set name and 4 reserved bytes.
  static constexpr int kBuildingRecordSize = 32 + 4;
  static constexpr int kCharacterPadding = 64;
  static constexpr int kSpriteHeaderSize = 20;

  int Load(CByteSource& file);
  int LoadByName(const char* name);

  static int RecordSize(int kind);
  static const char* KindMagic(int kind);
  // Character files accept versions 256 to 259, the others only 256.
  static bool VersionAccepted(int kind, uint32_t version);

  int kind = kCharacter;
  uint32_t version = 0;
  std::vector<std::vector<uint8_t>> records;
  std::vector<std::unique_ptr<CSpriteSet>> sets;

  // The set whose name matches, without regard to case; null when there is none.
  CSpriteSet* FindSet(const char* name) const;
};

}  // namespace kv
