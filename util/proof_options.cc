#include "util/proof_options.h"

#include <cstring>

#include "protocol/wire_format.h"

const char* ExpectVersionProblem(const char* text) {
  // A board reports no more bytes than this: a longer text could never
  // match.
  if (std::strlen(text) > static_cast<size_t>(APP_VERSION_CHARS)) {
    return "--expect-version takes at most 5 bytes, not";
  }
  return nullptr;
}

const char* SkipCurrentProblem(const ProofOptions& proof) {
  return proof.skipCurrent && proof.expectVersion == nullptr ? "--skip-current needs" : nullptr;
}
