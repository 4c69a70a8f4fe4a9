/*
 * Backs the game's script engine with the client world. CClientScriptHost answers system variables
 * from the player's record in the object layer, and it carries builtins out through the interface,
 * palette, text system, mouse cursor and command ring. SGameScripts pairs one host with one engine
 * and publishes itself through g_scripts, which GameScripts and RunGameScript read; they give null
 * or 0 while no pair exists. InstallGameScripts creates that pair, ties its lifetime to the
 * interface's step hook, and fills the login and world script hooks.
 */
#include "client/script/ClientScriptHost.h"

#include <memory>

#include "client/gfx/MouseCursor.h"
#include "client/gfx/Palette.h"
#include "client/gfx/TextSystem.h"
#include "client/net/Login.h"
#include "client/script/Merchants.h"
#include "client/shell/Game.h"
#include "client/ui/CommandRing.h"
#include "client/ui/Interface.h"
#include "client/world/ObjLayer.h"
#include "client/world/WorldServices.h"
#include "common/Log.h"
#include "common/ProtocolToServer.h"
#include "common/Records.h"
#include "common/TextCode.h"

namespace kv {

namespace {

constexpr int kStoryOffset = 192, kStampOffset = 194;
constexpr int kPrintX = 100, kPrintY = 150, kPrintColour = 60;
constexpr int kFadeSteps = 100;

struct SGameScripts {
  CClientScriptHost host;
  // Declared after host, so the host already exists when the engine is built with its address.
  CScriptEngine engine{&host};
  SGameScripts();
  ~SGameScripts();
};

SGameScripts* g_scripts = nullptr;

SGameScripts::SGameScripts() {
  g_scripts = this;
}

SGameScripts::~SGameScripts() {
  // Scripts stop while the host they call into still exists. g_scripts is cleared only if a newer
  // pair has not replaced this one.
  engine.StopAll();
  if (g_scripts == this) g_scripts = nullptr;
}

CCharRecord* Record() {
  CObjectLayer* w = ObjectLayer();
  return w ? &w->PlayerRecord() : nullptr;
}

}  // namespace

CScriptEngine* GameScripts() {
  return g_scripts ? &g_scripts->engine : nullptr;
}

int RunGameScript(const char* name) {
  CScriptEngine* e = GameScripts();
  return e && name ? e->RunScript(name) : 0;
}

// ---- System variables ----------------------------------------------------------------------

int16_t CClientScriptHost::Story() const {
  const CCharRecord* r = Record();
  // The story is the signed 16-bit value at kStoryOffset, and 0 when there is no object layer.
  return r ? int16_t(r->Get16(kStoryOffset)) : 0;
}

void CClientScriptHost::SetStory(int16_t v) {
  StoreValue24(kStoryOffset, uint16_t(v));
}

uint32_t CClientScriptHost::Age() const {
  const CCharRecord* r = Record();
  return r ? uint32_t(r->Age()) : 0;
}

uint16_t CClientScriptHost::Stamp() const {
  const CCharRecord* r = Record();
  return r ? r->Get16(kStampOffset) : 0;
}

void CClientScriptHost::SetStamp(uint16_t v) {
  StoreValue24(kStampOffset, v);
}

void CClientScriptHost::StoreValue24(int off, uint16_t v) {
  CObjectLayer* w = ObjectLayer();
  if (!w) return;
  // Both the record and the block's copy are written, so later reads from either agree.
  w->PlayerRecord().Set16(off, v);
  w->PlayerBlock().rec.Set16(off, v);
  // Code 24 carries the story as a signed 16-bit value widened to 32 bits.
  proto::cs::StoreRecordField m;
  m.code = 24;
  // A story of -2 is sent as 0xFFFFFFFE.
  m.number = uint32_t(int32_t(int16_t(w->PlayerRecord().Get16(kStoryOffset))));
  w->SendCommand(m);
}

int CClientScriptHost::Stage() const {
  CObjectLayer* w = ObjectLayer();
  return w ? w->Stage() : 0;
}

int CClientScriptHost::CellX() const {
  CObjectLayer* w = ObjectLayer();
  CCharacterObj* me = w ? w->Player() : nullptr;
  return me ? me->X() : 0;
}

int CClientScriptHost::CellY() const {
  CObjectLayer* w = ObjectLayer();
  CCharacterObj* me = w ? w->Player() : nullptr;
  return me ? me->Y() : 0;
}

int CClientScriptHost::Level() const {
  const CCharRecord* r = Record();
  return r ? r->Level() : 0;
}

int CClientScriptHost::Random100() {
  // Taken modulo 100, so the result is 0..99.
  return int(m_rng() % 100);
}

// ---- Builtins ------------------------------------------------------------------------------

void CClientScriptHost::Print(const char* text) {
  if (!text) return;
  KV_DEBUG("script: print at frame %u: %s", unsigned(Game().frameCounter), Cp949ToUtf8(text).c_str());
  // The text is drawn as given; only the log copy is converted from code page 949.
  if (Game().text) Game().text->DrawTextColour(kPrintX, kPrintY, text, kPrintColour, CTextSystem::kKey, 1);
}

void CClientScriptHost::FadeIn() {
  if (Game().palette) Game().palette->FadeIn(kFadeSteps);
}

void CClientScriptHost::FadeOut() {
  if (Game().palette) Game().palette->FadeOut(0, 0, 0, kFadeSteps);
}

bool CClientScriptHost::FadeDone() const {
  // With no palette manager a fade counts as done, so a script waiting on it carries on.
  return !Game().palette || Game().palette->GetFadeMode() == CPaletteManager::kFadeNone;
}

void CClientScriptHost::PostCommand(int n) {
  CommandRing().Post(n);
}

void CClientScriptHost::Announce(const char* text) {
  KV_DEBUG("script: announce %s", Cp949ToUtf8(text ? text : "").c_str());
  if (CInterfaceLayer* ui = UI()) ui->Announce(text);
}

bool CClientScriptHost::AnnouncementTaken() const {
  CInterfaceLayer* ui = UI();
  // Without an interface the announcement counts as taken.
  return !ui || ui->AnnouncementTaken();
}

const char* CClientScriptHost::PlayerName() const {
  return kv::PlayerName();
}

bool CClientScriptHost::HasItem(int item) const {
  const CCharRecord* r = Record();
  // Item numbers of 0 or below are never reported as held.
  if (!r || item <= 0) return false;
  for (int i = 0; i < kInventorySlots; ++i)
    if (r->Inventory(i) == item) return true;
  return false;
}

void CClientScriptHost::GiveItem(int item) {
  CObjectLayer* w = ObjectLayer();
  // Item numbers must fit the 16-bit inventory slot, so 1..0xFFFF.
  if (!w || item <= 0 || item > 0xFFFF) return;
  CCharRecord& r = w->PlayerRecord();
  // The slot an item on the pointer came from is still taken.
  const int slot = r.FirstFreeSlot(w->CarriedSourceSlot());
  // With no free slot, the item is not given and nothing is reported.
  if (slot < 0) return;
  r.SetInventory(slot, uint16_t(item));
  w->CarryReport(51, slot, 0);
  WorldServices().refreshInterface();
}

void CClientScriptHost::TakeItem(int item) {
  CObjectLayer* w = ObjectLayer();
  if (!w || item <= 0) return;
  // Removing a slot moves the ones after it; an item on the pointer goes home first so
  // its slot moves with the rest.
  CMouseCursor& cur = MouseCursor();
  // The carried item is put back first only when it has no drop target pending.
  if (w->CarriedSourceSlot() >= 0 && cur.GetPendingTarget() == 0) cur.PutBack();
  CCharRecord& r = w->PlayerRecord();
  for (int i = 0; i < kInventorySlots; ++i) {
    // Only the first slot holding the item is removed.
    if (r.Inventory(i) != item) continue;
    cur.RemoveFromInventory(i);
    WorldServices().refreshInterface();
    return;
  }
}

void CClientScriptHost::SetLock(int on) {
  if (CInterfaceLayer* ui = UI()) ui->SetScriptLock(on != 0);
}

void CClientScriptHost::Error(const char* text) {
  KV_WARN("script: %s", text ? text : "");
}

// ---- Wiring --------------------------------------------------------------------------------

void InstallGameScripts(CInterfaceLayer& ui) {
  auto scripts = std::make_shared<SGameScripts>();
  // The interface owns the engine through its step hook, so both end together.
  ui.stepScripts = [scripts] { scripts->engine.StepScripts(); };
  LoginWorld().runScript = [](const char* name) {
    // The login writes a new game's story into the world's copy only; the figure on the
    // map must carry it too, or the first script would be chosen by the old value.
    if (CObjectLayer* w = ObjectLayer(); w && w->Player())
      w->Player()->Record().Set16(kStoryOffset, w->PlayerBlock().rec.Get16(kStoryOffset));
    RunGameScript(name);
  };
  // World services run scripts directly, without the story copy done for the login.
  WorldServices().runScript = [](const char* name) { return RunGameScript(name); };
  RegisterMerchantCommand(ui);
}

}  // namespace kv
