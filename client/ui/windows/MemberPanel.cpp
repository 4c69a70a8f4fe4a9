/*
 * Draws one face frame from Face.slr at the panel's place, with the member's name centred below
 * it. Set checks the face index and copies the name.
 */
#include "client/ui/windows/MemberPanel.h"

#include <cstdio>
#include <cstring>

#include "client/gfx/TextSystem.h"
#include "client/shell/Game.h"

namespace kv {

namespace {
constexpr int kNameCentreX = 39;
constexpr int kNameY = 89;
}  // namespace

CMemberPanel::CMemberPanel(CUIElement* window, int dx, int dy) : CUIAttached(window, dx, dy, "data\\Face.slr") {}

void CMemberPanel::Set(int face, const char* name) {
  // Any value outside 0 to 11 stores -1, which draws no face.
  m_face = face >= 0 && face < kFaces ? face : -1;
  // A null name becomes empty, and longer names are cut to 31 bytes.
  std::snprintf(m_name, sizeof m_name, "%s", name ? name : "");
}

void CMemberPanel::Draw(uint8_t* dest) {
  Follow();
  if (m_state == kUIClosed) return;
  if (dest && m_face >= 0 && m_face < m_image.GetFrameCount()) m_image.Draw(m_face, m_x, m_y, dest);
  if (m_name[0] && Game().text) {
    int w = 0, h = 0;
    CTextSystem::MeasureText(m_name, &w, &h);
    // The name is centred on x 39 within the panel. Example: a 40-wide name starts at m_x + 19.
    Game().text->DrawTextColour(m_x + kNameCentreX - w / 2, m_y + kNameY, m_name, 60, CTextSystem::kKey, 1);
  }
}

}  // namespace kv
