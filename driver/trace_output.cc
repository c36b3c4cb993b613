/*
 * Writes the --trace file: Open creates it and writes the pcapng section header through writer_,
 * then hands out trace_ for the endpoint to report to; End writes the closing block with the run's
 * result and closes the file. Failed is also passed to writer_ as its error callback, so failures
 * from opening, from writer_ and from fclose all end up there.
 */
#include "driver/trace_output.h"

#include <cerrno>
#include <cstring>

#include "driver/output_file.h"
#include "util/shown_text.h"

// writer_ starts with no stream and this object as its callback's context; trace_ is built on
// writer_, so writer_ must be constructed first.
TraceOutput::TraceOutput() : writer_(nullptr, Failed, this), trace_(writer_) {}

void TraceOutput::Failed(void* context, int error) {
  auto* self = static_cast<TraceOutput*>(context);
  // told_ keeps every failure after the first from printing anything.
  if (self->told_) return;
  self->told_ = true;
  std::fprintf(stderr, "tcpflash: writing the trace to ");
  WriteShownText(stderr, self->path_);
  std::fprintf(stderr, " failed (%s)\n",
               error == OUTPUT_NO_READER ? "a FIFO that no process reads"
               : error != 0              ? std::strerror(error)
                                         : "unknown error");
  std::fflush(stderr);
}

EndpointObserver* TraceOutput::Open(const char* path, const char* application,
                                    const char* comment) {
  path_ = path;
  int error = 0;
  // Never a wait for a reader: a FIFO nobody reads is a trace not written.
  file_ = OpenOutputFile(path, &error);
  if (file_ == nullptr) {
    Failed(this, error);
    return nullptr;
  }
  writer_.SetOutput(file_);
  if (writer_.Begin(application, comment, "tcpflash") != 0) return nullptr;
  return &trace_;
}

void TraceOutput::End(const RunResult& result) {
  // file_ is still null when Open was never called or could not open the file.
  if (file_ == nullptr) return;
  char comment[160];
  const char* failure = RunFailureName(result.failure);
  if (failure != nullptr) {
    std::snprintf(comment, sizeof comment, "result: exit status %d, failure %s", result.status,
                  failure);
  } else {
    std::snprintf(comment, sizeof comment, "result: exit status %d%s", result.status,
                  result.flashed   ? ", flashed"
                  : result.skipped ? ", skipped"
                                   : "");
  }
  writer_.End(SystemMicroseconds(), comment);
  if (std::fclose(file_) != 0) Failed(this, errno);
  // With file_ null, a second End does nothing.
  file_ = nullptr;
}
