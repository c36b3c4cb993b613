/*
 * Checks the failure table as its users see it. Every failure from kNone + 1 up to
 * LAST_RUN_FAILURE must have a distinct, non-empty name that reads back exactly. Each must also
 * end with one of the three non-done statuses, whether or not the board was reached, and have a
 * distinct, non-empty verdict. kNone maps to null and EXIT_DONE.
 */
#include "util/run_failure.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

// Every failure, kNone + 1 to the last.
std::set<RunFailure> AllFailures() {
  std::set<RunFailure> all;
  // Built from the integer range rather than a list, so a failure added before LAST_RUN_FAILURE is
  // checked without changing the test. It starts at 1 because 0 is kNone.
  for (int i = 1; i <= static_cast<int>(LAST_RUN_FAILURE); ++i) {
    all.insert(static_cast<RunFailure>(i));
  }
  return all;
}

TEST(RunFailureTest, EveryFailureHasItsOwnNameThatReadsBack) {
  std::set<std::string> names;
  for (RunFailure failure : AllFailures()) {
    const char* name = RunFailureName(failure);
    ASSERT_NE(name, nullptr);
    SCOPED_TRACE(name);
    EXPECT_GT(std::strlen(name), 0U);
    // insert reports false in second when the name is already in the set.
    EXPECT_TRUE(names.insert(name).second) << "a name given twice";
    EXPECT_EQ(RunFailureFromName(name, std::strlen(name)), failure);
    // A name is read by its length, not up to a NUL: a prefix or a longer
    // text is another name.
    EXPECT_EQ(RunFailureFromName(name, std::strlen(name) - 1), RunFailure::kNone);
    const std::string longer = std::string(name) + "x";
    EXPECT_EQ(RunFailureFromName(longer.data(), longer.size()), RunFailure::kNone);
  }
  EXPECT_EQ(RunFailureName(RunFailure::kNone), nullptr);
  EXPECT_EQ(RunFailureFromName("", 0), RunFailure::kNone);
}

TEST(RunFailureTest, EveryFailureEndsWithADocumentedStatusOtherThanDone) {
  const std::set<int> failed = {EXIT_NOT_ATTEMPTED, EXIT_NOT_AS_ASKED, EXIT_FAILED};
  for (RunFailure failure : AllFailures()) {
    SCOPED_TRACE(RunFailureName(failure));
    for (bool boardReached : {false, true}) {
      // count is 1 only when the status is one of the failure statuses; EXIT_DONE and any other
      // value fail.
      EXPECT_EQ(failed.count(RunExitStatus(failure, boardReached)), 1U);
    }
  }
  EXPECT_EQ(RunExitStatus(RunFailure::kNone, true), EXIT_DONE);
  EXPECT_EQ(RunExitStatus(RunFailure::kNone, false), EXIT_DONE);
  // The statuses are the ones the README and the manual page promise.
  EXPECT_EQ(EXIT_DONE, 0);
  EXPECT_EQ(EXIT_NOT_ATTEMPTED, 1);
  EXPECT_EQ(EXIT_NOT_AS_ASKED, 2);
  EXPECT_EQ(EXIT_FAILED, -1);
}

TEST(RunFailureTest, EveryFailureHasItsOwnVerdict) {
  std::set<std::string> verdicts;
  for (RunFailure failure : AllFailures()) {
    const char* verdict = RunFailureVerdict(failure);
    ASSERT_NE(verdict, nullptr) << RunFailureName(failure);
    EXPECT_GT(std::strlen(verdict), 0U);
    EXPECT_TRUE(verdicts.insert(verdict).second) << "a verdict given twice: " << verdict;
  }
  EXPECT_EQ(RunFailureVerdict(RunFailure::kNone), nullptr);
}

}  // namespace
