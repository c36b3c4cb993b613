// What a run hands to the scheduler: how each board's tcpflash is started
// and how the boards are run.
#ifndef TCPFLASH_MANY_RUN_SETTINGS_H_
#define TCPFLASH_MANY_RUN_SETTINGS_H_

#include "many/many_options.h"

struct RunSettings {
  const char* toolPath = "";     // the tcpflash executable
  const char* imagePath = "";    // handed to each tcpflash as --image
  const char* imageSha256 = "";  // and its hash as --expect-sha256
  const char* logDir = "";       // where the board logs go
  int jobs = 1;                  // boards at a time, at least 1
  int boardTimeoutS = 0;         // a board's tcpflash is stopped after this; 0: never
  ProofOptions proof;            // handed to each tcpflash
  // Each tcpflash runs with --info (and no image) instead of flashing.
  bool info = false;
  // Each tcpflash's --trace goes into this folder; null: none.
  const char* traceDir = nullptr;
};

#endif  // TCPFLASH_MANY_RUN_SETTINGS_H_
