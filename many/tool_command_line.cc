/*
 * Builds a board's tcpflash argument vector in a fixed order: the tool, then either --info or the
 * image with its hash and proof options, an optional trace path, the event stream, and last the
 * address and port. Numbers are printed into the ToolCommandLine's own buffers so that argv can
 * point at them.
 */
#include "many/tool_command_line.h"

#include <cstdio>

void MakeToolCommandLine(const RunSettings& settings, const Board& board, ToolCommandLine* line) {
  const char** argv = line->argv;
  // n counts the filled slots. The longest line fills 19 of them and the null a 20th, within
  // TOOL_ARGS_MAX.
  int n = 0;
  argv[n++] = settings.toolPath;
  if (settings.info) {
    argv[n++] = "--info";
  } else {
    argv[n++] = "--image";
    argv[n++] = settings.imagePath;
    // The bytes hashed for the report, or a failed board.
    argv[n++] = "--expect-sha256";
    argv[n++] = settings.imageSha256;
    if (settings.proof.verify) argv[n++] = "--verify";
    if (settings.proof.expectVersion != nullptr) {
      argv[n++] = "--expect-version";
      argv[n++] = settings.proof.expectVersion;
    }
    if (settings.proof.skipCurrent) argv[n++] = "--skip-current";
    // tcpflash's defaults go without saying.
    if (settings.proof.bootTimeoutS != DEFAULT_BOOT_TIMEOUT_S) {
      std::snprintf(line->bootTimeout, sizeof line->bootTimeout, "%d", settings.proof.bootTimeoutS);
      argv[n++] = "--boot-timeout";
      argv[n++] = line->bootTimeout;
    }
    if (settings.proof.readyTimeoutS != DEFAULT_READY_TIMEOUT_S) {
      std::snprintf(line->readyTimeout, sizeof line->readyTimeout, "%d",
                    settings.proof.readyTimeoutS);
      argv[n++] = "--ready-timeout";
      argv[n++] = line->readyTimeout;
    }
  }
  if (settings.traceDir != nullptr) {
    BoardTracePath(settings.traceDir, board, line->trace, TRACE_PATH_SIZE);
    argv[n++] = "--trace";
    argv[n++] = line->trace;
  }
  // Events on its standard error: the progress display is off then.
  argv[n++] = "--events";
  argv[n++] = "-";
  std::snprintf(line->port, sizeof line->port, "%d", board.port);
  argv[n++] = board.address;
  argv[n++] = line->port;
  // The terminating null is how readers find the end of the list; n is at most 19 here.
  argv[n] = nullptr;
}
