// Sprite blitters beside SDL2's own run-length colour-key blit: the same pictures
// (characters, tiles, effects; some cut by every edge of the screen) drawn at the same
// places into the same 800 x 600 8-bit surface.
//
// Two scenes, the argument of each benchmark: 0 draws the set of sprites once each
// (and a copy of some cut by every edge), 1 a whole frame: a floor of tiles covering
// the screen with figures and bursts over it.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "client/gfx/RleBlit.h"
#include "client/gfx/SpriteWriter.h"

namespace {

constexpr int kW = 800, kH = 600;

struct SSprite {
  int w, h;
  std::vector<uint8_t> raw;     // 255 transparent
  std::vector<uint8_t> levels;  // for the two-byte form
  std::vector<uint8_t> rle, rle2;
  SDL_Surface* sdl = nullptr;
};

struct SPlaced {
  int sprite, x, y;
};

// A standing figure: head, body and legs with holes between them, shaded bands.
SSprite Character(int w, int h, int salt) {
  SSprite s{w, h, std::vector<uint8_t>(size_t(w * h), 255), std::vector<uint8_t>(size_t(w * h), 0), {}, {}};
  const double cx = w / 2.0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double dx = (x - cx) / (w / 2.0);
      bool in;
      if (y < h / 5)
        in = std::hypot(dx * 2.2, (y - h / 10.0) / (h / 10.0)) < 1.0;
      else if (y < h * 3 / 5)
        in = std::fabs(dx) < 0.85 - 0.3 * (y - h / 5.0) / h;
      else
        in = std::fabs(std::fabs(dx) - 0.35) < 0.18;
      if (in) s.raw[size_t(y * w + x)] = uint8_t(40 + (salt * 17 + y / 3 + x / 5) % 180);
      s.levels[size_t(y * w + x)] = uint8_t((x + y) % 8);
    }
  return s;
}

// A 64 x 32 floor diamond, opaque inside.
SSprite Tile(int salt) {
  const int w = 64, h = 32;
  SSprite s{w, h, std::vector<uint8_t>(size_t(w * h), 255), std::vector<uint8_t>(size_t(w * h), 3), {}, {}};
  for (int y = 0; y < h; ++y) {
    const int half = y < h / 2 ? (y + 1) * 2 : (h - y) * 2;
    for (int x = 32 - half; x < 32 + half; ++x)
      s.raw[size_t(y * w + x)] = uint8_t(60 + (salt + x * 3 + y) % 90);
  }
  return s;
}

// A burst: rings with gaps, many short runs.
SSprite Effect(int size, int salt) {
  SSprite s{
      size, size, std::vector<uint8_t>(size_t(size * size), 255), std::vector<uint8_t>(size_t(size * size)),
      {},   {}};
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const double r = std::hypot(x - size / 2.0, y - size / 2.0),
                   a = std::atan2(y - size / 2.0, x - size / 2.0);
      if (std::fmod(r + salt, 9.0) < 5.0 && std::sin(a * 7 + salt) > -0.3 && r < size / 2.0)
        s.raw[size_t(y * size + x)] = uint8_t(100 + int(r) % 60);
      s.levels[size_t(y * size + x)] = uint8_t(int(r) % 8);
    }
  return s;
}

struct SScene {
  std::vector<SSprite> sprites;
  std::vector<SPlaced> placed[2];
  SDL_Surface* screen = nullptr;
  SDL_Palette* palette = nullptr;
  std::vector<uint8_t> remap, level, trans;

  SScene() {
    for (int i = 0; i < 12; ++i) sprites.push_back(Character(48 + i * 3, 80 + i * 4, i));
    for (int i = 0; i < 8; ++i) sprites.push_back(Tile(i));
    for (int i = 0; i < 4; ++i) sprites.push_back(Effect(96 + i * 16, i));
    palette = SDL_AllocPalette(256);
    SDL_Color colours[256];
    for (int i = 0; i < 256; ++i) colours[i] = SDL_Color{uint8_t(i), uint8_t(255 - i), uint8_t(i * 3), 255};
    SDL_SetPaletteColors(palette, colours, 0, 256);
    screen = SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 8, SDL_PIXELFORMAT_INDEX8);
    SDL_SetSurfacePalette(screen, palette);
    for (SSprite& s : sprites) {
      s.rle = kv::EncodeRle(s.raw.data(), s.w, s.h, s.w);
      s.rle2 = kv::EncodeRle2(s.levels.data(), s.raw.data(), s.w, s.h, s.w);
      s.sdl = SDL_CreateRGBSurfaceWithFormat(0, s.w, s.h, 8, SDL_PIXELFORMAT_INDEX8);
      SDL_SetSurfacePalette(s.sdl, palette);
      for (int y = 0; y < s.h; ++y)
        std::memcpy(static_cast<uint8_t*>(s.sdl->pixels) + y * s.sdl->pitch, s.raw.data() + y * s.w,
                    size_t(s.w));
      SDL_SetColorKey(s.sdl, SDL_TRUE, 255);
      SDL_SetSurfaceRLE(s.sdl, 1);
    }
    const int edges[][2] = {{-30, 200}, {770, 300}, {300, -50}, {500, 560}, {-40, -60}, {780, 570}};
    // The set: every sprite once, then six of them cut by the edges and corners.
    for (int i = 0; i < int(sprites.size()); ++i)
      placed[0].push_back({i, 20 + (i * 131) % 640, 20 + (i * 83) % 420});
    for (int i = 0; i < 6; ++i) placed[0].push_back({i * 4 % 24, edges[i][0], edges[i][1]});
    // The frame: a floor of tiles, figures and bursts over it, and the cut pictures.
    for (int ty = 0; ty < 16; ++ty)
      for (int tx = 0; tx < 13; ++tx)
        placed[1].push_back({12 + (tx + ty) % 8, tx * 64 - (ty % 2) * 32, ty * 32});
    for (int i = 0; i < 24; ++i) placed[1].push_back({i % 12, 40 + (i * 97) % 680, 30 + (i * 61) % 440});
    for (int i = 0; i < 6; ++i) placed[1].push_back({20 + i % 4, 100 + i * 110, 150 + (i % 3) * 90});
    for (int i = 0; i < 6; ++i) placed[1].push_back({i * 3 % 24, edges[i][0], edges[i][1]});
    remap.resize(256);
    level.resize(65536);
    trans.resize(8 * 65536);
    for (int i = 0; i < 256; ++i) remap[size_t(i)] = uint8_t(255 - i);
    for (size_t i = 0; i < level.size(); ++i) level[i] = uint8_t((i >> 8) / 2 + (i & 255) / 2);
    for (size_t i = 0; i < trans.size(); ++i) trans[i] = uint8_t(i * 7 >> 3);
    // SDL encodes its runs at the first blit; do it before timing.
    for (const SPlaced& p : placed[1]) {
      SDL_Rect r{p.x, p.y, 0, 0};
      SDL_BlitSurface(sprites[size_t(p.sprite)].sdl, nullptr, screen, &r);
    }
  }
  ~SScene() {
    for (SSprite& s : sprites) SDL_FreeSurface(s.sdl);
    SDL_FreeSurface(screen);
    SDL_FreePalette(palette);
  }
  kv::SRleTarget Target() const {
    return kv::SRleTarget{static_cast<uint8_t*>(screen->pixels), screen->pitch, kv::SClipRect{0, 0, kW, kH}};
  }
  // Pixels drawn (opaque and on the screen) per pass.
  int64_t Pixels(int scene) const {
    int64_t n = 0;
    for (const SPlaced& p : placed[scene]) {
      const SSprite& s = sprites[size_t(p.sprite)];
      for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x)
          n += s.raw[size_t(y * s.w + x)] != 255 && p.x + x >= 0 && p.x + x < kW && p.y + y >= 0 &&
               p.y + y < kH;
    }
    return n;
  }
};

SScene& Scene() {
  static SScene s;
  return s;
}

template <class Draw>
void Run(benchmark::State& state, Draw draw) {
  SScene& sc = Scene();
  const int scene = int(state.range(0));
  const kv::SRleTarget t = sc.Target();
  for (auto _ : state) {
    for (const SPlaced& p : sc.placed[scene]) draw(t, sc.sprites[size_t(p.sprite)], p.x, p.y);
    benchmark::DoNotOptimize(sc.screen->pixels);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(sc.placed[scene].size()));
  // Bytes: pixels drawn.
  state.SetBytesProcessed(state.iterations() * sc.Pixels(scene));
}

void BM_SdlRleColorKey(benchmark::State& state) {
  SScene& sc = Scene();
  Run(state, [&](const kv::SRleTarget&, const SSprite& s, int x, int y) {
    SDL_Rect r{x, y, 0, 0};
    SDL_BlitSurface(s.sdl, nullptr, sc.screen, &r);
  });
}
BENCHMARK(BM_SdlRleColorKey)->Arg(0)->Arg(1);

void BM_BlitRle(benchmark::State& state) {
  Run(state,
      [](const kv::SRleTarget& t, const SSprite& s, int x, int y) { kv::BlitRle(t, x, y, s.rle.data()); });
}
BENCHMARK(BM_BlitRle)->Arg(0)->Arg(1);

void BM_BlitRleRemap(benchmark::State& state) {
  const uint8_t* table = Scene().remap.data();
  Run(state, [=](const kv::SRleTarget& t, const SSprite& s, int x, int y) {
    kv::BlitRleRemap(t, x, y, s.rle.data(), table);
  });
}
BENCHMARK(BM_BlitRleRemap)->Arg(0)->Arg(1);

// The same without the processor's wide byte permutes, as machines without them draw.
void BM_BlitRleRemapPlain(benchmark::State& state) {
  const uint8_t* table = Scene().remap.data();
  kv::SetBlitSimd(false);
  Run(state, [=](const kv::SRleTarget& t, const SSprite& s, int x, int y) {
    kv::BlitRleRemap(t, x, y, s.rle.data(), table);
  });
  kv::SetBlitSimd(true);
}
BENCHMARK(BM_BlitRleRemapPlain)->Arg(0)->Arg(1);

void BM_BlitRleTranslucent(benchmark::State& state) {
  const uint8_t* level = Scene().level.data();
  Run(state, [=](const kv::SRleTarget& t, const SSprite& s, int x, int y) {
    kv::BlitRleTranslucent(t, x, y, s.rle.data(), level);
  });
}
BENCHMARK(BM_BlitRleTranslucent)->Arg(0)->Arg(1);

void BM_BlitRleAlpha(benchmark::State& state) {
  const uint8_t* trans = Scene().trans.data();
  Run(state, [=](const kv::SRleTarget& t, const SSprite& s, int x, int y) {
    kv::BlitRleAlpha(t, x, y, s.rle2.data(), trans);
  });
}
BENCHMARK(BM_BlitRleAlpha)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
