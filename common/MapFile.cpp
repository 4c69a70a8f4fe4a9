/*
 * Reads and writes the two-part stage map through the shared byte reader and writer. ReadMapFile
 * reads the background part and then the object part from one reader, so the objects start exactly
 * where the owner plane ends. WriteMapFile appends the same two parts, in the same order, to one
 * vector. The helpers below carry the 32-byte names, the length-prefixed texts and the 20-byte
 * headers, whose contents the readers skip without checking.
 */
#include "common/MapFile.h"

#include <algorithm>
#include <cstring>

namespace kv {
namespace {

// Keeps the bytes before the first NUL; a name that fills all 32 bytes comes back whole.
std::string ReadName(CByteReader& r) {
  char buf[kMapNameSize];
  r.Bytes(buf, sizeof buf);
  size_t n = 0;
  while (n < sizeof buf && buf[n]) ++n;
  return std::string(buf, n);
}

// The length is one byte of 0..254, or the escape 255 followed by a u16 length. Ok is checked
// before the taken pointer is used, which also catches a short length byte.
bool ReadText(CByteReader& r, std::string* out) {
  size_t n = r.U8();
  if (n == 255) n = r.U16();
  const uint8_t* p = r.Take(n);
  if (!r.Ok()) return false;
  out->assign(reinterpret_cast<const char*>(p), n);
  return true;
}

void PutName(CByteWriter& w, const std::string& s) {
  // Cut to 31 bytes, one less than the field, leaving room for a terminator.
  w.FixedText(std::string_view(s).substr(0, kMapNameSize - 1), kMapNameSize);
}

void PutText(CByteWriter& w, const std::string& s) {
  const size_t n = std::min<size_t>(s.size(), 0xFFFF);
  // 255 is the escape, so a 255-byte text needs the long form: 255, then FF 00. A 300-byte text is
  // written as 255, then 2C 01.
  if (n < 255) {
    w.U8(uint8_t(n));
  } else {
    w.U8(255);
    w.U16(uint16_t(n));
  }
  w.Bytes(s.data(), n);
}

void PutHeader(CByteWriter& w, const char* tag) {
  w.FixedText(tag, kMapHeaderSize);
}

}  // namespace

void SMapBackground::Resize(int w, int h) {
  width = w;
  height = h;
  // Every plane is reallocated and zeroed, so earlier cell contents are lost; the tile-set names
  // are left as they were.
  const size_t n = size_t(w) * size_t(h);
  flags.assign(n, 0);
  tileSet.assign(n, 0);
  owner.assign(n, 0);
  tileFrame.assign(n, 0);
}

int ReadMapBackground(CByteReader& r, SMapBackground* out) {
  r.Skip(kMapHeaderSize);
  const uint32_t w = r.U32(), h = r.U32();
  // Sides are checked before Resize, which bounds each plane at 512 × 512 = 262,144 cells. A
  // failure after Resize leaves the zeroed planes in place.
  if (!r.Ok() || w == 0 || h == 0 || w > uint32_t(kMapMaxSide) || h > uint32_t(kMapMaxSide)) return -1;
  out->Resize(int(w), int(h));
  for (auto& name : out->tileSets) name = ReadName(r);
  if (!r.Ok()) return -1;
  const size_t n = size_t(w) * size_t(h);
  const uint8_t* p = r.Take(n);
  if (!p) return -1;
  std::memcpy(out->flags.data(), p, n);
  if (!(p = r.Take(n))) return -1;
  std::memcpy(out->tileSet.data(), p, n);
  if (!(p = r.Take(2 * n))) return -1;
  // Tile frames are little-endian pairs: bytes 34 12 give 0x1234.
  for (size_t i = 0; i < n; ++i) out->tileFrame[i] = uint16_t(p[2 * i] | p[2 * i + 1] << 8);
  if (!(p = r.Take(n))) return -1;
  std::memcpy(out->owner.data(), p, n);
  return 0;
}

int ReadMapObjects(CByteReader& r, SMapObjects* out) {
  r.Skip(kMapHeaderSize);
  out->title = ReadName(r);
  if (!r.Ok() || !ReadText(r, &out->text)) return -1;
  const uint32_t count = r.U32();
  if (!r.Ok()) return -1;
  // The list is emptied only once title, text and count have read, and objects read before a later
  // failure stay in it. Types other than 1 and 3 keep only their type and default fields.
  out->objects.clear();
  for (uint32_t i = 0; i < count; ++i) {
    SMapObject o;
    o.type = r.U32();
    if (!r.Ok()) return -1;
    if (o.type == kMapObject) {
      o.sprite = ReadName(r);
      o.x = r.U32();
      o.y = r.U32();
      o.instance = ReadName(r);
      const uint32_t len = r.U32();
      // The data length is checked against 255 before any bytes are taken.
      if (!r.Ok() || len > kMapObjectDataMax) return -1;
      const uint8_t* d = r.Take(len);
      if (!r.Ok()) return -1;
      o.data.assign(d, d + len);
      if (!ReadText(r, &o.text)) return -1;
    } else if (o.type == kMapObjectIgnored) {
      o.sprite = ReadName(r);
      o.x = r.U32();
      o.y = r.U32();
      o.value1 = r.U32();
      o.value2 = r.U32();
      if (!r.Ok() || !ReadText(r, &o.text)) return -1;
    }
    out->objects.push_back(std::move(o));
  }
  return 0;
}

int ReadMapFile(const uint8_t* data, size_t size, SMapFile* out) {
  CByteReader r(data, size);
  if (ReadMapBackground(r, &out->background) != 0) return -1;
  return ReadMapObjects(r, &out->objects);
}

// The planes must hold width × height entries, as Resize leaves them. They are written in the
// order ReadMapBackground reads them.
void WriteMapBackground(const SMapBackground& bg, std::vector<uint8_t>* out) {
  CByteWriter w(*out);
  PutHeader(w, "BGL");
  w.U32(uint32_t(bg.width));
  w.U32(uint32_t(bg.height));
  for (const auto& name : bg.tileSets) PutName(w, name);
  const size_t n = size_t(bg.width) * size_t(bg.height);
  w.Bytes(bg.flags.data(), n);
  w.Bytes(bg.tileSet.data(), n);
  for (size_t i = 0; i < n; ++i) w.U16(bg.tileFrame[i]);
  w.Bytes(bg.owner.data(), n);
}

void WriteMapObjects(const SMapObjects& objs, std::vector<uint8_t>* out) {
  CByteWriter w(*out);
  PutHeader(w, "OJL");
  PutName(w, objs.title);
  PutText(w, objs.text);
  w.U32(uint32_t(objs.objects.size()));
  for (const SMapObject& o : objs.objects) {
    w.U32(o.type);
    if (o.type == kMapObject) {
      PutName(w, o.sprite);
      w.U32(o.x);
      w.U32(o.y);
      PutName(w, o.instance);
      const size_t len = std::min<size_t>(o.data.size(), kMapObjectDataMax);
      w.U32(uint32_t(len));
      w.Bytes(o.data.data(), len);
      PutText(w, o.text);
    } else if (o.type == kMapObjectIgnored) {
      PutName(w, o.sprite);
      w.U32(o.x);
      w.U32(o.y);
      w.U32(o.value1);
      w.U32(o.value2);
      PutText(w, o.text);
    }
  }
}

std::vector<uint8_t> WriteMapFile(const SMapFile& map) {
  std::vector<uint8_t> out;
  WriteMapBackground(map.background, &out);
  WriteMapObjects(map.objects, &out);
  return out;
}

}  // namespace kv
