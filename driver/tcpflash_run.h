// The whole run of the program tcpflash, from its command line to its exit
// status: the options, the banner, the target, the image and its proof, the
// event stream and the trace, the connection, then the board's update
// (driver/board_update.h) or --info, and the end of an interrupted run.
#ifndef TCPFLASH_DRIVER_TCPFLASH_RUN_H_
#define TCPFLASH_DRIVER_TCPFLASH_RUN_H_

#include <cstdio>

class SocketsLibrary;

// Runs the utility with the command line argv[0,argc), reading the prompt's
// answers from input; the connection starts sockets (which the caller
// releases). Returns the process exit status: 0 when the board was flashed
// (or help, version or the board's firmware shown, or the update skipped),
// else the status of the run's failure (util/run_failure.h); 1 for options
// refused before the run.
int RunTcpflash(int argc, char** argv, FILE* input, SocketsLibrary& sockets);

#endif  // TCPFLASH_DRIVER_TCPFLASH_RUN_H_
