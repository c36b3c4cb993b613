// Interrupts on Windows: Ctrl-C, Ctrl-Break and the console window's close,
// through SetConsoleCtrlHandler (the contract: net/interrupt.h).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include "net/interrupt.h"

#include <windows.h>

namespace {

// The system calls this on a thread of its own.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  // The second one goes on to the system's handler, which ends the process.
  if (NoteInterrupt() != 0) return FALSE;
  // A closed console ends the process as soon as this returns: wait here
  // while the run ends itself (the system allows a few seconds).
  if (event == CTRL_CLOSE_EVENT) Sleep(INFINITE);
  return TRUE;
}

}  // namespace

int CatchInterrupts() {
  // A process whose Ctrl-C is ignored (started in a process group of its
  // own, or by a parent that ignores it) keeps ignoring it: the system does
  // not call the handler for it.
  return SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != 0 ? 0 : -1;
}
