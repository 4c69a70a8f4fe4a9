/*
 * Keeps the loaded object files and two indexes built from them: character templates and item
 * entries, each pointing at an animation set owned by its file. Index appends a file's records as
 * it is loaded, so both indexes follow loading order. ClearStage drops the files flagged as stage
 * files and rebuilds both indexes from the files left, which also drops pointers into the freed
 * sets. BindAnimations resolves the bound animation names once per character file. Lookups find
 * templates by number, items by index and sets by name.
 */
#include "client/world/ObjectCatalog.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "client/gfx/ByteSource.h"
#include "common/Log.h"

namespace kv {

namespace {

// Builds the names in the order EAnimGroup indexes them: eight per direction group, with P.B_8_0,
// M.F_0, M.F_1 and DAMAGED_0 as single names, 84 in all.
struct SBoundNames {
  char names[kBoundAnimations][32] = {};
  SBoundNames() {
    int i = 0;
    // A negative n copies fmt as one literal name; otherwise ("WALK_%d", 8) gives WALK_0 to
    // WALK_7.
    auto put = [&](const char* fmt, int n) {
      if (n < 0) {
        std::snprintf(names[i++], 32, "%s", fmt);
        return;
      }
      for (int d = 0; d < n; ++d) std::snprintf(names[i++], 32, fmt, d);
    };
    put("WALK_%d", 8);
    put("STOP_%d", 8);
    put("P.B_%d", 8);
    put("P.B_8_0", -1);
    put("C.B_%d", 8);
    put("S.S_%d", 8);
    put("M.F_0", -1);
    put("M.F_1", -1);
    put("DAMAGED_0", -1);
    put("ATTACK_%d", 8);
    put("MAGICUP_%d", 8);
    put("MAGICEFFECT_%d", 8);
    put("MAGICDOWN_%d", 8);
    put("USEITEM_%d", 8);
  }
};

}  // namespace

std::string BaseName(const char* path) {
  std::string s = path ? path : "";
  // The folder is stripped before the extension, so "a.b/c" gives "c" and the dot in the folder
  // name is ignored.
  size_t slash = s.find_last_of("\\/");
  if (slash != std::string::npos) s = s.substr(slash + 1);
  size_t dot = s.rfind('.');
  if (dot != std::string::npos) s = s.substr(0, dot);
  return s;
}

const char* BoundAnimationNames() {
  static const SBoundNames n;
  return &n.names[0][0];
}

CObjectCatalog::CObjectCatalog() = default;
CObjectCatalog::~CObjectCatalog() = default;

int CObjectCatalog::LoadFile(const char* path, bool stage) {
  auto src = OpenResource(path);
  if (!src) return -1;
  return LoadFromSource(*src, path, stage);
}

int CObjectCatalog::LoadFromSource(CByteSource& src, const char* name, bool stage) {
  SFile f;
  f.name = BaseName(name);
  f.stage = stage;
  f.obr = std::make_unique<CObrFile>();
  if (f.obr->Load(src) != 0) {
    KV_WARN("world: object file %s could not be read", name ? name : "");
    return -1;
  }
  // The sets live behind the unique_ptr, so the set pointers Index takes stay valid when m_files
  // grows.
  m_files.push_back(std::move(f));
  Index(m_files.back());
  return 0;
}

void CObjectCatalog::Index(SFile& f) {
  CObrFile& o = *f.obr;
  if (o.kind == CObrFile::kCharacter) {
    for (const auto& rec : o.records) {
      STemplate t;
      // A character record holds the set name in its first 32 bytes and the template block from
      // byte 36. The set is looked up in the same file only, and is null if it is absent or not a
      // CAnimSet.
      t.setName = RecordText(rec.data(), 0, 32);
      std::memcpy(t.block, rec.data() + 36, kTemplateBlockSize);
      CCharRecord* r = reinterpret_cast<CCharRecord*>(t.block);
      PrepareTemplateRecord(r);
      t.number = r->TemplateNo();
      t.set = dynamic_cast<CAnimSet*>(o.FindSet(t.setName.c_str()));
      m_templates.push_back(t);
    }
  } else if (o.kind == CObrFile::kItem) {
    for (const auto& rec : o.records) {
      SItemEntry e;
      DecodeItemRecord(rec.data(), &e.rec);
      e.set = dynamic_cast<CAnimSet*>(o.FindSet(e.rec.spriteSet.c_str()));
      m_items.push_back(std::move(e));
    }
  }
}

void CObjectCatalog::Reindex() {
  m_templates.clear();
  m_items.clear();
  for (SFile& f : m_files) Index(f);
}

void CObjectCatalog::ClearStage() {
  bool any = false;
  // Runs backwards, so each erase leaves the indexes still to visit unchanged.
  for (size_t i = m_files.size(); i-- > 0;) {
    if (m_files[i].stage) {
      m_files.erase(m_files.begin() + long(i));
      any = true;
    }
  }
  if (any) Reindex();
}

void CObjectCatalog::Clear() {
  m_files.clear();
  m_templates.clear();
  m_items.clear();
}

void CObjectCatalog::BindAnimations() {
  for (SFile& f : m_files) {
    // The flag lets BindAnimations run after each stage load and touch only the files added since
    // the last call.
    if (f.bound || f.obr->kind != CObrFile::kCharacter) continue;
    f.bound = true;
    for (auto& s : f.obr->sets)
      if (auto* a = dynamic_cast<CAnimSet*>(s.get()))
        a->ResolveAnimations(BoundAnimationNames(), kBoundAnimations);
  }
}

const STemplate* CObjectCatalog::FindTemplate(int number) const {
  if (number < 0) return nullptr;
  for (const STemplate& t : m_templates)
    if (t.number == number) return &t;
  return nullptr;
}

const SItemRecord* CObjectCatalog::Item(int id) const {
  const SItemEntry* e = ItemEntry(id);
  return e ? &e->rec : nullptr;
}

const SItemEntry* CObjectCatalog::ItemEntry(int id) const {
  // Id 0 is never returned, nor any negative or past-the-end id.
  if (id <= 0 || id >= int(m_items.size())) return nullptr;
  return &m_items[size_t(id)];
}

CSpriteSet* CObjectCatalog::FindSet(const char* name) const {
  if (!name || !*name) return nullptr;
  for (const SFile& f : m_files)
    if (CSpriteSet* s = f.obr->FindSet(name)) return s;
  // As a fallback, "data\\Tree1.obr" gives the first set of a file named tree1; the names are
  // compared case-insensitively.
  std::string base = BaseName(name);
  for (const SFile& f : m_files)
    if (!strcasecmp(f.name.c_str(), base.c_str()) && !f.obr->sets.empty()) return f.obr->sets.front().get();
  return nullptr;
}

}  // namespace kv
