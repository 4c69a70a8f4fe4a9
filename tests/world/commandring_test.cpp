/*
 * Checks that CCommandRing hands back posted ints first in, first out, reads false once empty, and
 * after its indices wrap holds at most 255 unread entries, dropping the oldest to make room.
 */
#include "client/ui/CommandRing.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(CommandRing, CommandsWithArgumentsComeOutInOrder) {
  CCommandRing r;
  r.Post(75);
  r.Post(9001);
  r.Post(1);
  int n = 0;
  ASSERT_TRUE(r.Read(&n));
  EXPECT_EQ(n, 75);
  ASSERT_TRUE(r.Read(&n));
  EXPECT_EQ(n, 9001);
  ASSERT_TRUE(r.Read(&n));
  EXPECT_EQ(n, 1);
  EXPECT_FALSE(r.Read(&n));
}

TEST(CommandRing, WrapsAndLosesTheOldestWhenOverrun) {
  CCommandRing r;
  // Wrap the indices first.
  for (int i = 0; i < 200; ++i) r.Post(i);
  int n;
  while (r.Read(&n)) {
  }
  for (int i = 0; i < 255; ++i) r.Post(1000 + i);
  EXPECT_EQ(r.Count(), 255);
  r.Post(2000);  // the 256th unread entry
  EXPECT_EQ(r.Count(), 255);
  ASSERT_TRUE(r.Read(&n));
  // 1000 was dropped when 2000 went in, so 1001 is now the oldest.
  EXPECT_EQ(n, 1001);
  int last = 0;
  while (r.Read(&n)) last = n;
  EXPECT_EQ(last, 2000);
}

}  // namespace
}  // namespace kv
