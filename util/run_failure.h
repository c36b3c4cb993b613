// How a run of tcpflash ends when it does not end as ordered: one entry per
// cause, with the name its event stream gives it, the exit status it
// implies and the words tcpflash-many's verdict uses for it. tcpflash
// returns its status from here and names its failure from here;
// tcpflash-many reads the name back and says the words. Needs nothing of
// the layers, so that tcpflash-many can use it without the driver.
#ifndef TCPFLASH_UTIL_RUN_FAILURE_H_
#define TCPFLASH_UTIL_RUN_FAILURE_H_

#include <cstddef>

// The exit statuses tcpflash promises.
constexpr int EXIT_DONE = 0;  // flashed as ordered, asked (--info), or left as it was (skipped)
constexpr int EXIT_NOT_ATTEMPTED = 1;  // no update was attempted
constexpr int EXIT_NOT_AS_ASKED = 2;   // flashed, but the board does not run what was asked
constexpr int EXIT_FAILED = -1;        // the update run failed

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

// The last failure: the failures are kNone + 1 to this.
constexpr RunFailure LAST_RUN_FAILURE = RunFailure::kInterrupted;

// The failure's name in the event stream ("no-device", ...); null for kNone.
const char* RunFailureName(RunFailure failure);

// The failure named text[0,length), or kNone when no failure has that name.
RunFailure RunFailureFromName(const char* text, size_t length);

// The exit status of a run that ended with failure: EXIT_DONE for kNone,
// else the failure's own. boardReached: the first connection stood. The
// image is read twice, once to hash it before the network is touched and
// again while it is sent; found unreadable the first time, no update was
// attempted (EXIT_NOT_ATTEMPTED), the second time the run failed.
int RunExitStatus(RunFailure failure, bool boardReached);

// What the failure means, as tcpflash-many's verdict says it ("no device
// answered"); null for kNone.
const char* RunFailureVerdict(RunFailure failure);

#endif  // TCPFLASH_UTIL_RUN_FAILURE_H_
