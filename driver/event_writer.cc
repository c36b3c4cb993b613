/*
 * Each observer call writes one JSON line: Begin writes the time and event name, the method
 * appends its keys, and Finish closes the line, flushes it and checks the stream. Times are
 * milliseconds since startMs, printed as seconds with three decimals. Progress events are thinned
 * out by a call counter and a minimum interval. Write failures are told once on standard error,
 * and writing still goes on after one.
 */
#include "driver/event_writer.h"

#include <cerrno>
#include <cstring>

#include "util/json_string.h"
#include "util/shown_text.h"

EventWriter::EventWriter(FILE* out, const char* name, const char* toolVersion, long long startMs,
                         MillisecondClock clock)
    : out_(out), name_(name), toolVersion_(toolVersion), startMs_(startMs), clock_(clock) {}

void EventWriter::WriteFailed(int error) {
  // Only the first failure is told; later ones pass silently and the run continues.
  if (failed_) return;
  failed_ = true;
  std::fputs("tcpflash: writing the events to ", stderr);
  WriteShownText(stderr, name_);
  std::fprintf(stderr, " failed (%s)\n", std::strerror(error));
}

void EventWriter::Begin(const char* name, long long nowMs) {
  const long long ms = nowMs - startMs_;
  // For example, ms = 12345 prints "12.345", and ms = 7 prints "0.007" through the %03lld padding.
  std::fprintf(out_, "{\"t\": %lld.%03lld, \"event\": \"%s\"", ms / 1000, ms % 1000, name);
}

void EventWriter::Finish() {
  std::fputs("}\n", out_);
  // A full disk shows first here, where the line is handed on; a stream
  // without a buffer (standard error) has its error flag set by then.
  const bool flushed = std::fflush(out_) == 0;
  // errno is taken right after the flush; when it is 0 despite a failure, EIO is reported instead.
  const int error = errno;
  if (!flushed || std::ferror(out_) != 0) WriteFailed(error != 0 ? error : EIO);
}

void EventWriter::Started(const char* address, int port, const char* imagePath,
                          long long imageSize) {
  Begin("start", clock_());
  std::fputs(", \"tool\": \"tcpflash\", \"version\": ", out_);
  WriteJsonString(out_, toolVersion_);
  std::fputs(", \"address\": ", out_);
  WriteJsonString(out_, address);
  std::fprintf(out_, ", \"port\": %d, \"image\": ", port);
  // With --info there is no image path, and a negative size marks a size that is unknown; both are
  // written as null.
  if (imagePath != nullptr) {
    WriteJsonString(out_, imagePath);
  } else {
    std::fputs("null", out_);
  }
  if (imageSize >= 0) {
    std::fprintf(out_, ", \"size\": %lld", imageSize);
  } else {
    std::fputs(", \"size\": null", out_);
  }
  Finish();
}

void EventWriter::Connected(int attempt) {
  Begin("connected", clock_());
  std::fprintf(out_, ", \"attempt\": %d", attempt);
  Finish();
}

void EventWriter::ModeReported(int mode) {
  Begin("mode", clock_());
  std::fprintf(out_, ", \"mode\": %d", mode);
  Finish();
}

void EventWriter::VersionReported(VersionOf of, const uint8_t* text, int length) {
  Begin("version", clock_());
  std::fprintf(out_, ", \"of\": \"%s\", \"text\": ", VersionOfName(of));
  // A negative length is written as empty text.
  WriteJsonString(out_, reinterpret_cast<const char*>(text),
                  static_cast<size_t>(length > 0 ? length : 0));
  Finish();
}

void EventWriter::PhaseBegan(RunPhase phase) {
  Begin("phase", clock_());
  std::fprintf(out_, ", \"phase\": \"%s\"", RunPhaseName(phase));
  Finish();
}

void EventWriter::TransferAdvanced(long long sent, long long acked, long long total, bool done) {
  // Called for every data frame: the clock is read only now and then.
  long long now = 0;
  // The counter starts at 0, so the first data frame reads the clock at once; after that the clock
  // is read every PROGRESS_UPDATES_PER_CLOCK_READ calls, and an event goes out only once
  // EVENT_PROGRESS_INTERVAL_MS have passed since the last. A done transfer or zero bytes sent
  // always writes.
  if (!done && sent > 0) {
    if (--updatesUntilClockRead_ > 0) return;
    updatesUntilClockRead_ = PROGRESS_UPDATES_PER_CLOCK_READ;
    now = clock_();
    if (now - lastProgressMs_ < EVENT_PROGRESS_INTERVAL_MS) return;
  } else {
    now = clock_();
  }
  lastProgressMs_ = now;
  Begin("progress", now);
  std::fprintf(out_, ", \"sent\": %lld, \"acked\": ", sent);
  // A negative acked count means none is known and becomes null.
  if (acked >= 0) {
    std::fprintf(out_, "%lld", acked);
  } else {
    std::fputs("null", out_);
  }
  std::fprintf(out_, ", \"total\": %lld", total);
  Finish();
}

void EventWriter::StepSent(RunStep step, bool ok) {
  Begin("step", clock_());
  std::fprintf(out_, ", \"step\": \"%s\", \"ok\": %s", RunStepName(step), ok ? "true" : "false");
  Finish();
}

void EventWriter::Ended(const RunResult& result) {
  const long long now = clock_();
  Begin("result", now);
  std::fprintf(out_, ", \"status\": %d, \"flashed\": %s, \"failure\": ", result.status,
               result.flashed ? "true" : "false");
  const char* failure = RunFailureName(result.failure);
  // A failure that has no name is written as null.
  if (failure != nullptr) {
    std::fprintf(out_, "\"%s\"", failure);
  } else {
    std::fputs("null", out_);
  }
  // This uses the same clock reading as "t", so both show the same time.
  const long long ms = now - startMs_;
  std::fprintf(out_, ", \"seconds\": %lld.%03lld, \"application_version_after\": ", ms / 1000,
               ms % 1000);
  // The version after the update is written only when one was read.
  if (result.hasVersionAfter) {
    WriteJsonString(out_, reinterpret_cast<const char*>(result.versionAfter.bytes),
                    static_cast<size_t>(result.versionAfter.length));
  } else {
    std::fputs("null", out_);
  }
  std::fprintf(out_, ", \"skipped\": %s", result.skipped ? "true" : "false");
  Finish();
}
