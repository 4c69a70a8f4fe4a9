// The kingdom's windows: tax rate, headquarters, base and facility windows, the tech
// cube pieces, the tech cube box, the tech window and the "To field" button.
#include "client/ui/Interface.h"
#include "client/ui/windows/WindowKit.h"
#include "client/ui/windows/Windows.h"

namespace kv {

namespace {

constexpr int kOkButtonId = 62;
constexpr int kCancelButtonId = 63;
constexpr int kActivateBoxId = 66;

// A plain panel: it opens, closes and slides, and draws its picture.
class CKingdomPanel : public CUIWindow {
 public:
  CKingdomPanel(int id, int ox, int oy, int cx, int cy, const char* image) : CUIWindow(id, ox, oy, cx, cy, image) {
    SetAcceptsInput(0);
  }
};

// The tax rate is typed into the headquarters' own field.
class CHeadquartersWindow : public CUIWindow {
 public:
  CHeadquartersWindow() : CUIWindow(kUiHeadquarters, 528, 0, 800, 0, "HQ.slr") {
    SetDelays(0, kTextWindowCloseDelay);
    SetInputRect(140, 176, 260, 198);
    SetCaretOffset(145, 180);
    // Room for "80" and a little more; a full field is sent by itself.
    SetWrap(5);
    AddButton(this, 15, 540, "BuildBtn.slr", 77);
    AddButton(this, 115, 540, "Destruct.slr", 78);
  }
};

class CBaseWindow : public CUIWindow {
 public:
  CBaseWindow() : CUIWindow(kUiFacilityConfirm, 528, 0, 800, 0, "BaseFac.slr") {
    SetAcceptsInput(0);
    AddButton(this, 31, 98, "TechCubeBtn.slr", 83);
    m_ok = AddButton(this, 50, 530, "OKBtn.slr", 87, {}, CUIButton::kDefaultRepeat, kOkButtonId);
    m_cancel = AddButton(this, 150, 530, "CancelBtn.slr", 88, {}, CUIButton::kDefaultRepeat, kCancelButtonId);
  }

  // OK and Cancel stay disabled until a cube goes in.
  void SetState(int s) override {
    const bool wasLocked = m_locked != 0;
    CUIWindow::SetState(s);
    if (s == kUIOpening && !wasLocked) {
      m_ok->SetDisabled(true);
      m_cancel->SetDisabled(true);
    }
  }

 private:
  CUIButton* m_ok = nullptr;
  CUIButton* m_cancel = nullptr;
};

// The facility's active flag; switching it is the kingdom's business (flip hook).
class CActivateBox : public CUICheckBox {
 public:
  CActivateBox(CUIElement* window, int* value) : CUICheckBox(window, 100, 525, "Activate.slr", 0, value) {
    m_id = kActivateBoxId;
  }
};

class CFacilityWindow : public CUIWindow {
 public:
  CFacilityWindow() : CUIWindow(kUiFacilityActivate, 528, 0, 800, 0, "BaseFac.slr") {
    SetAcceptsInput(0);
    AddButton(this, 31, 98, "TechCubeBtn.slr", 83);
    AddChild(new CActivateBox(this, &m_active));
  }

 private:
  int m_active = 0;
};

}  // namespace

CUIWindow* CreateTaxRateWindow(CInterfaceLayer&) {
  return new CKingdomPanel(kUiTaxRate, 528, 0, 800, 0, "data\\TaxRate.slr");
}

// Rows 14 and 15 of the tree: bare cube pictures with no id or place of their own.
CUIElement* CreateTechCubePiece(CInterfaceLayer&) {
  return new CUIElement(0, 800, 0, 800, 0, "TechCube.slr");
}

CUIElement* CreateToFieldButton(CInterfaceLayer&) {
  auto* b = new CUIButton(nullptr, 850, 50, "ToFldBtn.slr", 45, CUIButton::kDefaultRepeat, kUiToField);
  PlaceTopLevel(b, 50, 50, 850, 50);
  b->SetCaption({"지상으로", "To field"});
  return b;
}

CUIWindow* CreateBaseWindow(CInterfaceLayer&) {
  return new CBaseWindow();
}
CUIWindow* CreateFacilityWindow(CInterfaceLayer&) {
  return new CFacilityWindow();
}
CUIWindow* CreateHeadquartersWindow(CInterfaceLayer&) {
  return new CHeadquartersWindow();
}

CUIElement* CreateTechCube(CInterfaceLayer&) {
  return new CUIElement(kUiTechCube, 50, 50, 50, -450, "TechCube.slr");
}

CUIWindow* CreateTechCubeBox(CInterfaceLayer&) {
  return new CKingdomPanel(kUiTechCubeBox, 0, 0, -528, 0, "TechCubeBox.slr");
}

CUIWindow* CreateTechWindow(CInterfaceLayer&) {
  return new CKingdomPanel(kUiTechWin, 528, 0, 800, 0, "TechWin.slr");
}

}  // namespace kv
