/*
 * Builds the interface's top-level element tree by creating each window, tab strip and widget and
 * appending it to the root group in a fixed order. Groups draw children in the order they were
 * added and offer mouse events topmost first, so each later row paints over the earlier ones and
 * gets the mouse first. After the tree is built, only the chat window and the main tab strip are
 * put straight into their open state. The large chat window becomes the default text focus.
 */
#include "client/ui/Tree.h"

#include "client/ui/Interface.h"
#include "client/ui/windows/Windows.h"

namespace kv {

void BuildInterfaceTree(CInterfaceLayer& ui) {
  CUIGroup& root = ui.Root();
  // Later rows cover earlier ones.
  CUIWindow* bigChat = CreateBigChatWindow(ui);
  // The pointer is kept because this window, not the small chat panel, becomes the default focus
  // below.
  root.AddChild(bigChat);
  root.AddChild(CreateKingdomTab(ui));
  CUIElement* mainTab = CreateMainTab(ui);
  root.AddChild(mainTab);
  root.AddChild(CreateSimulationTab(ui));
  root.AddChild(CreateAbilityPages(ui));
  root.AddChild(CreateAbilityTab(ui));
  CUIWindow* chat = CreateChatWindow(ui);
  root.AddChild(chat);
  root.AddChild(CreateInventoryWindow(ui));
  root.AddChild(CreateStatusWindow(ui));
  root.AddChild(CreateGroupWindow(ui));
  root.AddChild(CreateProfileWindow(ui));
  root.AddChild(CreateBattleBar(ui));
  root.AddChild(CreateTaxRateWindow(ui));
  // Each call builds its own element, so the root holds two separate pieces.
  root.AddChild(CreateTechCubePiece(ui));
  root.AddChild(CreateTechCubePiece(ui));
  root.AddChild(CreateBoardListWindow(ui));
  root.AddChild(CreateMailListWindow(ui));
  root.AddChild(CreateMailReaderWindow(ui));
  root.AddChild(CreateBoardReaderWindow(ui));
  root.AddChild(CreateMarketWindow(ui));
  root.AddChild(CreateRankingWindow(ui));
  root.AddChild(CreateRankingSearchWindow(ui));
  root.AddChild(CreateToFieldButton(ui));
  root.AddChild(CreateBaseWindow(ui));
  root.AddChild(CreateFacilityWindow(ui));
  root.AddChild(CreateParamBonusWindow(ui));
  root.AddChild(CreateHeadquartersWindow(ui));
  root.AddChild(CreateTechCube(ui));
  root.AddChild(CreateTechCubeBox(ui));
  root.AddChild(CreateTechWindow(ui));
  root.AddChild(CreateHelpWindow(ui));
  root.AddChild(CreateGameMenu(ui));
  root.AddChild(CreateBoardSearchWindow(ui));
  root.AddChild(CreateConfirmBox(ui));
  root.AddChild(CreateMusicSlider(ui));
  root.AddChild(CreateSoundSlider(ui));
  root.AddChild(CreateGammaSlider(ui));
  root.AddChild(CreateStageEffectBox(ui));
  root.AddChild(CreateOptionsBackButton(ui));
  // The announcement ticker and the system message line lie over everything.
  AddTickerAndSystemLine(ui);

  // Only the chat panel and the main tab strip show at start.
  chat->SetPosition(chat->OpenX(), chat->OpenY());
  // Placing the element at its open position and setting kUIOpen skips the opening slide, but
  // SetState still closes any elements it excludes.
  chat->SetState(kUIOpen);
  mainTab->SetPosition(mainTab->OpenX(), mainTab->OpenY());
  mainTab->SetState(kUIOpen);

  ui.SetDefaultFocus(bigChat);
  // Focus is applied only here, after the default is recorded, so focus starts on the large chat
  // window.
  ui.RestoreDefaultFocus();
}

}  // namespace kv
