// The effects manager: fixed pools of every effect kind, the effect sets they draw,
// and one step of all of them per frame after the characters.
#pragma once

#include <cstdint>
#include <memory>
#include <random>

#include "client/effects/Effects.h"
#include "client/world/Geometry.h"

namespace kv {

class CObjectLayer;
class CByteSource;

template <class T, int N>
struct CEffectPool {
  static constexpr int kSize = N;
  T items[N];
  // The first idle instance, or null when all are busy.
  T* Free() {
    for (auto& e : items)
      if (!e.Active()) return &e;
    return nullptr;
  }
  void Step(uint8_t* dest) {
    for (auto& e : items)
      if (e.Active()) e.Step(dest);
  }
  void Clear() {
    for (auto& e : items) e.Deactivate();
  }
  int ActiveCount() const {
    int n = 0;
    for (const auto& e : items) n += e.Active();
    return n;
  }
};

class CEffectManager {
 public:
  static constexpr int kPoolSize = 12;
  static constexpr int kBalloons = 1024;

  enum ESet : int {
    kSetPoseidonWave,
    kSetQuake,
    kSetFireStorm,
    kSetGlow0,  // styles 0 to 4 follow in order
    kSetGlow1,
    kSetGlow2,
    kSetGlow3,
    kSetGlow4,
    kSetGlowWave,
    kSetBurst0,  // the four used-item sets follow in order
    kSetBurst1,
    kSetBurst2,
    kSetBurst3,
    kSetCount
  };
  static const char* SetFileName(int set);

  // layer may be null (no view transform, no characters).
  explicit CEffectManager(CObjectLayer* layer);
  ~CEffectManager();
  CEffectManager(const CEffectManager&) = delete;
  CEffectManager& operator=(const CEffectManager&) = delete;

  // Makes this manager the world's effects (damage, balloons, the per-frame step,
  // the battle's clearing); undone when it is deleted.
  void Install();

  // Loads the effect sets from the pack, once. A missing set keeps its kinds from
  // starting.
  void LoadSets();
  // One set from bytes (the content tools and tests).
  int LoadSet(int set, CByteSource& src);
  const CEffectSet* Set(int set) const;

  CDamageNumber* ShowDamage(int x, int y, int value);
  CSpeechBalloon* ShowBalloon(CCharacterObj* speaker, const char* text, int colour);
  CAfterimage* StartAfterimage(int x1, int y1, int x2, int y2, const CSpriteFrame* frame);
  CAfterimage* StartAfterimage2(int x1, int y1, int x2, int y2, int distance, const CSpriteFrame* nearFrame,
                                const CSpriteFrame* farFrame);
  CLightning* StartLightning(int x1, int y1, int x2, int y2, int glow, int scheme);
  CUseItem* StartItemGlow(int x, int y, int style);
  CUseItemWave* StartItemGlowWave(int x, int y);
  // set: 0 to 3, the used-item sets in order.
  CUsedItem* StartItemBurst(int x, int y, int set);
  CFireStom* StartFireStormBurst(int x, int y);
  CPoseidonWave* StartPoseidonWave(int x, int y);
  CEarthquakeFire* StartEarthquakeFire();

  void StepAll(uint8_t* dest);
  void ClearAll();

  // ---- For the effects -------------------------------------------------------------
  CObjectLayer* Layer() const { return m_layer; }
  SPixel Origin() const;
  SPixel ToScreen(int wx, int wy) const {
    SPixel o = Origin();
    return {wx - o.x, wy - o.y};
  }
  bool SkipDrawing() const;
  // Steps run so far (the effects' frame counter).
  uint32_t Frame() const { return m_frame; }
  int Rand() { return int(m_rng() % 2147483647u); }
  void Seed(uint32_t seed) { m_rng.seed(seed); }
  const uint8_t* TransTable() const;
  void QueueLight(int wx, int wy, int k);

  // ---- Inspection --------------------------------------------------------------------
  CEffectPool<CDamageNumber, kPoolSize>& Numbers() { return m_numbers; }
  CEffectPool<CSpeechBalloon, kBalloons>& Balloons() { return m_balloons; }
  CEffectPool<CAfterimage, kPoolSize>& Afterimages() { return m_afterimages; }
  CEffectPool<CLightning, kPoolSize>& Bolts() { return m_bolts; }
  CEffectPool<CUseItem, kPoolSize>& Glows(int style) { return m_glows[style]; }
  CEffectPool<CUseItemWave, kPoolSize>& GlowWaves() { return m_glowWaves; }
  CEffectPool<CUsedItem, kPoolSize>& Bursts(int set) { return m_bursts[set]; }
  CEffectPool<CFireStom, kPoolSize>& StormBursts() { return m_stormBursts; }
  CEffectPool<CPoseidonWave, kPoolSize>& PoseidonWaves() { return m_poseidonWaves; }
  CEffectPool<CEarthquakeFire, kPoolSize>& QuakeFires() { return m_quakeFires; }

 private:
  bool SetReady(int set);
  void StepBalloons(uint8_t* dest);

  CObjectLayer* m_layer;
  bool m_installed = false;
  bool m_setsLoaded = false;
  bool m_missingLogged[kSetCount] = {};
  std::unique_ptr<CEffectSet> m_sets[kSetCount];
  uint32_t m_frame = 0;
  std::minstd_rand m_rng{20261214u};

  CEffectPool<CDamageNumber, kPoolSize> m_numbers;
  CEffectPool<CSpeechBalloon, kBalloons> m_balloons;
  CEffectPool<CAfterimage, kPoolSize> m_afterimages;
  CEffectPool<CLightning, kPoolSize> m_bolts;
  CEffectPool<CUseItem, kPoolSize> m_glows[5];
  CEffectPool<CUseItemWave, kPoolSize> m_glowWaves;
  CEffectPool<CUsedItem, kPoolSize> m_bursts[4];
  CEffectPool<CFireStom, kPoolSize> m_stormBursts;
  CEffectPool<CPoseidonWave, kPoolSize> m_poseidonWaves;
  CEffectPool<CEarthquakeFire, kPoolSize> m_quakeFires;
  // Balloon slots in drawing order (rebuilt each step; the slots never move, so the
  // characters' references stay valid).
  uint16_t m_balloonOrder[kBalloons] = {};
};

}  // namespace kv
