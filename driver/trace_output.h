// The wire trace of --trace: every connection of the run as IPv4/TCP
// packets in a pcapng file, opened before the first connection and closed
// with the run's result. A trace that cannot be written is told once on
// standard error and the run goes on as it would without it.
#ifndef TCPFLASH_DRIVER_TRACE_OUTPUT_H_
#define TCPFLASH_DRIVER_TRACE_OUTPUT_H_

#include <cstdio>

#include "driver/run_events.h"
#include "net/endpoint_observer.h"
#include "trace/pcapng_writer.h"
#include "trace/tcp_trace.h"

class TraceOutput {
 public:
  TraceOutput();
  TraceOutput(const TraceOutput&) = delete;
  TraceOutput& operator=(const TraceOutput&) = delete;

  // Creates (or truncates) the file at path and writes the section header:
  // application names the program and its version, comment what the run
  // works on. Returns the observer to give the endpoint, or null when the
  // file could not be written (told on stderr).
  EndpointObserver* Open(const char* path, const char* application, const char* comment);

  // Writes the closing block with the run's result and closes the file;
  // nothing when Open was not called.
  void End(const RunResult& result);

 private:
  static void Failed(void* context, int error);

  const char* path_ = nullptr;
  FILE* file_ = nullptr;
  bool told_ = false;
  PcapngWriter writer_;
  TcpTrace trace_;
};

#endif  // TCPFLASH_DRIVER_TRACE_OUTPUT_H_
