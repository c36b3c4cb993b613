// The JSON report of a run: the run's facts and each board's.
#ifndef TCPFLASH_MANY_REPORT_JSON_H_
#define TCPFLASH_MANY_REPORT_JSON_H_

#include <cstdio>
#include <ctime>

#include "many/board_state.h"
#include "util/sha256.h"

struct RunFacts {
  const char* imagePath = "";  // null when no image was flashed (--info)
  long long imageSize = 0;
  char imageSha256[SHA256_HEX_SIZE] = "";
  std::time_t started = 0;
  std::time_t ended = 0;
  int jobs = 0;
  int boardTimeoutS = 0;  // 0: none
  const char* logDir = "";
  bool interrupted = false;  // the operator stopped the run
  bool verify = false;       // each board's tcpflash checked that the board came back
  // Where the boards' wire traces go; null: none.
  const char* traceDir = nullptr;
};

// Writes the JSON report of the run to out. Returns 0, or -1 when writing
// failed.
int WriteJsonReport(FILE* out, const RunFacts& facts, const BoardState* boards, int count);

#endif  // TCPFLASH_MANY_REPORT_JSON_H_
