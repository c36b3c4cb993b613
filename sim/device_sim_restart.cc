// The restart behind the close command.
#include "sim/device_sim.h"
#include "sim/sim_log.h"

int DeviceSim::Reboot() {
  if (options_.noBoot) {
    SimLog(options_.log, "restarting: the board never comes back");
    return DropConnectionRequests() == 0 ? 0 : SIM_EXIT_USAGE;
  }
  const int port = Port();
  SimLog(options_.log, "restarting, refusing connections for %d ms", options_.rebootMs);
  // Closing the listener also turns away what waits in its queue. The port
  // stays ours, so that the board comes back where the tool looks for it.
  endpoint_.Close();
  refusing_ = true;
  port_.Hold(port);
  const Clock::time_point up = Clock::now() + std::chrono::milliseconds(options_.rebootMs);
  bool listening = false;
  bool toldTaken = false;
  while (!Expired()) {
    const Clock::time_point now = Clock::now();
    if (now < up) {
      // The connection that just ended may hold the port for a moment.
      port_.Hold(port);
      Sleep(static_cast<unsigned long>(MsUntil(now, up)));
      continue;
    }
    if (port_.ListenAgain(port, options_.windowBytes) == 0) {
      listening = true;
      break;
    }
    if (!toldTaken) {
      SimLog(options_.log, "port %d is taken: waiting to listen again", port);
      toldTaken = true;
    }
    Sleep(kReceiveWaitMs);
  }
  port_.Release();
  refusing_ = false;
  // Expired: the serve loop ends the run.
  if (!listening) return 0;
  restarted_ = true;
  const int mode = answers_.Restart(options_.bootIntoLoader);
  if (options_.bootIntoLoader) {
    SimLog(options_.log, "update loader running again, reporting mode %d", mode);
  } else {
    SimLog(options_.log, "application running again, version %.*s", APP_VERSION_CHARS,
           answers_.appVersion());
  }
  return 0;
}
