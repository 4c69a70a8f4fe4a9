/*
 * Keeps fixed pools of effect instances, the thirteen effect sets read from the pack, and the
 * world-service hooks through which world code shows damage numbers and balloons, steps every
 * effect and clears them. The constructor attaches each pooled instance to this manager. Install
 * then points the world hooks at it, and the destructor puts no-op hooks back only if Install ran.
 * Each Start or Show method takes the first idle slot of its pool and returns null when the pool
 * is full, an argument is out of range or the needed set is absent. StepAll advances the frame
 * counter and steps the pools in a fixed order that decides what paints over what.
 */
#include "client/effects/EffectManager.h"

#include <cstring>

#include "client/gfx/ByteSource.h"
#include "client/gfx/Palette.h"
#include "client/gfx/SpritesEx.h"
#include "client/shell/Game.h"
#include "client/world/BgLayer.h"
#include "client/world/ObjLayer.h"
#include "client/world/WorldServices.h"
#include "common/Log.h"
#include "common/ResFile.h"

namespace kv {

namespace {

// One pack path per ESet value, in enum order. LoadSets, SetReady and SetFileName all index this
// array by the same set number.
constexpr const char* kSetFiles[CEffectManager::kSetCount] = {
    "data\\poseidonwave.TLR",  "data\\earthquake.TLR",   "data\\firestom.tlr",     "data\\using_item_r.TLR",
    "data\\using_item_b.TLR",  "data\\using_item_g.TLR", "data\\using_item_y.TLR", "data\\useitem.TLR",
    "data\\useitem_light.tlr", "data\\UsedItem2.TLR",    "data\\used_item_b.TLR",  "data\\used_item1_g.TLR",
    "data\\used_item1_y.TLR",
};

}  // namespace

const char* CEffectManager::SetFileName(int set) {
  // An out-of-range number gives an empty string rather than null, so a caller can print the
  // result directly.
  return set >= 0 && set < kSetCount ? kSetFiles[set] : "";
}

CEffectManager::CEffectManager(CObjectLayer* layer) : m_layer(layer) {
  // A generic lambda, so one helper serves every pool type. Each instance is attached before any
  // of them can start.
  auto attach = [this](auto& pool) {
    for (auto& e : pool.items) e.Attach(this);
  };
  attach(m_numbers);
  attach(m_balloons);
  attach(m_afterimages);
  attach(m_bolts);
  for (auto& p : m_glows) attach(p);
  attach(m_glowWaves);
  for (auto& p : m_bursts) attach(p);
  attach(m_stormBursts);
  attach(m_poseidonWaves);
  attach(m_quakeFires);
}

CEffectManager::~CEffectManager() {
  // Effects are stopped and the characters' balloon pointers cleared first, so no character keeps
  // a pointer into the pools being destroyed.
  ClearAll();
  // A manager that never installed leaves the hooks alone. Otherwise the lambdas below replace
  // ones that capture this, which would dangle once the manager is gone.
  if (m_installed) {
    CWorldServices& s = WorldServices();
    s.stepEffects = [](uint8_t*) {};
    s.showDamage = [](uint16_t, int) {};
    s.showBalloon = [](uint16_t, const char*, int) {};
    s.clearEffects = [] {};
  }
}

void CEffectManager::Install() {
  m_installed = true;
  CWorldServices& s = WorldServices();
  // The hooks capture this, so they stay valid only until this manager is deleted, and deletion
  // restores no-ops.
  s.stepEffects = [this](uint8_t* dest) { StepAll(dest); };
  s.showDamage = [this](uint16_t id, int damage) {
    // Damage and balloons are addressed by character id. An id the layer does not find, or a
    // missing layer, shows nothing.
    CCharacterObj* c = m_layer ? m_layer->FindCharacter(id) : nullptr;
    if (c) ShowDamage(c->Pos().x, c->Pos().y, damage);
  };
  s.showBalloon = [this](uint16_t id, const char* text, int colour) {
    CCharacterObj* c = m_layer ? m_layer->FindCharacter(id) : nullptr;
    if (c) ShowBalloon(c, text, colour);
  };
  s.clearEffects = [this] { ClearAll(); };
}

void CEffectManager::LoadSets() {
  // The flag is set before loading, so a later call does nothing even when some sets failed. Sets
  // already given through LoadSet are kept.
  if (m_setsLoaded) return;
  m_setsLoaded = true;
  for (int i = 0; i < kSetCount; ++i) {
    if (m_sets[i]) continue;
    // A pack without the effect art still plays: its kinds simply do not start, which
    // the first start says once.
    if (PackOpen() != 0 || PackFind(kSetFiles[i]) < 0) continue;
    auto set = std::make_unique<CEffectSet>();
    // A set that fails to load leaves its slot null, and SetReady then reports it once.
    if (set->LoadByName(kSetFiles[i]) == 0) m_sets[i] = std::move(set);
  }
}

// The old set is replaced only after the new one loads, so a failed load keeps whatever was there.
int CEffectManager::LoadSet(int set, CByteSource& src) {
  if (set < 0 || set >= kSetCount) return -1;
  auto s = std::make_unique<CEffectSet>();
  if (s->LoadFile(src) != 0) return -1;
  m_sets[set] = std::move(s);
  return 0;
}

const CEffectSet* CEffectManager::Set(int set) const {
  return set >= 0 && set < kSetCount ? m_sets[set].get() : nullptr;
}

bool CEffectManager::SetReady(int set) {
  // Callers check the range before calling, so set indexes m_sets directly.
  if (m_sets[set]) return true;
  if (!m_missingLogged[set]) {
    m_missingLogged[set] = true;
    KV_WARN("effects: %s is missing; its effect is not shown", kSetFiles[set]);
  }
  return false;
}

SPixel CEffectManager::Origin() const {
  // Without a layer or a background, world and screen coordinates coincide.
  return m_layer && m_layer->Background() ? m_layer->Background()->Origin() : SPixel{0, 0};
}

bool CEffectManager::SkipDrawing() const {
  return Game().skipDrawing;
}

const uint8_t* CEffectManager::TransTable() const {
  return Game().palette ? Game().palette->GetTransTable() : nullptr;
}

void CEffectManager::QueueLight(int wx, int wy, int k) {
  if (!m_layer) return;
  SCell c = WorldToCell(wx, wy);
  // Points outside the grid are dropped, not clamped.
  if (c.x >= 0 && c.x < kGridSide && c.y >= 0 && c.y < kGridSide) m_layer->QueueLightSpot(c.x, c.y, k);
}

// ---- Starting ----------------------------------------------------------------------

CDamageNumber* CEffectManager::ShowDamage(int x, int y, int value) {
  CDamageNumber* e = m_numbers.Free();
  if (e) e->Start(x, y, value);
  return e;
}

CSpeechBalloon* CEffectManager::ShowBalloon(CCharacterObj* speaker, const char* text, int colour) {
  if (!speaker || !text) return nullptr;
  CSpeechBalloon* e = speaker->balloon;
  // The speaker's balloon is reused only while it is active and still belongs to this speaker, so
  // a new line replaces the old balloon instead of stacking. A slot that was freed and taken by
  // another character is left to that character.
  if (!e || !e->Active() || e->Speaker() != speaker->Id()) e = m_balloons.Free();
  if (!e) return nullptr;
  // m_frame is recorded as the balloon's start, from which its 400-step lifetime is counted.
  e->Start(speaker, text, colour, m_frame);
  speaker->balloon = e;
  return e;
}

CAfterimage* CEffectManager::StartAfterimage(int x1, int y1, int x2, int y2, const CSpriteFrame* frame) {
  CAfterimage* e = m_afterimages.Free();
  if (e) e->Start(x1, y1, x2, y2, frame);
  return e;
}

CAfterimage* CEffectManager::StartAfterimage2(int x1, int y1, int x2, int y2, int distance,
                                              const CSpriteFrame* nearFrame, const CSpriteFrame* farFrame) {
  CAfterimage* e = m_afterimages.Free();
  if (e) e->Start2(x1, y1, x2, y2, distance, nearFrame, farFrame);
  return e;
}

CLightning* CEffectManager::StartLightning(int x1, int y1, int x2, int y2, int glow, int scheme) {
  // SegmentsFor gives one segment per 32 pixels of the longer axis plus one; for example, a
  // 100-pixel bolt needs 100 / 32 + 1 = 4. A bolt needing more than kMaxSegments is refused whole.
  if (CLightning::SegmentsFor(x1, y1, x2, y2) > CLightning::kMaxSegments) return nullptr;
  // glow and scheme index the lightning colour table and translucency levels, so only 0 to 2 are
  // accepted.
  if (glow < 0 || glow > 2 || scheme < 0 || scheme > 2) return nullptr;
  CLightning* e = m_bolts.Free();
  if (e) e->Start(x1, y1, x2, y2, glow, scheme);
  return e;
}

CUseItem* CEffectManager::StartItemGlow(int x, int y, int style) {
  // style chooses both the pool and the set. For example, style 2 uses m_glows[2] and kSetGlow0 +
  // 2.
  if (style < 0 || style > 4 || !SetReady(kSetGlow0 + style)) return nullptr;
  CUseItem* e = m_glows[style].Free();
  if (e) {
    e->Start(x, y, m_sets[kSetGlow0 + style].get());
    // The style is set after Start, and Updated tests it on every step to decide whether to spawn
    // waves.
    e->SetStyle(style);
  }
  return e;
}

CUseItemWave* CEffectManager::StartItemGlowWave(int x, int y) {
  if (!SetReady(kSetGlowWave)) return nullptr;
  CUseItemWave* e = m_glowWaves.Free();
  if (e) e->Start(x, y, m_sets[kSetGlowWave].get());
  return e;
}

CUsedItem* CEffectManager::StartItemBurst(int x, int y, int set) {
  // set 0 to 3 maps onto kSetBurst0 to kSetBurst3 and onto the matching pool.
  if (set < 0 || set > 3 || !SetReady(kSetBurst0 + set)) return nullptr;
  CUsedItem* e = m_bursts[set].Free();
  if (e) e->Start(x, y, m_sets[kSetBurst0 + set].get());
  return e;
}

CFireStom* CEffectManager::StartFireStormBurst(int x, int y) {
  if (!SetReady(kSetFireStorm)) return nullptr;
  CFireStom* e = m_stormBursts.Free();
  if (e) e->Start(x, y, m_sets[kSetFireStorm].get());
  return e;
}

CPoseidonWave* CEffectManager::StartPoseidonWave(int x, int y) {
  if (!SetReady(kSetPoseidonWave)) return nullptr;
  CPoseidonWave* e = m_poseidonWaves.Free();
  if (e) e->Start(x, y, m_sets[kSetPoseidonWave].get());
  return e;
}

CEarthquakeFire* CEffectManager::StartEarthquakeFire() {
  if (!SetReady(kSetQuake)) return nullptr;
  CEarthquakeFire* e = m_quakeFires.Free();
  if (e) e->Start(m_sets[kSetQuake].get());
  return e;
}

// ---- Stepping ----------------------------------------------------------------------

void CEffectManager::StepBalloons(uint8_t* dest) {
  // Every active balloon, lowest on screen first so that higher ones overlap them;
  // equal heights keep slot order. The order of the last step is nearly right, so an
  // insertion sort over it is cheap.
  int n = 0;
  // Active slots are collected in slot order, then sorted by descending SortKey.
  for (int i = 0; i < kBalloons; ++i)
    if (m_balloons.items[i].Active()) m_balloonOrder[n++] = uint16_t(i);
  for (int i = 1; i < n; ++i) {
    uint16_t v = m_balloonOrder[i];
    int key = m_balloons.items[v].SortKey();
    int j = i - 1;
    // Strict < stops at equal keys, so ties keep slot order. Example: slots 0, 1, 2 with keys 5,
    // 9, 5 end in the order 1, 0, 2.
    while (j >= 0 && m_balloons.items[m_balloonOrder[j]].SortKey() < key) {
      m_balloonOrder[j + 1] = m_balloonOrder[j];
      --j;
    }
    m_balloonOrder[j + 1] = v;
  }
  // Balloons are stepped before every other pool in StepAll, so all other effects paint over them.
  for (int i = 0; i < n; ++i) m_balloons.items[m_balloonOrder[i]].Step(dest);
}

void CEffectManager::StepAll(uint8_t* dest) {
  // The counter moves before any step, so every effect sees the same Frame() during one StepAll.
  ++m_frame;
  // Later calls paint over earlier ones. Glow style 4 runs before m_glowWaves, so a wave started
  // by its Updated is stepped in the same frame; burst set 0 is also stepped ahead of the rest of
  // its array.
  StepBalloons(dest);
  m_stormBursts.Step(dest);
  m_quakeFires.Step(dest);
  m_poseidonWaves.Step(dest);
  m_afterimages.Step(dest);
  m_glows[4].Step(dest);
  m_bursts[0].Step(dest);
  m_glowWaves.Step(dest);
  for (int s = 0; s < 4; ++s) m_glows[s].Step(dest);
  for (int s = 1; s < 4; ++s) m_bursts[s].Step(dest);
  m_numbers.Step(dest);
  m_bolts.Step(dest);
}

void CEffectManager::ClearAll() {
  m_balloons.Clear();
  m_numbers.Clear();
  m_afterimages.Clear();
  m_bolts.Clear();
  for (auto& p : m_glows) p.Clear();
  m_glowWaves.Clear();
  for (auto& p : m_bursts) p.Clear();
  m_stormBursts.Clear();
  m_poseidonWaves.Clear();
  m_quakeFires.Clear();
  // Every character slot below kMaxCharacters loses its balloon reference, because all balloons
  // were just deactivated.
  if (m_layer)
    for (int i = 0; i < kMaxCharacters; ++i) m_layer->CharacterAt(i)->balloon = nullptr;
}

}  // namespace kv
