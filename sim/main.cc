// tcpflash-sim: a device on a local port for the tool's tests and benchmarks.
#include <cstdio>

#include "sim/device_sim.h"
#include "sim/replay_board.h"
#include "sim/sim_args.h"
#include "sim/sim_log.h"

namespace {

// --replay: the recorded board instead of the simulated one.
int Replay(const SimOptions& options) {
  static RecordedBoard board;
  std::string error;
  if (ReadRecordedBoard(options.replayPath, options.replayBoard, &board, &error) != 0) {
    std::fprintf(stderr, "tcpflash-sim: %s\n", error.c_str());
    return SIM_EXIT_USAGE;
  }
  static ReplayBoard replay(options, board);
  const int started = replay.Start();
  if (started != 0) return started;
  std::printf("port %d\n", replay.Port());
  std::fflush(stdout);
  return replay.Run();
}

}  // namespace

int main(int argc, char** argv) {
  SimOptions options;
  const int parsed = ParseSimArgs(argc, argv, &options);
  if (parsed == 1) {
    PrintSimUsage(stdout);
    return 0;
  }
  if (parsed != 0) return SIM_EXIT_USAGE;
  if (options.replayPath != nullptr) return Replay(options);
  // Large: it holds the receive block and the image buffer.
  static DeviceSim sim(options);
  const int started = sim.Start();
  if (started != 0) return started;
  std::printf("port %d\n", sim.Port());
  std::fflush(stdout);
  return sim.Run();
}
