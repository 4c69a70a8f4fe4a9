/*
 * Checks the global input state returned by Input(): key calls fill a held-key table and a scan
 * code that one frame can read, accelerator commands press a key pair that the next InputEndFrame
 * releases, and mouse calls add to an event mask until the frame ends while button masks persist.
 * The fixture calls Reset before each test because the state is shared and would otherwise carry
 * over from earlier tests.
 */
#include <gtest/gtest.h>

#include "client/shell/Input.h"

namespace kv {
namespace {

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override { Input().Reset(); }
};

// A key that goes down and up before any InputEndFrame leaves no table entry and no lastScan, so a
// tap that falls between two frames is never seen.
TEST_F(InputTest, KeyPressedAndReleasedBetweenFramesIsNotSeen) {
  InputKeyDown(30, 'A');
  InputKeyUp(30);
  EXPECT_EQ(Input().keyDown[30], 0);
  EXPECT_EQ(Input().lastScan, 0);
}

TEST_F(InputTest, HeldKeyStaysDownButItsScanCodeIsSeenByOneFrame) {
  InputKeyDown(57, 0);
  EXPECT_EQ(Input().lastScan, 57);
  EXPECT_EQ(Input().keyDownB[57], 1);
  // Ending the frame clears lastScan but keeps keyDown, so a later KeyDown for the same held key
  // raises lastScan again.
  InputEndFrame(true);
  EXPECT_EQ(Input().keyDown[57], 1);
  EXPECT_EQ(Input().lastScan, 0);
  InputKeyDown(57, 0);  // auto-repeat
  EXPECT_EQ(Input().lastScan, 57);
}

TEST_F(InputTest, KeyWordCarriesCharacterAndScanCode) {
  InputKeyDown(0x1E, 'A');
  // The character sits in the low 16 bits and the scan code above them: 'A' (0x41) with scan 0x1E
  // gives 0x001E0041.
  EXPECT_EQ(Input().lastKeyWord, 'A' | (0x1Eu << 16));
}

TEST_F(InputTest, AcceleratorIsSeenByExactlyOneFrame) {
  ASSERT_TRUE(InputAccelerator(32775));  // Alt+S
  EXPECT_EQ(Input().keyDown[56], 1);
  EXPECT_EQ(Input().keyDown[31], 1);
  EXPECT_EQ(Input().lastScan, 31);
  InputEndFrame(true);  // the frame that saw it
  // Both keys the accelerator pressed stay down only through that one frame, and pendingRelease is
  // back to 0 once they are released.
  EXPECT_EQ(Input().keyDown[56], 0);
  EXPECT_EQ(Input().keyDown[31], 0);
  EXPECT_EQ(Input().pendingRelease, 0);
}

TEST_F(InputTest, AcceleratorTable) {
  const std::pair<int, int> table[] = {{32771, 30}, {32772, 32}, {32773, 23}, {32774, 19}, {32775, 31}};
  for (auto [cmd, scan] : table) {
    Input().Reset();
    EXPECT_EQ(AcceleratorForScan(scan), cmd);
    ASSERT_TRUE(InputAccelerator(cmd));
    EXPECT_EQ(Input().lastScan, scan);
  }
  // 32776 has no table entry, so it is refused, and scan 16 maps to no command, so the reverse
  // lookup returns 0.
  EXPECT_FALSE(InputAccelerator(32776));
  EXPECT_EQ(AcceleratorForScan(16), 0);
}

TEST_F(InputTest, MouseEventsAccumulateUntilTheFrameEnds) {
  InputMouse(kMouseMove, 10, 20);
  InputMouse(kMouseLDown, 11, 21);
  EXPECT_EQ(Input().mouseEvent, kMouseMove | kMouseLDown);
  EXPECT_EQ(Input().mouseX, 11);
  EXPECT_EQ(Input().mouseY, 21);
  EXPECT_TRUE(Input().mousePending);
  EXPECT_EQ(Input().buttonMask, 1);
  InputMouse(kMouseRDown, 0, 0);
  // Left adds 1 and right adds 2 to buttonMask, and viewButtonMask follows it here.
  EXPECT_EQ(Input().buttonMask, 3);
  EXPECT_EQ(Input().viewButtonMask, 3);
  InputMouse(kMouseLUp, 0, 0);
  EXPECT_EQ(Input().buttonMask, 2);
  InputEndFrame(true);
  EXPECT_EQ(Input().mouseEvent, 0u);
  EXPECT_FALSE(Input().mousePending);
  EXPECT_EQ(Input().buttonMask, 2);  // buttons stay held across frames
}

TEST_F(InputTest, ResetKeysClearsTable) {
  InputKeyDown(17, 'W');
  ResetKeys();
  EXPECT_EQ(Input().keyDown[17], 0);
  EXPECT_EQ(Input().lastScan, 0);
}

}  // namespace
}  // namespace kv
