// A game for the script engine that records what scripts do to it, with scripts written
// as source and compiled with the real compiler.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "client/script/ScriptEngine.h"
#include "tools/script/ScriptCompiler.h"

namespace kv::test {

inline std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

class CRecordingHost : public IScriptHost {
 public:
  int16_t story = 0;
  uint16_t stamp = 0;
  uint32_t age = 0;
  int stage = 0, cellX = 0, cellY = 0, level = 1, random = 42;
  bool fadeDone = true, taken = true;
  std::string player = "Kim";
  std::vector<int> items;
  int lock = 0;
  int step = 0;  // set by the test before each frame

  std::map<std::string, SScriptTree> files;    // by lower-case file name, as the pack finds them
  std::map<std::string, std::string> refused;  // file -> loader message
  std::vector<std::string> loads;              // every file asked for
  std::vector<std::string> events;
  std::vector<std::string> errors;
  std::vector<int> printSteps;  // the frames in which a text was drawn
  int fadeStarts = 0;

  // Compiles SOURCE as pack file FILE ("Test.scr").
  void Add(const std::string& file, const std::string& source) {
    SScriptTree tree;
    std::string error;
    if (!ScriptCompile(source, file, &tree, &error)) {
      ADD_FAILURE() << file << ": " << error << "\n" << source;
      return;
    }
    files[Lower(file)] = std::move(tree);
  }

  int16_t Story() const override { return story; }
  void SetStory(int16_t v) override {
    story = v;
    Event("story " + std::to_string(v));
  }
  uint32_t Age() const override { return age; }
  uint16_t Stamp() const override { return stamp; }
  void SetStamp(uint16_t v) override {
    stamp = v;
    Event("stamp " + std::to_string(v));
  }
  int Stage() const override { return stage; }
  int CellX() const override { return cellX; }
  int CellY() const override { return cellY; }
  int Level() const override { return level; }
  int Random100() override { return random; }

  void Print(const char* text) override { printSteps.push_back(step); }
  void PrintStarted(const char* text) override { Event(std::string("print ") + text); }
  void FadeIn() override {
    ++fadeStarts;
    Event("fadein");
  }
  void FadeOut() override {
    ++fadeStarts;
    Event("fadeout");
  }
  bool FadeDone() const override { return fadeDone; }
  void PostCommand(int n) override { Event("command " + std::to_string(n)); }
  void Announce(const char* text) override { Event(std::string("announce ") + text); }
  bool AnnouncementTaken() const override { return taken; }
  const char* PlayerName() const override { return player.c_str(); }
  bool HasItem(int item) const override { return std::find(items.begin(), items.end(), item) != items.end(); }
  void GiveItem(int item) override {
    items.push_back(item);
    Event("giveitem " + std::to_string(item));
  }
  void TakeItem(int item) override {
    auto it = std::find(items.begin(), items.end(), item);
    if (it != items.end()) items.erase(it);
    Event("takeitem " + std::to_string(item));
  }
  void SetLock(int on) override {
    lock = on;
    Event("lock " + std::to_string(on));
  }
  bool LoadScript(const char* file, SScriptTree* out, std::string* error) override {
    loads.push_back(file);
    error->clear();
    auto r = refused.find(file);
    if (r != refused.end()) {
      *error = r->second;
      return false;
    }
    auto it = files.find(Lower(file));
    if (it == files.end()) return false;
    *out = it->second;
    return true;
  }
  void Error(const char* text) override { errors.push_back(text); }
  void ScriptStarted(const char* name, int result) override {
    Event(std::string("runscript ") + name + " -> " + std::to_string(result));
  }

  void Event(const std::string& e) { events.push_back(e); }
};

// The engine over a recording host, stepping frames as the interface would.
class ScriptTest : public ::testing::Test {
 protected:
  CRecordingHost host;
  CScriptEngine engine{&host};
  int steps = 0;

  void Step() {
    host.step = ++steps;
    engine.StepScripts();
  }
  // Frames until every script has ended (at most LIMIT); false when one still runs.
  bool StepToEnd(int limit = 200000) {
    while (engine.BusyCount() > 0) {
      if (steps >= limit) return false;
      Step();
    }
    return true;
  }
  // Runs SOURCE as the script "Test" to its end and gives the events.
  std::vector<std::string> Run(const std::string& source, int limit = 200000) {
    host.Add("Test.scr", source);
    EXPECT_EQ(engine.RunScript("Test"), 1);
    EXPECT_TRUE(StepToEnd(limit)) << "still running after " << limit << " frames";
    return host.events;
  }
};

}  // namespace kv::test
