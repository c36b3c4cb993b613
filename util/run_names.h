// The names of a run in the event stream: its phases, the loader steps it
// reports and why it failed. tcpflash writes them (driver/event_writer.h),
// tcpflash-many reads them back.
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

// Why a run ended without a flashed board: one name per cause.
enum class RunFailure {
  kNone,
  kUsage,              // an argument refused once the options were read
  kNoAddress,          // input ended at the prompt
  kNoImage,            // the image file could not be opened
  kSockets,            // the sockets library did not start
  kAddress,            // an address the sockets cannot use ("s err")
  kNoSocket,           // no socket could be made
  kConnect,            // the first connection failed
  kNoDevice,           // no mode from the board
  kLoaderUnreachable,  // no connection to the update loader after the switch
  kNotLoader,          // after the switch the board is not in its update loader
  kWrite,              // a data frame was not sent
  kImageChanged,       // the image file changed while it was sent
  kImageUnreadable,    // the image file could not be read while it was sent
  kNoState,            // no state reply while waiting for ready
  kNotOrdered,         // a step that flashing needs could not be sent
  kImageMismatch,      // the image does not hash to the expected SHA-256
  kBoot,               // the board did not start its application again
  kBootLoader,         // the board started its update loader again
  kVersionMismatch,    // the board runs another version than expected
  kNotReady,           // the board stayed busy past the ready bound
  kInterrupted,        // a signal (Ctrl-C, SIGTERM, SIGHUP) ended the run
};

// The failure's name in the event stream ("no-device", ...); null for kNone.
const char* RunFailureName(RunFailure failure);

// The failure named text[0,length), or kNone when no failure has that name.
RunFailure RunFailureFromName(const char* text, size_t length);

// The names in the event stream: "switching", ...; "reset-flashdata", ...;
// "application" or "loader".
const char* RunPhaseName(RunPhase phase);
const char* RunStepName(RunStep step);
const char* VersionOfName(VersionOf of);

// The phase named text[0,length) into *phase. Returns false for none.
bool RunPhaseFromName(const char* text, size_t length, RunPhase* phase);

#endif  // TCPFLASH_UTIL_RUN_NAMES_H_
