/*
 * Sorts boards into outcome counts and derives the run's exit status from Succeeded, each board's
 * ending and logComplete.
 */
#include "many/exit_policy.h"

RunCounts CountOutcomes(const BoardState* boards, int count) {
  RunCounts counts;
  for (int i = 0; i < count; ++i) {
    if (Succeeded(boards[i])) {
      // A succeeded board counts once: info comes before skipped, and otherwise it counts as
      // flashed.
      ++(boards[i].info ? counts.answered : boards[i].skipped ? counts.skipped : counts.flashed);
    } else if (boards[i].ending == Ending::kNotStarted || boards[i].ending == Ending::kNone) {
      ++counts.notStarted;
    } else {
      ++counts.failed;
    }
  }
  return counts;
}

int RunExitStatus(const BoardState* boards, int count) {
  for (int i = 0; i < count; ++i) {
    if (!Succeeded(boards[i]) || !boards[i].logComplete) return 1;
  }
  return 0;
}
