// What one run of tcpflash tells programs: the events of the run as it
// happens and how it ended. The run reports to a RunObserver; the event
// stream's writer (driver/event_writer.h) turns that into JSON lines, and
// tcpflash-many reads the names (util/run_names.h) back from them.
#ifndef TCPFLASH_DRIVER_RUN_EVENTS_H_
#define TCPFLASH_DRIVER_RUN_EVENTS_H_

#include <cstdint>

#include "protocol/reply.h"
#include "util/run_names.h"

// How a run ended: status is what the program returns.
struct RunResult {
  int status = 0;
  bool flashed = false;  // only with status 0 after an update
  RunFailure failure = RunFailure::kNone;
  bool skipped = false;  // the board already ran the expected version
  // The application version the board reported after the update.
  bool hasVersionAfter = false;
  VersionText versionAfter;
};

// Hears of a run as it happens, on the run's own thread. Texts are handed
// as bytes with their length: a board may send any byte, NUL included.
class RunObserver {
 public:
  // The target and the image are known; imageSize is -1 when the image could
  // not be opened, imagePath null when the run needs none (--info).
  virtual void Started(const char* address, int port, const char* imagePath,
                       long long imageSize) = 0;
  // A connection stands: attempt 1 is the first, later ones the reconnect's.
  virtual void Connected(int attempt) = 0;
  // The board reported mode (0 when it reported none).
  virtual void ModeReported(int mode) = 0;
  virtual void VersionReported(VersionOf of, const uint8_t* text, int length) = 0;
  virtual void PhaseBegan(RunPhase phase) = 0;
  // sent of total image bytes were handed to the connection, and acked of
  // them are known to be taken by the board (-1: the platform cannot tell);
  // called after every data frame (so it must be cheap), while the transfer
  // waits for the board to take the rest, and with done set once when the
  // transfer ends.
  virtual void TransferAdvanced(long long sent, long long acked, long long total, bool done) = 0;
  virtual void StepSent(RunStep step, bool ok) = 0;
  // Last, exactly once per run.
  virtual void Ended(const RunResult& result) = 0;

 protected:
  ~RunObserver() = default;
};

// Hears nothing: the run without --events.
class SilentRunObserver final : public RunObserver {
 public:
  void Started(const char*, int, const char*, long long) override {}
  void Connected(int) override {}
  void ModeReported(int) override {}
  void VersionReported(VersionOf, const uint8_t*, int) override {}
  void PhaseBegan(RunPhase) override {}
  void TransferAdvanced(long long, long long, long long, bool) override {}
  void StepSent(RunStep, bool) override {}
  void Ended(const RunResult&) override {}
};

#endif  // TCPFLASH_DRIVER_RUN_EVENTS_H_
