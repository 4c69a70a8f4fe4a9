// The object files the world is made from: the 32 common files read at start-up and the
// current stage's own files. Their character templates and item records accumulate in
// loading order; each record is linked to the sprite set its name names.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client/gfx/SpritesEx.h"
#include "common/CharRecord.h"

namespace kv {

// The 84 animation names a character set is bound by, 32 bytes each.
constexpr int kBoundAnimations = 84;
const char* BoundAnimationNames();

// The name a loaded file is known by: "data\\tree1.obr" -> "tree1".
std::string BaseName(const char* path);

// First bound index of each animation group; the direction d adds d.
enum EAnimGroup : int {
  kAnimWalk = 0,
  kAnimStop = 8,
  kAnimPowerBreak = 16,
  kAnimPowerBreakEnd = 24,
  kAnimCounterBreak = 25,
  kAnimSpecial = 33,
  kAnimMagicField = 41,
  kAnimDamaged = 43,
  kAnimAttack = 44,
  kAnimMagicUp = 52,
  kAnimMagicEffect = 60,
  kAnimMagicDown = 68,
  kAnimUseItem = 76,
};

struct STemplate {
  int number = -1;
  std::string setName;
  // The whole 596-byte block; the record part prepared as templates are when loaded.
  uint8_t block[kTemplateBlockSize] = {};
  CAnimSet* set = nullptr;
  const CCharRecord& Record() const { return *reinterpret_cast<const CCharRecord*>(block); }
};

struct SItemEntry {
  SItemRecord rec;
  CAnimSet* set = nullptr;
};

class CObjectCatalog : public IItemSource {
 public:
  CObjectCatalog();
  ~CObjectCatalog() override;

  // Loads an object file from the pack into the common (stage = false) or the stage's
  // part. 0, or -1 when the file is missing or malformed (nothing of it is kept then).
  int LoadFile(const char* path, bool stage);
  int LoadFromSource(CByteSource& src, const char* name, bool stage);
  // Drops the stage's files with their templates, items and sets.
  void ClearStage();
  void Clear();

  // Binds the 84 animation names in every character set not bound yet.
  void BindAnimations();

  const STemplate* FindTemplate(int number) const;
  int TemplateCount() const { return int(m_templates.size()); }
  const STemplate& TemplateAt(int i) const { return m_templates[size_t(i)]; }
  // The item with id `id` (its index in loading order), null for none.
  const SItemRecord* Item(int id) const override;
  const SItemEntry* ItemEntry(int id) const;
  int ItemCount() const { return int(m_items.size()); }
  // A set of any loaded file by its name, or, failing that, the first set of the file
  // with that name (extension and folder ignored); null when there is neither.
  CSpriteSet* FindSet(const char* name) const;

 private:
  struct SFile {
    std::string name;  // base name without extension
    bool stage = false;
    bool bound = false;
    std::unique_ptr<CObrFile> obr;
  };
  void Index(SFile& f);
  void Reindex();

  std::vector<SFile> m_files;
  std::vector<STemplate> m_templates;
  std::vector<SItemEntry> m_items;
};

}  // namespace kv
