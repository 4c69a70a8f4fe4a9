// The options: three sliders on the interface's shared settings, the stage-effect check
// box and the back button. Each element slides in from its own side.
#include "client/ui/Interface.h"
#include "client/ui/windows/WindowKit.h"
#include "client/ui/windows/Windows.h"

namespace kv {

namespace {

constexpr int kTrackLeft = 3, kTrackTop = 53, kTrackRight = 218, kTrackBottom = 70;

CUIElement* MakeSlider(int id, const char* image, int* value, int command, int ox, int oy, int cx, int cy) {
  auto* s = new CUISlider(nullptr, cx, cy, image, value, kTrackLeft, kTrackTop, kTrackRight, kTrackBottom,
                          command, id);
  PlaceTopLevel(s, ox, oy, cx, cy);
  return s;
}

// Nothing reads the stage effect; the box only remembers its mark.
class CStageEffectBox : public CUICheckBox {
 public:
  explicit CStageEffectBox(int* value) : CUICheckBox(nullptr, -220, 325, "StageEf.slr", 0, value) {
    m_id = kUiStageEffect;
  }
};

}  // namespace

CUIElement* CreateMusicSlider(CInterfaceLayer& ui) {
  return MakeSlider(kUiMusicVol, "MusicVol.slr", &ui.musicVolume, 31, 300, 100, 300, -50);
}
CUIElement* CreateSoundSlider(CInterfaceLayer& ui) {
  return MakeSlider(kUiSoundVol, "SoundVol.slr", &ui.soundVolume, 32, 300, 175, -220, 175);
}
CUIElement* CreateGammaSlider(CInterfaceLayer& ui) {
  return MakeSlider(kUiGamma, "GammaCnt.slr", &ui.gamma, 33, 300, 250, 800, 250);
}

CUIElement* CreateStageEffectBox(CInterfaceLayer& ui) {
  ui.stageEffect = 1;  // marked at start
  auto* box = new CStageEffectBox(&ui.stageEffect);
  PlaceTopLevel(box, 300, 325, -220, 325);
  return box;
}

CUIElement* CreateOptionsBackButton(CInterfaceLayer&) {
  auto* b = new CUIButton(nullptr, 300, 600, "PrevBtn.slr", 30, CUIButton::kDefaultRepeat, kUiOptionsBack);
  PlaceTopLevel(b, 300, 400, 300, 600);
  return b;
}

}  // namespace kv
