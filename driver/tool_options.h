// The tool's own options, taken out of the command line before the address
// and port are looked at.
#ifndef TCPFLASH_DRIVER_TOOL_OPTIONS_H_
#define TCPFLASH_DRIVER_TOOL_OPTIONS_H_

#include <cstdint>
#include <cstdio>

#include "util/proof_options.h"
#include "util/sha256.h"

constexpr const char* IMAGE_FILE_NAME = "image.uncompressed";

enum class ProgressMode { kAuto, kOn, kOff };

// Program name and the first three positional arguments: three or more
// arguments all mean "ask at the prompt", so no more need keeping.
constexpr int POSITIONAL_KEPT = 4;

struct ToolOptions {
  const char* imagePath = IMAGE_FILE_NAME;
  // Where the event stream goes: a path, "-" for standard error, or null for
  // no events.
  const char* eventsPath = nullptr;
  // Where the wire trace (pcapng) goes, or null for none.
  const char* tracePath = nullptr;
  bool hasExpectedSha256 = false;
  uint8_t expectedSha256[SHA256_DIGEST_SIZE] = {};
  // --expect-version implies verify.
  ProofOptions proof;
  // Only tell what the board runs.
  bool info = false;
  // The first option given that --info does not go with (one that only an
  // update uses), or null.
  const char* updateOption = nullptr;
  ProgressMode progress = ProgressMode::kAuto;
  bool help = false;
  bool version = false;
  // argv[0] and the positional arguments in order; positionalCount counts
  // them all (argv[0] included), of which at most POSITIONAL_KEPT are kept.
  char* positional[POSITIONAL_KEPT] = {};
  int positionalCount = 0;
};

// Sorts argv[0,argc) into options and positional arguments. Options may
// stand anywhere; an option's value is the next argument or joined to it by
// "=" ("--events=FILE"); "--" makes every later argument positional; "-"
// followed by a digit is positional (a port). Returns 0, or 1 after a message on
// stderr for an unknown option or a bad or missing value.
int ParseToolOptions(int argc, char** argv, ToolOptions* options);

// Checks that the options read go together: --skip-current needs
// --expect-version, and --info takes no option of an update. Returns 0, or 1
// after a message on stderr in the form of ParseToolOptions' refusals.
int CheckOptionsTogether(const ToolOptions& options);

// Prints the usage text (options, exit statuses, the image file) to out.
void PrintToolUsage(FILE* out);

#endif  // TCPFLASH_DRIVER_TOOL_OPTIONS_H_
