/*
 * Keeps each board's record files by slot and kind, makes each one at most once, and flushes after
 * every append. tried_ blocks a second attempt at a record. A record that failed is closed and
 * left null, so later appends to it are dropped. Failed reports the failure on stderr and clears
 * the board's logComplete.
 */
#include "many/record_files.h"

#include <cerrno>

#include "util/shown_text.h"

void RecordFiles::Path(const BoardState& board, int kind, char* path) const {
  char name[LOG_NAME_SIZE];
  BoardLogName(board.board, BOARD_RECORD_SUFFIXES[kind], name);
  std::snprintf(path, RECORD_PATH_SIZE, "%s/%s", logDir_, name);
}

int RecordFiles::CreateLog(int slot, const BoardState& board) {
  char path[RECORD_PATH_SIZE];
  Path(board, RECORD_LOG, path);
  int failure = 0;
  files_[slot][RECORD_LOG] = CreateLogFile(path, &failure);
  // Marked tried, so a later Append to the console log never makes it again, even when this
  // attempt failed.
  tried_[slot][RECORD_LOG] = true;
  if (files_[slot][RECORD_LOG] != nullptr) return 0;
  // A null file with no reason given still returns EIO, so 0 only ever means the log exists.
  return failure != 0 ? failure : EIO;
}

void RecordFiles::Append(int slot, BoardState* board, int kind, bool* made, const char* data,
                         int size) {
  if (!tried_[slot][kind]) {
    tried_[slot][kind] = true;
    char path[RECORD_PATH_SIZE];
    Path(*board, kind, path);
    int failure = 0;
    files_[slot][kind] = CreateLogFile(path, &failure);
    *made = files_[slot][kind] != nullptr;
    if (!*made) Failed(slot, board, kind, "creating", failure);
  }
  FILE* file = files_[slot][kind];
  if (file == nullptr) return;
  const size_t bytes = static_cast<size_t>(size);
  if (std::fwrite(data, 1, bytes, file) != bytes || std::fflush(file) != 0) {
    Failed(slot, board, kind, "writing", errno);
  }
}

void RecordFiles::CloseAll(int slot, BoardState* board) {
  for (int kind = 0; kind < BOARD_RECORD_KINDS; ++kind) {
    FILE* file = files_[slot][kind];
    if (file == nullptr) continue;
    // Cleared before closing, so Failed does not close the same file a second time.
    files_[slot][kind] = nullptr;
    if (std::fclose(file) != 0) Failed(slot, board, kind, "closing", errno);
  }
}

void RecordFiles::Failed(int slot, BoardState* board, int kind, const char* what, int error) {
  board->logComplete = false;
  char path[RECORD_PATH_SIZE];
  Path(*board, kind, path);
  std::fprintf(stderr, "tcpflash-many: %s ", what);
  WriteShownText(stderr, path);
  std::fprintf(stderr, " failed (%s): the record of %s is incomplete\n", FileErrorText(error),
               board->name);
  std::fflush(stderr);
  FILE* file = files_[slot][kind];
  files_[slot][kind] = nullptr;
  if (file != nullptr) std::fclose(file);
}
