/*
 * Maps each Step to the name the command line and the log use, and to whether its answer carries a
 * status, through one table. StepName, StepHasStatus and ParseStepAt all search that table
 * linearly.
 */
#include "sim/sim_options.h"

#include <cstring>

#include "util/number_parse.h"

namespace {

// One row of the table; hasStatus is exactly what StepHasStatus reports for the step.
struct StepEntry {
  Step step;
  const char* name;
  bool hasStatus;
};

// kUnknown is named for the log only: no fault can be tied to it.
constexpr StepEntry kStepNames[] = {
    {Step::kAppQuery, "app-query", true},
    {Step::kAppVersion, "app-version", true},
    {Step::kAppStart, "app-start", true},
    {Step::kLoaderQuery, "loader-query", true},
    {Step::kLoaderVersion, "loader-version", false},
    {Step::kResetFlashdata, "reset-flashdata", false},
    {Step::kData, "data", false},
    {Step::kSetOffset, "set-offset", false},
    {Step::kStartFlash, "start-flash", false},
    {Step::kState, "state", false},
    {Step::kReset, "reset", true},
    {Step::kClose, "close", false},
    {Step::kUnknown, "unknown", false},
};

const StepEntry* FindStep(Step step) {
  for (const StepEntry& entry : kStepNames) {
    if (entry.step == step) return &entry;
  }
  return nullptr;
}

}  // namespace

const char* StepName(Step step) {
  const StepEntry* entry = FindStep(step);
  // Steps missing from the table (kNone here) read as "none".
  return entry != nullptr ? entry->name : "none";
}

bool StepHasStatus(Step step) {
  const StepEntry* entry = FindStep(step);
  return entry != nullptr && entry->hasStatus;
}

int ParseStepAt(const char* text, StepAt* at) {
  const char* colon = std::strchr(text, ':');
  // The name runs up to the first colon, or to the end if there is none: "data:3" gives length 4
  // and K 3, while "data" keeps K at 1.
  const size_t nameLength =
      colon != nullptr ? static_cast<size_t>(colon - text) : std::strlen(text);
  int occurrence = 1;
  if (colon != nullptr) {
    // K is parsed before any name is matched, so a bad K fails even with a known name and *at is
    // left as it was.
    if (!ParseDecimal(colon + 1, 1, 1000000000, &occurrence)) return -1;
  }
  for (const StepEntry& entry : kStepNames) {
    // Lengths are compared first because strncmp alone would let "app" match "app-query"; kUnknown
    // can never be chosen from the command line.
    if (entry.step != Step::kUnknown && std::strlen(entry.name) == nameLength &&
        std::strncmp(entry.name, text, nameLength) == 0) {
      at->step = entry.step;
      at->occurrence = occurrence;
      return 0;
    }
  }
  return -1;
}
