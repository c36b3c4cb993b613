// The command line of a board's tcpflash.
#ifndef TCPFLASH_MANY_TOOL_COMMAND_LINE_H_
#define TCPFLASH_MANY_TOOL_COMMAND_LINE_H_

#include "many/board_list.h"
#include "many/record_names.h"
#include "many/run_settings.h"

// The most arguments of a board's tcpflash, its terminating null included.
constexpr int TOOL_ARGS_MAX = 24;

// A command line and the texts it points to beside the settings' own.
struct ToolCommandLine {
  const char* argv[TOOL_ARGS_MAX] = {};
  char port[16] = "";
  char bootTimeout[16] = "";
  char readyTimeout[16] = "";
  char trace[TRACE_PATH_SIZE] = "";
};

// Fills line with the command line of board's tcpflash under settings: the
// tool, the update (or --info) with the proof options given, --trace into
// the trace folder, "--events -" and the board's address and port; null at
// its end. line->argv points into line, board and the texts of settings,
// and is valid while they are.
void MakeToolCommandLine(const RunSettings& settings, const Board& board, ToolCommandLine* line);

#endif  // TCPFLASH_MANY_TOOL_COMMAND_LINE_H_
