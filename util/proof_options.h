// What a run proves beyond sending the image, as tcpflash takes it and
// tcpflash-many hands it on to each tcpflash.
#ifndef TCPFLASH_UTIL_PROOF_OPTIONS_H_
#define TCPFLASH_UTIL_PROOF_OPTIONS_H_

constexpr int DEFAULT_BOOT_TIMEOUT_S = 60;
// Far beyond any flash part's programming time.
constexpr int DEFAULT_READY_TIMEOUT_S = 600;
// A time option takes 1 s to a day.
constexpr int TIME_OPTION_MAX_S = 86400;

#endif  // TCPFLASH_UTIL_PROOF_OPTIONS_H_
