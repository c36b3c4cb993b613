/*
 * Prints the end-of-run table: a header, one row per board and a closing line of counts from
 * CountOutcomes. A first pass over all boards finds the verdict and version widths, so every row
 * lines up. The mode and version columns appear only when the first board is an info board.
 */
#include "many/report_table.h"

#include <cstring>

#include "many/exit_policy.h"

namespace {

// Writes the exit status column, "-" when the board's tcpflash gave none.
void ExitText(const BoardState& b, char* text, size_t size) {
  // Only a tcpflash that exited has a status; any other ending shows "-".
  if (b.ending == Ending::kExited) {
    std::snprintf(text, size, "%d", b.exitStatus);
  } else {
    std::snprintf(text, size, "-");
  }
}

}  // namespace

void PrintResultTable(FILE* out, const BoardState* boards, int count) {
  const bool info = count > 0 && boards[0].info;
  // 7 is the length of "verdict" and "version", so the headers always fit their columns.
  int verdictWidth = 7;
  int versionWidth = 7;
  for (int i = 0; i < count; ++i) {
    const int len = static_cast<int>(std::strlen(boards[i].verdict));
    if (len > verdictWidth) verdictWidth = len;
    char version[VERSION_TEXT_SIZE + 1];
    PrintableVersion(RunningVersion(boards[i]), version, sizeof version);
    const int versionLen = static_cast<int>(std::strlen(version));
    if (versionLen > versionWidth) versionWidth = versionLen;
  }
  if (info) {
    std::fprintf(out, "%-21s  %4s  %4s  %-*s  %-*s  %8s\n", "board", "exit", "mode", versionWidth,
                 "version", verdictWidth, "verdict", "time");
  } else {
    std::fprintf(out, "%-21s  %4s  %-*s  %8s\n", "board", "exit", verdictWidth, "verdict", "time");
  }
  for (int i = 0; i < count; ++i) {
    const BoardState& b = boards[i];
    char exitText[16];
    ExitText(b, exitText, sizeof exitText);
    char timeText[24] = "-";
    // No time for a board never started or still running; the others show e.g. "12.3 s".
    if (b.ending != Ending::kNotStarted && b.ending != Ending::kNone) {
      std::snprintf(timeText, sizeof timeText, "%.1f s", b.endS - b.startS);
    }
    if (info) {
      char mode[16] = "-";
      // A negative mode means unknown and stays "-".
      if (b.mode >= 0) std::snprintf(mode, sizeof mode, "%d", b.mode);
      char version[VERSION_TEXT_SIZE + 1];
      PrintableVersion(RunningVersion(b), version, sizeof version);
      std::fprintf(out, "%-21s  %4s  %4s  %-*s  %-*s  %8s\n", b.name, exitText, mode, versionWidth,
                   version, verdictWidth, b.verdict, timeText);
    } else {
      std::fprintf(out, "%-21s  %4s  %-*s  %8s\n", b.name, exitText, verdictWidth, b.verdict,
                   timeText);
    }
  }
  const RunCounts counts = CountOutcomes(boards, count);
  char done[48];
  if (info) {
    std::snprintf(done, sizeof done, "%d answered", counts.answered);
  } else if (counts.skipped > 0) {
    // Skipped boards are named only when there are some.
    std::snprintf(done, sizeof done, "%d flashed, %d skipped", counts.flashed, counts.skipped);
  } else {
    std::snprintf(done, sizeof done, "%d flashed", counts.flashed);
  }
  // For example "1 board: 1 answered, 0 failed, 0 not started".
  std::fprintf(out, "%d board%s: %s, %d failed, %d not started\n", count, count == 1 ? "" : "s",
               done, counts.failed, counts.notStarted);
}
