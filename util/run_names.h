// The names of a run in the event stream: its phases, the loader steps it
// reports and whose version it read (why it failed: util/run_failure.h).
// tcpflash writes them (driver/event_writer.h), tcpflash-many reads them
// back.
#ifndef TCPFLASH_UTIL_RUN_NAMES_H_
#define TCPFLASH_UTIL_RUN_NAMES_H_

#include <cstddef>

// The run's phases, in the order a run passes through them.
enum class RunPhase {
  kSwitching,
  kLoader,
  kSending,
  kFlashing,
  kResetting,
  kClosing,
  kVerifying,  // checking that the board starts its application again
};

// The loader commands whose sending the run reports.
enum class RunStep { kResetFlashdata, kSetOffset, kStartFlash, kReset, kClose };

enum class VersionOf { kApplication, kLoader };

// The names in the event stream: "switching", ...; "reset-flashdata", ...;
// "application" or "loader".
const char* RunPhaseName(RunPhase phase);
const char* RunStepName(RunStep step);
const char* VersionOfName(VersionOf of);

// The phase named text[0,length) into *phase. Returns false for none.
bool RunPhaseFromName(const char* text, size_t length, RunPhase* phase);

#endif  // TCPFLASH_UTIL_RUN_NAMES_H_
