/*
 * Maps each RunFailure to its event-stream name, its exit status and its verdict through one table
 * indexed by the enumeration's value. Compile-time checks hold the table to one entry per
 * enumerator, in enumeration order, so lookups index directly. Reading a name back scans the
 * table. A value outside the table falls back to the kNone entry.
 */
#include "util/run_failure.h"

#include <cstring>

namespace {

// kNone's entry has a null name and a null verdict and status EXIT_DONE; every other entry carries
// all three.
struct FailureEntry {
  RunFailure failure;
  const char* name;  // in the event stream
  int status;        // the exit status
  const char* verdict;
};

// In the order of the enumeration: a failure's entry is kFailures[failure].
constexpr FailureEntry kFailures[] = {
    {RunFailure::kNone, nullptr, EXIT_DONE, nullptr},
    {RunFailure::kUsage, "usage", EXIT_NOT_ATTEMPTED, "tcpflash refused its arguments"},
    {RunFailure::kNoAddress, "no-address", EXIT_NOT_ATTEMPTED, "no address given"},
    {RunFailure::kNoImage, "no-image", EXIT_NOT_ATTEMPTED, "image not opened"},
    {RunFailure::kSockets, "sockets", EXIT_NOT_ATTEMPTED, "sockets library did not start"},
    {RunFailure::kAddress, "address", EXIT_NOT_ATTEMPTED, "address not usable"},
    {RunFailure::kNoSocket, "no-socket", EXIT_NOT_ATTEMPTED, "no socket could be made"},
    {RunFailure::kConnect, "connect", EXIT_NOT_ATTEMPTED, "no connection"},
    {RunFailure::kNoDevice, "no-device", EXIT_FAILED, "no device answered"},
    {RunFailure::kLoaderUnreachable, "loader-unreachable", EXIT_FAILED,
     "update loader unreachable after the switch"},
    {RunFailure::kNotLoader, "not-loader", EXIT_FAILED, "update loader did not start"},
    {RunFailure::kWrite, "write", EXIT_FAILED, "image transfer broke off"},
    {RunFailure::kImageChanged, "image-changed", EXIT_FAILED, "image changed while it was sent"},
    {RunFailure::kImageUnreadable, "image-unreadable", EXIT_FAILED,
     "image could not be read while it was sent"},
    {RunFailure::kNoState, "no-state", EXIT_FAILED, "no ready report from the board"},
    {RunFailure::kNotOrdered, "not-ordered", EXIT_FAILED, "a flash step could not be sent"},
    {RunFailure::kImageMismatch, "image-mismatch", EXIT_NOT_ATTEMPTED,
     "image does not match its SHA-256"},
    {RunFailure::kBoot, "boot", EXIT_NOT_AS_ASKED, "did not start its application"},
    {RunFailure::kBootLoader, "boot-loader", EXIT_NOT_AS_ASKED, "started its update loader again"},
    {RunFailure::kVersionMismatch, "version-mismatch", EXIT_NOT_AS_ASKED,
     "runs another version than expected"},
    {RunFailure::kNotReady, "not-ready", EXIT_FAILED, "stayed busy past the ready bound"},
    {RunFailure::kInterrupted, "interrupted", EXIT_FAILED, "interrupted"},
};

// Derived from the table, so the assert below fails to compile if a failure is added to the
// enumeration without an entry, or an entry is added without a failure.
constexpr size_t kFailureCount = sizeof kFailures / sizeof kFailures[0];
static_assert(kFailureCount == static_cast<size_t>(LAST_RUN_FAILURE) + 1,
              "an entry for every failure");

// Evaluated at compile time; a table reordered against the enumeration stops the build instead of
// making EntryOf return the wrong entry.
constexpr bool InEnumerationOrder() {
  for (size_t i = 0; i < kFailureCount; ++i) {
    if (kFailures[i].failure != static_cast<RunFailure>(i)) return false;
  }
  return true;
}
static_assert(InEnumerationOrder(), "entries in the order of the enumeration");

// An out-of-range value gives entry 0, so a value cast from 99 yields a null name, EXIT_DONE and a
// null verdict.
const FailureEntry& EntryOf(RunFailure failure) {
  const auto i = static_cast<size_t>(failure);
  return kFailures[i < kFailureCount ? i : 0];
}

}  // namespace

const char* RunFailureName(RunFailure failure) { return EntryOf(failure).name; }

// Skips kNone's null name and compares lengths before bytes, so text needs no terminating NUL and
// a prefix such as "no" never matches "no-device". Empty text matches nothing, since every listed
// name is non-empty.
RunFailure RunFailureFromName(const char* text, size_t length) {
  for (const FailureEntry& f : kFailures) {
    if (f.name != nullptr && std::strlen(f.name) == length &&
        std::memcmp(text, f.name, length) == 0) {
      return f.failure;
    }
  }
  return RunFailure::kNone;
}

int RunExitStatus(RunFailure failure, bool boardReached) {
  // The only case where boardReached matters: an unreadable image before the connection is the
  // hash read, so nothing was attempted; otherwise the table's EXIT_FAILED applies.
  if (failure == RunFailure::kImageUnreadable && !boardReached) return EXIT_NOT_ATTEMPTED;
  return EntryOf(failure).status;
}

const char* RunFailureVerdict(RunFailure failure) { return EntryOf(failure).verdict; }
