// What a run proves beyond sending the image: the options --verify,
// --boot-timeout, --expect-version, --skip-current and --ready-timeout, as
// tcpflash reads them and tcpflash-many hands them on to each tcpflash.
#ifndef TCPFLASH_UTIL_PROOF_OPTIONS_H_
#define TCPFLASH_UTIL_PROOF_OPTIONS_H_

constexpr int DEFAULT_BOOT_TIMEOUT_S = 60;
// Far beyond any flash part's programming time.
constexpr int DEFAULT_READY_TIMEOUT_S = 600;
// A time option takes 1 s to a day.
constexpr int TIME_OPTION_MAX_S = 86400;

struct ProofOptions {
  // After the close command, check that the board starts its application
  // within bootTimeoutS (and runs expectVersion, when not null).
  bool verify = false;
  int bootTimeoutS = DEFAULT_BOOT_TIMEOUT_S;
  const char* expectVersion = nullptr;
  // A running application that reports expectVersion is left as it is.
  bool skipCurrent = false;
  // Bound of the wait for "ready" while the board answers busy.
  int readyTimeoutS = DEFAULT_READY_TIMEOUT_S;
};

// The rules the proof options keep, one function each for both programs'
// refusals: each returns the words a refusal says before the text it names,
// or null when the rule holds.
// --expect-version TEXT: "--expect-version takes at most 5 bytes, not" TEXT.
const char* ExpectVersionProblem(const char* text);
// --skip-current without --expect-version: "--skip-current needs"
// "--expect-version".
const char* SkipCurrentProblem(const ProofOptions& proof);

#endif  // TCPFLASH_UTIL_PROOF_OPTIONS_H_
