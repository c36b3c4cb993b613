/*
 * Shows board progress on a stream. When not live, each board gets one line as it ends; when live,
 * a frame is redrawn in place, at most once per kRedrawS unless forced. Begin must come first; it
 * stores the board array that every later call reads. Each frame is built in frame_ and written
 * with one fwrite, first moving up over the drawn_ lines of the last frame. When the boards do not
 * all fit, ended boards go through pending_ and are printed once above the frame.
 */
#include "many/live_view.h"

#include <cstring>

namespace {

// At most five unforced redraws a second.
constexpr double kRedrawS = 0.2;
// Clear to the end of the line.
constexpr const char* kClearLine = "\x1b[K";
// Clear below the cursor.
constexpr const char* kClearBelow = "\x1b[J";

// Cuts line to width characters.
void Cut(char* line, int width) {
  // A negative width leaves the line uncut.
  if (width >= 0 && static_cast<int>(std::strlen(line)) > width) line[width] = '\0';
}

}  // namespace

void FormatBoardLine(const BoardState& board, double now, int width, char* line, int size) {
  char phase[24];
  DescribePhase(board, phase, sizeof phase);
  char elapsed[24] = "";
  // A running board shows its time so far, an ended one its total, and a waiting or never-started
  // board shows none.
  if (board.ending == Ending::kNone && board.phase != Phase::kWaiting) {
    std::snprintf(elapsed, sizeof elapsed, "%.1f s", now - board.startS);
  } else if (board.ending != Ending::kNone && board.ending != Ending::kNotStarted) {
    std::snprintf(elapsed, sizeof elapsed, "%.1f s", board.endS - board.startS);
  }
  // Name, phase and time are padded to fixed widths so the columns line up; the verdict comes
  // last, which leaves trailing blanks while it is empty.
  std::snprintf(line, static_cast<size_t>(size), "%-21s  %-12s  %8s  %s", board.name, phase,
                elapsed, board.verdict);
  // No trailing blanks while there is no verdict yet.
  int len = static_cast<int>(std::strlen(line));
  while (len > 0 && line[len - 1] == ' ') line[--len] = '\0';
  Cut(line, width);
}

void FormatCountLine(const BoardState* boards, int count, const char* note, int width, char* line,
                     int size) {
  int flashed = 0, skipped = 0, answered = 0, failed = 0, running = 0, waiting = 0;
  for (int i = 0; i < count; ++i) {
    const BoardState& b = boards[i];
    if (b.ending == Ending::kNone) {
      if (b.phase == Phase::kWaiting) {
        ++waiting;
      } else {
        ++running;
      }
    } else if (Succeeded(b)) {
      // Same order as CountOutcomes: info, then skipped, then flashed.
      ++(b.info ? answered : b.skipped ? skipped : flashed);
    } else if (b.ending != Ending::kNotStarted) {
      ++failed;
    }
  }
  char done[48];
  // The first board's info flag sets the wording for the whole line.
  if (count > 0 && boards[0].info) {
    std::snprintf(done, sizeof done, "%d answered", answered);
  } else if (skipped > 0) {
    std::snprintf(done, sizeof done, "%d flashed, %d skipped", flashed, skipped);
  } else {
    std::snprintf(done, sizeof done, "%d flashed", flashed);
  }
  std::snprintf(line, static_cast<size_t>(size),
                "%d board%s: %s, %d failed, %d running, %d waiting%s%s", count,
                count == 1 ? "" : "s", done, failed, running, waiting, note[0] != '\0' ? " - " : "",
                note);
  Cut(line, width);
}

void LiveView::Begin(FILE* out, bool live, int columns, int rows, const BoardState* boards,
                     int count) {
  out_ = out;
  live_ = live;
  // At least 20 columns and 4 rows, so the width and the rows_-3 board budget stay positive.
  columns_ = columns > 20 ? columns : 20;
  rows_ = rows > 4 ? rows : 4;
  boards_ = boards;
  count_ = count;
  // Every line and the count line, with a row to spare: a frame taller than
  // the screen would scroll away from under the cursor.
  allFit_ = count + 2 <= rows_;
  drawn_ = 0;
  lastDraw_ = -1;
  pendingCount_ = 0;
  note_[0] = '\0';
}

void LiveView::Append(const char* text, int len) {
  // Text that does not fit in frame_ is cut off.
  const int room = static_cast<int>(sizeof frame_) - frameUsed_;
  if (len > room) len = room;
  std::memcpy(frame_ + frameUsed_, text, static_cast<size_t>(len));
  frameUsed_ += len;
}

void LiveView::AppendLine(const char* line) {
  Append(line, static_cast<int>(std::strlen(line)));
  // Clearing to the line end removes what is left of a longer line drawn there before.
  Append(kClearLine, static_cast<int>(std::strlen(kClearLine)));
  Append("\n", 1);
}

// Without a live view, each board is printed once, when it ends, with the line cut only to the
// buffer size.
void LiveView::BoardEnded(int index, double now) {
  if (!live_) {
    char line[LIVE_LINE_SIZE];
    FormatBoardLine(boards_[index], now, LIVE_LINE_SIZE - 1, line, sizeof line);
    std::fprintf(out_, "%s\n", line);
    std::fflush(out_);
    return;
  }
  // When everything fits, the frame itself shows ended boards; otherwise the board is queued to be
  // printed once above the running list.
  if (!allFit_ && pendingCount_ < MAX_BOARDS) pending_[pendingCount_++] = index;
  Refresh(now, true);
}

void LiveView::SetNote(const char* note) { std::snprintf(note_, sizeof note_, "%s", note); }

void LiveView::Refresh(double now, bool force) {
  if (!live_ || (!force && lastDraw_ >= 0 && now - lastDraw_ < kRedrawS)) return;
  lastDraw_ = now;
  frameUsed_ = 0;
  char line[LIVE_LINE_SIZE];
  if (drawn_ > 0) {
    // Back to the start of the line and up to the first line last drawn.
    std::snprintf(line, sizeof line, "\r\x1b[%dA", drawn_);
    Append(line, static_cast<int>(std::strlen(line)));
  }
  // One less than the screen width, capped by the buffer; for example, 80 columns give 79
  // characters.
  const int width = columns_ - 1 < LIVE_LINE_SIZE - 1 ? columns_ - 1 : LIVE_LINE_SIZE - 1;
  // Pending lines are not counted in drawn_, so the next frame starts below them and they stay on
  // screen.
  for (int i = 0; i < pendingCount_; ++i) {
    FormatBoardLine(boards_[pending_[i]], now, width, line, sizeof line);
    AppendLine(line);
  }
  pendingCount_ = 0;
  int lines = 0;
  for (int i = 0; i < count_; ++i) {
    const BoardState& b = boards_[i];
    const bool running = b.ending == Ending::kNone && b.phase != Phase::kWaiting;
    // When the boards do not fit, only running boards are listed, at most rows_-3 of them; for
    // example, 24 rows allow 21.
    if (!allFit_ && (!running || lines >= rows_ - 3)) continue;
    FormatBoardLine(b, now, width, line, sizeof line);
    AppendLine(line);
    ++lines;
  }
  FormatCountLine(boards_, count_, note_, width, line, sizeof line);
  AppendLine(line);
  // Clears what remains of a taller earlier frame.
  Append(kClearBelow, static_cast<int>(std::strlen(kClearBelow)));
  // The board lines plus the count line: the rows the next frame moves up over.
  drawn_ = lines + 1;
  std::fwrite(frame_, 1, static_cast<size_t>(frameUsed_), out_);
  std::fflush(out_);
}

// Forced, so the final state is drawn whatever the redraw interval.
void LiveView::End(double now) { Refresh(now, true); }
