// Each request through the fault plan: logged, answered, or met with the
// fault tied to its step.
#include "sim/device_sim.h"
#include "sim/sim_log.h"

bool DeviceSim::OnFrame(const uint8_t* content, int n) {
  const DeviceRequest request = ParseRequest(content, n);
  const Step step = answers_.Classify(request);
  const FaultAction action = faults_.Take(step);
  const int k = action.occurrence;
  if (step == Step::kData) {
    image_.NoteDataFrame(k, request.payloadLength);
  } else {
    image_.EndPhase();
    if (request.kind == RequestKind::kApp) {
      SimLog(options_.log, "%s:%d seq %d%s", StepName(step), k, request.sequence,
             request.checkOk ? "" : " crc-bad");
    } else if (request.kind == RequestKind::kLoader) {
      SimLog(options_.log, "%s:%d len %d", StepName(step), k, request.payloadLength + 1);
    } else {
      SimLog(options_.log, "unknown:%d content %d bytes", k, n);
    }
  }
  if (action.hangUp || action.reset) {
    SimLog(options_.log, action.hangUp ? "hang up" : "reset: connection dropped with RST");
    if (action.hangUp) {
      endpoint_.CloseData();
    } else {
      endpoint_.AbortData();
    }
    connectionEnded_ = true;
    return false;
  }
  if (action.silenceNow) SimLog(options_.log, "silent from here on");
  if (action.babbleNow) {
    SimLog(options_.log, "babbling from here on");
    nextBabble_ = Clock::now();
  }
  if (action.refuse) SimLog(options_.log, "refusing");
  if (action.trickle) {
    SimLog(options_.log, "trickling the answer, one byte every %d ms", options_.trickleMs);
  }
  const Clock::time_point now = Clock::now();
  const bool answers = faults_.answers();
  replyNotBefore_ = answers && options_.delayMs > 0 && step != Step::kData && step != Step::kUnknown
                        ? now + std::chrono::milliseconds(options_.delayMs)
                        : ReplyQueue::kAtOnce;
  trickleThis_ = action.trickle;
  answers_.Answer(step, request, action.refuse, answers, *this);
  trickleThis_ = false;
  if (action.stallMs == 0) return true;
  // The answer waits in the queue until the stall is over.
  if (action.stallMs == STALL_FOR_GOOD) {
    stallForGood_ = true;
    SimLog(options_.log, "stalling for good: no more reading or answering");
  } else {
    stalled_ = true;
    stallUntil_ = now + std::chrono::milliseconds(action.stallMs);
    SimLog(options_.log,
           action.erase ? "erasing the flash: not reading for %d ms"
                        : "stalling: no reading or answering for %d ms",
           action.stallMs);
  }
  return false;
}

void DeviceSim::OnReject(FrameReject reason) {
  const char* why = reason == FrameReject::kBadEscape ? "bad escape"
                    : reason == FrameReject::kTooLong ? "too long"
                                                      : "cut short";
  SimLog(options_.log, "rejected frame: %s", why);
}
