/*
 * Checks the message queue and the label list by drawing through CTextSystem with the marked fonts
 * and reading glyph codes back from the canvas, so the position, order, lifetime and colour of
 * drawn text can be asserted exactly. QueueTest owns one text system, one 800 x 600 screen and one
 * queue tied to that system, and SetUp loads the fonts before any frame is drawn. A message's age
 * is counted in calls to DrawMessages, and Frame makes exactly one such call. The standalone tests
 * build queues with no text system to check capacity and truncation.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/gfx/TextOverlay.h"
#include "client/gfx/TextSystem.h"
#include "tests/text/TextFixture.h"

namespace kv {
namespace {

using testing::Canvas;

// Members are built in the order they are declared, so ts exists before queue takes its address.
struct QueueTest : ::testing::Test {
  CTextSystem ts;
  Canvas screen{800, 600};
  CMessageQueue queue{&ts};
  void SetUp() override { testing::LoadMarkedFonts(ts); }
  // Draws one frame on a clean screen.
  void Frame() {
    // Repainting the paper first means each check sees only the current frame; pixels left by
    // expired messages would otherwise still be read.
    std::fill(screen.px.begin(), screen.px.end(), Canvas::kPaper);
    queue.DrawMessages(screen.data());
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    // Message(n) returns null past the last entry, and index 0 is the newest, as the first test's
    // expected order shows.
    for (int n = 0; queue.Message(n); ++n) out.push_back(queue.Message(n)->text);
    return out;
  }
};

TEST_F(QueueTest, EightMessagesLeaveTheNewestSeven) {
  for (int k = 1; k <= 8; ++k) queue.QueueMessageFormat("m%d", k);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"m8", "m7", "m6", "m5", "m4", "m3", "m2"}));
  Frame();
  // The newest message is at y 380 and each older one sits 16 pixels higher, so n = 6 reads m2 at
  // 380 - 96 = 284; the digit comes one 6-pixel advance later, at x 56.
  for (int n = 0; n < 7; ++n) EXPECT_EQ(testing::ReadMarkedLatin(screen, 50, 380 - 16 * n, 15), 'm') << n;
  EXPECT_EQ(testing::ReadMarkedLatin(screen, 56, 380, 15), '8');
  EXPECT_EQ(testing::ReadMarkedLatin(screen, 56, 380 - 16 * 6, 15), '2');
}

TEST_F(QueueTest, AMessageLivesForThreeHundredAndOneFrames) {
  // Whatever the caller left set, messages draw without shadow, 15 on transparent.
  ts.SetShadow(true);
  ts.SetColour(3, 0);
  queue.QueueMessage("A");
  // Count stays 1 through the 301st drawn frame and is 0 right after it.
  for (int frame = 1; frame <= 301; ++frame) {
    ASSERT_EQ(queue.Count(), 1) << frame;
    Frame();
    ASSERT_EQ(testing::ReadMarkedLatin(screen, 50, 380, 15), 'A') << frame;
  }
  EXPECT_EQ(queue.Count(), 0);
  // The shadow and colour set above had no effect on the message.
  EXPECT_EQ(screen.Count(CTextSystem::kShadowColour), 0);
  Frame();
  EXPECT_EQ(screen.Count(15), 0);
}

TEST_F(QueueTest, OlderMessagesExpireFirstAndMoveUp) {
  queue.QueueMessage("A");
  for (int k = 0; k < 100; ++k) Frame();
  queue.QueueMessage("B");
  Frame();
  EXPECT_EQ(testing::ReadMarkedLatin(screen, 50, 380, 15), 'B');
  // B, queued later, takes the bottom line and pushes A up 16 pixels.
  EXPECT_EQ(testing::ReadMarkedLatin(screen, 50, 364, 15), 'A');
  for (int k = 0; k < 200; ++k) Frame();  // A has been drawn 301 times
  EXPECT_EQ(Texts(), std::vector<std::string>{"B"});
  Frame();
  EXPECT_EQ(testing::ReadMarkedLatin(screen, 50, 380, 15), 'B');
  for (int k = 0; k < 98; ++k) Frame();
  EXPECT_EQ(queue.Count(), 1);
  // B has now been drawn 1 + 200 + 1 + 98 = 300 times, so the next frame is its 301st and last.
  EXPECT_EQ(queue.Message(0)->age, 300);
  Frame();
  EXPECT_EQ(queue.Count(), 0);
}

TEST_F(QueueTest, OneExpiryPerFrame) {
  // Three messages of the same age leave on three successive frames, oldest first.
  for (const char* t : {"a", "b", "c"}) queue.QueueMessage(t);
  // All three messages reach the limit together, but only the oldest, a, leaves on this frame.
  for (int k = 0; k < 301; ++k) Frame();
  EXPECT_EQ(Texts(), (std::vector<std::string>{"c", "b"}));
  Frame();
  EXPECT_EQ(Texts(), std::vector<std::string>{"c"});
  Frame();
  EXPECT_EQ(queue.Count(), 0);
}

TEST(MessageQueue, CapacityAndLongTexts) {
  // A requested size of 100 gives a capacity of 30, and 40 pushes stop at 29, one below Capacity.
  CMessageQueue big(nullptr, 100);
  EXPECT_EQ(big.Capacity(), 30);
  for (int k = 0; k < 40; ++k) big.QueueMessage("x");
  EXPECT_EQ(big.Count(), 29);

  CMessageQueue q(nullptr);
  std::string text(126, 'a');
  text += "\xB0\xA1 and more";  // the syllable would straddle the 127-byte limit
  q.QueueMessage(text.c_str());
  // The two-byte character is dropped whole, leaving 126 bytes rather than 127 bytes that end in
  // half a character.
  EXPECT_EQ(std::string(q.Message(0)->text), std::string(126, 'a'));
  q.QueueMessageFormat("%s%d", std::string(200, 'b').c_str(), 7);
  EXPECT_EQ(std::string(q.Message(0)->text), std::string(127, 'b'));
}

TEST(LabelList, CentringCuttingAndTheHundredthLabel) {
  CLabelList labels;
  labels.AddLabelCentred(400, 50, "%s", "ABCD");
  labels.AddLabel(7, 8, "%d", 42);
  const CLabelList::Label* l = labels.FirstLabel();
  ASSERT_NE(l, nullptr);
  // A centred label moves left by half its width: 4 characters of 6 pixels give 24, and 400 - 12 =
  // 388.
  EXPECT_EQ(l->x, 388);
  EXPECT_EQ(l->y, 50);
  l = labels.NextLabel();
  ASSERT_NE(l, nullptr);
  EXPECT_STREQ(l->text, "42");
  EXPECT_EQ(l->x, 7);
  EXPECT_EQ(labels.NextLabel(), nullptr);

  labels.ClearLabels();
  EXPECT_EQ(labels.FirstLabel(), nullptr);
  // 101 adds keep only L0 to L99; the 101st label is not stored.
  for (int k = 0; k < 101; ++k) labels.AddLabel(k, 0, "L%d", k);
  EXPECT_EQ(labels.Count(), 100);
  int n = 0;
  for (l = labels.FirstLabel(); l; l = labels.NextLabel()) EXPECT_EQ(l->text, "L" + std::to_string(n++));
  EXPECT_EQ(n, 100);

  labels.ClearLabels();
  std::string name(130, 'n');
  name += "\xB0\xA1";
  labels.AddLabelCentred(400, 0, "%s", name.c_str());
  l = labels.FirstLabel();
  EXPECT_EQ(std::string(l->text), std::string(130, 'n'));
  // 130 bytes kept at 6 pixels each make a half width of 390, so x = 400 - 390 = 10.
  EXPECT_EQ(l->x, 400 - 3 * 130);
}

TEST(LabelList, DrawsWithTheObjectLayerSettings) {
  CTextSystem ts;
  testing::LoadMarkedFonts(ts);
  ts.SetShadow(true);
  Canvas screen(800, 600);
  CLabelList labels;
  labels.AddLabel(100, 200, "Z\xB0\xA1");
  labels.DrawLabels(ts, screen.data());
  EXPECT_EQ(testing::ReadMarkedLatin(screen, 100, 200, 15), 'Z');
  // The two-byte character after Z is drawn from the Hangul font one advance later, so label text
  // goes through the code conversion.
  EXPECT_EQ(testing::ReadMarkedHangul(screen, 106, 200, 15).initial, 1);  // converted
  // Labels ignore the shadow setting left on ts.
  EXPECT_EQ(screen.Count(CTextSystem::kShadowColour), 0);
}

}  // namespace
}  // namespace kv
