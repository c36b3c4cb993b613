// Asking a board what it runs, without changing anything: for --info, for
// --skip-current and for the check after an update that the board starts its
// application again.
#ifndef TCPFLASH_DRIVER_BOARD_CHECK_H_
#define TCPFLASH_DRIVER_BOARD_CHECK_H_

#include "driver/run_events.h"
#include "protocol/reply.h"

class TcpEndpoint;

// Pause between two connection attempts of the boot check.
constexpr int BOOT_ATTEMPT_PAUSE_MS = 1000;
// One connection's worth of time: the boot check's last attempt starts this
// long before its bound, so that a board back by then is still found. A
// board on the local network answers a connection request in far less.
constexpr int BOOT_LAST_ATTEMPT_LEAD_MS = 200;

struct RunningFirmware {
  int mode = -1;            // -1 when no mode was read
  bool hasVersion = false;  // version holds the version of what runs
  VersionText version;
  // The console line is still open: the loader's version print ends
  // without a line end.
  bool lineOpen = false;
};

// On the connected endpoint: queries the mode and reads the version of what
// runs (the application's for mode 1, the loader's above it), printing as an
// update run prints them, and reports both to events. Sends nothing but the
// mode query and the version request. Returns firmware->mode; a line of the
// caller's own then needs a line end first when firmware->lineOpen.
int ReadRunningFirmware(TcpEndpoint& endpoint, RunObserver& events, RunningFirmware* firmware);

// Prints version[0,length) as the console shows a board's version text.
void PrintVersion(const VersionText& version);

// True when the board's version text is expected, both taken without their
// trailing spaces and NUL bytes: a board may pad its version with either.
bool VersionIs(const VersionText& version, const char* expected);

// After the close command, with the endpoint closed: prints "Checking that
// the board starts its application...", then connects until the board
// answers with a mode and its version or bootTimeoutS have passed, and prints
// the verdict. Attempts start BOOT_ATTEMPT_PAUSE_MS apart, the first after
// such a pause, the last BOOT_LAST_ATTEMPT_LEAD_MS before the bound (or at
// once, should an attempt have run past that); each is bounded by the
// endpoint's connect time-out, cut to the time left but never below
// BOOT_LAST_ATTEMPT_LEAD_MS. expectVersion, when not null, is the
// application version the board must report. Leaves the endpoint closed.
// Returns kNone when the board runs its application (as expected), else
// kBoot, kBootLoader or kVersionMismatch. firmware receives what was read.
RunFailure CheckBoot(TcpEndpoint& endpoint, int bootTimeoutS, const char* expectVersion,
                     RunObserver& events, RunningFirmware* firmware);

#endif  // TCPFLASH_DRIVER_BOARD_CHECK_H_
