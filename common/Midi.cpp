/*
 * Summarizes a standard MIDI file without playing it. ReadMidi checks the header, then hands each
 * MTrk chunk to ReadTrack. ReadTrack counts notes, programs and drum use straight into SMidiInfo
 * and collects tempo changes at their absolute ticks. LengthUs then turns the final tick into
 * microseconds through the sorted tempo map. Formats 0 and 1 merge every track's tempos and take
 * the longest track, while format 2 adds up the tracks as pieces played in turn. Sums and
 * conversions saturate at the largest uint64_t instead of wrapping.
 */
#include "common/Midi.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <vector>

namespace kv {
namespace {

constexpr uint32_t kDefaultTempo = 500000;  // microseconds a quarter note: 120 beats a minute

uint32_t Be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

struct STempo {
  uint64_t tick;
  uint32_t usPerQuarter;
};

struct STrack {
  uint64_t endTick = 0;
  std::vector<STempo> tempos;
};

// Reads a variable-length quantity of at most four bytes.
bool Vlq(const uint8_t*& p, const uint8_t* end, uint32_t* v) {
  // Seven bits a byte, with the high bit set while more bytes follow: 81 00 gives 128. Fails when
  // the data ends or a fourth byte still asks for more; p has advanced either way.
  uint32_t r = 0;
  for (int i = 0; i < 4; ++i) {
    if (p >= end) return false;
    uint8_t b = *p++;
    r = (r << 7) | (b & 0x7F);
    if (!(b & 0x80)) {
      *v = r;
      return true;
    }
  }
  return false;
}

bool ReadTrack(const uint8_t* p, const uint8_t* end, STrack* t, SMidiInfo* info, std::string* why) {
  // tick is the running sum of deltas; status is kept between events so running status can reuse
  // it.
  uint64_t tick = 0;
  uint8_t status = 0;
  while (p < end) {
    uint32_t delta = 0;
    if (!Vlq(p, end, &delta)) {
      *why = "bad delta time";
      return false;
    }
    tick += delta;
    if (p >= end) {
      *why = "track ends inside an event";
      return false;
    }
    // After a meta or system exclusive event status is 0, so a data byte there has no running
    // status to use.
    if (*p & 0x80) status = *p++;
    else if (!status || status >= 0xF0) {
      *why = "data byte without a running status";
      return false;
    }
    if (status == 0xFF) {
      if (p >= end) {
        *why = "track ends inside a meta event";
        return false;
      }
      uint8_t type = *p++;
      uint32_t len = 0;
      if (!Vlq(p, end, &len) || len > size_t(end - p)) {
        *why = "meta event runs past its track";
        return false;
      }
      if (type == 0x51 && len == 3) {
        // Three big-endian bytes of microseconds a quarter: 07 A1 20 is 500,000. A zero tempo is
        // not recorded.
        uint32_t us = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        if (us) t->tempos.push_back({tick, us});
      }
      p += len;
      status = 0;  // meta events cancel the running status
      // End of track stops the walk even when bytes follow it, and its tick becomes endTick.
      if (type == 0x2F) break;
      continue;
    }
    if (status == 0xF0 || status == 0xF7) {
      uint32_t len = 0;
      if (!Vlq(p, end, &len) || len > size_t(end - p)) {
        *why = "system exclusive message runs past its track";
        return false;
      }
      p += len;
      status = 0;
      continue;
    }
    if (status > 0xF0) {
      *why = "system message in a file";
      return false;
    }
    const int kind = status >> 4, channel = status & 0x0F;
    // Program change and channel pressure take one data byte, the others two. For example, 0x93 is
    // a note-on on channel index 3.
    const int n = (kind == 0xC || kind == 0xD) ? 1 : 2;
    if (size_t(end - p) < size_t(n)) {
      *why = "track ends inside an event";
      return false;
    }
    // Channel index 9 is MIDI channel 10, the drum channel.
    if (kind == 0xC && channel != 9) info->programs[p[0] & 0x7F] = true;
    // A note-on with velocity 0 works as a note-off and is not counted.
    if (kind == 0x9 && p[1] != 0) {
      ++info->notes;
      if (channel == 9) info->drums = true;
    }
    p += n;
  }
  t->endTick = tick;
  return true;
}

uint64_t SatAdd(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

uint64_t TicksToUs(uint64_t ticks, uint32_t usPerQuarter, uint32_t ppq) {
  // The product is taken in 128 bits so it cannot overflow before the division: 960 ticks at
  // 500,000 with 480 a quarter give 1,000,000.
  unsigned __int128 us = (unsigned __int128)ticks * usPerQuarter / ppq;
  return us > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max() : uint64_t(us);
}

// Microseconds from tick 0 to END through the tempo changes (sorted by tick).
uint64_t LengthUs(uint64_t end, const std::vector<STempo>& tempos, int division) {
  // Time-code division: the high byte is minus the frame rate and the low byte is ticks a frame.
  // 0xE728 is 25 frames of 40 ticks, so one tick is 1,000 µs and tempo changes do not matter.
  if (division & 0x8000) {
    int fps = -int(int8_t(division >> 8));
    int perFrame = division & 0xFF;
    // 29 stands for 29.97 frames a second.
    double frameRate = fps == 29 ? 29.97 : double(fps);
    double us = double(end) * 1e6 / (frameRate * perFrame);
    // 1.8e19 lies just under 2^64, so the cast stays in range.
    return us >= 1.8e19 ? std::numeric_limits<uint64_t>::max() : uint64_t(us);
  }
  const uint32_t ppq = uint32_t(division);
  uint64_t us = 0, at = 0;
  uint32_t tempo = kDefaultTempo;
  for (const STempo& t : tempos) {
    // Each stretch up to the next change runs at the tempo before it; changes at or after END add
    // nothing.
    if (t.tick >= end) break;
    us = SatAdd(us, TicksToUs(t.tick - at, tempo, ppq));
    at = t.tick;
    tempo = t.usPerQuarter;
  }
  return SatAdd(us, TicksToUs(end - at, tempo, ppq));
}

}  // namespace

// info is reset first; counts from tracks read before a failure stay in it.
bool ReadMidi(const uint8_t* data, size_t size, SMidiInfo* info, std::string* why) {
  *info = SMidiInfo{};
  std::string dummy;
  if (!why) why = &dummy;
  if (size < 14 || std::string_view(reinterpret_cast<const char*>(data), 4) != "MThd") {
    *why = "not a standard MIDI file";
    return false;
  }
  uint32_t headerLen = Be32(data + 4);
  // size >= 14 keeps size - 8 from wrapping. A header longer than 6 bytes is skipped.
  if (headerLen < 6 || headerLen > size - 8) {
    *why = "bad header length";
    return false;
  }
  info->format = data[8] << 8 | data[9];
  const int declared = data[10] << 8 | data[11];
  info->division = data[12] << 8 | data[13];
  if (info->format > 2) {
    *why = "unknown format " + std::to_string(info->format);
    return false;
  }
  if (info->division & 0x8000) {
    int fps = -int(int8_t(info->division >> 8));
    // Only these rates with a nonzero tick count pass, and below only a nonzero PPQ does, so
    // LengthUs never divides by zero.
    if ((fps != 24 && fps != 25 && fps != 29 && fps != 30) || (info->division & 0xFF) == 0) {
      *why = "bad time code division";
      return false;
    }
  } else if (info->division == 0) {
    *why = "division 0";
    return false;
  }
  std::vector<STrack> tracks;
  size_t pos = 8 + size_t(headerLen);
  // Chunks other than MTrk are length-checked and skipped. Reading stops once the declared number
  // of tracks is found, and a tail shorter than a chunk header is ignored.
  while (pos + 8 <= size && int(tracks.size()) < declared) {
    const uint8_t* c = data + pos;
    uint32_t len = Be32(c + 4);
    if (len > size - pos - 8) {
      *why = "chunk runs past the end of the file";
      return false;
    }
    if (std::string_view(reinterpret_cast<const char*>(c), 4) == "MTrk") {
      STrack t;
      if (!ReadTrack(c + 8, c + 8 + len, &t, info, why)) {
        *why = "track " + std::to_string(tracks.size()) + ": " + *why;
        return false;
      }
      tracks.push_back(std::move(t));
    }
    pos += 8 + size_t(len);
  }
  info->tracks = int(tracks.size());
  // A header that declares 0 tracks reads none and fails here.
  if (tracks.empty()) {
    *why = "no track";
    return false;
  }
  if (info->tracks < declared) {
    *why = "header names " + std::to_string(declared) + " tracks, the file holds " + std::to_string(info->tracks);
    return false;
  }
  uint64_t endTick = 0;
  if (info->format == 2) {
    // Independent sequences, played one after the other.
    for (STrack& t : tracks) {
      // A stable sort keeps file order among equal ticks, so of two changes at one tick the later
      // one wins.
      std::stable_sort(t.tempos.begin(), t.tempos.end(), [](auto& a, auto& b) { return a.tick < b.tick; });
      info->lengthUs = SatAdd(info->lengthUs, LengthUs(t.endTick, t.tempos, info->division));
      endTick = SatAdd(endTick, t.endTick);
    }
  } else {
    std::vector<STempo> tempos;
    for (const STrack& t : tracks) {
      tempos.insert(tempos.end(), t.tempos.begin(), t.tempos.end());
      endTick = std::max(endTick, t.endTick);
    }
    std::stable_sort(tempos.begin(), tempos.end(), [](auto& a, auto& b) { return a.tick < b.tick; });
    info->lengthUs = LengthUs(endTick, tempos, info->division);
  }
  // The tick count is clamped to 32 bits; lengthUs keeps the full value.
  info->endTick = uint32_t(std::min<uint64_t>(endTick, std::numeric_limits<uint32_t>::max()));
  return true;
}

}  // namespace kv
