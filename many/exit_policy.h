// How a run's boards are counted and the exit status of the run.
#ifndef TCPFLASH_MANY_EXIT_POLICY_H_
#define TCPFLASH_MANY_EXIT_POLICY_H_

#include "many/board_state.h"

struct RunCounts {
  int flashed = 0;
  int skipped = 0;   // left as they were by --skip-current
  int answered = 0;  // asked only (--info)
  int failed = 0;    // started (or tried) and not succeeded
  int notStarted = 0;
  int succeeded() const { return flashed + skipped + answered; }
};

// Counts boards[0,count) by outcome.
RunCounts CountOutcomes(const BoardState* boards, int count);

// The run's exit status: 0 when every board of boards[0,count) succeeded
// (flashed, skipped or answered) and every record of them was written
// whole, else 1.
int RunExitStatus(const BoardState* boards, int count);

#endif  // TCPFLASH_MANY_EXIT_POLICY_H_
