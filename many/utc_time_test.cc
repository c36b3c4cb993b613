/*
 * Checks that the epoch and a later time both come out in the exact UTC ISO form.
 */
#include "many/utc_time.h"

#include <gtest/gtest.h>

namespace {

TEST(UtcTimeTest, IsoTextInUtc) {
  char text[UTC_TIME_SIZE];
  FormatUtcTime(0, text);
  EXPECT_STREQ(text, "1970-01-01T00:00:00Z");
  FormatUtcTime(1700000000, text);
  EXPECT_STREQ(text, "2023-11-14T22:13:20Z");
}

}  // namespace
