/*
 * Loads the world's graphics and objects in two phases. LoadCommonObjects runs once at start-up
 * and reports progress as it goes. It loads the common object files, binds their animations,
 * copies template 0 into the player's block, and loads the charge tile set, the effect manager's
 * sets and five effect animations. LoadStage then replaces a stage. It clears the background and
 * the stage's objects, loads the stage's tile sets and object files from the tables below, binds
 * the new character sets, and reads the map's background and objects. A required file that fails
 * goes through Fail, which ends the game.
 */
#include "client/world/StageManager.h"

#include <cstdio>
#include <cstring>

#include "client/effects/EffectManager.h"
#include "client/gfx/ByteSource.h"
#include "client/gfx/Palette.h"
#include "client/shell/Game.h"
#include "client/shell/StringTable.h"
#include "client/shell/View.h"
#include "client/world/BgLayer.h"
#include "client/world/Geometry.h"
#include "client/world/ObjLayer.h"
#include "client/world/WorldServices.h"
#include "common/ByteReader.h"
#include "common/Log.h"
#include "common/ResFile.h"

namespace kv {

namespace {

// Counts inclusively, without zero padding: ("magm0", 1, 7) gives magm01 to magm07.
std::vector<std::string> Range(const char* stem, int first, int last) {
  std::vector<std::string> v;
  for (int i = first; i <= last; ++i) v.push_back(stem + std::to_string(i));
  return v;
}

// Concatenates the parts in the order given; duplicates are kept.
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> v;
  for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

// Returned for stages out of range; its static lifetime keeps the returned reference valid.
const std::vector<std::string> kNone;
// Set by each constructor, so the last manager made is the one StageManager returns.
CStageManager* g_manager = nullptr;

}  // namespace

CStageManager* StageManager() { return g_manager; }

const std::vector<std::string>& StageTileSets(int stage) {
  static const std::vector<std::string> kSets[kStages] = {
      {"arrow_s",        "asplat",         "asplatline",     "bb1t",
       "bb2t",           "bb4t",           "bb5t",           "bb6t",
       "bbwall_shadow",  "bld_s1",         "bld_s2",         "bld_s4",
       "bld_s5",         "bld_s6",         "blk2mud",        "bridge1",
       "bridge2",        "bsk_sdw",        "clf_on",         "clif_on_line",
       "cliff",          "cliff_brush",    "cliff_ccik",     "cliff1_brush",
       "dec1-1",         "dec1-2",         "dec1-3",         "deco1-3",
       "deco1-4",        "deco2-1",        "deco2-2",        "deco2-3",
       "deco2-4",        "foun_st",        "gate1_s",        "gate1_s1",
       "gate2_s",        "gate2_s1",       "grnd_brush",     "grndii",
       "ground1",        "lava_1",         "lava_2",         "manhall",
       "nboardst",       "pipes_shadow",   "ploasis1",       "pole_shadow",
       "shinjon_shadow", "shurtle_shadow", "siren_shadow",   "sprtle",
       "stair_1",        "stone1",         "stone2",         "stontower_shadow",
       "suncol_shadow",  "tower_s",        "tree_shadow1",   "tree_shadow2",
       "wall_shadow",    "water",          "wndpwer_shadow", "wood_shadows1",
       "wtr_clif"},
      Join({{"2s_gline", "2st_stone",   "bridge1",    "bridge2",      "clf_on",  "clif_on_line",
             "cliff",    "cliff_brush", "cliff_ccik", "cliff1_brush", "dec1-1",  "dec1-2",
             "dec1-3",   "deco1-3",     "deco1-4",    "deco2-1",      "deco2-2", "deco2-3",
             "deco2-4",  "grndii",      "harbor",     "lava_1",       "lava_2"},
            Range("magm0", 1, 7),
            {"stair_1", "stone1", "stone2", "stontower_shadow", "tree_shadow1", "tree_shadow2",
             "wndpwer_shadow", "wood_shadows1"}}),
      {"blk2mud",     "bridge1",          "clf_on",         "clif_on_line",    "cliff",
       "cliff_brush", "cliff_ccik",       "cliff1_brush",   "dec1-1",          "dec1-2",
       "dec1-3",      "deco1-3",          "deco1-4",        "deco2-1",         "deco2-2",
       "deco2-3",     "deco2-4",          "dragon_skelton", "dragon_skelton2", "grnd_brush",
       "grndii",      "ground1",          "headstone_t1",   "hill_l",          "hill_l2",
       "hill_le",     "hill_le2",         "hill_le3",       "hill_r",          "hill_r2",
       "hill_re",     "hill_re2",         "hill_re3",       "lava_1",          "lava_2",
       "ploasis1",    "shinjon_shadow",   "shurtle_shadow", "stair_1",         "stone1",
       "stone2",      "stontower_shadow", "suncol_shadow",  "tree_shadow1",    "tree_shadow2",
       "water",       "wood_shadows1"},
      {},
      {"2brtdge",         "2dark_line",      "2grass1",        "2grass2",       "2grass3",
       "2st_stone",       "2s_gline",        "cliff1_brush",   "dec1-1",        "dec1-2",
       "dec1-3",          "deco1-3",         "deco1-4",        "deco2-1",       "deco2-2",
       "deco2-3",         "deco2-4",         "grass1",         "grndii",        "lake",
       "plant1",          "shadow_build10",  "shadow_build11", "shadow_build9", "shadow_dool",
       "shadow_factory1", "shadow_factory2", "shinjon_shadow", "tree_shadow1",  "tree_shadow2",
       "water",           "wtrfall",         "yaja_shadow"},
  };
  // Built on the first call. Stage 3's list is empty, so that stage loads no tile sets.
  return stage >= 0 && stage < kStages ? kSets[stage] : kNone;
}

const std::vector<std::string>& StageObjectFiles(int stage) {
  static const std::vector<std::string> kFiles[kStages] = {
      Join({Range("arrow", 1, 6),
            {"bld1", "bld2", "bld4", "bld5", "bld6", "foun"},
            {"fun01", "fun02", "fun03", "fun04", "fun05", "fun06", "fun07", "fun08", "fun09", "fun10",
             "fun11", "fun12", "fun13"},
            {"gate1", "gate2"},
            Range("pipe", 1, 3),
            Range("post", 1, 5),
            Range("pp", 1, 3),
            Range("pst", 1, 5),
            {"ship1", "siren", "stntower1", "tower1"},
            Range("tree", 1, 6),
            {"wall1", "wall1-1", "wall1-2", "wall2", "wall2-1", "wall2-2", "well"},
            Range("wndpwer", 1, 4),
            Range("wood", 1, 3),
            {"bisuck", "nboard1", "nboard2", "nboard3"}}),
      Join({Range("bwall", 1, 3),
            {"ship", "stntower1"},
            Range("tree", 1, 6),
            Range("wndpwer", 1, 4),
            Range("wood", 1, 3),
            Range("ytree", 1, 4)}),
      Join({Range("hdstn-", 1, 5),
            {"shinjun", "shurtle1", "stnpost1", "stntower1", "suncol1", "suncol2"},
            Range("tree", 1, 6),
            Range("wood", 1, 3)}),
      {},
      Join({{"2bri_o1", "2bri_o2", "buidling11", "build10", "build9", "doll1", "doll2", "factry1", "factry2"},
            Range("plant", 1, 6),
            {"pyramyd", "ship"},
            Range("tree", 1, 6),
            {"yaja1", "yaja2", "yaja3-1", "yaja4"}}),
  };
  return stage >= 0 && stage < kStages ? kFiles[stage] : kNone;
}

CStageManager::CStageManager(CBackgroundLayer* bg, CObjectLayer* objects) : m_bg(bg), m_objects(objects) {
  if (m_objects) m_objects->SetStageManager(this);
  g_manager = this;
}

// The layer is detached only while ObjectLayer() still returns it, and the global is cleared only
// while it still points here.
CStageManager::~CStageManager() {
  if (m_objects && ObjectLayer() == m_objects) m_objects->SetStageManager(nullptr);
  if (g_manager == this) g_manager = nullptr;
}

// Message 38 serves as the format, with the path as its argument. The -1 lets callers write return
// Fail(path).
int CStageManager::Fail(const std::string& path) {
  char buf[512];
  std::snprintf(buf, sizeof buf, LoadGameString(38), path.c_str());
  KV_ERROR("world: %s cannot be read", path.c_str());
  GameMessageBoxText(buf);
  QuitGame();
  return -1;
}

void CStageManager::Progress(int percent) {
  if (Game().view) Game().view->ShowLoadingProgress(percent);
}

// Indices follow the file order of the last loop in LoadCommonObjects; a set that failed to load
// still holds its place.
const CEffectSet* CStageManager::EffectAnimation(int i) const {
  return i >= 0 && i < int(m_effects.size()) ? m_effects[size_t(i)].get() : nullptr;
}

int CStageManager::LoadCommonObjects() {
  if (!m_objects) return -1;
  for (const char* name : kCommonObjectFileNames) {
    // Loaded as common files (stage = false), which ClearStage keeps. The first failure ends the
    // loop, and the files read before it stay loaded.
    std::string path = std::string("data\\") + name + ".obr";
    if (m_objects->Catalog().LoadFile(path.c_str(), false) != 0) return Fail(path);
  }
  Progress(75);
  m_objects->Catalog().BindAnimations();
  Progress(80);
  // Until the login replaces it, the player is a new one made from template 0.
  if (const STemplate* t = m_objects->Catalog().FindTemplate(0))
    std::memcpy(&m_objects->PlayerBlock(), t->block, kTemplateBlockSize);
  m_charge = std::make_unique<CTileSet>();
  // A charge set that cannot be read only logs a warning; the walk marker is set to it anyway.
  if (m_charge->LoadByName("data\\charge.tle") != 0) KV_WARN("world: data\\charge.tle could not be read");
  m_objects->SetWalkMarker(m_charge.get());
  Progress(90);
  if (Game().view && Game().view->effectsManager) Game().view->effectsManager->LoadSets();
  Progress(95);
  Progress(100);
  for (const char* name : {"data\\POWERBRAKE.TLR", "data\\WHIP.TLR", "data\\MAGICBALL.TLR",
                           "data\\esperatt.TLR", "data\\MaximumForce.TLR"}) {
    // Pushed even when loading failed, so indices 0 to 4 stay fixed.
    auto set = std::make_unique<CEffectSet>();
    if (set->LoadByName(name) != 0) KV_WARN("world: %s could not be read", name);
    m_effects.push_back(std::move(set));
  }
  return 0;
}

int CStageManager::LoadStage(int stage) {
  // An out-of-range stage returns -1 before anything is cleared.
  if (stage < 0 || stage >= kStages) return -1;
  if (Game().palette) Game().palette->SetStageCycles();
  if (m_bg) {
    m_bg->Clear();
    if (Game().palette) {
      // Cells without a tile: a dark grey that the palette effects leave alone.
      bool reserved[256];
      for (int i = 0; i < 256; ++i) reserved[i] = IsShadeReserved(i);
      m_bg->SetEmptyColour(uint8_t(NearestIndex(Game().palette->BasePalette(), 28, 28, 34, reserved)));
    }
  }
  if (m_objects) {
    m_objects->ClearStageObjects();
    m_objects->SetStage(stage);
  }
  // Set before any file is read, so after a failure CurrentStage already reports the new stage.
  m_stage = stage;
  for (const std::string& name : StageTileSets(stage)) {
    std::string path = "data\\" + name + ".tle";
    // Without a background layer no tile set is loaded. A path absent from the pack also reports
    // file-not-found before Fail runs.
    if (m_bg && m_bg->LoadTileSet(path.c_str()) != 0) {
      if (PackFind(path.c_str()) < 0) CRFileException(CRFileException::fileNotFound).ReportError();
      return Fail(path);
    }
  }
  if (m_objects) {
    for (const std::string& name : StageObjectFiles(stage)) {
      std::string path = "data\\" + name + ".obr";
      // Flagged as stage files, so ClearStage drops them while the common files stay;
      // BindAnimations then binds only these new files.
      if (m_objects->Catalog().LoadFile(path.c_str(), true) != 0) return Fail(path);
    }
    m_objects->Catalog().BindAnimations();
  }
  // A stage without a map file skips this step. An unreadable map reports file-not-found and
  // leaves the stage without it, and LoadStage still returns 0.
  if (const char* map = StageMapFile(stage)) {
    std::string path = std::string("data\\") + map;
    std::vector<uint8_t> bytes;
    if (!ReadResource(path.c_str(), &bytes)) {
      CRFileException(CRFileException::fileNotFound).ReportError();
    } else {
      CByteReader r(bytes.data(), bytes.size());
      SMapBackground bg;
      // The background is applied whenever its width is positive, even if the read failed. Objects
      // are read only after a good background, but CreateMapObjects and MarkBlockedCells run in
      // either case.
      int rc = ReadMapBackground(r, &bg);
      if (m_bg && bg.width > 0) m_bg->SetMap(bg);
      SMapObjects objs;
      if (rc == 0) rc = ReadMapObjects(r, &objs);
      if (m_objects) {
        m_objects->CreateMapObjects(objs);
        m_objects->MarkBlockedCells();
      }
      if (rc != 0) {
        KV_WARN("world: %s is short or malformed", path.c_str());
        CRFileException(CRFileException::none).ReportError();
      }
    }
  }
  // Only stage 0 gets the service figures.
  if (stage == 0 && m_objects) m_objects->CreateServiceFigures();
  // Music starts after everything else is loaded, and only when the stage has a track.
  if (const char* music = StageMusic(stage)) WorldServices().playMusic(music);
  return 0;
}

}  // namespace kv
