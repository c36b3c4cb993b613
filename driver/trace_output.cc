#include "driver/trace_output.h"

#include <cerrno>
#include <cstring>

TraceOutput::TraceOutput() : writer_(nullptr, Failed, this), trace_(writer_) {}

void TraceOutput::Failed(void* context, int error) {
  auto* self = static_cast<TraceOutput*>(context);
  if (self->told_) return;
  self->told_ = true;
  std::fprintf(stderr, "tcpflash: writing the trace to %s failed (%s)\n", self->path_,
               error != 0 ? std::strerror(error) : "unknown error");
  std::fflush(stderr);
}

EndpointObserver* TraceOutput::Open(const char* path, const char* application,
                                    const char* comment) {
  path_ = path;
  errno = 0;
  file_ = std::fopen(path, "wb");
  if (file_ == nullptr) {
    Failed(this, errno);
    return nullptr;
  }
  writer_.SetOutput(file_);
  if (writer_.Begin(application, comment, "tcpflash") != 0) return nullptr;
  return &trace_;
}

void TraceOutput::End(const RunResult& result) {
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
  file_ = nullptr;
}
