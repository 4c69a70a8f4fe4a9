// The music of the pack, compiled from the text scores in content/music/*.txt: patterns of
// notes in bars, and per track a sequence of patterns with repeats and transpositions.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "tools/content/Content.h"
#include "tools/content/MidiWriter.h"

namespace kv::content {
namespace {

// Compiles each text score into a standard MIDI file. The piece line sets tempo, meter and key,
// track lines set channel and instrument, pattern lines build note patterns tick by tick, and play
// lines append patterns, repeated and transposed, to the end of a track. Lines are read in order:
// the piece line must come first because its bar length is used in the checks, and a pattern must
// be defined before any play line uses it. At the end every track must have played something, all
// tracks must end on the same tick, and the piece must last 40 to 120 seconds.
constexpr int kDrumChannel = 9;  // channel 10 as musicians count
// Limits on the piece's length in seconds, checked after every play line has been applied.
constexpr double kMinSeconds = 40, kMaxSeconds = 120;

// One sounding event. at and len are in ticks of kScoreDivision per quarter note, and every key in
// keys starts at the same tick.
struct SNote {
  uint32_t at = 0, len = 0;
  std::vector<int> keys;
  int velocity = 85;
};

struct SPattern {
  std::vector<SNote> notes;
  // Running end of the pattern in ticks. Each note, rest or hold adds to it, and later pattern
  // lines with the same name keep adding.
  uint32_t length = 0;
  bool drums = false;  // uses drum names, so it makes sense on channel 10 only
};

struct STrack {
  std::string name;
  // channel and program are stored zero-based here, though the score gives them as 1..16 and
  // 1..128.
  int channel = 0, program = 0, volume = 100, pan = 64, reverb = 40;
  // Fraction of each note's length that actually sounds. It comes from gate=10..100 percent.
  double gate = 0.9;
  std::vector<SNote> notes;
  uint32_t length = 0;
  // Set by any play line for this track. A track never played is rejected after all lines are
  // read.
  bool played = false;
};

const std::map<std::string, int>& DrumKeys() {
  static const std::map<std::string, int> k = {{"kick", 36}, {"rim", 37},  {"snare", 38},  {"clap", 39},
                                               {"hat", 42},  {"phat", 44}, {"ohat", 46},   {"tom3", 45},
                                               {"tom2", 47}, {"tom1", 50}, {"crash", 49},  {"ride", 51},
                                               {"tamb", 54}, {"cow", 56},  {"shaker", 70}, {"timp", 41}};
  return k;
}

// Drum names are looked up first, so a drum name is never read as a pitch. Otherwise the letter
// gives the pitch class, an optional # or b shifts it, and the rest is the octave, with middle C
// as c4: "c4" gives 12*5+0 = 60, and "f#3" gives 12*4+6 = 54.
int ParseKey(const SLine& l, const std::string& s, bool* drum) {
  auto d = DrumKeys().find(s);
  if (d != DrumKeys().end()) {
    *drum = true;
    return d->second;
  }
  // Pitch classes indexed by letter minus 'a', so a is 9 and c is 0.
  static const int kPc[7] = {9, 11, 0, 2, 4, 5, 7};  // a b c d e f g
  if (s.size() < 2 || s[0] < 'a' || s[0] > 'g') l.Fail("not a note: " + s);
  int pc = kPc[s[0] - 'a'];
  size_t i = 1;
  // A 'b' counts as a flat only when something follows it, so "b3" is the note b in octave 3 and
  // "bb3" is b flat.
  if (s[i] == '#')
    ++pc, ++i;
  else if (s[i] == 'b' && i + 1 < s.size())
    --pc, ++i;
  char* end = nullptr;
  const long oct = std::strtol(s.c_str() + i, &end, 10);
  if (i >= s.size() || *end || oct < -1 || oct > 9) l.Fail("not a note: " + s);
  // Accidentals can step outside 0..11, so "cb4" gives 59 and "b#9" gives 132. The range check
  // below catches the second.
  const int key = 12 * int(oct + 1) + pc;
  if (key < 0 || key > 127) l.Fail("note out of range: " + s);
  return key;
}

// The leading digits give the note as a fraction of a whole note, 4*kScoreDivision/n ticks. "4" is
// one quarter and "8" is half a quarter, a trailing "." multiplies by 3/2 and a "t" by 2/3, with
// integer division.
uint32_t ParseLength(const SLine& l, const std::string& s) {
  size_t i = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  const int n = i ? std::atoi(s.substr(0, i).c_str()) : 0;
  if (n != 1 && n != 2 && n != 4 && n != 8 && n != 16 && n != 32)
    l.Fail("length must be 1, 2, 4, 8, 16 or 32: " + s);
  uint32_t t = uint32_t(4 * kScoreDivision / n);
  const std::string rest = s.substr(i);
  if (rest == ".")
    t = t * 3 / 2;
  else if (rest == "t")
    t = t * 2 / 3;
  else if (!rest.empty())
    l.Fail("length marks are . (dotted) and t (triplet): " + s);
  return t;
}

// Only the exact tokens in the table are accepted, and each maps to a fixed MIDI velocity.
int Velocity(const SLine& l, const std::string& s) {
  static const std::map<std::string, int> k = {{"!pp", 40}, {"!p", 55},  {"!mp", 70},
                                               {"!mf", 85}, {"!f", 100}, {"!ff", 115}};
  auto it = k.find(s);
  if (it == k.end()) l.Fail("dynamics are !pp !p !mp !mf !f !ff: " + s);
  return it->second;
}

// Pattern tokens: NOTE[:LEN] (c4, f#3, bb2, or a drum name), chords joined with +, r rest,
// _ holds the previous notes on, ! dynamics, > accents the next note, | checks a bar line.
// A length sticks until the next one is given on the same line.
void ParsePattern(const SLine& l, size_t from, uint32_t bar, SPattern* p) {
  // Every pattern line starts again at quarter notes. The velocity, though, carries on from the
  // last note already in the pattern.
  uint32_t len = kScoreDivision;
  int velocity = p->notes.empty() ? 85 : p->notes.back().velocity;
  for (size_t i = from; i < l.Size(); ++i) {
    std::string t = l[i];
    if (t == "|") {
      // A bar line is accepted only where the pattern's running length is a whole number of bars.
      if (p->length % bar) l.Fail("bar line in the middle of a bar");
      continue;
    }
    if (t[0] == '!') {
      velocity = Velocity(l, t);
      continue;
    }
    int accent = 0;
    if (t[0] == '>') {
      // Accents add 18 to the current velocity, capped at 127, so an accented note under !ff (115)
      // plays at 127. An accent on a rest or a hold has no effect.
      accent = 18;
      t = t.substr(1);
    }
    const size_t colon = t.find(':');
    if (colon != std::string::npos) {
      // The new length replaces len for this token and for the ones after it on this line.
      len = ParseLength(l, t.substr(colon + 1));
      t = t.substr(0, colon);
    }
    if (t == "r") {
      p->length += len;
      continue;
    }
    if (t == "_") {
      // A hold only extends a note that ends exactly at the current position. After a rest there
      // is nothing to hold.
      if (p->notes.empty() || p->notes.back().at + p->notes.back().len != p->length)
        l.Fail("_ holds the notes just before it");
      p->notes.back().len += len;
      p->length += len;
      continue;
    }
    SNote n;
    n.at = p->length;
    n.len = len;
    n.velocity = std::min(127, velocity + accent);
    size_t at = 0;
    // Splits the token on '+' so that every key of a chord shares one SNote. A single drum name
    // anywhere marks the whole pattern as drums.
    while (true) {
      const size_t plus = t.find('+', at);
      bool drum = false;
      n.keys.push_back(
          ParseKey(l, t.substr(at, plus == std::string::npos ? std::string::npos : plus - at), &drum));
      p->drums |= drum;
      if (plus == std::string::npos) break;
      at = plus + 1;
    }
    p->notes.push_back(std::move(n));
    p->length += len;
  }
}

// Returns 0 without complaint when the field does not start with "key=", so callers can chain
// several Option calls with ||. On a match, the value must be a whole integer within lo..hi.
int Option(const SLine& l, const std::string& field, const std::string& key, int lo, int hi, int* out) {
  if (field.compare(0, key.size() + 1, key + "=") != 0) return 0;
  char* end = nullptr;
  const long v = std::strtol(field.c_str() + key.size() + 1, &end, 10);
  if (*end || v < lo || v > hi) l.Fail(key + " must be " + std::to_string(lo) + ".." + std::to_string(hi));
  *out = int(v);
  return 1;
}

// Key names to the sharps of their signature: C G D A E B F# C# and F Bb Eb Ab Db Gb, and
// the minor keys a minor third below them.
bool ParseKeyName(const std::string& s, int* sharps, bool* minor) {
  // Both tables run from six flats to seven sharps, so the index minus 6 gives the signature: Gb
  // at 0 gives -6, C at 6 gives 0, C# at 13 gives 7. Each minor key sits at the index of its
  // relative major, so "Am" also gives 0.
  static const char* kMajor[] = {"Gb", "Db", "Ab", "Eb", "Bb", "F", "C", "G", "D", "A", "E", "B", "F#", "C#"};
  static const char* kMinor[] = {"Ebm", "Bbm", "Fm",  "Cm",  "Gm",  "Dm",  "Am",
                                 "Em",  "Bm",  "F#m", "C#m", "G#m", "D#m", "A#m"};
  for (int i = 0; i < 14; ++i) {
    if (s == kMajor[i] || s == kMinor[i]) {
      *sharps = i - 6;
      *minor = s == kMinor[i];
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<uint8_t> CompileScore(const fs::path& file) {
  const std::vector<SLine> lines = ReadTable(file);
  // Meter defaults to 4/4 when the piece line leaves it out. Tempo has no default and must be
  // given.
  int tempo = 0, num = 4, den = 4, sharps = 0;
  bool minor = false, havePiece = false;
  std::map<std::string, SPattern> patterns;
  std::vector<STrack> tracks;
  uint32_t bar = 0;
  // Looks up a track that an earlier track line defined.
  auto track = [&](const SLine& l, const std::string& name) -> STrack& {
    for (STrack& t : tracks)
      if (t.name == name) return t;
    l.Fail("no track named " + name);
  };
  for (const SLine& l : lines) {
    const std::string& what = l[0];
    if (what == "piece") {
      if (havePiece) l.Fail("one piece line per score");
      havePiece = true;
      bool haveKey = false;
      for (size_t i = 1; i < l.Size(); ++i) {
        const std::string& f = l[i];
        if (Option(l, f, "tempo", 30, 240, &tempo)) continue;
        if (f.rfind("meter=", 0) == 0) {
          if (std::sscanf(f.c_str(), "meter=%d/%d", &num, &den) != 2 || num < 1 || num > 12 ||
              (den != 2 && den != 4 && den != 8))
            l.Fail("meter is N/2, N/4 or N/8");
          continue;
        }
        if (f.rfind("key=", 0) == 0) {
          if (!ParseKeyName(f.substr(4), &sharps, &minor)) l.Fail("unknown key " + f.substr(4));
          haveKey = true;
          continue;
        }
        l.Fail("unknown piece option " + f);
      }
      if (!tempo || !haveKey) l.Fail("a piece needs tempo= and key=");
      // Bar length in ticks: 4/4 gives 4 quarters, and 6/8 gives 6*4/8 = 3 quarters.
      bar = uint32_t(num * 4 * kScoreDivision / den);
    } else if (!havePiece) {
      l.Fail("the score starts with its piece line");
    } else if (what == "track") {
      STrack t;
      t.name = l[1];
      int channel = 0, program = 0, gate = 90;
      for (size_t i = 2; i < l.Size(); ++i) {
        const std::string& f = l[i];
        if (Option(l, f, "channel", 1, 16, &channel) || Option(l, f, "program", 1, 128, &program) ||
            Option(l, f, "volume", 0, 127, &t.volume) || Option(l, f, "pan", 0, 127, &t.pan) ||
            Option(l, f, "reverb", 0, 127, &t.reverb) || Option(l, f, "gate", 10, 100, &gate))
          continue;
        l.Fail("unknown track option " + f);
      }
      if (!channel || !program) l.Fail("a track needs channel= and program=");
      for (const STrack& o : tracks)
        if (o.name == t.name) l.Fail("track defined twice: " + t.name);
      // Channel 10 in the score becomes 9 here, the value kDrumChannel tests against.
      t.channel = channel - 1;
      t.program = program - 1;
      t.gate = gate / 100.0;
      tracks.push_back(std::move(t));
    } else if (what == "pattern") {
      if (l[1] == "rest") l.Fail("rest is the name of an empty bar");
      // patterns[] creates the pattern on first use. Later lines with the same name append to it,
      // carrying on from its current length.
      ParsePattern(l, 2, bar, &patterns[l[1]]);
    } else if (what == "play") {
      STrack& t = track(l, l[1]);
      t.played = true;
      for (size_t i = 2; i < l.Size(); ++i) {
        std::string item = l[i];
        int times = 1, shift = 0;
        // Items take the form NAME[+N|-N][*TIMES]. The repeat count is stripped before the sign is
        // searched for, so "bass+5*2" plays "bass" two times, five semitones up.
        const size_t star = item.find('*');
        if (star != std::string::npos) {
          times = std::atoi(item.c_str() + star + 1);
          if (times < 1 || times > 64 || item.find_first_not_of("0123456789", star + 1) != std::string::npos)
            l.Fail("repeat count must be 1..64: " + item);
          item.resize(star);
        }
        const size_t sign = item.find_first_of("+-");
        if (sign != std::string::npos) {
          char* end = nullptr;
          shift = int(std::strtol(item.c_str() + sign, &end, 10));
          if (*end || shift < -36 || shift > 36) l.Fail("transposition must be -36..36: " + item);
          item.resize(sign);
        }
        // "rest" needs no pattern. It advances the track by that many empty bars.
        if (item == "rest") {
          t.length += bar * uint32_t(times);
          continue;
        }
        auto it = patterns.find(item);
        if (it == patterns.end()) l.Fail("no pattern named " + item + " before this line");
        const SPattern& p = it->second;
        if (p.length == 0 || p.length % bar) l.Fail("pattern " + item + " does not fill whole bars");
        // Drum patterns must go on the drum channel, and pitched patterns must go elsewhere.
        if (p.drums != (t.channel == kDrumChannel))
          l.Fail("drum names belong on channel 10 and only there: " + item);
        if (shift && t.channel == kDrumChannel) l.Fail("drums cannot be transposed: " + l[i]);
        for (int r = 0; r < times; ++r) {
          // Each note is copied, then moved to the track's current end and transposed, so the
          // stored pattern is left unchanged for later uses.
          for (SNote n : p.notes) {
            n.at += t.length;
            for (int& k : n.keys) {
              k += shift;
              if (k < 0 || k > 127) l.Fail("transposed note out of range: " + l[i]);
            }
            t.notes.push_back(std::move(n));
          }
          t.length += p.length;
        }
      }
    } else {
      l.Fail("unknown line " + what + " (piece, track, pattern, play)");
    }
  }
  const std::string where = file.filename().string() + ": ";
  if (!havePiece || tracks.empty()) throw CContentError(where + "a score needs a piece line and tracks");
  // The first track sets the length every other track must match.
  const uint32_t end = tracks[0].length;
  for (const STrack& t : tracks) {
    if (!t.played) throw CContentError(where + "track " + t.name + " plays nothing");
    if (t.length != end)
      throw CContentError(where + "track " + t.name + " is not as long as track " + tracks[0].name);
  }
  // Ticks divided by kScoreDivision give quarter-note beats, and tempo is in beats per minute. For
  // example, 32 bars of 4/4 at 120 is 128 beats, which is 64 seconds.
  const double seconds = double(end) / kScoreDivision * 60.0 / tempo;
  if (seconds < kMinSeconds || seconds > kMaxSeconds)
    throw CContentError(where + "the piece lasts " + std::to_string(int(seconds)) + " s, not 40 to 120");

  // MIDI track 0 carries only the piece-wide name, meter, key and tempo. Each score track follows
  // as a MIDI track of its own.
  std::vector<CMidiTrack> out(1);
  out[0].Name(0, file.stem().string());
  out[0].TimeSignature(0, num, den);
  out[0].KeySignature(0, sharps, minor);
  // Tempo in microseconds per quarter note: 120 beats per minute gives 500000.
  out[0].Tempo(0, uint32_t(std::lround(60000000.0 / tempo)));
  for (const STrack& t : tracks) {
    CMidiTrack m;
    m.Name(0, t.name);
    m.Program(0, t.channel, t.program);
    // Standard MIDI controllers: 7 is channel volume, 10 is pan and 91 is reverb send.
    m.Control(0, t.channel, 7, t.volume);
    m.Control(0, t.channel, 10, t.pan);
    m.Control(0, t.channel, 91, t.reverb);
    for (const SNote& n : t.notes) {
      // Short of the full length, so a repeated note is heard again.
      const uint32_t sound = std::max<uint32_t>(1, uint32_t(double(n.len) * t.gate));
      for (int k : n.keys) m.Note(n.at, sound, t.channel, k, n.velocity);
    }
    out.push_back(std::move(m));
  }
  return WriteMidi(kScoreDivision, out, end);
}

// Sorting the file names makes the order of the added content the same on every build. An empty
// folder is an error.
void BuildMusic(CContent& c, const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file() && e.path().extension() == ".txt") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  if (files.empty()) throw CContentError("no scores in " + dir.string());
  for (const fs::path& f : files) c.Add(f.stem().string() + ".mid", CompileScore(f));
}

}  // namespace kv::content
