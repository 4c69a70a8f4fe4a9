// The inventory window. Its equipment slots and item grid with their scroll bar belong
// to the carried-item code, which adds them to this window.
#include "client/ui/Interface.h"
#include "client/ui/windows/WindowKit.h"
#include "client/ui/windows/Windows.h"

namespace kv {

namespace {

class CInventoryWindow : public CUIWindow {
 public:
  CInventoryWindow() : CUIWindow(kUiInventory, 528, 0, 800, 0, "InvWin.slr") { SetAcceptsInput(0); }
};

}  // namespace

CUIWindow* CreateInventoryWindow(CInterfaceLayer&) {
  return new CInventoryWindow();
}

}  // namespace kv
