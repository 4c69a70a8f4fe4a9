// The stage manager: loads the world's common object files at start-up and a stage
// (its tile sets, object files and map) whenever the player enters one.
#pragma once

#include "common/Records.h"

#include <memory>
#include <string>
#include <vector>

#include "client/gfx/SpritesEx.h"

namespace kv {

class CBackgroundLayer;
class CObjectLayer;

// The per-stage lists (names without folder and extension), empty for stage 3.
const std::vector<std::string>& StageTileSets(int stage);
const std::vector<std::string>& StageObjectFiles(int stage);

class CStageManager {
 public:
  CStageManager(CBackgroundLayer* bg, CObjectLayer* objects);
  ~CStageManager();

  // The start-up loads with the loading progress. 0, or -1 after a file that could not
  // be read (message 38 and QuitGame have run then).
  int LoadCommonObjects();
  // Replaces the current stage. 0, or -1 when a tile set or object file failed (fatal:
  // message 38 and QuitGame); a map that cannot be read leaves the stage as far as it
  // was read and still returns 0.
  int LoadStage(int stage);

  const CTileSet* ChargeSet() const { return m_charge.get(); }
  const CEffectSet* EffectAnimation(int i) const;
  int CurrentStage() const { return m_stage; }

 private:
  int Fail(const std::string& path);
  void Progress(int percent);

  CBackgroundLayer* m_bg;
  CObjectLayer* m_objects;
  int m_stage = -1;
  std::unique_ptr<CTileSet> m_charge;
  std::vector<std::unique_ptr<CEffectSet>> m_effects;
};

// The client's stage manager while one exists (the view creates and deletes it).
CStageManager* StageManager();

}  // namespace kv
