/*
 * Holds the event-stream names for failures, phases, steps and version kinds. Phase and step names
 * are indexed directly by enumeration value, with asserts tying each table's size to the last
 * enumerator. Failure names are found by scanning pairs, which do not include kNone. Reading a
 * name back compares length and bytes through Named.
 */
#include "util/run_names.h"

#include <cstring>

namespace {

// kNone is not listed, so its name is null, and RunFailureFromName returns kNone only when no name
// matches.
constexpr struct {
  RunFailure failure;
  const char* name;
} kFailureNames[] = {
    {RunFailure::kUsage, "usage"},
    {RunFailure::kNoAddress, "no-address"},
    {RunFailure::kNoImage, "no-image"},
    {RunFailure::kSockets, "sockets"},
    {RunFailure::kAddress, "address"},
    {RunFailure::kNoSocket, "no-socket"},
    {RunFailure::kConnect, "connect"},
    {RunFailure::kNoDevice, "no-device"},
    {RunFailure::kLoaderUnreachable, "loader-unreachable"},
    {RunFailure::kNotLoader, "not-loader"},
    {RunFailure::kWrite, "write"},
    {RunFailure::kImageChanged, "image-changed"},
    {RunFailure::kImageUnreadable, "image-unreadable"},
    {RunFailure::kNoState, "no-state"},
    {RunFailure::kNotOrdered, "not-ordered"},
    {RunFailure::kImageMismatch, "image-mismatch"},
    {RunFailure::kBoot, "boot"},
    {RunFailure::kBootLoader, "boot-loader"},
    {RunFailure::kVersionMismatch, "version-mismatch"},
    {RunFailure::kNotReady, "not-ready"},
    {RunFailure::kInterrupted, "interrupted"},
};

// Phases in the order of the enumeration: a phase's name is kPhaseNames[phase].
constexpr const char* kPhaseNames[] = {"switching", "loader",  "sending",  "flashing",
                                       "resetting", "closing", "verifying"};
// Only the count is checked; the order of the names must follow RunPhase by hand.
static_assert(sizeof kPhaseNames / sizeof kPhaseNames[0] ==
                  static_cast<size_t>(RunPhase::kVerifying) + 1,
              "a name for every phase");

constexpr const char* kStepNames[] = {"reset-flashdata", "set-offset", "start-flash", "reset",
                                      "close"};
static_assert(sizeof kStepNames / sizeof kStepNames[0] == static_cast<size_t>(RunStep::kClose) + 1,
              "a name for every step");

// True when text[0,length) is exactly the zero-terminated name.
bool Named(const char* text, size_t length, const char* name) {
  // Lengths are compared first, so "loader" (6 bytes) never matches "loader-unreachable" (18
  // bytes), and memcmp reads no more than length bytes of either.
  return std::strlen(name) == length && std::memcmp(text, name, length) == 0;
}

}  // namespace

const char* RunFailureName(RunFailure failure) {
  for (const auto& f : kFailureNames) {
    if (f.failure == failure) return f.name;
  }
  return nullptr;
}

RunFailure RunFailureFromName(const char* text, size_t length) {
  for (const auto& f : kFailureNames) {
    if (Named(text, length, f.name)) return f.failure;
  }
  return RunFailure::kNone;
}

// phase must be one of the enumerators, since its value is used as the index.
const char* RunPhaseName(RunPhase phase) { return kPhaseNames[static_cast<size_t>(phase)]; }

// Scans in phase order; on no match *phase is left as it was.
bool RunPhaseFromName(const char* text, size_t length, RunPhase* phase) {
  for (size_t i = 0; i < sizeof kPhaseNames / sizeof kPhaseNames[0]; ++i) {
    if (Named(text, length, kPhaseNames[i])) {
      *phase = static_cast<RunPhase>(i);
      return true;
    }
  }
  return false;
}

// step must be one of the enumerators, since its value is used as the index.
const char* RunStepName(RunStep step) { return kStepNames[static_cast<size_t>(step)]; }

const char* VersionOfName(VersionOf of) {
  // Any value other than kApplication yields "loader".
  return of == VersionOf::kApplication ? "application" : "loader";
}
