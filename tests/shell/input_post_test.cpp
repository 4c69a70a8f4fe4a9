// The `post` line of headless input scripts: parsed strictly, handed to the command ring
// in order with the other events of its frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/ui/CommandRing.h"
#include "platform/headless/HeadlessPlatform.h"

namespace kv {
namespace {

// Each line describes frame 4 and yields one Post event, whose numbers are kept in
// post[0..postCount). Extra spaces, tabs, a leading '+', a trailing "# comment", -1 and INT_MAX
// are all accepted.
TEST(InputScriptPost, GoodLines) {
  struct Case {
    const char* line;
    std::vector<int> posted;
  };
  const Case cases[] = {
      {"4 post 70", {70}},
      {"4 post 75 9001", {75, 9001}},
      {"4 post 36 -1 2147483647", {36, -1, 2147483647}},
      {"4   post\t0  +5   # comment", {0, 5}},
  };
  for (const Case& c : cases) {
    std::vector<ScriptedEvent> ev;
    std::string error;
    ASSERT_TRUE(ParseInputScript(c.line, &ev, &error)) << c.line << ": " << error;
    ASSERT_EQ(ev.size(), 1u) << c.line;
    EXPECT_EQ(ev[0].frame, 4u);
    EXPECT_EQ(ev[0].kind, ScriptedEvent::Kind::Post) << c.line;
    EXPECT_EQ(std::vector<int>(ev[0].post, ev[0].post + ev[0].postCount), c.posted) << c.line;
  }
}

TEST(InputScriptPost, BadLinesAreNamedErrors) {
  const char* bad[] = {
      "4 post",                  // no command
      "4 post -3",               // negative command
      "4 post x",                //
      "4 post 12x",              // half a number
      "4 post 70 1 2 3",         // three arguments
      "4 post 70 0x10",          //
      "4 post 2147483648",       // past int
      "4 post 70 -2147483649",   //
      "4 post 70 1.5",           //
      "4 post 70 +",             //
      "-1 post 70",              // frame
  };
  for (const char* line : bad) {
    std::vector<ScriptedEvent> ev;
    std::string error;
    EXPECT_FALSE(ParseInputScript(std::string("1 hangul\n") + line + "\n", &ev, &error)) << line;
    EXPECT_NE(error.find("line 2"), std::string::npos) << line << ": " << error;
  }
}

// Script -> headless platform -> hook -> the client's ring, as tessarine wires it.
TEST(InputScriptPost, ReachesTheRingAtItsFrameInOrder) {
  // Frame 2 holds a key down, a post and a key up, in that order. Frame 3 holds a single post.
  std::vector<ScriptedEvent> script;
  std::string error;
  ASSERT_TRUE(ParseInputScript("2 key 28 down\n2 post 36 7 8\n2 key 28 up\n3 post 70\n", &script, &error)) << error;
  HeadlessOptions o;
  o.fakeClock = true;
  CHeadlessPlatform p(o);
  uint32_t frame = 0;
  p.SetFrameSource([&] { return frame; });
  p.SetScript(script);
  std::vector<std::string> seen;
  // The ring is cleared first so that entries left by earlier tests do not show up in the reads
  // below.
  CommandRing().Clear();
  // The hook both feeds the ring and records the post in seen. One list then shows where the post
  // falls among the key events of its frame.
  p.SetPostHook([&](const int* entries, int count) {
    CommandRing().PostUnit(entries, count);
    std::string line = "post";
    for (int i = 0; i < count; ++i) line += " " + std::to_string(entries[i]);
    seen.push_back(line);
  });
  auto drain = [&] {
    PlatformEvent ev;
    while (p.PollEvent(&ev)) seen.push_back(ev.type == EventType::KeyDown ? "down" : "up");
  };

  drain();  // before frame 1: nothing due
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(CommandRing().Empty());
  frame = 1;  // before frame 2
  drain();
  EXPECT_EQ(seen, (std::vector<std::string>{"down", "post 36 7 8", "up"}));
  std::vector<int> ring;
  // Read returns false once the ring is empty. The entries come out in the order they were posted.
  for (int n; CommandRing().Read(&n);) ring.push_back(n);
  EXPECT_EQ(ring, (std::vector<int>{36, 7, 8}));
  frame = 2;
  drain();
  // Setting frame to 2 releases the frame-3 post, which leaves one entry in the ring.
  int n = 0;
  ASSERT_TRUE(CommandRing().Read(&n));
  EXPECT_EQ(n, 70);
  EXPECT_TRUE(CommandRing().Empty());
}

// With no post hook set, the frame-1 post is dropped. The key event of the same frame is still
// delivered, and the ring stays empty.
TEST(InputScriptPost, WithoutAHookThePostIsDroppedAndEventsGoOn) {
  std::vector<ScriptedEvent> script;
  std::string error;
  ASSERT_TRUE(ParseInputScript("1 post 70\n1 key 28 down\n", &script, &error)) << error;
  HeadlessOptions o;
  CHeadlessPlatform p(o);
  p.SetScript(script);
  CommandRing().Clear();
  PlatformEvent ev;
  ASSERT_TRUE(p.PollEvent(&ev));
  EXPECT_EQ(ev.type, EventType::KeyDown);
  EXPECT_FALSE(p.PollEvent(&ev));
  EXPECT_TRUE(CommandRing().Empty());
}

}  // namespace
}  // namespace kv
