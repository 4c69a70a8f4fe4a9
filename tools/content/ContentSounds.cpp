// Sound effects synthesized from the recipes in content/sounds/*.txt. A recipe sums
// layers (tones, noise, voiced cries, bells), each shaped by an envelope, modulation and
// filters; the sum is raised to one fixed peak because the game's default volume is low.
//
//   voice NAME f0=HZ size=S rough=R breath=B   a throat: pitch, size (formants divided by
//                                              it), growl and breath, 0..1
//   sound NAME SECONDS [bits=8|16] [echo=DELAY,FEEDBACK]   makes NAME.wav, 22050 Hz mono
//   LAYER [options]                            the layers of the last sound:
//     tone  wave=sine|tri|saw|square|pulse f=HZ[>HZ...] [fm=RATIO,INDEX]
//     noise color=white|pink|brown|crackle [density=PER_SECOND]
//     cry   voice=NAME pitch=MUL[>MUL...] vowel=a[>o...]   (vowels a e i o u)
//     bell  f=HZ[>HZ...] [partials=R1,R2,...]
//   options of every layer: at= len= gain= attack= (seconds of rise) decay= (per second)
//     release= (seconds of fade at the end) drive= (saturation) trem=RATE,DEPTH
//     wobble=RATE,DEPTH (random swell) vib=RATE,SEMITONES lp= hp= bp= (HZ[>HZ...]) q=
//   A value A>B>C moves evenly through its points over the layer.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "tools/content/Content.h"
#include "tools/content/WaveWriter.h"

namespace kv::content {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kRate = 22050;
constexpr double kPeakDb = -1.0;

// A voice that cries of one creature share: attack, hit and death are variations of it.
struct SVoice {
  double f0 = 150, size = 1, rough = 0, breath = 0.1;
};

// key=value fields after a line's leading words; every key must be used, so a misspelt
// option is a fault instead of a silent default.
class COptions {
 public:
  COptions(const SLine& l, size_t first) : m_l(l) {
    for (size_t i = first; i < l.Size(); ++i) {
      const size_t eq = l[i].find('=');
      if (eq == std::string::npos || eq == 0) l.Fail("expected KEY=VALUE: " + l[i]);
      if (!m_kv.emplace(l[i].substr(0, eq), l[i].substr(eq + 1)).second)
        l.Fail("option given twice: " + l[i]);
    }
  }

  bool Has(const std::string& k) const { return m_kv.count(k) != 0; }

  std::string Text(const std::string& k, const std::string& def) {
    auto it = m_kv.find(k);
    if (it == m_kv.end()) return def;
    m_used.insert(k);
    return it->second;
  }

  double Num(const std::string& k, double def, double lo, double hi) {
    const std::vector<double> v = List(k, ',', {def});
    if (v.size() != 1) m_l.Fail("option " + k + " takes one number");
    return Check(k, v[0], lo, hi);
  }

  // "a>b>c": a value that moves through the points evenly over the layer.
  std::vector<double> Path(const std::string& k, double def, double lo, double hi) {
    std::vector<double> v = List(k, '>', {def});
    for (double& x : v) Check(k, x, lo, hi);
    return v;
  }

  // "a,b": two numbers, or none when the option is absent.
  bool Pair(const std::string& k, double* a, double* b, double hiA, double hiB) {
    if (!Has(k)) return false;
    const std::vector<double> v = List(k, ',', {});
    if (v.size() != 2) m_l.Fail("option " + k + " takes two numbers A,B");
    *a = Check(k, v[0], 0, hiA);
    *b = Check(k, v[1], 0, hiB);
    return true;
  }

  std::vector<double> List(const std::string& k, char sep, std::vector<double> def) {
    auto it = m_kv.find(k);
    if (it == m_kv.end()) return def;
    m_used.insert(k);
    std::vector<double> out;
    const std::string& s = it->second;
    size_t at = 0;
    while (true) {
      const size_t end = s.find(sep, at);
      const std::string part = s.substr(at, end == std::string::npos ? std::string::npos : end - at);
      char* stop = nullptr;
      const double v = std::strtod(part.c_str(), &stop);
      if (part.empty() || *stop || !std::isfinite(v)) m_l.Fail("option " + k + " is not a number list: " + s);
      out.push_back(v);
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return out;
  }

  void CheckAllUsed() const {
    for (const auto& kv : m_kv)
      if (!m_used.count(kv.first)) m_l.Fail("unknown option " + kv.first);
  }

 private:
  double Check(const std::string& k, double v, double lo, double hi) const {
    if (!(v >= lo && v <= hi))
      m_l.Fail("option " + k + " out of range " + std::to_string(lo) + ".." + std::to_string(hi));
    return v;
  }

  const SLine& m_l;
  std::map<std::string, std::string> m_kv;
  std::set<std::string> m_used;
};

// Value of a path at t in [0, 1]; frequencies move evenly in pitch, not in hertz.
double At(const std::vector<double>& p, double t, bool geometric) {
  if (p.size() == 1) return p[0];
  const double x = std::clamp(t, 0.0, 1.0) * double(p.size() - 1);
  const size_t i = std::min(size_t(x), p.size() - 2);
  const double f = x - double(i);
  if (geometric && p[i] > 0 && p[i + 1] > 0) return p[i] * std::pow(p[i + 1] / p[i], f);
  return p[i] + (p[i + 1] - p[i]) * f;
}

// Zero-delay state-variable filter: stable for every cutoff below half the rate, so
// sweeps can run right up to the top of the band.
class CSvf {
 public:
  struct SOut {
    double low, band, high;
  };
  SOut Run(double x, double hz, double q) {
    const double g = std::tan(kPi * std::clamp(hz, 10.0, kRate * 0.45) / kRate), k = 1.0 / q;
    const double a1 = 1.0 / (1.0 + g * (g + k)), a2 = g * a1, a3 = g * a2;
    const double v3 = x - m_ic2, v1 = a1 * m_ic1 + a2 * v3, v2 = m_ic2 + a2 * m_ic1 + a3 * v3;
    m_ic1 = 2 * v1 - m_ic1;
    m_ic2 = 2 * v2 - m_ic2;
    return {v2, v1 * k, x - k * v1 - v2};
  }

 private:
  double m_ic1 = 0, m_ic2 = 0;
};

// Band-limited step correction so saw and square tones do not alias into hiss.
double PolyBlep(double ph, double dt) {
  if (ph < dt) {
    const double t = ph / dt;
    return t + t - t * t - 1;
  }
  if (ph > 1 - dt) {
    const double t = (ph - 1) / dt;
    return t * t + t + t + 1;
  }
  return 0;
}

double Oscillator(const std::string& wave, double ph, double dt) {
  if (wave == "sine") return std::sin(2 * kPi * ph);
  if (wave == "tri") return 1 - 4 * std::fabs(ph - 0.5);
  if (wave == "saw") return 2 * ph - 1 - PolyBlep(ph, dt);
  const double width = wave == "pulse" ? 0.25 : 0.5;
  double v = ph < width ? 1 : -1;
  v += PolyBlep(ph, dt);
  v -= PolyBlep(std::fmod(ph + 1 - width, 1.0), dt);
  return v;
}

// Formants of five vowels (an adult male throat); smaller creatures scale them up.
struct SFormants {
  double f[3];
};
SFormants Vowel(const SLine& l, char v) {
  switch (v) {
    case 'a':
      return {{730, 1090, 2440}};
    case 'e':
      return {{530, 1840, 2480}};
    case 'i':
      return {{270, 2290, 3010}};
    case 'o':
      return {{570, 840, 2410}};
    case 'u':
      return {{300, 870, 2240}};
    default:
      l.Fail(std::string("unknown vowel ") + v);
  }
}

struct SLayer {
  double at = 0, len = 0, gain = 1;
};

class CSoundBuilder {
 public:
  CSoundBuilder(const std::map<std::string, SVoice>& voices) : m_voices(voices) {}

  std::vector<double> Render(const std::vector<const SLine*>& lines) {
    const SLine& head = *lines[0];
    const double length = head.Num(2);
    if (!(length >= 0.1 && length <= 2.0)) head.Fail("a sound lasts 0.1 to 2 seconds");
    COptions so(head, 3);
    const int bits = int(so.Num("bits", 16, 8, 16));
    if (bits != 8 && bits != 16) head.Fail("bits is 8 or 16");
    m_bits = bits;
    double echoDelay = 0, echoFeedback = 0;
    so.Pair("echo", &echoDelay, &echoFeedback, 0.5, 0.9);
    so.CheckAllUsed();
    m_name = head[1];
    std::vector<double> mix(size_t(std::lround(length * kRate)), 0.0);
    if (lines.size() < 2) head.Fail("a sound needs at least one layer");
    for (size_t i = 1; i < lines.size(); ++i) Layer(*lines[i], i, length, &mix);
    if (echoDelay > 0) {
      const size_t d = size_t(std::max(1L, std::lround(echoDelay * kRate)));
      for (size_t i = d; i < mix.size(); ++i) mix[i] += mix[i - d] * echoFeedback;
    }
    // Take out any offset: it wastes headroom and thumps when the sound starts.
    double prevIn = 0, prevOut = 0;
    const double r = 1 - 2 * kPi * 25.0 / kRate;
    for (double& v : mix) {
      const double y = v - prevIn + r * prevOut;
      prevIn = v;
      prevOut = y;
      v = y;
    }
    const size_t fade = std::min(mix.size(), size_t(kRate / 100));
    for (size_t i = 0; i < fade; ++i) mix[mix.size() - 1 - i] *= double(i) / double(fade);
    if (!NormalizePeak(&mix, kPeakDb)) head.Fail("the sound is silent");
    return mix;
  }

  int Bits() const { return m_bits; }

 private:
  void Layer(const SLine& l, size_t index, double length, std::vector<double>* mix) {
    COptions o(l, 1);
    SLayer y;
    y.at = o.Num("at", 0, 0, length);
    y.len = o.Num("len", length - y.at, 0.001, length);
    y.gain = o.Num("gain", 1, 0, 4);
    const double attack = o.Num("attack", 0.004, 0, 2), decay = o.Num("decay", 0, 0, 200);
    const double release = o.Num("release", 0.01, 0, 2), drive = o.Num("drive", 0, 0, 20);
    double tremRate = 0, tremDepth = 0, wobRate = 0, wobDepth = 0, vibRate = 0, vibDepth = 0;
    o.Pair("trem", &tremRate, &tremDepth, 200, 1);
    o.Pair("wobble", &wobRate, &wobDepth, 200, 1);
    o.Pair("vib", &vibRate, &vibDepth, 50, 12);
    const bool hasLp = o.Has("lp"), hasHp = o.Has("hp"), hasBp = o.Has("bp");
    const std::vector<double> lp = o.Path("lp", 1000, 20, 11000), hp = o.Path("hp", 1000, 20, 11000);
    const std::vector<double> bp = o.Path("bp", 1000, 20, 11000);
    const double q = o.Num("q", hasBp ? 1.5 : 0.707, 0.3, 40);
    const size_t n = size_t(std::lround(y.len * kRate));
    const uint64_t seed = HashName(m_name, index);
    CRandom rnd(seed);
    std::vector<double> src(n, 0.0);
    const std::string& kind = l[0];
    auto vibrato = [&](double t) {
      return vibDepth > 0 ? std::pow(2.0, vibDepth / 12 * std::sin(2 * kPi * vibRate * t)) : 1.0;
    };
    if (kind == "tone") {
      const std::string wave = o.Text("wave", "sine");
      if (wave != "sine" && wave != "tri" && wave != "saw" && wave != "square" && wave != "pulse")
        l.Fail("unknown wave " + wave);
      const std::vector<double> f = o.Path("f", 440, 10, 10000);
      double fmRatio = 0, fmIndex = 0;
      o.Pair("fm", &fmRatio, &fmIndex, 16, 20);
      double ph = 0, mph = 0;
      for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / kRate, hz = At(f, t / y.len, true) * vibrato(t), dt = hz / kRate;
        if (fmIndex > 0) {
          src[i] = std::sin(2 * kPi * ph + fmIndex * std::sin(2 * kPi * mph));
          mph = std::fmod(mph + dt * fmRatio, 1.0);
        } else {
          src[i] = Oscillator(wave, ph, dt);
        }
        ph = std::fmod(ph + dt, 1.0);
      }
    } else if (kind == "noise") {
      const std::string color = o.Text("color", "white");
      const double density = o.Num("density", 200, 1, kRate);
      double b0 = 0, b1 = 0, b2 = 0, brown = 0;
      for (size_t i = 0; i < n; ++i) {
        const double w = rnd.Unit() * 2 - 1;
        if (color == "white") {
          src[i] = w;
        } else if (color == "pink") {  // three poles spread over the band
          b0 = 0.99765 * b0 + w * 0.0990460;
          b1 = 0.96300 * b1 + w * 0.2965164;
          b2 = 0.57000 * b2 + w * 1.0526913;
          src[i] = (b0 + b1 + b2 + w * 0.1848) * 0.25;
        } else if (color == "brown") {
          brown = (brown + w * 0.02) * 0.998;
          src[i] = brown * 3.5;
        } else if (color == "crackle") {
          src[i] = rnd.Unit() < density / kRate ? w : 0;
        } else {
          l.Fail("unknown noise colour " + color);
        }
      }
    } else if (kind == "cry") {
      auto it = m_voices.find(o.Text("voice", ""));
      if (it == m_voices.end()) l.Fail("cry needs voice=NAME of a voice defined before");
      const SVoice& v = it->second;
      const std::vector<double> pitch = o.Path("pitch", 1, 0.05, 20);
      const std::string vowels = o.Text("vowel", "a");
      std::vector<SFormants> path;
      for (char ch : vowels)
        if (ch != '>') path.push_back(Vowel(l, ch));
      if (path.empty()) l.Fail("vowel needs at least one letter");
      CSvf form[3];
      static const double kGain[3] = {1.0, 0.7, 0.35}, kWidth[3] = {90, 120, 180};
      double ph = 0, sub = 0;
      for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / kRate, u = t / y.len;
        const double jitter = 1 + v.rough * 0.06 * (ValueNoise(t * 45, 0.5, seed) - 0.5);
        const double hz = v.f0 * At(pitch, u, true) * vibrato(t) * jitter, dt = hz / kRate;
        double s = Oscillator("saw", ph, dt);
        // A growl: every other period weaker, which sounds an octave down and rough.
        s *= 1 - v.rough * 0.6 * (0.5 + 0.5 * std::sin(2 * kPi * sub));
        s = s * (1 - v.breath) + (rnd.Unit() * 2 - 1) * v.breath;
        ph = std::fmod(ph + dt, 1.0);
        sub = std::fmod(sub + dt / 2, 1.0);
        const double x = u * double(path.size() - 1);
        const size_t k = std::min(size_t(x), path.size() > 1 ? path.size() - 2 : 0);
        const double fr = path.size() > 1 ? x - double(k) : 0;
        double out = 0;
        for (int j = 0; j < 3; ++j) {
          const double a = path[k].f[j], b = path[std::min(k + 1, path.size() - 1)].f[j];
          const double hzF = (a + (b - a) * fr) / v.size;
          out += kGain[j] * form[j].Run(s, hzF, hzF / (kWidth[j] * std::sqrt(v.size))).band;
        }
        src[i] = std::tanh(out * (1 + 2 * v.rough));
      }
    } else if (kind == "bell") {
      const std::vector<double> f = o.Path("f", 880, 20, 10000);
      const std::vector<double> parts = o.List("partials", ',', {1, 2.76, 5.40, 8.93});
      for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / kRate, hz = At(f, t / y.len, true) * vibrato(t);
        double s = 0;
        for (size_t k = 0; k < parts.size(); ++k) {
          if (hz * parts[k] >= kRate * 0.45) continue;
          const double amp = std::pow(double(k + 1), -0.7) * std::exp(-t * (decay + 1) * 0.6 * double(k));
          s += amp * std::sin(2 * kPi * hz * parts[k] * t + double(k));
        }
        src[i] = s;
      }
    } else {
      l.Fail("unknown layer " + kind + " (tone, noise, cry, bell)");
    }
    o.CheckAllUsed();
    CSvf fLp, fHp, fBp;
    const size_t start = size_t(std::lround(y.at * kRate));
    for (size_t i = 0; i < n && start + i < mix->size(); ++i) {
      const double t = double(i) / kRate, u = t / y.len;
      double s = src[i];
      if (hasHp) s = fHp.Run(s, At(hp, u, true), q).high;
      if (hasLp) s = fLp.Run(s, At(lp, u, true), q).low;
      if (hasBp) s = fBp.Run(s, At(bp, u, true), q).band;
      if (drive > 0) s = std::tanh(drive * s) / std::tanh(drive);
      double env = (attack > 0 ? std::min(1.0, t / attack) : 1.0) * std::exp(-decay * t);
      const double left = y.len - t;
      if (release > 0 && left < release) env *= left / release;
      if (tremDepth > 0) env *= 1 - tremDepth * 0.5 * (1 - std::cos(2 * kPi * tremRate * t));
      if (wobDepth > 0) env *= 1 - wobDepth * ValueNoise(t * wobRate, 1.5, seed ^ 0x5A5A);
      (*mix)[start + i] += s * env * y.gain;
    }
  }

  const std::map<std::string, SVoice>& m_voices;
  std::string m_name;
  int m_bits = 16;
};

}  // namespace

void BuildSounds(CContent& c, const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file() && e.path().extension() == ".txt") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  if (files.empty()) throw CContentError("no sound recipes in " + dir.string());
  std::vector<std::vector<SLine>> tables;
  for (const fs::path& f : files) tables.push_back(ReadTable(f));
  // Voices first, so a file of cries may use a voice from any file.
  std::map<std::string, SVoice> voices;
  for (const auto& t : tables)
    for (const SLine& l : t) {
      if (l[0] != "voice") continue;
      COptions o(l, 2);
      SVoice v;
      v.f0 = o.Num("f0", 150, 20, 2000);
      v.size = o.Num("size", 1, 0.3, 4);
      v.rough = o.Num("rough", 0, 0, 1);
      v.breath = o.Num("breath", 0.1, 0, 1);
      o.CheckAllUsed();
      if (!voices.emplace(l[1], v).second) l.Fail("voice defined twice: " + l[1]);
    }
  CSoundBuilder b(voices);
  for (const auto& t : tables) {
    std::vector<std::vector<const SLine*>> sounds;
    for (const SLine& l : t) {
      if (l[0] == "voice") continue;
      if (l[0] == "sound") {
        sounds.push_back({&l});
      } else if (sounds.empty()) {
        l.Fail("a layer before the first sound line");
      } else {
        sounds.back().push_back(&l);
      }
    }
    for (const auto& s : sounds) {
      const std::vector<double> wave = b.Render(s);
      c.Add((*s[0])[1] + ".wav", WriteWave(wave, kRate, b.Bits()));
    }
  }
}

}  // namespace kv::content
