// Compiled scripts come from the pack, which the updater replaces: any bytes must be
// refused with a message or run without a crash, a hang or unbounded memory. Accepted
// input runs for 2000 frames; every script it starts is the same input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "client/script/ScriptEngine.h"
#include "common/ScriptFile.h"

namespace {

class CFuzzHost : public kv::IScriptHost {
 public:
  const uint8_t* data = nullptr;
  size_t size = 0;
  uint32_t age = 0;
  int16_t story = 0;
  uint16_t stamp = 0;
  int lock = 0;
  unsigned items = 0;

  int16_t Story() const override { return story; }
  void SetStory(int16_t v) override { story = v; }
  uint32_t Age() const override { return age; }
  uint16_t Stamp() const override { return stamp; }
  void SetStamp(uint16_t v) override { stamp = v; }
  int Stage() const override { return 1; }
  int CellX() const override { return 10; }
  int CellY() const override { return 20; }
  int Level() const override { return 5; }
  int Random100() override { return int(age % 100); }
  void Print(const char* text) override { Touch(text); }
  void FadeIn() override {}
  void FadeOut() override {}
  bool FadeDone() const override { return age % 3 == 0; }
  void PostCommand(int) override {}
  void Announce(const char* text) override { Touch(text); }
  bool AnnouncementTaken() const override { return age % 5 == 0; }
  const char* PlayerName() const override { return "$$id$$"; }
  bool HasItem(int item) const override { return (items >> (unsigned(item) & 31)) & 1; }
  void GiveItem(int item) override { items |= 1u << (unsigned(item) & 31); }
  void TakeItem(int item) override { items &= ~(1u << (unsigned(item) & 31)); }
  void SetLock(int on) override { lock = on; }
  bool LoadScript(const char* file, kv::SScriptTree* out, std::string* error) override {
    return kv::ScriptParse(data, size, file, out, error);
  }
  void Error(const char* text) override { Touch(text); }

 private:
  // Reads the whole text, so a text that is not terminated shows up under the sanitizer.
  static void Touch(const char* text) {
    volatile size_t n = 0;
    while (text[n]) n = n + 1;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kv::SScriptTree tree;
  std::string error;
  if (!kv::ScriptParse(data, size, "fuzz.scr", &tree, &error)) {
    if (error.empty()) __builtin_trap();  // a refusal always says why
    return 0;
  }
  CFuzzHost host;
  host.data = data;
  host.size = size;
  kv::CScriptEngine engine(&host);
  if (engine.RunScript("fuzz") != 1) __builtin_trap();  // the file exists and nothing runs yet
  for (int step = 0; step < 2000 && engine.BusyCount() > 0; ++step) {
    ++host.age;
    engine.StepScripts();
  }
  engine.StopAll();
  if (host.lock != 0) __builtin_trap();  // a lock never outlives the scripts
  return 0;
}
