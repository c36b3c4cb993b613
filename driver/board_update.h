// The protocol steps of one update on a connected board: from the mode query
// through the switch to the update loader, the transfer and the flashing to
// the close command and, with --verify, the boot check; and --info's
// questions instead of an update. Each ends by closing the endpoint and
// returns how it ended; the whole run of the program around them (options,
// image, events, trace, exit status) is driver/tcpflash_run.h.
#ifndef TCPFLASH_DRIVER_BOARD_UPDATE_H_
#define TCPFLASH_DRIVER_BOARD_UPDATE_H_

#include <cstdio>

#include "driver/file_stamp.h"
#include "driver/run_events.h"
#include "util/proof_options.h"

class Progress;
class TcpEndpoint;

constexpr int SWITCH_WAIT_MS = 4000;
constexpr int RECONNECT_PAUSE_MS = 100;
constexpr int RECONNECT_MAX_ATTEMPTS = 10;
constexpr int CLOSE_PAUSE_MS = 500;

// What a run proves beyond sending the image: the operator's proof options
// and what the tool itself holds the image to.
struct UpdateChecks : ProofOptions {
  // The image file's stamp when it was opened: the frame that ends the image
  // goes out only while the open file still has it, an early warning of a
  // file rewritten in place. Null: not checked.
  const FileStamp* openedStamp = nullptr;
  // The image's SHA-256 (SHA256_DIGEST_SIZE bytes) as hashed when the file
  // was opened (or as expected): what goes out must hash to it before the
  // frame that ends the image goes out, which catches every change the
  // stamps miss. Null: not hashed.
  const uint8_t* imageSha256 = nullptr;
};

// Drives the device on the connected endpoint: switches a running
// application to its update loader, sends the imageSize bytes of image (at
// its first byte) and flashes them, proving what checks ask for. progress
// shows the transfer, the wait for the update loader and the reconnect
// attempts; it is erased before every console text. events hears of the run
// as it goes (but not of its end, which the caller reports). Returns kNone
// when the board was flashed as ordered (or skipped), else why not; result
// gets whether the update was skipped and the version the board reported
// after it.
RunFailure UpdateBoard(TcpEndpoint& endpoint, FILE* image, long long imageSize,
                       const UpdateChecks& checks, Progress& progress, RunObserver& events,
                       RunResult* result);

// Tells what the board on the connected endpoint runs and changes nothing:
// only the mode query and the version request go out. Returns kNone when a
// mode was read, kNoDevice after "No Device found\r\n".
RunFailure RunInfo(TcpEndpoint& endpoint, RunObserver& events);

// Prints message, pauses CLOSE_PAUSE_MS, closes the endpoint and returns
// ending.
RunFailure OrderlyEnd(TcpEndpoint& endpoint, const char* message, RunFailure ending);

#endif  // TCPFLASH_DRIVER_BOARD_UPDATE_H_
