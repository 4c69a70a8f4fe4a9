// Effect animations: small procedural pictures, one animation per direction, each frame
// paired with a translucent glow of the same shape.
#include <cmath>

#include "client/gfx/SpriteWriter.h"
#include "tools/content/Canvas.h"
#include "tools/content/Content.h"

namespace kv::content {
namespace {

// Draws each effect as a small procedural picture for every step in eight directions, pairs each
// frame with a glow built from the same pixels, and writes one .TLR set per line of effects.txt.
// BuildEffects fixes the loop order and seeds one CRandom per effect, and DrawShape draws from
// that generator for sparks, so the draw order decides every spark.
constexpr double kPi = 3.14159265358979323846;

// Direction d points at d x 45 degrees, clockwise from straight down the screen.
SPt Dir(int d) {
  // Example: d 2 gives angle pi/2 and the vector (-1, 0), pointing left on screen.
  const double a = d * kPi / 4;
  return {-std::sin(a), std::cos(a)};
}

void DrawShape(CCanvas& cv, const std::string& shape, const SRamp& ramp, int dir, int step, int steps,
               CRandom& rnd) {
  const double cx = cv.width / 2.0, cy = cv.height / 2.0;
  // t runs from 0 to 1 over the steps, e.g. steps 4 gives 0, 1/3, 2/3, 1; a single step draws the
  // end state.
  const double t = steps > 1 ? double(step) / (steps - 1) : 1.0;
  // The radius keeps a two-pixel margin inside the canvas.
  const double r = cv.width / 2.0 - 2;
  const SPt d = Dir(dir);
  if (shape == "arc") {
    // The lash sweeps from one side of the direction to the other.
    const double a0 = std::atan2(d.y, d.x) - kPi / 2 + t * kPi;
    // The tip starts a quarter turn to one side of the direction and ends a quarter turn to the
    // other; its vertical reach is squashed to 0.6.
    SPt tip{cx + std::cos(a0) * r, cy + std::sin(a0) * r * 0.6};
    cv.Line({cx, cy}, tip, 2.0, uint8_t(ramp.At(0.5)));
    cv.FillEllipse(tip.x, tip.y, 2.5, 2.5, uint8_t(ramp.At(0.9)));
  } else if (shape == "burst") {
    // Rays grow from 0.3r to r, turn by up to 0.4 radians and thin from 2 to 1 pixel; odd rays
    // take the brighter end of the ramp.
    const double len = r * (0.3 + 0.7 * t);
    for (int k = 0; k < 8; ++k) {
      const double a = k * kPi / 4 + t * 0.4;
      cv.Line({cx, cy}, {cx + std::cos(a) * len, cy + std::sin(a) * len * 0.7}, 2.0 - t,
              uint8_t(ramp.At(0.6 + 0.4 * (k % 2))));
    }
    // The core shrinks from radius 11 to 5 as t rises.
    cv.ShadeEllipse(cx, cy, 5 + 6 * (1 - t), 5 + 6 * (1 - t), ramp);
  } else if (shape == "ball") {
    const double dist = r * 0.7 * t;
    // The ball travels from the centre up to 0.7r along the direction, with three trail dots of
    // radius 3, 2 and 1 behind it.
    const SPt p{cx + d.x * dist, cy + d.y * dist * 0.6};
    for (int k = 1; k <= 3; ++k)
      cv.FillEllipse(p.x - d.x * 5 * k, p.y - d.y * 3 * k, 4.0 - k, 4.0 - k, uint8_t(ramp.At(0.3)));
    cv.ShadeEllipse(p.x, p.y, 7, 7, ramp);
  } else if (shape == "spark") {
    for (int k = 0; k < 10; ++k) {
      // Each call takes new random numbers, so frames differ, and the values depend on every
      // earlier draw of this effect.
      const double a = rnd.Unit() * 2 * kPi;
      const double len = r * (0.2 + 0.8 * rnd.Unit()) * (0.4 + 0.6 * t);
      const SPt end{cx + std::cos(a) * len, cy + std::sin(a) * len};
      cv.Line({cx, cy}, end, 1.0, uint8_t(ramp.At(0.7 + 0.3 * rnd.Unit())));
    }
    cv.FillEllipse(cx, cy, 3, 3, uint8_t(ramp.At(1.0)));
  } else if (shape == "wave") {
    const double rad = r * (0.2 + 0.8 * t);
    // Four one-pixel rings, each a pixel further in and lighter, make a band 4 pixels thick, with
    // 180 points per ring and y halved.
    for (double w = 0; w < 4; w += 1)
      for (int k = 0; k < 180; ++k) {
        const double a = k * 2 * kPi / 180;
        cv.Put(int(cx + std::cos(a) * (rad - w)), int(cy + std::sin(a) * (rad - w) * 0.5),
               uint8_t(ramp.At(0.4 + 0.15 * w)));
      }
  } else {
    // A shape name outside these five stops the build.
    throw CContentError("unknown effect shape " + shape);
  }
}

}  // namespace

void BuildEffects(CContent& c, const fs::path& dir) {
  for (const SLine& l : ReadTable(dir / "effects.txt")) {
    if (l.Size() != 5) l.Fail("expected FILE SHAPE RAMP STEPS SIZE");
    const std::string name = l[0];
    const std::string shape = l[1];
    const SRamp& ramp = c.Ramp(l[2]);
    const int steps = l.Int(3), size = l.Int(4);
    // The line is rejected before anything is drawn.
    if (steps < 1 || steps > 32 || size < 8 || size > 256) l.Fail("steps 1..32 and size 8..256");
    SEffectSetDesc d;
    d.name = name;
    // Seeded by the effect name, so the sparks repeat from build to build.
    CRandom rnd(name);
    for (int dirIndex = 0; dirIndex < 8; ++dirIndex) {
      SAnimation anim;
      // Animations are named by direction, "0" to "7".
      std::snprintf(anim.name, sizeof anim.name, "%d", dirIndex);
      for (int s = 0; s < steps; ++s) {
        CCanvas cv(size, size);
        DrawShape(cv, shape, ramp, dirIndex, s, steps, rnd);
        SFrameDesc f = MakeFrame(cv.px.data(), cv.width, cv.height);
        // Point 0 is the canvas centre, where every shape is centred.
        f.points[0] = {size / 2, size / 2};
        // The glow: the same shape, half strength, the colour mixed in by the table.
        std::vector<uint8_t> levels(cv.px.size()), indices(cv.px);
        // Key pixels get level 0 and every drawn pixel level 4; the indices are a copy of the
        // frame's own pixels.
        for (size_t i = 0; i < cv.px.size(); ++i) levels[i] = cv.px[i] == kKey ? 0 : 4;
        SFrameDesc g = f;
        g.picture = EncodeRle2(levels.data(), indices.data(), cv.width, cv.height, cv.width);
        SAnimStep st;
        // Taken before the push, so it is the index the new frame gets; transFrames grows in step,
        // so the glow shares that index.
        st.frame = int32_t(d.frames.size());
        anim.steps.push_back(st);
        d.frames.push_back(std::move(f));
        d.transFrames.push_back(std::move(g));
      }
      d.anims.push_back(anim);
    }
    c.Add(name + ".TLR", WriteTlr(d));
  }
}

}  // namespace kv::content
