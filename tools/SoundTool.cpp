// kvtool sound: what a wave or MIDI piece holds, and a piece rendered offline with the
// synthesizer the client plays music with.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifdef KV_HAVE_FLUIDSYNTH
#include <fluidsynth.h>
#endif

#include "client/sound/MusicPlayer.h"
#include "client/sound/SoundManager.h"
#include "client/sound/Wave.h"
#include "common/Midi.h"
#include "common/ResFile.h"
#include "tools/Tool.h"

namespace fs = std::filesystem;

namespace kv::tool {
namespace {

// Reads a wave or MIDI piece from a loose file or a pack entry, and either reports what it holds
// or plays a MIDI piece through FluidSynth into a stereo wave. SoundMain parses the options. For
// info, the data goes through Load, then IsMidi, then InfoMidi or InfoWave; for render, it goes
// through Load, ReadMidi and the synthesizer loop, and ends in WriteStereoWave. Load opens the
// pack only when the name is not a regular file on disk, so a loose file wins over a pack entry of
// the same name. Both paths report levels in dBFS through Dbfs.
const char kUsage[] =
    "usage: kvtool sound SUBCOMMAND ...\n"
    "\n"
    "  info NAME|FILE [--pack PACK]\n"
    "                      a wave: format, rate, bits, channels, length in ms, peak in\n"
    "                      dBFS; a MIDI piece: format, tracks, division, length in\n"
    "                      seconds, the General MIDI programs used (1 to 128) and whether\n"
    "                      the drum channel plays. FILE on disk, else NAME in PACK\n"
    "                      (default Resource.dat here or beside kvtool)\n"
    "  render PIECE OUT.wav [--font SF2] [--pack PACK] [--rate HZ]\n"
    "                      render a MIDI piece (a file or a pack entry) into a 16-bit\n"
    "                      stereo wave with FluidSynth and the sound font SF2 (default\n"
    "                      /usr/share/sounds/sf2/default-GM.sf2); prints its length,\n"
    "                      peak and loudness\n"
    "\n"
    "Exit status: 0 success, 1 failure (unreadable or invalid input, no sound font, a\n"
    "file that cannot be written), 2 usage error.\n";

int Usage(FILE* out, int status) {
  std::fputs(kUsage, out);
  return status;
}

// A file on disk, else a pack entry by name.
bool Load(const std::string& what, const std::string& pack, std::vector<uint8_t>* out) {
  // The error_code overload keeps a missing or unreadable path from throwing; such a path just
  // counts as not a file and falls through to the pack.
  std::error_code ec;
  if (fs::is_regular_file(what, ec)) {
    std::ifstream in(what, std::ios::binary);
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // A read that stops at end of file sets failbit as well as eofbit, so eof counts as success;
    // any other failure does not.
    return bool(in) || in.eof();
  }
  PackSetPath((pack.empty() ? DefaultPack() : pack).c_str());
  // The empty handler keeps a missing pack or entry quiet; the caller prints its own message when
  // this returns false.
  PackSetFailureHandler([](const char*) {});
  return PackOpen() == 0 && ReadPackResource(what, out);
}

std::string Dbfs(double ratio) {
  // A zero ratio has no logarithm, so silence is shown as -inf.
  if (ratio <= 0) return "-inf";
  char b[32];
  // Amplitude ratio to decibels: 0.5 gives 20 × log10(0.5) ≈ -6.02, printed as -6.0.
  std::snprintf(b, sizeof b, "%.1f", 20.0 * std::log10(ratio));
  return b;
}

bool IsMidi(const std::vector<uint8_t>& b) {
  // Standard MIDI files open with the MThd chunk; anything else is handed to the wave reader.
  return b.size() >= 4 && b[0] == 'M' && b[1] == 'T' && b[2] == 'h' && b[3] == 'd';
}

int InfoWave(const std::string& name, const std::vector<uint8_t>& bytes) {
  SWave w;
  std::string why;
  if (!ReadWave(bytes.data(), bytes.size(), &w, &why)) {
    std::fprintf(stderr, "kvtool sound: %s: %s\n", name.c_str(), why.c_str());
    return 1;
  }
  double peak = 0;
  // Steps one sample at a time across all channels. 8-bit samples are unsigned around 128 and
  // 16-bit ones are little-endian signed; each is scaled to -1..1 before its magnitude is taken.
  for (size_t i = 0; i + size_t(w.format.bits / 8) <= w.size; i += size_t(w.format.bits / 8)) {
    double v = w.format.bits == 8 ? (int(w.data[i]) - 128) / 128.0
                                  : int16_t(w.data[i] | w.data[i + 1] << 8) / 32768.0;
    peak = std::max(peak, std::fabs(v));
  }
  std::printf("wave %s\nformat PCM\nrate %d\nbits %d\nchannels %d\nlength_ms %u\npeak_dbfs %s\n", name.c_str(),
              w.format.rate, w.format.bits, w.format.channels, w.DurationMs(), Dbfs(peak).c_str());
  return 0;
}

int InfoMidi(const std::string& name, const std::vector<uint8_t>& bytes) {
  SMidiInfo m;
  std::string why;
  if (!ReadMidi(bytes.data(), bytes.size(), &m, &why)) {
    std::fprintf(stderr, "kvtool sound: %s: %s\n", name.c_str(), why.c_str());
    return 1;
  }
  std::printf("midi %s\nformat %d\ntracks %d\ndivision %d\nlength_s %.2f\nnotes %d\nprograms", name.c_str(),
              m.format, m.tracks, m.division, double(m.lengthUs) / 1e6, m.notes);
  // Programs are stored as 0 to 127 and printed as 1 to 128, the General MIDI numbering.
  for (int i = 0; i < 128; ++i)
    if (m.programs[i]) std::printf(" %d", i + 1);
  std::printf("\ndrums %s\n", m.drums ? "yes" : "no");
  return 0;
}

// Little-endian, as RIFF needs; Put32 writes the low half first.
void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

bool WriteStereoWave(const std::string& path, const std::vector<int16_t>& samples, int rate) {
  std::vector<uint8_t> b;
  // Both channels are interleaved in samples at two bytes each, so 1024 frames are 2048 samples
  // and 4096 bytes.
  const uint32_t data = uint32_t(samples.size() * 2);
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size counts everything after this field: the 4-byte WAVE tag, the 24-byte fmt chunk
  // and the 8-byte data header make 36, plus the data.
  Put32(b, 36 + data);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  // The fmt chunk: 16 bytes describing PCM (format 1), two channels, the rate, bytes per second
  // (rate × 4), bytes per frame (4) and 16 bits per sample.
  Put32(b, 16);
  Put16(b, 1);
  Put16(b, 2);
  Put32(b, uint32_t(rate));
  Put32(b, uint32_t(rate) * 4);
  Put16(b, 4);
  Put16(b, 16);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  Put32(b, data);
  for (int16_t s : samples) Put16(b, uint16_t(s));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  return bool(out);
}

int Render(const std::string& piece, const std::string& outPath, const std::string& font, const std::string& pack,
           int rate) {
  std::vector<uint8_t> bytes;
  if (!Load(piece, pack, &bytes)) {
    std::fprintf(stderr, "kvtool sound: %s: no such file or pack entry\n", piece.c_str());
    return 1;
  }
  // Checked here first, so the synthesizer's own reader only sees sound files.
  SMidiInfo m;
  std::string why;
  if (!ReadMidi(bytes.data(), bytes.size(), &m, &why)) {
    std::fprintf(stderr, "kvtool sound: %s: %s\n", piece.c_str(), why.c_str());
    return 1;
  }
#ifdef KV_HAVE_FLUIDSYNTH
  if (!fs::is_regular_file(font)) {
    std::fprintf(stderr, "kvtool sound: no sound font at %s\n", font.c_str());
    return 1;
  }
  // Only these three levels are silenced; errors and panics keep FluidSynth's default handler.
  fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
  fluid_set_log_function(FLUID_INFO, nullptr, nullptr);
  fluid_set_log_function(FLUID_DBG, nullptr, nullptr);
  fluid_settings_t* settings = new_fluid_settings();
  fluid_settings_setnum(settings, "synth.sample-rate", rate);
  // Time follows the samples written, not the wall clock.
  fluid_settings_setstr(settings, "player.timing-source", "sample");
  fluid_settings_setint(settings, "synth.lock-memory", 0);
  fluid_synth_t* synth = new_fluid_synth(settings);
  // Stays 1 unless the wave is written; every failure branch below falls through to the shared
  // cleanup.
  int status = 1;
  fluid_player_t* player = nullptr;
  if (!synth || fluid_synth_sfload(synth, font.c_str(), 1) == FLUID_FAILED) {
    std::fprintf(stderr, "kvtool sound: cannot load the sound font %s\n", font.c_str());
  } else if (!(player = new_fluid_player(synth)) || fluid_player_add_mem(player, bytes.data(), bytes.size()) != FLUID_OK ||
             fluid_player_play(player) != FLUID_OK) {
    std::fprintf(stderr, "kvtool sound: the synthesizer refuses %s\n", piece.c_str());
  } else {
    std::vector<int16_t> samples;
    // The piece's own length and two seconds of release, at most fifteen minutes.
    const uint64_t limit = std::min<uint64_t>(m.lengthUs / 1000 + 2000, 15 * 60 * 1000) * uint64_t(rate) / 1000;
    // Half a second of frames after the player stops lets notes ring out; at 44100 Hz that is
    // 22050 frames, reached after 22 blocks of 1024.
    const uint64_t tail = uint64_t(rate) / 2;
    uint64_t frames = 0, after = 0;
    int16_t buf[2 * 1024];
    while (frames < limit && after < tail) {
      if (fluid_player_get_status(player) != FLUID_PLAYER_PLAYING) after += 1024;
      // Left samples go to the even and right samples to the odd positions of the same buffer, so
      // buf holds 1024 interleaved stereo frames.
      fluid_synth_write_s16(synth, 1024, buf, 0, 2, buf, 1, 2);
      samples.insert(samples.end(), buf, buf + 2 * 1024);
      frames += 1024;
    }
    double peak = 0, sum = 0;
    for (int16_t s : samples) {
      peak = std::max(peak, std::fabs(s / 32768.0));
      sum += (s / 32768.0) * (s / 32768.0);
    }
    // RMS is taken over both channels together; an empty render reads as silence.
    double rms = samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
    if (!WriteStereoWave(outPath, samples, rate)) {
      std::fprintf(stderr, "kvtool sound: cannot write %s\n", outPath.c_str());
    } else {
      // The length is what was rendered, in whole blocks, including the released tail.
      std::printf("rendered %s: %.2f s, peak %s dBFS, rms %s dBFS\n", piece.c_str(), double(frames) / rate,
                  Dbfs(peak).c_str(), Dbfs(rms).c_str());
      status = 0;
    }
  }
  // The player is freed before the synth, and the synth before the settings, since each was
  // created from the next.
  if (player) {
    fluid_player_stop(player);
    delete_fluid_player(player);
  }
  if (synth) delete_fluid_synth(synth);
  delete_fluid_settings(settings);
  return status;
#else
  (void)outPath;
  (void)font;
  (void)rate;
  std::fprintf(stderr, "kvtool sound: built without FluidSynth\n");
  return 1;
#endif
}

int SoundMain(const std::vector<std::string>& args) {
  // args[0] is the tool name and args[1] the subcommand; options may sit anywhere after it.
  if (args.size() < 2) return Usage(stderr, 2);
  const std::string& sub = args[1];
  if (sub == "--help" || sub == "-h") return Usage(stdout, 0);
  std::vector<std::string> pos;
  std::string pack, font = kDefaultSoundFont;
  int rate = 44100;
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Consumes the following argument as the option's value; an option at the end has none, which
    // is a usage error.
    auto value = [&]() -> const std::string* { return i + 1 < args.size() ? &args[++i] : nullptr; };
    if (a == "--pack" || a == "--font" || a == "--rate") {
      const std::string* v = value();
      if (!v) return Usage(stderr, 2);
      if (a == "--pack") pack = *v;
      else if (a == "--font") font = *v;
      else rate = std::atoi(v->c_str());
    } else {
      pos.push_back(a);
    }
  }
  // atoi yields 0 for a non-number, and this range check turns that into a usage error as well.
  if (rate < 8000 || rate > 192000) return Usage(stderr, 2);
  if (sub == "info" && pos.size() == 1) {
    std::vector<uint8_t> bytes;
    if (!Load(pos[0], pack, &bytes)) {
      std::fprintf(stderr, "kvtool sound: %s: no such file or pack entry\n", pos[0].c_str());
      return 1;
    }
    // Anything that is not MIDI is tried as a wave, whose reader reports why it fails.
    return IsMidi(bytes) ? InfoMidi(pos[0], bytes) : InfoWave(pos[0], bytes);
  }
  if (sub == "render" && pos.size() == 2) return Render(pos[0], pos[1], font, pack, rate);
  return Usage(stderr, 2);
}

}  // namespace

KV_TOOL("sound", "what a wave or MIDI piece holds; a piece rendered offline", SoundMain);

}  // namespace kv::tool
