// Start-up and intro pictures: the loading screen, the pointer, the intro backdrop,
// logo, credits and menu, the login banner and the character selection sprites.
#include <cmath>

#include "client/gfx/SpriteWriter.h"
#include "tools/content/Canvas.h"

namespace kv::content {

CCanvas DrawIntroFigure(const CContent& c, const fs::path& figures, const std::string& file, int dir,
                        int phase);

namespace {

std::vector<std::string> Texts(const SLine& l) {
  return std::vector<std::string>(l.f.begin() + 1, l.f.end());
}

std::vector<uint8_t> Tle(const std::string& name, const std::vector<CCanvas>& frames) {
  STileSetDesc d;
  d.name = name;
  for (const CCanvas& cv : frames) d.frames.push_back(MakeFrame(cv.px.data(), cv.width, cv.height));
  return WriteTle(d);
}

// Text scaled up by whole pixels with a dark outline.
CCanvas BigText(const CContent& c, const std::string& s, int scale, uint8_t colour) {
  CTextPainter t(c);
  CCanvas small(CTextPainter::Width(s) + 4, 20);
  t.Draw(small, 2, 2, s, colour);
  CCanvas big = small.Scaled(scale);
  big.Outline(uint8_t(c.Ramp("dark").At(0.05)));
  return big;
}

void Centre(CCanvas& dst, const CCanvas& src, int y) {
  dst.Blit(src, (dst.width - src.width) / 2, y);
}

// SEED's stars, scattered over the rows above MAXY.
void Stars(const CContent& c, CCanvas& cv, uint64_t seed, int count, int maxY) {
  CRandom rnd(seed);
  for (int i = 0; i < count; ++i) {
    // One draw per statement: the order of a call's arguments differs between compilers.
    const int x = rnd.Range(0, cv.width - 1);
    const int y = rnd.Range(0, maxY);
    const double shade = 0.6 + rnd.Unit() * 0.4;
    cv.Put(x, y, uint8_t(c.Ramp("grey").At(shade)));
  }
}

// The menu scrolls this picture diagonally and repeats it both ways, so it is a night
// sky of whole waves across 800 x 600 with stars anywhere: no seam.
CCanvas MenuSky(const CContent& c, uint64_t seed) {
  CCanvas cv(800, 600, 0);
  const SRamp& sky = c.Ramp("deepwater");
  const double k = 2 * 3.14159265358979;
  for (int y = 0; y < 600; ++y)
    for (int x = 0; x < 800; ++x) {
      const double u = k * x / 800, v = k * y / 600;
      const double n = 0.18 * std::sin(u + 2 * v + 0.7) + 0.14 * std::sin(3 * u - v + 1.9) +
                       0.09 * std::sin(2 * u + 3 * v + 4.1) + 0.05 * std::sin(5 * u + 4 * v);
      cv.Put(x, y, uint8_t(sky.At(0.22 + 0.45 * n)));
    }
  Stars(c, cv, seed, 320, 599);
  return cv;
}

// The loading picture: dusk over two ranges of hills.
CCanvas Dusk(const CContent& c, uint64_t seed) {
  CCanvas cv(800, 600, 0);
  const SRamp& sky = c.Ramp("slate");
  for (int y = 0; y < 600; ++y)
    for (int x = 0; x < 800; ++x) {
      const double t = y / 600.0 + (ValueNoise(x * 0.01, y * 0.01, seed) - 0.5) * 0.08;
      cv.Put(x, y, uint8_t(sky.At(0.2 + t * 0.6)));
    }
  Stars(c, cv, seed, 160, 300);
  for (int layer = 0; layer < 2; ++layer) {
    const SRamp& r = c.Ramp(layer ? "grass" : "slate");
    for (int x = 0; x < 800; ++x) {
      const double h = 360 + layer * 90 + 60 * ValueNoise(x * 0.006 + layer * 10, layer, seed) +
                       25 * std::sin(x * 2 * 3.14159265 / 800 * (layer + 1));
      for (int y = int(h); y < 600; ++y)
        cv.Put(x, y, uint8_t(r.At(0.15 + 0.3 * (y - h) / 200 + layer * 0.1)));
    }
  }
  return cv;
}

}  // namespace

void BuildIntro(CContent& c, const fs::path& dir) {
  std::map<std::string, std::vector<std::string>> t;
  for (const SLine& l : ReadTable(dir / "intro.txt")) t[l[0]] = Texts(l);
  auto need = [&](const char* key, size_t n) -> const std::vector<std::string>& {
    if (t[key].size() < n)
      throw CContentError(std::string("intro.txt: ") + key + " needs " + std::to_string(n) + " texts");
    return t[key];
  };
  CTextPainter text(c);
  // Loading picture: 800 x 600 raw indices of the game palette.
  {
    CCanvas cv = Dusk(c, 7);
    Centre(cv, BigText(c, need("loading", 1)[0], 4, uint8_t(c.Ramp("gold").At(0.8))), 260);
    c.Add("data\\loading.bin", cv.px);
  }
  // Pointer frames from their pixel source.
  {
    std::vector<CCanvas> frames;
    std::vector<std::string> rows;
    auto flush = [&] {
      if (rows.empty()) return;
      CCanvas cv(int(rows[0].size()), int(rows.size()));
      for (size_t y = 0; y < rows.size(); ++y)
        for (size_t x = 0; x < rows[y].size(); ++x) {
          const char ch = rows[y][x];
          const int v = ch == '#'   ? c.Ramp("dark").At(0.05)
                        : ch == 'o' ? 15
                        : ch == 'g' ? c.Ramp("gold").At(0.8)
                        : ch == 'r' ? c.Ramp("red").At(0.7)
                                    : kKey;
          cv.Put(int(x), int(y), uint8_t(v));
        }
      frames.push_back(cv);
      rows.clear();
    };
    for (const SLine& l : ReadTable(dir / "cursor.txt")) {
      if (l[0] == "frame") {
        flush();
        if (l.Int(1) != int(frames.size())) l.Fail("frames must be numbered 0, 1, 2 ...");
      } else {
        rows.push_back(l[0]);
      }
    }
    flush();
    if (frames.size() < 6) throw CContentError("cursor.txt needs frames 0 to 5");
    c.Add("data\\cursor.tle", Tle("cursor", frames));
  }
  // Frame 0: the battle's turn gauge plate, drawn at (3, 385); the client draws the
  // gauge over its trough as a bar of index 3 from (7, 32), 3 rows high and up to 116
  // pixels wide, so the trough holds no index 3. Frames 1 to 8: the walk marker, a ring
  // that fills in eight steps.
  {
    std::vector<CCanvas> frames;
    {
      CCanvas cv(130, 40);
      const SRamp& slate = c.Ramp("slate");
      const SRamp& gold = c.Ramp("gold");
      cv.FillRect(0, 0, cv.width, cv.height, uint8_t(slate.At(0.45)));
      // A bevel: light top and left, dark bottom and right, a gold rim outside.
      cv.FrameRect(0, 0, cv.width, cv.height, uint8_t(gold.At(0.55)));
      cv.FillRect(1, 1, cv.width - 2, 1, uint8_t(slate.At(0.9)));
      cv.FillRect(1, 1, 1, cv.height - 2, uint8_t(slate.At(0.9)));
      cv.FillRect(1, cv.height - 2, cv.width - 2, 1, uint8_t(slate.At(0.1)));
      cv.FillRect(cv.width - 2, 1, 1, cv.height - 2, uint8_t(slate.At(0.1)));
      text.Draw(cv, 8, 7, "TURN", uint8_t(gold.At(0.9)), true);
      // The trough with a sunken edge.
      cv.FrameRect(6, 31, 119, 6, uint8_t(gold.At(0.3)));
      cv.FillRect(7, 32, 117, 4, uint8_t(c.Ramp("dark").At(0.0)));
      // Marks at the quarters of the full gauge.
      for (int q = 1; q < 4; ++q) cv.FillRect(7 + 116 * q / 4, 28, 1, 3, uint8_t(gold.At(0.7)));
      for (uint8_t& p : cv.px)
        if (p == 3) throw CContentError("the gauge plate must not use palette index 3, the bar's colour");
      frames.push_back(cv);
    }
    for (int f = 0; f < 8; ++f) {
      CCanvas cv(32, 32);
      for (int i = 0; i < 16; ++i) {
        const double a = -1.5708 + i * 3.14159265 / 8;
        cv.FillEllipse(16 + std::cos(a) * 12, 16 + std::sin(a) * 12, 2.5, 2.5,
                       uint8_t(i <= f * 2 + 1 ? c.Ramp("gold").At(0.85) : c.Ramp("dark").At(0.4)));
      }
      frames.push_back(cv);
    }
    c.Add("data\\charge.tle", Tle("charge", frames));
  }
  c.Add("data\\intro.tle", Tle("intro", {MenuSky(c, 11)}));
  {
    CCanvas logo = BigText(c, need("title", 1)[0], 6, uint8_t(c.Ramp("gold").At(0.85)));
    CCanvas sub(logo.width, logo.height + 24);
    sub.Blit(logo, 0, 0);
    text.Draw(sub, (sub.width - CTextPainter::Width(need("subtitle", 1)[0])) / 2, logo.height + 4,
              t["subtitle"][0], 15, true);
    c.Add("data\\logo.tle", Tle("logo", {sub}));
  }
  {
    CCanvas cv(800, 2460);
    int y = 300;
    for (const std::string& line : need("credits", 1)) {
      if (!line.empty())
        Centre(cv, BigText(c, line, y == 300 ? 5 : 2, uint8_t(y == 300 ? c.Ramp("gold").At(0.85) : 15)), y);
      y += y == 300 ? 160 : 70;
    }
    c.Add("data\\credit.tle", Tle("credit", {cv}));
  }
  {
    const auto& items = need("menu", 4);
    static const int kTop[4] = {41, 101, 155, 235}, kBottom[4] = {100, 154, 216, 298};
    std::vector<CCanvas> frames(25);
    for (int f = 0; f < 25; ++f) {
      CCanvas& cv = frames[size_t(f)];
      cv = CCanvas(540, 300);
      const bool hover = f < 5;
      const int band = f % 20;
      if (f >= 5 && f < 20) continue;  // unused frames stay empty
      for (int i = 0; i < 4; ++i) {
        const bool lit = hover && i == 0;
        CCanvas label = BigText(c, items[size_t(i)], 2, uint8_t(lit ? c.Ramp("gold").At(0.9) : 15));
        cv.Blit(label, 40, (kTop[i] + kBottom[i]) / 2 - label.height / 2);
      }
      // A glint that follows the pointer across the menu.
      for (int y = 30; y < 300; ++y)
        for (int x = band * 80 + 30; x < band * 80 + 50; ++x)
          if (cv.Get(x, y) == 15) cv.Put(x, y, uint8_t(c.Ramp("gold").At(0.7)));
    }
    c.Add("data\\intromenu.tle", Tle("intromenu", frames));
  }
  {
    // A panel drawn at (20, 350) behind the client's own lines: the pass text at (30, 383)
    // and the bar of up to 233 three-pixel steps from (44, 424).
    CCanvas cv(760, 104);
    cv.FillRect(0, 0, cv.width, cv.height, uint8_t(c.Ramp("slate").At(0.25)));
    cv.FrameRect(0, 0, cv.width, cv.height, uint8_t(c.Ramp("gold").At(0.7)));
    text.Draw(cv, 12, 8, need("connect", 1)[0], uint8_t(c.Ramp("gold").At(0.9)));
    cv.FrameRect(21, 71, 3 * 233 + 4, 20, uint8_t(c.Ramp("steel").At(0.6)));
    c.Add("data\\connect.tle", Tle("connect", {cv}));
  }
  // Character selection: name plates, the selector buttons and the six figures.
  static const char* kFigures[6][2] = {{"intro_Eric.slr", "eric"},       {"intro_celinne.slr", "celinne"},
                                       {"Intro_Andrew.slr", "andrew"},   {"Intro_Inqube.slr", "julia"},
                                       {"intro_reian.slr", "reinhardt"}, {"Intro_IngeBro.slr", "ingeborg"}};
  static const char* kNames[6] = {"Eric", "Celinne", "Andrew", "Inqube", "Reian", "IngeBro"};
  {
    SSlrDesc plates;
    // A plate stops with its right end 130 pixels beyond the screen's edge (it travels its
    // width plus 80 from x 1010), so the name sits at the left of a long banner.
    constexpr int kPlateWidth = 440;
    for (const char* n : kNames) {
      CCanvas name = BigText(c, n, 3, uint8_t(c.Ramp("gold").At(0.85)));
      CCanvas cv(kPlateWidth, name.height + 16);
      cv.FillRect(0, 0, cv.width, cv.height, uint8_t(c.Ramp("slate").At(0.3)));
      cv.FillRect(0, 0, cv.width, 2, uint8_t(c.Ramp("gold").At(0.7)));
      cv.FillRect(0, cv.height - 2, cv.width, 2, uint8_t(c.Ramp("gold").At(0.7)));
      cv.Blit(name, 24, 8);
      SFrameDesc f = MakeFrame(cv.px.data(), cv.width, cv.height);
      f.rects[0] = {0, 0, cv.width, cv.height};
      plates.frames.push_back(f);
    }
    c.Add("data\\Intro_name.slr", WriteSlr(plates));
  }
  {
    SSlrDesc b;
    for (int i = 0; i < 6; ++i) {
      CCanvas cv(i < 2 ? 40 : 22, 22);
      if (i < 2) {
        text.Draw(cv, 0, 3, need("buttons", 2)[size_t(i)], 15, true);
      } else {
        const bool up = i >= 4, pressed = i % 2 == 1;
        cv.FillRect(0, 0, 22, 22, uint8_t(c.Ramp("slate").At(pressed ? 0.9 : 0.6)));
        cv.FrameRect(0, 0, 22, 22, uint8_t(c.Ramp("steel").At(0.8)));
        const uint8_t a = uint8_t(c.Ramp("gold").At(pressed ? 1.0 : 0.75));
        if (up)
          cv.FillPolygon({{7, 5}, {16, 11}, {7, 17}}, a);
        else
          cv.FillPolygon({{15, 5}, {6, 11}, {15, 17}}, a);
      }
      SFrameDesc f = MakeFrame(cv.px.data(), cv.width, cv.height);
      f.rects[0] = {0, 0, cv.width, cv.height};
      b.frames.push_back(f);
    }
    c.Add("data\\intro_botton.slr", WriteSlr(b));
  }
  for (const auto& fig : kFigures) {
    SSlrDesc d;
    // Turning slowly on the spot, then looking at the player again.
    for (int i = 0; i < 16; ++i) {
      static const int kDir[16] = {5, 5, 5, 5, 4, 3, 3, 4, 5, 5, 6, 7, 7, 6, 5, 5};
      CCanvas cv = DrawIntroFigure(c, dir.parent_path() / "figures", fig[1], kDir[i], i % 4).Scaled(2);
      SFrameDesc f = MakeFrame(cv.px.data(), cv.width, cv.height);
      // Anchored at the head: the ring's places run from y 50 at the back to 250 in front,
      // and the figures stand below them.
      f.points[0] = {cv.width / 2, 0};
      f.rects[0] = {0, 0, cv.width, cv.height};
      d.frames.push_back(f);
    }
    c.Add(std::string("data\\") + fig[0], WriteSlr(d));
  }
}

}  // namespace kv::content
