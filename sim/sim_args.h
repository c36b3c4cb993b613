// The simulator's command line.
#ifndef TCPFLASH_SIM_SIM_ARGS_H_
#define TCPFLASH_SIM_SIM_ARGS_H_

#include <cstdio>

#include "sim/sim_options.h"

// Fills *options from argv[1,argc), read with CLI11: a value follows its
// option as the next argument or joined to it by "=" ("--port=4000"); a
// flag takes none. The texts in *options point into argv. Returns 0, 1 when
// --help was asked for, or -1 after printing the reason to stderr ("unknown
// option ARG" or "bad or missing value for --NAME").
int ParseSimArgs(int argc, const char* const* argv, SimOptions* options);

// Prints the usage text to out.
void PrintSimUsage(FILE* out);

#endif  // TCPFLASH_SIM_SIM_ARGS_H_
