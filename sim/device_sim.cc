// Starting the simulated device: the image file, the port, the blackhole.
#include "sim/device_sim.h"

#include "sim/sim_log.h"

DeviceSim::DeviceSim(const SimOptions& options)
    : options_(options),
      requestContent_(),
      decoder_(requestContent_, REQUEST_CONTENT_MAX),
      image_(options_.imageOut, options_.quiet, options_.log),
      answers_(options_, image_),
      faults_(options_),
      block_() {}

DeviceSim::~DeviceSim() { port_.Close(); }

int DeviceSim::Start() {
  deadline_ = Clock::now() + std::chrono::milliseconds(options_.timeoutMs);
  if (image_.Restart() != 0) return SIM_EXIT_USAGE;
  if (endpoint_.startupError != 0 || port_.Listen(options_.port, options_.windowBytes) != 0) {
    SimLog(options_.log, "cannot listen on port %d", options_.port);
    endpoint_.Close();
    return SIM_EXIT_USAGE;
  }
  SimLog(options_.log, "listening on port %d, mode %d", Port(), options_.mode);
  if (options_.linkKbps > 0) SimLog(options_.log, "taking data at %d kB/s", options_.linkKbps);
  if (options_.windowBytes > 0) {
    SimLog(options_.log, "receive buffer %d bytes", options_.windowBytes);
  }
  if (options_.busyForever) SimLog(options_.log, "busy for good: the flash never finishes");
  if (options_.blackhole && DropConnectionRequests() != 0) {
    endpoint_.Close();
    return SIM_EXIT_USAGE;
  }
  return 0;
}

bool DeviceSim::Expired() const { return stopRequested_ || Clock::now() >= deadline_; }

int DeviceSim::DropConnectionRequests() {
  if (port_.DropRequests() != 0) {
    SimLog(options_.log, "cannot fill the connection queue of port %d", Port());
    return -1;
  }
  dropping_ = true;
  SimLog(options_.log, "blackhole: port %d drops connection requests from here on", Port());
  return 0;
}

int DeviceSim::MsUntil(Clock::time_point now, Clock::time_point t) {
  if (t <= now) return 0;
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(t - now).count();
  return us >= kReceiveWaitMs * 1000L ? kReceiveWaitMs : static_cast<int>((us + 999) / 1000);
}
