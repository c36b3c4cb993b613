// The records a run keeps of each board in its log folder (record_names.h),
// written as the bytes arrive: a log must show how far a board got even if
// tcpflash-many dies.
#ifndef TCPFLASH_MANY_RECORD_FILES_H_
#define TCPFLASH_MANY_RECORD_FILES_H_

#include <cstdio>

#include "many/board_state.h"
#include "many/process.h"
#include "many/record_names.h"

// A record's path: the log folder, a slash and its name.
constexpr int RECORD_PATH_SIZE = CHILD_PATH_SIZE + LOG_NAME_SIZE + 2;

class RecordFiles {
 public:
  // The records go into logDir, which must outlive this object.
  explicit RecordFiles(const char* logDir) : logDir_(logDir) {}
  RecordFiles(const RecordFiles&) = delete;
  RecordFiles& operator=(const RecordFiles&) = delete;

  // Makes the console log (RECORD_LOG) of board, whose process runs in
  // slot, before its tcpflash starts. Returns 0, or the reason it could not
  // be made (an errno value or NOT_REGULAR_FILE); nothing is reported then.
  int CreateLog(int slot, const BoardState& board);
  // Appends data[0,size) to the record of kind (a BoardRecord) of board and
  // flushes it; the record is made on first use and *made tells that it
  // was. A record that cannot be made or written goes to Failed.
  void Append(int slot, BoardState* board, int kind, bool* made, const char* data, int size);
  // Closes every record of board that is open; a close that fails goes to
  // Failed.
  void CloseAll(int slot, BoardState* board);

 private:
  // Writes "<logDir>/<record name of kind>" to path[0,RECORD_PATH_SIZE).
  void Path(const BoardState& board, int kind, char* path) const;
  // Reports a record that failed (what: "creating", "writing", "closing",
  // error an errno value or NOT_REGULAR_FILE) on stderr, marks the board's
  // records incomplete and closes the record: bytes behind a gap would
  // mislead.
  void Failed(int slot, BoardState* board, int kind, const char* what, int error);

  const char* logDir_;
  // Each board's open record files, by BoardRecord; null when not open.
  FILE* files_[MAX_BOARDS][BOARD_RECORD_KINDS] = {};
  // A record is made once, with its first bytes (the log at the start).
  bool tried_[MAX_BOARDS][BOARD_RECORD_KINDS] = {};
};

#endif  // TCPFLASH_MANY_RECORD_FILES_H_
