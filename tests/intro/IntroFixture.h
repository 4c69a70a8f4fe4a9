// A small pack with every picture the intro screens load, each a plain block of one
// colour so that a test can tell from a pixel which picture and frame was drawn.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "client/gfx/SpriteWriter.h"
#include "common/PackWriter.h"

namespace kv::test {

// Colours of the fixture pictures.
constexpr uint8_t kLogoColour = 200;
constexpr uint8_t kCreditsColour = 201;
constexpr uint8_t kConnectColour = 202;
constexpr uint8_t kMenuColourBase = 40;     // + frame (0..24)
constexpr uint8_t kPlateColourBase = 210;   // + plate (0..5)
constexpr uint8_t kButtonColourBase = 220;  // + frame (0..5)
constexpr uint8_t kFigureColourBase = 64;   // + 2 x figure + frame
constexpr uint8_t kCursorColourBase = 230;  // + frame (0..5)
constexpr int kPlateWidth = 300;
constexpr int kFigureW = 40, kFigureH = 60;

// The backdrop's colour at (x, y): never 0, so that every black pixel is a wipe's.
inline uint8_t BackdropColour(int x, int y) {
  return uint8_t(1 + ((x / 50 + y / 50) % 8));
}

inline SFrameDesc Block(int w, int h, uint8_t colour) {
  std::vector<uint8_t> px(size_t(w) * h, colour);
  return MakeFrame(px.data(), w, h);
}

inline std::vector<uint8_t> Palette(int variant) {
  std::vector<uint8_t> rgb(768);
  for (int i = 0; i < 256; ++i) {
    rgb[i * 3] = uint8_t(variant ? 255 - i : i);
    rgb[i * 3 + 1] = uint8_t((i * 7) & 255);
    rgb[i * 3 + 2] = uint8_t((i * 13 + variant) & 255);
  }
  return rgb;
}

// Writes the pack to DIR/Resource.dat and returns its path.
inline std::string WriteIntroPack(const std::string& dir) {
  static std::vector<uint8_t> trans;  // the slow part, made once
  std::vector<uint8_t> game = Palette(0), intro = Palette(1);
  if (trans.empty()) trans = MakeTransTableFile(game.data());

  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  files.emplace_back("Korvan.PAL", WritePaletteFile(game.data()));
  files.emplace_back("intro.PAL", WritePaletteFile(intro.data()));
  files.emplace_back("TransTable.tbl", trans);

  std::vector<uint8_t> back(800 * 600);
  for (int y = 0; y < 600; ++y)
    for (int x = 0; x < 800; ++x) back[size_t(y) * 800 + x] = BackdropColour(x, y);
  files.emplace_back("intro.tle", WriteTle({"intro", {MakeFrame(back.data(), 800, 600)}}));
  files.emplace_back("logo.tle", WriteTle({"logo", {Block(100, 40, kLogoColour)}}));
  files.emplace_back("credit.tle", WriteTle({"credit", {Block(100, 50, kCreditsColour)}}));
  STileSetDesc menu{"intromenu", {}};
  for (int f = 0; f < 25; ++f) menu.frames.push_back(Block(100, 30, uint8_t(kMenuColourBase + f)));
  files.emplace_back("intromenu.tle", WriteTle(menu));
  STileSetDesc cursor{"cursor", {}};
  for (int f = 0; f < 6; ++f) cursor.frames.push_back(Block(8, 8, uint8_t(kCursorColourBase + f)));
  files.emplace_back("cursor.tle", WriteTle(cursor));
  files.emplace_back("connect.tle", WriteTle({"connect", {Block(200, 20, kConnectColour)}}));

  SSlrDesc plates;
  for (int i = 0; i < 6; ++i) plates.frames.push_back(Block(kPlateWidth, 20, uint8_t(kPlateColourBase + i)));
  files.emplace_back("Intro_name.slr", WriteSlr(plates));
  SSlrDesc buttons;
  for (int i = 0; i < 6; ++i) buttons.frames.push_back(Block(20, 20, uint8_t(kButtonColourBase + i)));
  files.emplace_back("intro_botton.slr", WriteSlr(buttons));
  const char* figures[6] = {"intro_Eric.slr",   "intro_celinne.slr", "Intro_Andrew.slr",
                            "Intro_Inqube.slr", "intro_reian.slr",   "Intro_IngeBro.slr"};
  for (int k = 0; k < 6; ++k) {
    SSlrDesc fig;
    for (int f = 0; f < 2; ++f) {
      SFrameDesc d = Block(kFigureW, kFigureH, uint8_t(kFigureColourBase + 2 * k + f));
      d.points[0] = {kFigureW / 2, kFigureH};  // placed by the feet
      fig.frames.push_back(d);
    }
    files.emplace_back(figures[k], WriteSlr(fig));
  }

  std::string path = dir + "/Resource.dat";
  CResFileWriter w;
  EXPECT_TRUE(w.Create(path.c_str()));
  const uint32_t stamp[2] = {1, 2};
  for (const auto& [name, bytes] : files)
    EXPECT_TRUE(w.Append(name.c_str(), bytes.data(), uint32_t(bytes.size()), stamp)) << name;
  EXPECT_TRUE(w.Finish());
  return path;
}

}  // namespace kv::test
