// A portrait with a name under it: the six member panels of the group window and the
// profiled character's panel of the profile window.
#pragma once

#include "client/ui/UIElement.h"

namespace kv {

class CMemberPanel : public CUIAttached {
 public:
  static constexpr int kFaces = 12;
  static constexpr int kNameBytes = 32;

  CMemberPanel(CUIElement* window, int dx, int dy);

  void Draw(uint8_t* dest) override;

  // face 0..11, or anything else for none; name in the drawing code (may be null).
  void Set(int face, const char* name);
  int Face() const { return m_face; }
  const char* Name() const { return m_name; }

 private:
  int m_face = -1;
  char m_name[kNameBytes] = {};
};

}  // namespace kv
