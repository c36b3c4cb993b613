#include "util/argument_text.h"

#include <gtest/gtest.h>

TEST(ArgumentTextTest, PointsIntoTheArgumentsOrNowhere) {
  const char* const argv[] = {"prog", "--jobs", "4", "--image=a=b.bin", "--log-dir="};
  const int argc = 5;
  EXPECT_EQ(ArgumentText(argc, argv, "4"), argv[2]);
  // After the first "=" only: the value may hold one itself.
  EXPECT_EQ(ArgumentText(argc, argv, "a=b.bin"), argv[3] + 8);
  EXPECT_EQ(ArgumentText(argc, argv, ""), argv[4] + 10);
  EXPECT_EQ(ArgumentText(argc, argv, "b.bin"), nullptr);
  // The program's name is no argument.
  EXPECT_EQ(ArgumentText(argc, argv, "prog"), nullptr);
}
