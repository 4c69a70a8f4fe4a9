/*
 * Saves the 800 x 600 indexed screen as a numbered PCX file, and optionally as a PNG with the same
 * number. Save picks a number from the counter, skipping numbers whose files already exist, and
 * encodes the picture once. It then creates the file exclusively, moving to the next number
 * whenever a create finds the name taken. The counter moves past the number used whether or not
 * the save worked. The name, plus a failure line in the interface's language, goes to the message
 * queue. CheckScreenshotKey is the per-frame entry point: F12 triggers the sound and a save with
 * the base palette, or with a zeroed palette when none is loaded.
 */
#include "client/gfx/DibIO.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "client/gfx/Palette.h"
#include "client/gfx/TextOverlay.h"
#include "client/shell/Game.h"
#include "client/shell/Input.h"
#include "client/world/WorldServices.h"
#include "common/Log.h"
#include "common/Png.h"
#include "common/TextCode.h"

namespace kv {
namespace {

// Numbers already on disk are skipped; this many in a row means something else is wrong.
constexpr int kMaxSkips = 10000;

// Little-endian 16-bit store, the byte order of every PCX header field.
void Put16(uint8_t* p, int v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

void WriteHeader(uint8_t* h) {
  std::memset(h, 0, kPcxHeaderSize);
  h[0] = 10;  // ZSoft
  h[1] = 5;   // version 5: 256-colour palette at the end
  h[2] = 1;   // run-length rows
  h[3] = 8;
  // The window is inclusive and starts at 0 (bytes 4 to 7 stay zero), so x runs 0 to 799 and y
  // runs 0 to 599.
  Put16(h + 8, kShotWidth - 1);
  Put16(h + 10, kShotHeight - 1);
  Put16(h + 12, kShotWidth);
  Put16(h + 14, kShotHeight);
  // The 16-colour map 8-bit readers ignore, as the game has always written it.
  h[16] = 0x5F;
  h[17] = 0x47;
  h[18] = 0x3B;
  std::memset(h + 19, 0xFF, 30);
  // One plane, and the bytes per line at offset 66 equal the width.
  h[65] = 1;
  Put16(h + 66, kShotWidth);
}

bool WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes, bool* existed) {
  *existed = false;
  // "x": never replace a file that appeared since the name was chosen.
  FILE* f = std::fopen(path.c_str(), "wbx");
  // With exclusive create, a name that already exists fails with EEXIST; the caller then tries
  // another number silently, and only other errors are logged here.
  if (!f) {
    *existed = errno == EEXIST;
    if (!*existed) KV_WARN("screenshot: cannot create %s: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose can fail while flushing buffered data, so its result counts too.
  if (std::fclose(f) != 0) ok = false;
  if (!ok) {
    KV_WARN("screenshot: cannot write %s: %s", path.c_str(), std::strerror(errno));
    // A cut file is no picture; it would only hold the number.
    std::remove(path.c_str());
  }
  return ok;
}

void QueueFailure(CMessageQueue* messages, bool korean) {
  if (!messages) return;
  if (korean)
    messages->QueueMessage(Utf8ToCp949("스크린샷을 저장하지 못했습니다.").c_str());
  else
    messages->QueueMessage("The screenshot could not be saved.");
}

}  // namespace

void EncodePcxRow(const uint8_t* row, int width, std::vector<uint8_t>* out) {
  int x = 0;
  while (x < width) {
    const uint8_t v = row[x];
    int run = 1;
    while (run < kPcxMaxRun && x + run < width && row[x + run] == v) ++run;
    // A lone byte below 0xC0 is written raw. Any run, or a single byte with its top two bits set,
    // needs a count byte so that a reader does not take the data for a count. Example: 5,5,5 gives
    // C3 05, and a single C8 gives C1 C8.
    if (run > 1 || v >= 0xC0) out->push_back(static_cast<uint8_t>(0xC0 | run));
    out->push_back(v);
    x += run;
  }
}

std::vector<uint8_t> EncodePcx(const uint8_t* buffer, const uint8_t* palette768) {
  std::vector<uint8_t> out(kPcxHeaderSize);
  // Only a noisy picture of indices 0xC0 and above grows past this (up to twice).
  out.reserve(kPcxHeaderSize + size_t(kShotWidth) * kShotHeight + 769);
  WriteHeader(out.data());
  for (int y = 0; y < kShotHeight; ++y) EncodePcxRow(buffer + size_t(y) * kShotWidth, kShotWidth, &out);
  out.push_back(12);
  out.insert(out.end(), palette768, palette768 + 768);
  return out;
}

std::string ScreenshotName(int number, const char* ext) {
  char name[64];
  // %2d pads numbers below 10 with a space; numbers of three digits or more widen the name.
  std::snprintf(name, sizeof name, "Tessarine Screen Shot No. %2d .%s", number, ext);
  return name;
}

std::string CScreenshots::PathOf(const std::string& name) const {
  return m_dir.empty() ? name : m_dir + "/" + name;
}

bool CScreenshots::Taken(int number) const {
  std::error_code ec;
  auto exists = [&](const char* ext) {
    // The link itself is checked, so a dangling link still counts as taken.
    auto st = std::filesystem::symlink_status(PathOf(ScreenshotName(number, ext)), ec);
    return !ec && st.type() != std::filesystem::file_type::not_found;
  };
  return exists("pcx") || (m_png && exists("png"));
}

int CScreenshots::Save(const uint8_t* buffer, const uint8_t* palette768, CMessageQueue* messages, bool korean) {
  int number = m_counter;
  // Skips numbers whose PCX, or PNG when PNG output is on, exists. After 10000 skips it stops
  // looking and lets the exclusive create decide.
  for (int skips = 0; skips < kMaxSkips && Taken(number); ++skips) ++number;
  const std::vector<uint8_t> pcx = EncodePcx(buffer, palette768);
  bool existed = false;
  bool ok = false;
  for (int tries = 0; tries < kMaxSkips; ++tries) {
    ok = WriteWhole(PathOf(ScreenshotName(number)), pcx, &existed);
    // Only a name that appeared since the check is worth another number; any other error stops at
    // once.
    if (ok || !existed) break;
    ++number;
  }
  // The name shown is that of the last number tried, even when the write failed.
  const std::string name = ScreenshotName(number);
  if (messages) messages->QueueMessage(name.c_str());
  m_counter = number + 1;
  if (!ok) {
    QueueFailure(messages, korean);
    return -1;
  }
  if (m_png) {
    uint8_t rgb[768];
    std::memcpy(rgb, palette768, sizeof rgb);
    const std::string png = PathOf(ScreenshotName(number, "png"));
    if (!PngWriteIndexed(png, buffer, kShotWidth, kShotHeight, kShotWidth, rgb)) {
      KV_WARN("screenshot: cannot write %s", png.c_str());
      // A failed PNG removes only its partial file; the PCX stays and its number is still
      // returned.
      std::remove(png.c_str());
      QueueFailure(messages, korean);
    }
  }
  return number;
}

CScreenshots& Screenshots() {
  static CScreenshots shots;
  return shots;
}

int SaveScreenshot(const uint8_t* buffer, const uint8_t* palette768, CMessageQueue* messages) {
  return Screenshots().Save(buffer, palette768, messages, WorldIsKorean());
}

void CheckScreenshotKey(const uint8_t* dest, CMessageQueue& messages) {
  const CInputState& in = Input();
  // Needs both the last scan code to be F12 and the key to be down; a null buffer saves nothing.
  if (!dest || in.lastScan != kScanF12 || !in.keyDown[kScanF12]) return;
  if (WorldServices().playSound) WorldServices().playSound(kScreenshotSound);
  // Used when no palette object exists yet, so the picture is still saved, though every index
  // shows black.
  static const uint8_t kBlack[768] = {};
  SaveScreenshot(dest, Game().palette ? Game().palette->BasePalette() : kBlack, &messages);
}

}  // namespace kv
