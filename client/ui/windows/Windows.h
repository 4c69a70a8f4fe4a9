// Factories of the interface's top-level elements, one per row of the element tree. Each
// builds the element with every child its window holds; the tree adds them to the root
// in order.
#pragma once

#include "client/ui/UIElement.h"

namespace kv {

class CInterfaceLayer;

// Chat (Part of the chat line): the large log window and the small input window.
CUIWindow* CreateBigChatWindow(CInterfaceLayer& ui);
CUIWindow* CreateChatWindow(CInterfaceLayer& ui);

// Tab strips.
CUIElement* CreateMainTab(CInterfaceLayer& ui);
CUIElement* CreateAbilityTab(CInterfaceLayer& ui);
CUIElement* CreateKingdomTab(CInterfaceLayer& ui);
CUIElement* CreateSimulationTab(CInterfaceLayer& ui);

// Character windows.
CUIElement* CreateAbilityPages(CInterfaceLayer& ui);
CUIWindow* CreateInventoryWindow(CInterfaceLayer& ui);
CUIWindow* CreateStatusWindow(CInterfaceLayer& ui);
CUIWindow* CreateParamBonusWindow(CInterfaceLayer& ui);
CUIElement* CreateBattleBar(CInterfaceLayer& ui);

// Other players.
CUIWindow* CreateGroupWindow(CInterfaceLayer& ui);
CUIWindow* CreateProfileWindow(CInterfaceLayer& ui);

// Boards and mail.
CUIWindow* CreateBoardListWindow(CInterfaceLayer& ui);
CUIWindow* CreateMailListWindow(CInterfaceLayer& ui);
CUIWindow* CreateBoardReaderWindow(CInterfaceLayer& ui);
CUIWindow* CreateMailReaderWindow(CInterfaceLayer& ui);
CUIWindow* CreateBoardSearchWindow(CInterfaceLayer& ui);

// Lists of goods, ranks and help.
CUIWindow* CreateMarketWindow(CInterfaceLayer& ui);
CUIWindow* CreateRankingWindow(CInterfaceLayer& ui);
CUIWindow* CreateRankingSearchWindow(CInterfaceLayer& ui);
CUIWindow* CreateHelpWindow(CInterfaceLayer& ui);

// Kingdom.
CUIWindow* CreateTaxRateWindow(CInterfaceLayer& ui);
CUIElement* CreateTechCubePiece(CInterfaceLayer& ui);
CUIElement* CreateToFieldButton(CInterfaceLayer& ui);
CUIWindow* CreateBaseWindow(CInterfaceLayer& ui);
CUIWindow* CreateFacilityWindow(CInterfaceLayer& ui);
CUIWindow* CreateHeadquartersWindow(CInterfaceLayer& ui);
CUIElement* CreateTechCube(CInterfaceLayer& ui);
CUIWindow* CreateTechCubeBox(CInterfaceLayer& ui);
CUIWindow* CreateTechWindow(CInterfaceLayer& ui);

// The game menu, its confirmation box and the options.
CUIElement* CreateGameMenu(CInterfaceLayer& ui);
CUIWindow* CreateConfirmBox(CInterfaceLayer& ui);
CUIElement* CreateMusicSlider(CInterfaceLayer& ui);
CUIElement* CreateSoundSlider(CInterfaceLayer& ui);
CUIElement* CreateGammaSlider(CInterfaceLayer& ui);
CUIElement* CreateStageEffectBox(CInterfaceLayer& ui);
CUIElement* CreateOptionsBackButton(CInterfaceLayer& ui);

}  // namespace kv
