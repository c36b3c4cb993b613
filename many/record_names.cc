/*
 * Builds a board's record names and trace path from its address and port; snprintf cuts any result
 * longer than the buffer it is given.
 */
#include "many/record_names.h"

#include <cstdio>

void BoardLogName(const Board& board, const char* suffix, char* name) {
  std::snprintf(name, LOG_NAME_SIZE, "%s_%d%s", board.address, board.port, suffix);
}

void BoardTracePath(const char* dir, const Board& board, char* path, int size) {
  // Named as the board's records are (BoardLogName).
  std::snprintf(path, static_cast<size_t>(size), "%s/%s_%d.pcapng", dir, board.address, board.port);
}
