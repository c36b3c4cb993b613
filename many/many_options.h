// Command line of tcpflash-many.
#ifndef TCPFLASH_MANY_MANY_OPTIONS_H_
#define TCPFLASH_MANY_MANY_OPTIONS_H_

#include <cstdio>

#include "many/board_list.h"
#include "util/proof_options.h"

// Bad usage: nothing was started.
constexpr int MANY_EXIT_USAGE = 2;

struct ManyOptions {
  const char* imagePath = "image.uncompressed";
  int jobs = 0;  // 0: every board at once
  const char* logDir = nullptr;
  const char* reportPath = nullptr;
  const char* boardsFile = nullptr;
  // Each board's wire trace goes to DIR/<address>_<port>.pcapng; null: none.
  const char* traceDir = nullptr;
  // None unless given: tcpflash bounds each of its waits itself, and a large
  // image over a slow link may rightly take longer than any fixed figure.
  int boardTimeoutS = 0;
  // Handed to each tcpflash as they are.
  ProofOptions proof;
  // Ask each board what it runs (tcpflash --info) instead of flashing it.
  bool info = false;
  bool help = false;
  bool version = false;
  // The ADDRESS[:PORT] arguments in order, not yet parsed.
  const char* boards[MAX_BOARDS] = {};
  int boardCount = 0;
};

// Sorts argv[1,argc) into options and board arguments (read with CLI11).
// Options may stand anywhere; a value is the argument after its option,
// whatever it is, or follows "=" ("--jobs=4"); "--" makes every later
// argument a board. The texts set point into argv. Returns 0, or
// MANY_EXIT_USAGE after a message and the usage line on err for an unknown
// option (before "--", any argument but "-" that starts with a dash and is
// none of the options), a flag given a value, a missing, empty or bad
// value, an option given twice, more than MAX_BOARDS board arguments, an --expect-version longer
// than a board's version, --skip-current without --expect-version, or --info with --image or an
// option of the update.
int ParseManyOptions(int argc, char** argv, ManyOptions* options, FILE* err);

// Prints the usage text to out.
void PrintManyUsage(FILE* out);

#endif  // TCPFLASH_MANY_MANY_OPTIONS_H_
