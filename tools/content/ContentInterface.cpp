// The in-game interface: window backgrounds, tab strips, buttons and the small pictures
// the window code draws (content/interface/interface.txt names them, layout.txt places
// what lies on each window).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "client/gfx/SpriteWriter.h"
#include "common/ResFile.h"
#include "tools/content/Canvas.h"

namespace kv::content {

namespace {

constexpr double kPi = 3.14159265358979;

// One row of interface.txt: name, kind, size, frame count, the Korean and English labels (fields 5
// and 6), and its hit rectangles. line points back into the table for error reports and is valid
// only while that table lives.
struct SSprite {
  std::string name, kind;
  int width = 0, height = 0, frames = 0;
  std::string ko, en;
  std::vector<SRect> hits;
  const SLine* line = nullptr;
};

// Splits on '|'. "a||b" gives three parts with an empty middle one, while an empty string gives no
// parts and a trailing '|' adds no empty part.
std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  std::string part;
  while (std::getline(in, part, '|')) out.push_back(part);
  return out;
}

// The palette's ramps without the indices that the client's fixed colours took over
// (a blue in the middle of the reds, a yellow among the darks): an index whose colour is
// far from each of its neighbours up to two places away is left out.
class CRamps {
 public:
  explicit CRamps(const CContent& c) : m_c(c) {}
  // Results are cached by name. The returned reference points into a std::map, so later insertions
  // do not invalidate it.
  const SRamp& Ramp(const std::string& name) {
    auto it = m_clean.find(name);
    if (it != m_clean.end()) return it->second;
    const SRamp& r = m_c.Ramp(name);
    SRamp out;
    const int n = r.Count();
    for (int i = 0; i < n; ++i) {
      const uint8_t* me = m_c.palette + 3 * r.idx[size_t(i)];
      int nearest = 1 << 20;
      // The neighbour window is i - 2 .. i + 2, clipped to the ramp's ends.
      for (int j = std::max(0, i - 2); j <= std::min(n - 1, i + 2); ++j) {
        if (j == i) continue;
        const uint8_t* o = m_c.palette + 3 * r.idx[size_t(j)];
        // Distance is the sum of absolute RGB differences: (200,40,40) against (190,35,38) gives
        // 17.
        nearest = std::min(nearest, std::abs(me[0] - o[0]) + std::abs(me[1] - o[1]) + std::abs(me[2] - o[2]));
      }
      // An index is kept if some neighbour lies within 90. Ramps of fewer than 3 entries are kept
      // whole, which also covers a single entry whose loop sets no distance.
      if (nearest <= 90 || n < 3) out.idx.push_back(r.idx[size_t(i)]);
    }
    // If every index was dropped, the unfiltered ramp is used instead so At() still has entries.
    if (out.idx.empty()) out = r;
    return m_clean.emplace(name, std::move(out)).first->second;
  }

 private:
  const CContent& m_c;
  std::map<std::string, SRamp> m_clean;
};

// The colours of the interface, picked once from the palette's ramps.
struct SColours {
  // Each colour is a palette index picked at a fraction along a filtered ramp. white is the fixed
  // index 15 rather than a ramp pick.
  explicit SColours(CRamps& c)
      : body(uint8_t(c.Ramp("slate").At(0.62))),
        bodyLight(uint8_t(c.Ramp("slate").At(0.85))),
        bodyDark(uint8_t(c.Ramp("slate").At(0.3))),
        edgeLight(uint8_t(c.Ramp("steel").At(0.7))),
        edgeDark(uint8_t(c.Ramp("dark").At(0.05))),
        trim(uint8_t(c.Ramp("gold").At(0.45))),
        well(uint8_t(c.Ramp("dark").At(0.0))),
        paper(uint8_t(c.Ramp("sand").At(0.92))),
        pale(uint8_t(c.Ramp("sand").At(0.8))),
        label(uint8_t(c.Ramp("gold").At(0.85))),
        note(uint8_t(c.Ramp("grey").At(0.8))),
        white(15),
        shadow(uint8_t(c.Ramp("dark").At(0.0))),
        button(uint8_t(c.Ramp("steel").At(0.32))),
        buttonHover(uint8_t(c.Ramp("steel").At(0.45))),
        buttonPressed(uint8_t(c.Ramp("steel").At(0.2))),
        disabled(uint8_t(c.Ramp("grey").At(0.3))),
        disabledText(uint8_t(c.Ramp("grey").At(0.55))),
        selected(uint8_t(c.Ramp("gold").At(0.35))) {}
  uint8_t body, bodyLight, bodyDark, edgeLight, edgeDark, trim, well, paper, pale, label, note,
      white, shadow, button, buttonHover, buttonPressed, disabled, disabledText, selected;
};

// Light from the upper left: a raised edge is light on the top and left, dark below and
// to the right; a sunken one the other way round.
void Bevel(CCanvas& cv, int x, int y, int w, int h, bool raised, uint8_t light, uint8_t dark, int width = 1) {
  for (int i = 0; i < width; ++i) {
    const uint8_t a = raised ? light : dark, b = raised ? dark : light;
    cv.FillRect(x + i, y + i, w - 2 * i, 1, a);
    cv.FillRect(x + i, y + i, 1, h - 2 * i, a);
    cv.FillRect(x + i, y + h - 1 - i, w - 2 * i, 1, b);
    cv.FillRect(x + w - 1 - i, y + i, 1, h - 2 * i, b);
  }
}

class CPainter {
 public:
  explicit CPainter(const CContent& c) : m_ramps(c), m_k(m_ramps), m_text(c) {}

  const SColours& K() const { return m_k; }
  CRamps& C() { return m_ramps; }

  void Text(CCanvas& cv, int x, int y, const std::string& s, uint8_t colour, bool shadow = false) {
    m_text.Draw(cv, x, y, s, colour, shadow);
  }
  void Centred(CCanvas& cv, int cx, int y, const std::string& s, uint8_t colour, bool shadow = false) {
    Text(cv, cx - CTextPainter::Width(s) / 2, y, s, colour, shadow);
  }

  // A panel: a dark border, a light bevel and a thin gold trim inside it.
  void Panel(CCanvas& cv, int x, int y, int w, int h, uint8_t fill) {
    cv.FillRect(x, y, w, h, fill);
    cv.FrameRect(x, y, w, h, m_k.edgeDark);
    Bevel(cv, x + 1, y + 1, w - 2, h - 2, true, m_k.edgeLight, m_k.bodyDark, 2);
    // The trim sits 4 pixels in, just inside the 1-pixel border and 2-pixel bevel, and is skipped
    // on panels too small to hold it.
    if (w > 16 && h > 16) cv.FrameRect(x + 4, y + 4, w - 8, h - 8, m_k.trim);
  }

  // A soft, even texture so that large panels do not look flat; one noise value per pixel.
  void Grain(CCanvas& cv, int x, int y, int w, int h, const SRamp& ramp, double base, uint64_t seed) {
    for (int j = y; j < y + h; ++j)
      for (int i = x; i < x + w; ++i) {
        // Noise is sampled every 0.08 units and centred on zero, so t varies by about ±0.025
        // around base. It also darkens by up to 0.04 from the top row to the bottom.
        const double n = ValueNoise(i * 0.08, j * 0.08, seed) - 0.5;
        const double t = base + n * 0.05 - 0.04 * double(j - y) / std::max(1, h);
        cv.Put(i, j, uint8_t(ramp.At(t)));
      }
  }

  void Well(CCanvas& cv, int x, int y, int w, int h, uint8_t fill) {
    cv.FillRect(x, y, w, h, fill);
    // The sunken bevel is drawn one pixel outside the fill, so w and h give the inner size and the
    // bevel needs one free pixel on each side.
    Bevel(cv, x - 1, y - 1, w + 2, h + 2, false, m_k.edgeLight, m_k.edgeDark);
  }

  // Buttons: 0 normal, 1 hover, 2 pressed, 3 disabled.
  void ButtonFace(CCanvas& cv, int state, int x = 0, int y = 0, int w = -1, int h = -1) {
    // Negative sizes mean the whole canvas.
    if (w < 0) w = cv.width;
    if (h < 0) h = cv.height;
    const uint8_t fill = state == 1   ? m_k.buttonHover
                         : state == 2 ? m_k.buttonPressed
                         : state == 3 ? m_k.disabled
                                      : m_k.button;
    cv.FillRect(x, y, w, h, fill);
    cv.FrameRect(x, y, w, h, m_k.edgeDark);
    // A disabled face gets its border but no bevel, so it reads as flat.
    if (state == 3) return;
    const uint8_t light = state == 1 ? m_k.label : m_k.edgeLight;
    // Only the pressed state draws the bevel sunken. Faces larger than 24 pixels in both
    // directions get a 2-pixel bevel.
    Bevel(cv, x + 1, y + 1, w - 2, h - 2, state != 2, light, m_k.bodyDark, w > 24 && h > 24 ? 2 : 1);
  }

  uint8_t ButtonText(int state) const {
    return state == 1 ? m_k.label : state == 3 ? m_k.disabledText : m_k.white;
  }

  void ButtonLabel(CCanvas& cv, int state, const std::string& s, int dx = 0) {
    const int d = state == 2 ? 1 : 0;
    const int w = CTextPainter::Width(s);
    // Text is taken as 16 pixels high for vertical centring. A pressed face moves the label one
    // pixel down and right, and every state except disabled draws a shadow.
    Text(cv, (cv.width - w) / 2 + d + dx, (cv.height - 16) / 2 + d, s, ButtonText(state), state != 3);
  }

 private:
  // m_ramps is declared before m_k, so it is built first; m_k's constructor reads colours through
  // it, and reordering these members would break that.
  CRamps m_ramps;
  SColours m_k;
  CTextPainter m_text;
};

// ---- Windows ----------------------------------------------------------------------

void DrawLayout(CPainter& p, CCanvas& cv, const SSprite& s, const std::vector<SLine>& layout) {
  const SColours& k = p.K();
  for (const SLine& l : layout) {
    // Layout lines belong to the sprite whose name matches field 0 under PackNameCompare. Field 1
    // is the piece to draw.
    if (PackNameCompare(l[0].c_str(), s.name.c_str()) != 0) continue;
    const std::string& op = l[1];
    auto need = [&](size_t n) {
      // need(n) demands n values after the name and the piece, so a line must have at least n + 2
      // fields.
      if (l.Size() < n + 2) l.Fail(op + " needs " + std::to_string(n) + " values");
    };
    if (op == "caption") {
      need(1);
      const int y = l.Int(2);
      std::string t = s.ko;
      if (!s.en.empty()) t += "  " + s.en;
      p.Centred(cv, cv.width / 2, y, t, k.label, true);
      // A one-pixel trim rule runs 19 pixels below the caption's top, inset 12 pixels from each
      // side.
      cv.FillRect(12, y + 19, cv.width - 24, 1, k.trim);
    } else if (op == "label" || op == "note") {
      need(3);
      p.Text(cv, l.Int(2), l.Int(3), l[4], op == "label" ? k.label : k.note, true);
    } else if (op == "dark" || op == "paper") {
      need(4);
      p.Well(cv, l.Int(2), l.Int(3), l.Int(4), l.Int(5), op == "dark" ? k.well : k.paper);
    } else if (op == "input") {
      need(4);
      const int x1 = l.Int(2), y1 = l.Int(3), x2 = l.Int(4), y2 = l.Int(5);
      // Input corners are inclusive, so the size is x2 - x1 + 1. The gold frame sits 2 pixels out,
      // clear of the well's bevel at 1 pixel out.
      p.Well(cv, x1, y1, x2 - x1 + 1, y2 - y1 + 1, k.well);
      cv.FrameRect(x1 - 2, y1 - 2, x2 - x1 + 5, y2 - y1 + 5, k.trim);
    } else if (op == "value") {
      need(3);
      const int w = l.Int(4);
      // A value box is centred on (x, y): w wide, 19 tall, starting 8 above y.
      p.Well(cv, l.Int(2) - w / 2, l.Int(3) - 8, w, 19, k.well);
    } else if (op == "slot") {
      need(5);
      const int x = l.Int(2), y = l.Int(3), w = l.Int(4), h = l.Int(5);
      p.Well(cv, x, y, w, h, k.bodyDark);
      // The inner well leaves 22 pixels of height below it, where the label is centred 17 pixels
      // above the slot's bottom.
      p.Well(cv, x + 4, y + 3, w - 8, h - 22, k.well);
      p.Centred(cv, x + w / 2, y + h - 17, l[6], k.label);
    } else if (op == "grid") {
      need(6);
      const int x = l.Int(2), y = l.Int(3), cw = l.Int(4), ch = l.Int(5);
      // Field 6 is the column count and field 7 the row count. Cells sit edge to edge at cw x ch
      // steps.
      for (int r = 0; r < l.Int(7); ++r)
        for (int c = 0; c < l.Int(6); ++c) {
          const int cx = x + c * cw, cy = y + r * ch;
          cv.FillRect(cx, cy, cw, ch, k.bodyDark);
          Bevel(cv, cx, cy, cw, ch, false, k.bodyLight, k.edgeDark, 2);
          cv.FrameRect(cx + 3, cy + 3, cw - 6, ch - 6, k.body);
        }
    } else if (op == "track") {
      need(3);
      const int x = l.Int(2), y1 = l.Int(3), y2 = l.Int(4);
      p.Well(cv, x, y1, 16, y2 - y1, k.bodyDark);
      cv.FillRect(x + 7, y1 + 2, 2, y2 - y1 - 4, k.edgeDark);
    } else if (op == "htrack") {
      need(4);
      const int x1 = l.Int(2), y1 = l.Int(3), x2 = l.Int(4), y2 = l.Int(5);
      p.Well(cv, x1, y1, x2 - x1, y2 - y1, k.bodyDark);
      const int mid = (y1 + y2) / 2;
      cv.FillRect(x1 + 2, mid - 1, x2 - x1 - 4, 2, k.edgeDark);
      // Eleven ticks run from x1 to x2 - 1, with every fifth one taller. For x1 = 0 and x2 = 101
      // they fall every 10 pixels. They are drawn only when 6 pixels of room remain below the
      // track.
      for (int t = 0; t <= 10 && y2 + 6 <= cv.height; ++t) {
        const int tx = x1 + (x2 - x1 - 1) * t / 10;
        cv.FillRect(tx, y2 + 2, 1, t % 5 == 0 ? 4 : 2, k.note);
      }
    } else if (op == "gauge") {
      need(4);
      const int x = l.Int(2), y = l.Int(3), w = l.Int(4), h = l.Int(5);
      p.Well(cv, x - 1, y - 1, w + 2, h + 2, k.pale);
    } else if (op == "panel") {
      need(4);
      const int x = l.Int(2), y = l.Int(3), w = l.Int(4), h = l.Int(5);
      cv.FillRect(x, y, w, h, k.bodyLight);
      Bevel(cv, x, y, w, h, true, k.edgeLight, k.edgeDark);
      // A member panel: face at (4, 4), bars for level, attack and defence at (110, 12 / 56 / 70).
      p.Well(cv, x + 4, y + 4, 76, 76, k.pale);
      p.Well(cv, x + 3, y + 92, 80, 20, k.well);
      static const char* kBars[3] = {"LV", "AT", "DF"};
      static const int kBarY[3] = {12, 56, 70};
      for (int b = 0; b < 3; ++b) {
        p.Well(cv, x + 110, y + kBarY[b] - 1, 46, 8, k.pale);
        p.Text(cv, x + 91, y + kBarY[b] - 7, kBars[b], k.label);
      }
    } else if (op == "rule") {
      need(3);
      const int y = l.Int(2), x1 = l.Int(3), x2 = l.Int(4);
      cv.FillRect(x1, y, x2 - x1, 1, k.edgeDark);
      cv.FillRect(x1, y + 1, x2 - x1, 1, k.bodyLight);
    } else if (op == "hole") {
      need(4);
      const int x1 = l.Int(2), y1 = l.Int(3), x2 = l.Int(4), y2 = l.Int(5);
      Bevel(cv, x1 - 1, y1 - 1, x2 - x1 + 2, y2 - y1 + 2, false, k.edgeLight, k.edgeDark);
      // The inside is filled with kKey after the sunken bevel is drawn around it.
      cv.FillRect(x1, y1, x2 - x1, y2 - y1, kKey);
    } else if (op == "yesno") {
      need(2);
      const int x = l.Int(2), y = l.Int(3);
      static const char* kWords[2] = {"예", "아니오"};
      for (int i = 0; i < 2; ++i) {
        CCanvas b(38, 29);
        p.ButtonFace(b, 0);
        p.ButtonLabel(b, 0, kWords[i]);
        // Two 38 x 29 buttons are placed 40 pixels apart starting at x + 1, leaving a 2-pixel gap
        // between them.
        cv.Blit(b, x + 1 + 40 * i, y);
      }
    } else if (op == "cubekey") {
      need(2);
      // These are the same five ramps DrawCubes uses, in the same order.
      static const char* kRamps[5] = {"steel", "blue", "red", "gold", "leaf"};
      static const char* kNames[5] = {"W  흰색", "B  파랑", "R  빨강", "Y  노랑", "L  초록"};
      for (int i = 0; i < 5; ++i) {
        // Swatches stack 30 pixels apart below the given point, with the name 30 pixels to the
        // right of each.
        const int x = l.Int(2), y = l.Int(3) + 30 * i;
        cv.FillRect(x, y, 20, 20, uint8_t(p.C().Ramp(kRamps[i]).At(0.7)));
        Bevel(cv, x, y, 20, 20, true, uint8_t(p.C().Ramp(kRamps[i]).At(0.95)),
              uint8_t(p.C().Ramp(kRamps[i]).At(0.3)), 2);
        p.Text(cv, x + 30, y + 2, kNames[i], k.note, true);
      }
    } else {
      l.Fail("unknown layout piece " + op);
    }
  }
}

CCanvas DrawWindow(CPainter& p, const SSprite& s, const std::vector<SLine>& layout) {
  const SColours& k = p.K();
  CCanvas cv(s.width, s.height);
  if (s.kind == "window" || s.kind == "paper") {
    const bool paper = s.kind == "paper";
    p.Panel(cv, 0, 0, s.width, s.height, k.body);
    if (s.width > 12 && s.height > 12)
      p.Grain(cv, 5, 5, s.width - 10, s.height - 10, p.C().Ramp(paper ? "sand" : "slate"), paper ? 0.86 : 0.6,
              HashName(s.name));
  } else if (s.kind == "gauge") {
    p.Panel(cv, 0, 0, s.width, s.height, k.body);
  } else if (s.kind == "strip") {
    // A rail along the top of the chat panel and a plate behind the system message line.
    cv.FillRect(0, s.height - 5, s.width, 5, k.body);
    Bevel(cv, 0, s.height - 5, s.width, 5, true, k.edgeLight, k.edgeDark);
    // The trapezoid's ends are fixed at x 30 and 560 whatever the strip's width.
    const int x0 = 30, x1 = 560, top = 5;
    cv.FillPolygon({{double(x0), double(s.height - 4)},
                    {double(x0 + 14), double(top)},
                    {double(x1 - 14), double(top)},
                    {double(x1), double(s.height - 4)}},
                   k.bodyDark);
    cv.Line({double(x0), double(s.height - 5)}, {double(x0 + 14), double(top)}, 1, k.trim);
    cv.FillRect(x0 + 14, top, x1 - x0 - 28, 1, k.trim);
    cv.Line({double(x1 - 14), double(top)}, {double(x1), double(s.height - 5)}, 1, k.trim);
  } else if (s.kind == "shadow") {
    // Half the pixels of a dark band: the page behind shows through.
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x)
        if ((x < 10 || y < 6) && (x + y) % 2 == 0) cv.Put(x, y, k.shadow);
  }
  // Every background kind then gets its layout pieces drawn on top.
  DrawLayout(p, cv, s, layout);
  return cv;
}

// ---- Widgets ----------------------------------------------------------------------

std::vector<CCanvas> DrawButtons(CPainter& p, const SSprite& s) {
  std::vector<CCanvas> out;
  for (int st = 0; st < s.frames; ++st) {
    CCanvas cv(s.width, s.height);
    if (s.kind == "radio") {
      // 0 normal, 1 hover, 2 selected (a lit, pressed-in face)
      p.ButtonFace(cv, st == 2 ? 2 : st);
      if (st == 2) {
        cv.FrameRect(2, 2, s.width - 4, s.height - 4, p.K().label);
        cv.FillRect(3, 3, s.width - 6, s.height - 6, p.K().selected);
      }
      p.ButtonLabel(cv, st == 2 ? 1 : st, s.ko);
    } else {
      p.ButtonFace(cv, st);
      if (s.ko == "+") {
        const uint8_t c = p.ButtonText(st);
        // The plus is two 16 x 4 bars crossed at the centre and moved one pixel down and right
        // when pressed.
        const int d = st == 2 ? 1 : 0, m = s.width / 2 + d;
        cv.FillRect(m - 8, s.height / 2 - 2 + d, 16, 4, c);
        cv.FillRect(m - 2, s.height / 2 - 8 + d, 4, 16, c);
      } else {
        p.ButtonLabel(cv, st, s.ko);
      }
    }
    out.push_back(cv);
  }
  return out;
}

std::vector<CCanvas> DrawArrows(CPainter& p, const SSprite& s) {
  std::vector<CCanvas> out;
  const std::string& dir = s.en;
  if (dir != "up" && dir != "down" && dir != "left" && dir != "right")
    s.line->Fail("an arrow's English label names its direction: up, down, left or right");
  for (int st = 0; st < 4; ++st) {
    CCanvas cv(s.width, s.height);
    p.ButtonFace(cv, st);
    const uint8_t c = p.ButtonText(st);
    const double d = st == 2 ? 1 : 0;
    // The label width includes a 2-pixel gap.
    const int textW = s.ko.empty() ? 0 : CTextPainter::Width(s.ko) + 2;
    // The triangle's radius is 0.3 of the height, capped at 16: a 20-pixel button gives r = 4.8.
    const double r = std::min(s.height, 16) * 0.3;
    double cx = (s.width - textW) / 2.0 + d, cy = s.height / 2.0 + d;
    // With a label, a left or right arrow sits at its own edge. Up and down arrows are centred in
    // the space left of the label.
    if (dir == "right" && textW) cx = s.width - 2 - r - 3 + d;
    if (dir == "left" && textW) cx = 4 + r + d;
    std::vector<SPt> tri;
    if (dir == "up") tri = {{cx - r - 1, cy + r * 0.6}, {cx + r + 1, cy + r * 0.6}, {cx, cy - r}};
    if (dir == "down") tri = {{cx - r - 1, cy - r * 0.6}, {cx + r + 1, cy - r * 0.6}, {cx, cy + r}};
    if (dir == "left") tri = {{cx + r * 0.6, cy - r - 1}, {cx + r * 0.6, cy + r + 1}, {cx - r, cy}};
    if (dir == "right") tri = {{cx - r * 0.6, cy - r - 1}, {cx - r * 0.6, cy + r + 1}, {cx + r, cy}};
    cv.FillPolygon(tri, c);
    if (textW) {
      // Text starts at 3, or just past the triangle for a left arrow.
      const int tx = dir == "left" ? int(4 + 2 * r + 2) : 3;
      p.Text(cv, tx + int(d), (s.height - 16) / 2 + int(d), s.ko, c, st != 3);
    }
    out.push_back(cv);
  }
  return out;
}

std::vector<CCanvas> DrawTabs(CPainter& p, const SSprite& s) {
  const int n = s.frames / 2;
  std::vector<std::string> labels = Split(s.ko);
  // Frames 0..n-1 are normal tabs and frames n..2n-1 are lit copies. With 6 frames and 3 labels,
  // frame 4 is tab 1 lit.
  if (s.frames % 2 || int(labels.size()) != n) s.line->Fail("a tab strip needs an even frame count and one label per tab");
  std::vector<CCanvas> out;
  const SColours& k = p.K();
  for (int f = 0; f < s.frames; ++f) {
    const bool lit = f >= n;
    CCanvas cv(s.width, s.height);
    const uint8_t fill = lit ? k.buttonHover : k.button;
    // A tab open to the left, rounded on the right; a gap of one pixel between tabs.
    const int r = std::min(6, s.width / 3);
    // Rows 0 and height - 1 stay empty to make the one-pixel gap between stacked tabs.
    cv.FillRect(0, 1, s.width - r, s.height - 2, fill);
    cv.FillRect(0, 1 + r, s.width, s.height - 2 - 2 * r, fill);
    cv.FillEllipse(s.width - r, 1 + r, r, r, fill);
    cv.FillEllipse(s.width - r, s.height - 1 - r, r, r, fill);
    cv.Outline(k.edgeDark);
    cv.FillRect(0, 1, s.width - r, 1, lit ? k.label : k.edgeLight);
    cv.FillRect(s.width - 2, 1 + r, 1, s.height - 2 - 2 * r, k.bodyDark);
    // The label reads top to bottom, one syllable under the other.
    const std::string& t = labels[size_t(f % n)];
    std::vector<std::string> glyphs;
    for (size_t i = 0; i < t.size();) {
      const unsigned char ch = static_cast<unsigned char>(t[i]);
      // The length of a UTF-8 sequence is read from its lead byte, so each Hangul syllable (3
      // bytes) becomes one entry.
      const size_t len = ch >= 0xF0 ? 4 : ch >= 0xE0 ? 3 : ch >= 0xC0 ? 2 : 1;
      glyphs.push_back(t.substr(i, len));
      i += len;
    }
    // Each glyph takes 16 rows, and the column is centred vertically.
    const int y0 = (s.height - int(glyphs.size()) * 16) / 2;
    for (size_t i = 0; i < glyphs.size(); ++i)
      p.Centred(cv, (s.width - 1) / 2 + 1, y0 + int(i) * 16, glyphs[i], lit ? k.label : k.white, true);
    out.push_back(cv);
  }
  return out;
}

std::vector<CCanvas> DrawKnob(CPainter& p, const SSprite& s) {
  std::vector<CCanvas> out;
  for (int st = 0; st < 4; ++st) {
    CCanvas cv(s.width, s.height);
    const double c = s.width / 2.0, r = s.width / 2.0 - 1;
    const SRamp& ramp = p.C().Ramp(st == 3 ? "grey" : st == 1 ? "gold" : "steel");
    // The pressed state shades from darker and sits one pixel lower; disabled uses grey and hover
    // gold.
    cv.ShadeEllipse(c, c + (st == 2 ? 1 : 0), r, r, ramp, st == 2 ? 0.1 : 0.3);
    cv.Outline(p.K().edgeDark);
    cv.FillRect(int(c) - 1, 4, 2, s.height - 8, uint8_t(ramp.At(0.15)));
    out.push_back(cv);
  }
  return out;
}

std::vector<CCanvas> DrawCheck(CPainter& p, const SSprite& s) {
  std::vector<CCanvas> out;
  for (int v = 0; v < s.frames; ++v) {
    CCanvas cv(s.width, s.height);
    cv.FillRect(0, 0, s.width, s.height, p.K().well);
    Bevel(cv, 0, 0, s.width, s.height, false, p.K().edgeLight, p.K().edgeDark, 2);
    // Frame 0 is an empty box; every later frame gets the check mark.
    if (v) {
      const double w = s.width, h = s.height;
      cv.Line({w * 0.22, h * 0.5}, {w * 0.42, h * 0.74}, 3, p.K().label);
      cv.Line({w * 0.42, h * 0.74}, {w * 0.8, h * 0.22}, 3, p.K().label);
    }
    out.push_back(cv);
  }
  return out;
}

std::vector<CCanvas> DrawThumb(CPainter& p, const SSprite& s) {
  std::vector<CCanvas> out;
  for (int f = 0; f < s.frames; ++f) {
    CCanvas cv(s.width, s.height);
    if (f == 0) {
      p.ButtonFace(cv, 1);
      // Three grooves 3 pixels apart are centred on the thumb.
      for (int y = s.height / 2 - 3; y <= s.height / 2 + 3; y += 3) cv.FillRect(4, y, s.width - 8, 1, p.K().bodyDark);
    } else {
      cv.FillRect(0, 0, s.width, s.height, p.K().bodyDark);
      Bevel(cv, 0, 0, s.width, s.height, false, p.K().edgeLight, p.K().edgeDark);
      cv.FillRect(s.width / 2 - 1, 2, 2, s.height - 4, p.K().edgeDark);
    }
    out.push_back(cv);
  }
  return out;
}

// A portrait: odd frames are the second face of the class (frame 2 x class is the first).
std::vector<CCanvas> DrawFaces(CPainter& p, const SSprite& s) {
  static const char* kCloth[6] = {"red", "steel", "purple", "blue", "leaf", "rose"};
  static const char* kHair[6] = {"dirt", "dark", "gold", "red", "sand", "dark"};
  std::vector<CCanvas> out;
  const double w = s.width, h = s.height;
  for (int f = 0; f < s.frames; ++f) {
    // Frames pair up per class, and frames beyond 12 repeat classes from 0. The second face takes
    // the hair ramp of the class three places on.
    const int cls = (f / 2) % 6, alt = f % 2;
    CCanvas cv(s.width, s.height);
    const SRamp& sky = p.C().Ramp("slate");
    for (int y = 0; y < s.height; ++y) cv.FillRect(0, y, s.width, 1, uint8_t(sky.At(0.75 - 0.4 * y / h)));
    const SRamp& cloth = p.C().Ramp(kCloth[cls]);
    const SRamp& hair = p.C().Ramp(alt ? kHair[(cls + 3) % 6] : kHair[cls]);
    const SRamp& skin = p.C().Ramp("skin");
    // Hair behind the head (longer for the second face), then the shoulders and the neck.
    cv.ShadeEllipse(w / 2, h * 0.42 + (alt ? h * 0.08 : 0), w * 0.27, h * (alt ? 0.34 : 0.28), hair, 0.3);
    cv.ShadeEllipse(w / 2, h + h * 0.12, w * 0.44, h * 0.36, cloth, 0.35);
    cv.FillRect(int(w / 2 - w * 0.07), int(h * 0.62), int(w * 0.14), int(h * 0.14), uint8_t(skin.At(0.45)));
    cv.ShadeEllipse(w / 2, h * 0.45, w * 0.2, h * 0.24, skin, 0.45);
    cv.ShadeEllipse(w / 2, h * 0.27, w * 0.23, h * 0.12, hair, 0.35);
    const uint8_t eye = uint8_t(p.C().Ramp("dark").At(0.1));
    cv.FillRect(int(w / 2 - w * 0.1), int(h * 0.44), 3, 3, eye);
    cv.FillRect(int(w / 2 + w * 0.1) - 2, int(h * 0.44), 3, 3, eye);
    cv.FillRect(int(w / 2) - 3, int(h * 0.58), 6, 1, uint8_t(p.C().Ramp("red").At(0.45)));
    Bevel(cv, 0, 0, s.width, s.height, true, p.K().edgeLight, p.K().edgeDark);
    out.push_back(cv);
  }
  return out;
}

std::vector<CCanvas> DrawMenu(CPainter& p, const SSprite& s) {
  const auto ko = Split(s.ko), en = Split(s.en);
  if (int(ko.size()) != s.frames || int(en.size()) != s.frames) s.line->Fail("one label per menu entry");
  std::vector<CCanvas> out;
  for (int f = 0; f < s.frames; ++f) {
    CCanvas cv(s.width, s.height);
    p.Panel(cv, 0, 0, s.width, s.height, p.K().body);
    const std::string t = ko[size_t(f)] + "  " + en[size_t(f)];
    p.Centred(cv, s.width / 2, (s.height - 16) / 2, t, p.K().white, true);
    out.push_back(cv);
  }
  return out;
}

// A gem pointing right that turns about its long axis, nine steps per turn.
std::vector<CCanvas> DrawPointer(CPainter& p, const SSprite& s) {
  std::vector<CCanvas> out;
  const SRamp& gold = p.C().Ramp("gold");
  const double cx = s.width / 2.0, cy = s.height / 2.0;
  for (int f = 0; f < s.frames; ++f) {
    CCanvas cv(s.width, s.height);
    // Frames are spread evenly over one full turn: 9 frames are 40 degrees apart.
    const double a = 2 * kPi * f / s.frames;
    const double tail = cx - s.width * 0.42, tip = cx + s.width * 0.42;
    const double half = s.height * 0.3;
    // The two visible faces of a flat diamond seen from its edge as it turns.
    const double e1 = std::cos(a) * half, e2 = std::sin(a) * half;
    const double back = cx - s.width * 0.1;
    // The cosine sets the main diamond's height and the sine its highlight. fabs keeps both
    // positive, and the +2 and +1 keep them visible edge-on.
    cv.FillPolygon({{tail, cy}, {back, cy - std::fabs(e1) - 2}, {tip, cy}, {back, cy + std::fabs(e1) + 2}},
                   uint8_t(gold.At(0.45)));
    cv.FillPolygon({{tail, cy}, {back, cy - std::fabs(e2) * 0.6 - 1}, {tip, cy}}, uint8_t(gold.At(0.9)));
    cv.Line({tail, cy}, {tip, cy}, 1, uint8_t(gold.At(1.0)));
    cv.Outline(p.K().edgeDark);
    out.push_back(cv);
  }
  return out;
}

std::vector<CCanvas> DrawBoardTabs(CPainter& p, const SSprite& s) {
  const auto ko = Split(s.ko), en = Split(s.en);
  if (int(ko.size()) != s.frames || int(en.size()) != s.frames) s.line->Fail("one label per board");
  std::vector<CCanvas> out;
  for (int f = 0; f < s.frames; ++f) {
    CCanvas cv(s.width, s.height);
    const int r = 8;
    // Two rectangles and two circles of radius 8 round the top corners while the bottom stays
    // square.
    cv.FillRect(r, 0, s.width - 2 * r, s.height, p.K().body);
    cv.FillRect(0, r, s.width, s.height - r, p.K().body);
    cv.FillEllipse(r, r, r, r, p.K().body);
    cv.FillEllipse(s.width - r, r, r, r, p.K().body);
    cv.Outline(p.K().edgeDark);
    cv.FillRect(r, 1, s.width - 2 * r, 1, p.K().trim);
    p.Centred(cv, s.width / 2, (s.height - 14) / 2, ko[size_t(f)] + "  " + en[size_t(f)], p.K().label, true);
    out.push_back(cv);
  }
  return out;
}

// A tech cube turning a quarter about its upright axis in eight frames, centred in its
// frame with room around it (the box's cells are as large as the frame).
std::vector<CCanvas> DrawCubes(CPainter& p, const SSprite& s) {
  static const char* kRamps[5] = {"steel", "blue", "red", "gold", "leaf"};
  // Frames run colour-major: frame col * 8 + f.
  if (s.frames != 40) s.line->Fail("tech cubes come as 8 frames for each of 5 colours");
  std::vector<CCanvas> out;
  const double cx = s.width / 2.0, size = std::min(s.width, s.height) * 0.3;
  for (int col = 0; col < 5; ++col) {
    const SRamp& r = p.C().Ramp(kRamps[col]);
    for (int f = 0; f < 8; ++f) {
      CCanvas cv(s.width, s.height);
      // The start angle moves by pi/16 per frame, covering a quarter turn in 8 frames. Since a
      // square looks the same after a quarter turn, frame 8 would equal frame 0 and the loop is
      // seamless.
      const double a = kPi / 4 + (kPi / 2) * f / 8;
      const double top = s.height / 2.0 - size * 0.55;
      SPt v[4];
      for (int i = 0; i < 4; ++i) {
        const double t = a + i * kPi / 2;
        // The top face's corners lie on an ellipse half as tall as wide, so the square is seen
        // from above at a slant.
        v[i] = {cx + std::cos(t) * size, top + std::sin(t) * size * 0.5};
      }
      const double hgt = size * 1.15;
      auto down = [&](SPt q) { return SPt{q.x, q.y + hgt}; };
      // The faces whose lower edge faces the viewer are drawn, darker to the right.
      for (int i = 0; i < 4; ++i) {
        const SPt a0 = v[i], a1 = v[(i + 1) % 4];
        const double mx = (a0.y + a1.y) / 2;
        // Only edges whose midpoint lies below the top face's centre line face the viewer. The
        // back sides are skipped.
        if (mx <= top) continue;
        // Left-to-right edges get 0.35, raised to 0.6 when the edge is left of centre; the others
        // get 0.45.
        const double shade = a1.x > a0.x ? 0.35 + 0.25 * ((a0.x + a1.x) / 2 < cx ? 1 : 0) : 0.45;
        cv.FillPolygon({a0, a1, down(a1), down(a0)}, uint8_t(r.At(shade)));
      }
      // The top face is drawn last so it covers the upper edges of the sides.
      cv.FillPolygon({v[0], v[1], v[2], v[3]}, uint8_t(r.At(0.85)));
      cv.Outline(p.K().edgeDark);
      // A spark that runs round the top face.
      const SPt g = v[f % 4];
      // Index 15 is the same fixed value SColours uses for white.
      cv.FillEllipse(g.x, g.y, 2.5, 2.5, 15);
      out.push_back(cv);
    }
  }
  return out;
}

std::vector<CCanvas> DrawSockets(CPainter& p, const SSprite& s) {
  std::vector<CCanvas> out;
  for (int st = 0; st < 4; ++st) {
    CCanvas cv(s.width, s.height);
    p.ButtonFace(cv, st);
    for (int i = 0; i < 3; ++i) {
      // Three square sockets sit 70 pixels apart from x = 5, each as tall as the face less 10
      // pixels.
      const int x = 5 + 70 * i, y = 5, sz = s.height - 10;
      cv.FillRect(x, y, sz, sz, p.K().well);
      Bevel(cv, x, y, sz, sz, false, p.K().edgeLight, p.K().edgeDark, 2);
      cv.FrameRect(x + 6, y + 6, sz - 12, sz - 12, st == 3 ? p.K().disabled : p.K().bodyDark);
    }
    out.push_back(cv);
  }
  return out;
}

}  // namespace

void BuildInterface(CContent& c, const fs::path& dir) {
  const std::vector<SLine> table = ReadTable(dir / "interface.txt");
  const std::vector<SLine> layout = ReadTable(dir / "layout.txt");
  CPainter p(c);
  for (const SLine& l : table) {
    SSprite s;
    s.line = &l;
    s.name = l[0];
    s.kind = l[1];
    s.width = l.Int(2);
    s.height = l.Int(3);
    s.frames = l.Int(4);
    s.ko = l[5];
    s.en = l[6];
    // Sizes are limited to 800 x 600.
    if (s.width < 1 || s.height < 1 || s.width > 800 || s.height > 600 || s.frames < 1)
      l.Fail("a sprite needs a size within the screen and at least one frame");
    for (size_t i = 7; i < l.Size(); ++i) {
      SRect r;
      // Fields 7 and on each hold one hit rectangle written as hit=LEFT,TOP,RIGHT,BOTTOM.
      if (std::sscanf(l[i].c_str(), "hit=%d,%d,%d,%d", &r.left, &r.top, &r.right, &r.bottom) != 4)
        l.Fail("expected hit=LEFT,TOP,RIGHT,BOTTOM: " + l[i]);
      // Right and bottom may equal the frame size and must exceed left and top, so an empty
      // rectangle is refused.
      if (r.left < 0 || r.top < 0 || r.right > s.width || r.bottom > s.height || r.left >= r.right ||
          r.top >= r.bottom)
        l.Fail("hit rectangle outside the frame: " + l[i]);
      s.hits.push_back(r);
    }
    if (s.hits.size() > 4) l.Fail("a frame holds at most four hit rectangles");
    // Without hit rectangles the whole frame becomes the one hit area.
    if (s.hits.empty()) s.hits.push_back({0, 0, s.width, s.height});

    std::vector<CCanvas> frames;
    const std::string& k = s.kind;
    if (k == "window" || k == "paper" || k == "strip" || k == "gauge" || k == "shadow") {
      if (s.frames != 1) l.Fail("a background has one frame");
      frames.push_back(DrawWindow(p, s, layout));
    } else if (k == "button" || k == "radio") {
      if (s.frames != (k == "radio" ? 3 : 4)) l.Fail("buttons have four frames, radio buttons three");
      frames = DrawButtons(p, s);
    } else if (k == "arrow") {
      frames = DrawArrows(p, s);
    } else if (k == "knob") {
      frames = DrawKnob(p, s);
    } else if (k == "sockets") {
      frames = DrawSockets(p, s);
    } else if (k == "tabs") {
      frames = DrawTabs(p, s);
    } else if (k == "check") {
      frames = DrawCheck(p, s);
    } else if (k == "thumb") {
      frames = DrawThumb(p, s);
    } else if (k == "faces") {
      frames = DrawFaces(p, s);
    } else if (k == "menu") {
      frames = DrawMenu(p, s);
    } else if (k == "pointer") {
      frames = DrawPointer(p, s);
    } else if (k == "boardtab") {
      frames = DrawBoardTabs(p, s);
    } else if (k == "cubes") {
      frames = DrawCubes(p, s);
    } else {
      l.Fail("unknown kind of interface sprite " + k);
    }
    // Kinds with fixed frame counts, such as arrow, knob and sockets, are checked here against the
    // line's count.
    if (int(frames.size()) != s.frames) l.Fail("the kind " + k + " does not make that many frames");
    SSlrDesc d;
    for (const CCanvas& cv : frames) {
      SFrameDesc f = MakeFrame(cv.px.data(), cv.width, cv.height);
      // Every frame gets the same hit rectangles, at most four as checked above.
      for (size_t i = 0; i < s.hits.size(); ++i) f.rects[i] = s.hits[i];
      d.frames.push_back(std::move(f));
    }
    c.Add("data\\" + s.name + ".slr", WriteSlr(d));
  }
  // Checked after all sprites are drawn: a layout line naming no sprite would otherwise be ignored
  // silently by DrawLayout.
  for (const SLine& l : layout) {
    bool known = false;
    for (const SLine& t : table) known |= PackNameCompare(t[0].c_str(), l[0].c_str()) == 0;
    if (!known) l.Fail("no interface sprite named " + l[0]);
  }
}

}  // namespace kv::content
