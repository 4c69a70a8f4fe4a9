// Screenshots: the 800 x 600 8-bit picture saved as a numbered PCX file (version 5,
// run-length rows, 256-colour palette at the end), optionally with a PNG beside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv {

class CMessageQueue;

constexpr int kShotWidth = 800;
constexpr int kShotHeight = 600;
constexpr int kPcxHeaderSize = 128;
constexpr int kPcxMaxRun = 63;
constexpr int kScanF12 = 88;
constexpr const char* kScreenshotSound = "printscreen.wav";

// Appends the run-length code of one row; runs never go past the row's end.
void EncodePcxRow(const uint8_t* row, int width, std::vector<uint8_t>* out);
// The whole file: header, the rows top first, the marker 12 and the 768 palette bytes.
std::vector<uint8_t> EncodePcx(const uint8_t* buffer, const uint8_t* palette768);
// "Tessarine Screen Shot No. %2d .EXT".
std::string ScreenshotName(int number, const char* ext = "pcx");

class CScreenshots {
 public:
  // Where the files go; empty: the current directory.
  void SetDirectory(std::string dir) { m_dir = std::move(dir); }
  // Also write the picture as a PNG of the same name.
  void SetPng(bool on) { m_png = on; }
  bool Png() const { return m_png; }
  int Counter() const { return m_counter; }
  void SetCounter(int n) { m_counter = n; }

  // Saves under the first number from the counter on whose files do not exist yet,
  // shows the name (and a line when the write fails) in MESSAGES when given, and moves
  // the counter past the number tried. Returns that number, or -1 when nothing was saved.
  int Save(const uint8_t* buffer, const uint8_t* palette768, CMessageQueue* messages, bool korean);

 private:
  std::string PathOf(const std::string& name) const;
  bool Taken(int number) const;

  std::string m_dir;
  bool m_png = false;
  int m_counter = 0;
};

// The client's one counter and options.
CScreenshots& Screenshots();

// SaveScreenshot(buffer, palette) with the message queue it reports to; the failure
// line follows the interface's language.
int SaveScreenshot(const uint8_t* buffer, const uint8_t* palette768, CMessageQueue* messages);

// Once per frame, after everything is drawn: F12 pressed this frame plays the shutter
// sound and saves DEST with the loaded (not the faded or cycled) palette.
void CheckScreenshotKey(const uint8_t* dest, CMessageQueue& messages);

}  // namespace kv
