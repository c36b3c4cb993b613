/*
 * Turns the JSON event lines of one board's tcpflash into its BoardState, and turns that state
 * into the texts shown for the board. TakeEvent dispatches on the "event" string. It hands
 * progress and result events to helpers that check their numbers before writing them, so an event
 * out of range leaves the state as it was. The phase only moves forward, through Advance.
 * DescribePhase, PrintableVersion and RunningVersion read the state for display. DecideVerdict,
 * called once ending is set, fills the verdict from the ending, the exit status and the last
 * result event.
 */
#include "many/board_state.h"

#include <cstdio>
#include <cstring>

namespace {

// Longest image a progress event is believed for: its percentage is
// computed in a long long.
constexpr long long kImageSizeMax = 1000000000000000LL;

// Maps a run phase to the Phase of the same name. A value outside the listed cases falls back to
// kWaiting, which Advance never applies, since kWaiting is the lowest phase.
Phase FromRunPhase(RunPhase phase) {
  switch (phase) {
    case RunPhase::kSwitching:
      return Phase::kSwitching;
    case RunPhase::kLoader:
      return Phase::kLoader;
    case RunPhase::kSending:
      return Phase::kSending;
    case RunPhase::kFlashing:
      return Phase::kFlashing;
    case RunPhase::kResetting:
      return Phase::kResetting;
    case RunPhase::kClosing:
      return Phase::kClosing;
    case RunPhase::kVerifying:
      return Phase::kVerifying;
  }
  return Phase::kWaiting;
}

void Advance(BoardState* state, Phase phase) {
  // Phases compare by their order in the enum, so a repeated event such as the reconnect after
  // switching, or a phase named out of order, cannot move the state back.
  if (phase > state->phase) state->phase = phase;
}

// Accepts a progress event only as a whole. sent and total must be integers with 0 <= sent <=
// total <= kImageSizeMax. acked must be present and be either null or an integer from 0 to sent.
// Any failed check returns before the state is touched.
void TakeProgress(BoardState* state, const EventLine& event) {
  long long sent = 0;
  long long total = 0;
  if (!event.GetInteger("sent", &sent) || !event.GetInteger("total", &total) || sent < 0 ||
      total < 0 || sent > total || total > kImageSizeMax) {
    return;
  }
  // acked is always there: a number, or null where tcpflash cannot tell.
  long long acked = -1;
  const EventField* field = event.Find("acked");
  // A null acked keeps -1, meaning unknown. A present non-null value must read as an integer, so a
  // value GetInteger refuses (a string, a boolean, 1.5 in the tests) discards the whole event.
  if (field == nullptr || (field->type != JsonType::kNull && !event.GetInteger("acked", &acked)) ||
      (field->type != JsonType::kNull && (acked < 0 || acked > sent))) {
    return;
  }
  state->sent = sent;
  state->acked = acked;
  state->total = total;
  // The percentage follows what the board took when that is known, else what was sent: sent 9000,
  // acked 4200, total 10000 gives 4200 * 100 / 10000 = 42.
  const long long taken = acked >= 0 ? acked : sent;
  // An empty image counts as 100% rather than dividing by zero. With total at most kImageSizeMax,
  // taken * 100 stays within 10^17, inside long long, and the quotient is at most 100, so the int
  // cast is exact. The division truncates: 9999 of 10000 gives 99.
  state->percent = total == 0 ? 100 : static_cast<int>(taken * 100 / total);
}

// Takes the string field key of event into *version; null or no such field
// leaves it unknown.
void TakeText(const EventLine& event, const char* key, ReportedText* version) {
  const char* text = nullptr;
  int length = 0;
  if (!event.GetString(key, &text, &length)) return;
  // Longer texts are cut to VERSION_TEXT_SIZE bytes. Bytes are copied as they are, NUL included,
  // and no terminator is added, since length carries the size.
  if (length > VERSION_TEXT_SIZE) length = VERSION_TEXT_SIZE;
  std::memcpy(version->bytes, text, static_cast<size_t>(length));
  version->length = length;
}

// Records a result event once its status is an integer in -255..255. The status is kept as sent,
// so -1 stays -1 for DecideVerdict's comparison with the exit status. A failure field that is not
// a string leaves failure at kNone.
void TakeResult(BoardState* state, const EventLine& event) {
  long long status = 0;
  if (!event.GetInteger("status", &status) || status < -255 || status > 255) return;
  RunFailure failure = RunFailure::kNone;
  const EventField* named = event.Find("failure");
  if (named != nullptr && named->type == JsonType::kString) {
    failure = RunFailureFromName(named->text, static_cast<size_t>(named->length));
  }
  state->resultSeen = true;
  state->resultStatus = static_cast<int>(status);
  state->failure = failure;
  bool skipped = false;
  // skipped is true only for a boolean true; a missing or non-boolean field counts as false.
  state->skipped = event.GetBool("skipped", &skipped) && skipped;
  TakeText(event, "application_version_after", &state->applicationVersionAfter);
}

}  // namespace

// Resets every field to its default before copying the board, so a reused state carries nothing
// over; the name is derived once here with BoardName.
void InitBoardState(const Board& board, BoardState* state) {
  *state = BoardState();
  state->board = board;
  BoardName(board, state->name);
}

void TakeEvent(BoardState* state, const EventLine& event) {
  const char* text = nullptr;
  int length = 0;
  long long number = 0;
  if (event.StringIs("event", "connected")) {
    // The reconnect after the switch is one too: the phase is past it then.
    Advance(state, Phase::kConnected);
  } else if (event.StringIs("event", "mode")) {
    // Modes outside 0..255 are ignored, so the int cast cannot truncate and mode keeps its earlier
    // value.
    if (event.GetInteger("mode", &number) && number >= 0 && number <= 255) {
      state->mode = static_cast<int>(number);
    }
  } else if (event.StringIs("event", "version")) {
    // Only versions of the application or the loader are kept; any other "of" leaves both texts
    // alone.
    if (event.StringIs("of", VersionOfName(VersionOf::kApplication))) {
      TakeText(event, "text", &state->applicationVersion);
    }
    if (event.StringIs("of", VersionOfName(VersionOf::kLoader))) {
      TakeText(event, "text", &state->loaderVersion);
    }
  } else if (event.StringIs("event", "phase")) {
    RunPhase phase = RunPhase::kSwitching;
    // The phase must be a string that RunPhaseFromName knows; an unknown name or a non-string
    // value changes nothing.
    if (event.GetString("phase", &text, &length) &&
        RunPhaseFromName(text, static_cast<size_t>(length), &phase)) {
      Advance(state, FromRunPhase(phase));
    }
  } else if (event.StringIs("event", "progress")) {
    TakeProgress(state, event);
  } else if (event.StringIs("event", "result")) {
    TakeResult(state, event);
  }
}

const char* PhaseName(Phase phase) {
  switch (phase) {
    case Phase::kWaiting:
      return "waiting";
    case Phase::kConnecting:
      return "connecting";
    case Phase::kConnected:
      return "connected";
    case Phase::kSwitching:
      return RunPhaseName(RunPhase::kSwitching);
    case Phase::kLoader:
      return RunPhaseName(RunPhase::kLoader);
    case Phase::kSending:
      return RunPhaseName(RunPhase::kSending);
    case Phase::kFlashing:
      return RunPhaseName(RunPhase::kFlashing);
    case Phase::kResetting:
      return RunPhaseName(RunPhase::kResetting);
    case Phase::kClosing:
      return RunPhaseName(RunPhase::kClosing);
    case Phase::kVerifying:
      return RunPhaseName(RunPhase::kVerifying);
  }
  return "?";
}

void DescribePhase(const BoardState& state, char* text, int size) {
  // Endings are tested before the phase. A finished board shows "done" whatever phase it reached,
  // and one never started shows "not started" although its phase is still kWaiting.
  if (state.ending == Ending::kNotStarted || state.ending == Ending::kStartFailed) {
    std::snprintf(text, static_cast<size_t>(size), "not started");
  } else if (state.ending != Ending::kNone) {
    std::snprintf(text, static_cast<size_t>(size), "done");
  } else if (state.phase == Phase::kSending && state.percent >= 0) {
    std::snprintf(text, static_cast<size_t>(size), "sending %d%%", state.percent);
  } else {
    std::snprintf(text, static_cast<size_t>(size), "%s", PhaseName(state.phase));
  }
}

bool Succeeded(const BoardState& state) {
  // Only a process that exited by itself with status 0 counts; the result event is not consulted
  // here.
  return state.ending == Ending::kExited && state.exitStatus == 0;
}

bool Flashed(const BoardState& state) { return Succeeded(state) && !state.info && !state.skipped; }

// Copies at most size - 1 bytes and always terminates, so size must be at least 1. For example, a
// reported "1.0" followed by an escape byte and "[2J" is shown as "1.0.[2J".
void PrintableVersion(const ReportedText& version, char* text, int size) {
  if (version.length < 0) {
    std::snprintf(text, static_cast<size_t>(size), "-");
    return;
  }
  int n = 0;
  for (int i = 0; i < version.length && n < size - 1; ++i) {
    const unsigned char c = static_cast<unsigned char>(version.bytes[i]);
    text[n++] = c < 0x20 || (c >= 0x7F && c <= 0x9F) ? '.' : static_cast<char>(c);
  }
  text[n] = '\0';
}

const ReportedText& RunningVersion(const BoardState& state) {
  // A text counts as reported when its length is not -1, so an empty reported text still wins over
  // the next one in line.
  if (state.applicationVersionAfter.length >= 0) return state.applicationVersionAfter;
  if (state.applicationVersion.length >= 0) return state.applicationVersion;
  return state.loaderVersion;
}

// Builds the verdict in three stages: a where text from the phase, then the endings that need no
// exit status, then, for kExited, the success texts or the failure reason. Every text goes through
// snprintf into the VERDICT_SIZE buffer, so it is cut rather than overflowing. The precisions
// bound how much of detail (80 or 40 bytes) and of the version (60) each verdict takes.
void DecideVerdict(BoardState* state, int boardTimeoutS, const char* detail) {
  char* out = state->verdict;
  const size_t size = sizeof state->verdict;
  char where[32];
  // where starts as the phase name and, while sending with a known percentage, becomes e.g.
  // "sending, 50% sent"; 32 bytes hold the longest form, "sending, 100% sent".
  std::snprintf(where, sizeof where, "%s", PhaseName(state->phase));
  if (state->phase == Phase::kSending && state->percent >= 0) {
    std::snprintf(where, sizeof where, "sending, %d%% sent", state->percent);
  }
  switch (state->ending) {
    case Ending::kNone:
      // A board that has not ended gets an empty verdict.
      out[0] = '\0';
      return;
    case Ending::kNotStarted:
      std::snprintf(out, size, "not started: the run was stopped first");
      return;
    case Ending::kStartFailed:
      std::snprintf(out, size, "failed: not started: %.80s", detail);
      return;
    case Ending::kTimedOut:
      std::snprintf(out, size, "failed: no end after %d s, stopped while %s", boardTimeoutS, where);
      return;
    case Ending::kStopped:
      std::snprintf(out, size, "failed: stopped by the operator while %s", where);
      return;
    case Ending::kAbnormal:
      std::snprintf(out, size, "failed: ended abnormally (%.40s) while %s", detail, where);
      return;
    case Ending::kExited:
      break;
  }
  char version[VERSION_TEXT_SIZE + 1];
  // The running version is made printable once, here, for every branch below that names it.
  PrintableVersion(RunningVersion(*state), version, sizeof version);
  // Exit status 0 is success whatever the result event said. --info comes first, then a skip, then
  // a verified after-version, else plain "flashed".
  if (state->exitStatus == 0) {
    if (state->info) {
      std::snprintf(out, size, "answered");
    } else if (state->skipped) {
      std::snprintf(out, size, "skipped: already runs version %.60s", version);
    } else if (state->applicationVersionAfter.length >= 0) {
      std::snprintf(out, size, "flashed, runs version %.60s", version);
    } else {
      std::snprintf(out, size, "flashed");
    }
    return;
  }
  // The result is believed only when it tells the status the process ended with.
  const char* why = nullptr;
  // The exit status is compared with the low byte of the reported status: a result status of -1
  // has low byte 255 and matches exit status 255. A result of 1 against exit status 255 does not
  // match and is ignored.
  if (state->resultSeen && (state->resultStatus & 0xFF) == state->exitStatus) {
    // RunFailureVerdict gives null for kNone, so a result without a known failure falls through to
    // the bare exit-status text below.
    why = RunFailureVerdict(state->failure);
  }
  // A version mismatch with a known after-version names the version the board runs instead of the
  // generic reason.
  if (why != nullptr && state->failure == RunFailure::kVersionMismatch &&
      state->applicationVersionAfter.length >= 0) {
    std::snprintf(out, size, "failed: runs version %.60s, not the one expected", version);
  } else if (why != nullptr) {
    std::snprintf(out, size, "failed: %s (while %s)", why, where);
  } else {
    // Without a believable result, only the raw exit status and the phase are left to report.
    std::snprintf(out, size, "failed: exit status %d while %s", state->exitStatus, where);
  }
}
