// Small helpers the window classes share when they build their children.
#pragma once

#include "client/ui/Widgets.h"

namespace kv {

// Text windows wait this long before they slide out again.
constexpr int kTextWindowCloseDelay = 25;

// A button on `window` at (dx, dy) relative to it, with an optional caption.
inline CUIButton* AddButton(CUIElement* window, int dx, int dy, const char* image, int command,
                            SCaption caption = {}, int repeat = CUIButton::kDefaultRepeat, int id = 0) {
  auto* b = new CUIButton(window, dx, dy, image, command, repeat, id);
  if (caption.korean || caption.english) b->SetCaption(caption);
  window->AddChild(b);
  return b;
}

inline CUIRadioButton* AddRadio(CUIElement* window, int dx, int dy, const char* image, int* selection, int value) {
  auto* r = new CUIRadioButton(window, dx, dy, image, selection, value);
  window->AddChild(r);
  return r;
}

// A top-level widget slides by itself: give it its resting places and start it closed.
inline void PlaceTopLevel(CUIElement* e, int openX, int openY, int closedX, int closedY) {
  e->SetPlaces(openX, openY, closedX, closedY);
  e->SetPosition(closedX, closedY);
}

}  // namespace kv
