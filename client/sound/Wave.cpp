/*
 * Parses a RIFF WAVE image held in memory into an SWave whose data points into the caller's bytes.
 * It walks the chunks after the 12-byte header until it has both the first "fmt " and the first
 * "data" chunk. It then checks the PCM format fields and trims the sample bytes to whole frames.
 * On each failure it returns false and, when why is given, stores a fixed reason.
 */
#include "client/sound/Wave.h"

#include <algorithm>
#include <cstring>

#include "common/ByteReader.h"

namespace kv {
namespace {

bool Fail(std::string* why, const char* text) {
  if (why) *why = text;
  return false;
}

}  // namespace

bool ReadWave(const uint8_t* file, size_t size, SWave* out, std::string* why) {
  *out = SWave{};
  if (size < 12 || std::memcmp(file, "RIFF", 4) != 0 || std::memcmp(file + 8, "WAVE", 4) != 0)
    return Fail(why, "not a RIFF WAVE file");
  uint32_t riffLen = uint32_t(file[4]) | uint32_t(file[5]) << 8 | uint32_t(file[6]) << 16 | uint32_t(file[7]) << 24;
  if (riffLen < 4) return Fail(why, "RIFF length below 4");
  // The walk stops at the RIFF length or at the file's end, whichever is first, and is never below
  // 12 because riffLen is at least 4; for example size 100 with riffLen 1000 gives end 100.
  const size_t end = 8 + std::min<size_t>(riffLen, size - 8);
  CByteReader r(file + 12, end - 12);
  const uint8_t* fmt = nullptr;
  size_t fmtLen = 0;
  const uint8_t* data = nullptr;
  size_t dataLen = 0;
  while ((!fmt || !data) && r.Remaining() >= 8) {
    char id[4];
    r.Bytes(id, 4);
    uint32_t len = r.U32();
    // A chunk that claims more than is left is clipped to the rest, so body never reaches past
    // end.
    size_t have = std::min<size_t>(len, r.Remaining());
    const uint8_t* body = r.Take(have);
    if (!fmt && std::memcmp(id, "fmt ", 4) == 0) {
      if (have < 14) return Fail(why, "format chunk shorter than 14 bytes");
      fmt = body;
      fmtLen = have;
    } else if (!data && std::memcmp(id, "data", 4) == 0) {
      data = body;
      dataLen = have;
    }
    // Chunks are padded to an even length.
    if ((len & 1) && r.Remaining()) r.Skip(1);
  }
  if (!fmt) return Fail(why, "no format chunk");
  if (!data) return Fail(why, "no data chunk");
  CByteReader f(fmt, fmtLen);
  const uint16_t tag = f.U16();
  AudioFormat& a = out->format;
  a.channels = f.U16();
  a.rate = int(f.U32());
  // Clamped so that the conversion to int stays non-negative.
  a.avgBytesPerSec = int(std::min<uint32_t>(f.U32(), 0x7FFFFFFF));
  a.blockAlign = f.U16();
  if (tag != 1) return Fail(why, "not PCM");
  if (a.channels != 1 && a.channels != 2) return Fail(why, "not 1 or 2 channels");
  // A 14-byte format chunk has no sample size: the block gives it.
  a.bits = fmtLen >= 16 ? f.U16() : a.blockAlign * 8 / a.channels;
  if (a.bits != 8 && a.bits != 16) return Fail(why, "not 8 or 16 bits");
  if (a.blockAlign != a.channels * a.bits / 8) return Fail(why, "block size does not match the format");
  if (a.rate <= 0 || a.rate > 384000) return Fail(why, "bad sample rate");
  // A zero byte rate is rebuilt from the format, for example 22050 × 2 = 44100.
  if (a.avgBytesPerSec == 0) a.avgBytesPerSec = a.rate * a.blockAlign;
  out->data = data;
  // A trailing partial frame is dropped: 1001 bytes with block size 2 leaves 1000.
  out->size = dataLen - dataLen % size_t(a.blockAlign);
  return true;
}

}  // namespace kv
