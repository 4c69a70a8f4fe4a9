#include <gtest/gtest.h>

#include "client/shell/View.h"

namespace kv {
namespace {

// Idle passes every `stepMs` from `start` until `end`; returns the times frames ran.
std::vector<uint64_t> RunPasses(CFrameClock& c, uint64_t start, uint64_t end, uint64_t stepMs) {
  std::vector<uint64_t> ran;
  for (uint64_t t = start; t < end; t += stepMs)
    if (c.Step(t)) ran.push_back(t);
  return ran;
}

TEST(FrameClock, IdlePassesOneMillisecondApartRunOneFramePerPeriod) {
  CFrameClock c;
  c.nextDue = 1000;
  auto ran = RunPasses(c, 1000, 1000 + 33 * 30, 1);
  ASSERT_EQ(ran.size(), 30u);
  for (size_t i = 0; i < ran.size(); ++i) EXPECT_EQ(ran[i], 1000 + 33 * i);
  EXPECT_EQ(c.frames, 30u);
  EXPECT_FALSE(c.skipDrawing);
}

TEST(FrameClock, LateFramesSkipDrawingAndCatchUpOnePeriodAtATime) {
  CFrameClock c;
  c.nextDue = 1000;
  ASSERT_TRUE(c.Step(1040));  // 40 ms late
  EXPECT_TRUE(c.skipDrawing);
  EXPECT_EQ(c.nextDue, 1033u);
  // The schedule is behind: the next passes run back to back until it is met.
  ASSERT_TRUE(c.Step(1041));
  EXPECT_FALSE(c.skipDrawing);  // only 8 ms behind the 1033 schedule now
  EXPECT_EQ(c.nextDue, 1066u);
  EXPECT_FALSE(c.Step(1042));
}

TEST(FrameClock, LatenessBoundaries) {
  struct Case {
    uint64_t late;
    bool skip;
    uint64_t nextDue;
  } cases[] = {
      {0, false, 1033},   {32, false, 1033}, {33, true, 1033},
      {197, true, 1033},  {198, false, 1198 + 33}, {5000, false, 6000 + 33},
  };
  for (const auto& k : cases) {
    CFrameClock c;
    c.nextDue = 1000;
    ASSERT_TRUE(c.Step(1000 + k.late)) << k.late;
    EXPECT_EQ(c.skipDrawing, k.skip) << k.late;
    EXPECT_EQ(c.nextDue, k.nextDue) << k.late;
  }
}

TEST(FrameClock, NotDueWhenEarly) {
  CFrameClock c;
  c.nextDue = 500;
  EXPECT_FALSE(c.Step(499));
  EXPECT_EQ(c.frames, 0u);
}

TEST(FrameClock, KeepsTimeAcrossThe32BitMillisecondWrap) {
  // A 32-bit millisecond clock wraps after about 49.7 days; the schedule must not.
  const uint64_t wrap = uint64_t{1} << 32;
  CFrameClock c;
  c.nextDue = wrap - 100;
  auto ran = RunPasses(c, wrap - 100, wrap + 33 * 10, 1);
  ASSERT_EQ(ran.size(), 10u + 4u);
  for (size_t i = 1; i < ran.size(); ++i) EXPECT_EQ(ran[i] - ran[i - 1], 33u);
  EXPECT_FALSE(c.skipDrawing);
}

}  // namespace
}  // namespace kv
