// The names of the files a run keeps of each board: its records in the log
// folder and its wire trace. Whatever is written to them and whatever must
// never overlap them goes by these names.
#ifndef TCPFLASH_MANY_RECORD_NAMES_H_
#define TCPFLASH_MANY_RECORD_NAMES_H_

#include "many/board_list.h"

// "<address>_<port>" and a suffix such as ".stderr.log", zero-terminated.
constexpr int LOG_NAME_SIZE = 48;
// A board's trace path: the folder, a slash and its log name.
constexpr int TRACE_PATH_SIZE = 1024 + LOG_NAME_SIZE + 2;

// The records of a board in the log folder, by the suffix of their names:
// the console output, the event lines, the other text of the error stream.
enum BoardRecord { RECORD_LOG, RECORD_EVENTS, RECORD_STDERR_LOG, BOARD_RECORD_KINDS };
constexpr const char* BOARD_RECORD_SUFFIXES[BOARD_RECORD_KINDS] = {".log", ".events.jsonl",
                                                                   ".stderr.log"};

// Writes the board's log file name, "<address>_<port><suffix>" (no colon:
// Windows forbids it in file names), to name[0,LOG_NAME_SIZE).
void BoardLogName(const Board& board, const char* suffix, char* name);

// Writes the path of the board's wire trace in dir,
// "<dir>/<address>_<port>.pcapng", to path[0,size).
void BoardTracePath(const char* dir, const Board& board, char* path, int size);

#endif  // TCPFLASH_MANY_RECORD_NAMES_H_
