// The sessions of a run, one connection after the other, and when the run
// ends.
#include "sim/device_sim.h"
#include "sim/sim_log.h"

namespace {

constexpr int kAcceptPauseMs = 5;
// A board's send buffer is small: with --ack-everything the replies the
// tool does not read soon fill it.
constexpr int kBoardSendBuffer = 4096;

}  // namespace

int DeviceSim::Run() {
  for (;;) {
    if (Expired()) {
      SimLog(options_.log, "deadline reached");
      port_.Close();
      return SIM_EXIT_DEADLINE;
    }
    // The held connections stay in the queue: nothing is taken from it.
    if (dropping_) {
      Sleep(kReceiveWaitMs);
      continue;
    }
    if (endpoint_.Accept() != 0) {
      Sleep(kAcceptPauseMs);
      continue;
    }
    SimLog(options_.log, "connect %s", endpoint_.peerAddress);
    if (options_.ackEverything) {
      const int size = kBoardSendBuffer;
      setsockopt(endpoint_.dataSocket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&size),
                 sizeof size);
    }
    const Conn ended = Serve();
    EndConnection();
    if (ended == Conn::kExpired) continue;
    SimLog(options_.log, "disconnect");
    if (options_.once && options_.untilBoot && restarted_) {
      endpoint_.Close();
      SimLog(options_.log,
             "update complete: %lld image bytes, the restarted board served a session",
             image_.bytes());
      return SIM_EXIT_UPDATED;
    }
    if (answers_.TakeSwitch()) {
      if (options_.noLoader) {
        SimLog(options_.log, "loader withheld: no longer listening");
        endpoint_.Close();
        return SIM_EXIT_NO_UPDATE;
      }
      if (options_.blackholeAfterSwitch) {
        if (DropConnectionRequests() != 0) {
          endpoint_.Close();
          return SIM_EXIT_NO_UPDATE;
        }
        continue;
      }
      SimLog(options_.log, "switch to loader, reporting mode %d", answers_.StartLoader());
      continue;
    }
    // The board restarts behind the close command; plain --once ends the run
    // first (below), right after that session, as its users expect.
    const bool endsAtClose = options_.once && !options_.untilBoot;
    if (answers_.TakeClose() && !endsAtClose) {
      const int rebooted = Reboot();
      if (rebooted != 0) {
        endpoint_.Close();
        return rebooted;
      }
      continue;
    }
    if (options_.once) {
      endpoint_.Close();
      if (!answers_.closeSeen()) {
        SimLog(options_.log, "session ended without close");
        return SIM_EXIT_NO_UPDATE;
      }
      SimLog(options_.log, "update complete: %lld image bytes", image_.bytes());
      return SIM_EXIT_UPDATED;
    }
  }
}
