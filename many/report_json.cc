#include "many/report_json.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <string>

#include "many/exit_policy.h"
#include "many/record_names.h"
#include "many/utc_time.h"
#include "util/json_string.h"

namespace {

const char* EndingName(Ending ending) {
  switch (ending) {
    case Ending::kNone:
      return "running";
    case Ending::kNotStarted:
      return "not started";
    case Ending::kStartFailed:
      return "start failed";
    case Ending::kExited:
      return "exited";
    case Ending::kAbnormal:
      return "ended abnormally";
    case Ending::kTimedOut:
      return "timed out";
    case Ending::kStopped:
      return "stopped";
  }
  return "?";
}

using Json = nlohmann::ordered_json;

// A text as a JSON string of its bytes as they are, null for a null text.
Json Text(const char* text) { return text != nullptr ? Json(std::string(text)) : Json(nullptr); }

// A text the board reported, any bytes, null when none.
Json Reported(const ReportedText& text) {
  if (text.length < 0) return Json(nullptr);
  return Json(std::string(text.bytes, static_cast<size_t>(text.length)));
}

// A number that is unknown while negative, as null then.
Json Known(long long value) { return value >= 0 ? Json(value) : Json(nullptr); }

// Writes value on one line: an object as {"key": value, ...}. Strings hold
// bytes (paths and board texts may hold any) and go through the one JSON
// string writer, so the report stays valid UTF-8 with bytes 0x80-0xFF as
// their Latin-1 code points; the report's fractions are seconds, written to
// the millisecond.
void WriteInline(FILE* out, const Json& value) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    WriteJsonString(out, text.data(), text.size());
  } else if (value.is_number_float()) {
    std::fprintf(out, "%.3f", value.get<double>());
  } else if (value.is_object() || value.is_array()) {
    const bool object = value.is_object();
    std::fputc(object ? '{' : '[', out);
    const char* separator = "";
    for (const auto& item : value.items()) {
      std::fputs(separator, out);
      separator = ", ";
      if (object) {
        WriteJsonString(out, item.key().data(), item.key().size());
        std::fputs(": ", out);
      }
      WriteInline(out, item.value());
    }
    std::fputc(object ? '}' : ']', out);
  } else {
    std::fputs(value.dump().c_str(), out);  // null, true, false, an integer
  }
}

// Writes the report's object: each key on a line of its own, and each
// element of an array (a board) too.
void WriteReport(FILE* out, const Json& report) {
  std::fputs("{\n", out);
  const char* separator = "";
  for (const auto& item : report.items()) {
    std::fputs(separator, out);
    separator = ",\n";
    std::fputs("  ", out);
    WriteJsonString(out, item.key().data(), item.key().size());
    std::fputs(": ", out);
    const Json& value = item.value();
    if (value.is_array() && !value.empty()) {
      const char* between = "[\n    ";
      for (const Json& element : value) {
        std::fputs(between, out);
        between = ",\n    ";
        WriteInline(out, element);
      }
      std::fputs("\n  ]", out);
    } else {
      WriteInline(out, value);
    }
  }
  std::fputs("\n}\n", out);
}

// The report's entry of board b.
Json BoardEntry(const RunFacts& facts, const BoardState& b) {
  const bool started = b.ending != Ending::kNotStarted && b.ending != Ending::kNone;
  Json entry = {
      {"board", b.name},
      {"address", b.board.address},
      {"port", b.board.port},
      {"flashed", Flashed(b)},
      {"skipped", Succeeded(b) && b.skipped},
      {"verified", Flashed(b) && facts.verify},
      {"exit_status", b.ending == Ending::kExited ? Json(b.exitStatus) : Json(nullptr)},
      {"ending", EndingName(b.ending)},
      {"verdict", b.verdict},
      {"phase", PhaseName(b.phase)},
      {"failure", Text(RunFailureName(b.failure))},
      {"percent_sent", Known(b.percent)},
      {"mode", Known(b.mode)},
      {"application_version", Reported(b.applicationVersion)},
      {"loader_version", Reported(b.loaderVersion)},
      {"application_version_after", Reported(b.applicationVersionAfter)},
      {"seconds", started ? Json(b.endS - b.startS) : Json(nullptr)},
  };
  const struct {
    const char* key;
    BoardRecord record;
    bool made;
  } kRecords[] = {{"log", RECORD_LOG, b.logCreated},
                  {"events_log", RECORD_EVENTS, b.eventsLogged},
                  {"stderr_log", RECORD_STDERR_LOG, b.stderrLogged}};
  for (const auto& r : kRecords) {
    char log[LOG_NAME_SIZE];
    BoardLogName(b.board, BOARD_RECORD_SUFFIXES[r.record], log);
    entry[r.key] = Text(r.made ? log : nullptr);
  }
  // With --trace: the trace each started board's tcpflash was asked to
  // write, null for a board not started.
  if (facts.traceDir != nullptr) {
    char trace[TRACE_PATH_SIZE];
    const bool traced = started && b.ending != Ending::kStartFailed;
    if (traced) BoardTracePath(facts.traceDir, b.board, trace, sizeof trace);
    entry["trace"] = Text(traced ? trace : nullptr);
  }
  entry["log_complete"] = b.logComplete;
  return entry;
}

// The report of the run.
Json Report(const RunFacts& facts, const BoardState* boards, int count) {
  char started[UTC_TIME_SIZE];
  char ended[UTC_TIME_SIZE];
  FormatUtcTime(facts.started, started);
  FormatUtcTime(facts.ended, ended);
  const RunCounts counts = CountOutcomes(boards, count);
  const bool info = facts.imagePath == nullptr;
  Json image = nullptr;
  if (!info) {
    image = {{"name", facts.imagePath}, {"size", facts.imageSize}, {"sha256", facts.imageSha256}};
  }
  Json report = {
      {"image", image},
      {"started", started},
      {"ended", ended},
      {"log_dir", facts.logDir},
      {"jobs", facts.jobs},
      {"board_timeout_s", facts.boardTimeoutS > 0 ? Json(facts.boardTimeoutS) : Json(nullptr)},
      {"info", info},
      {"verify", facts.verify},
      {"interrupted", facts.interrupted},
      {"flashed", counts.flashed},
      {"skipped", counts.skipped},
      {"answered", counts.answered},
      {"failed", counts.failed},
      {"not_started", counts.notStarted},
      {"exit_status", RunExitStatus(boards, count)},
      {"boards", Json::array()},
  };
  Json& entries = report["boards"];
  for (int i = 0; i < count; ++i) entries.push_back(BoardEntry(facts, boards[i]));
  return report;
}

}  // namespace

int WriteJsonReport(FILE* out, const RunFacts& facts, const BoardState* boards, int count) {
  try {
    WriteReport(out, Report(facts, boards, count));
  } catch (const std::exception&) {
    return -1;  // out of memory
  }
  return std::ferror(out) != 0 || std::fflush(out) != 0 ? -1 : 0;
}
