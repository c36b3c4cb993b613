// Interrupts on POSIX: SIGINT, SIGTERM and SIGHUP (the contract:
// net/interrupt.h).
#include "net/interrupt.h"

#include <signal.h>

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

void OnInterrupt(int signalNumber) {
  if (NoteInterrupt() == 0) return;
  // The second one: the run did not end on the first, so this one ends the
  // process as the signal would have without us.
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  sigemptyset(&defaultAction.sa_mask);
  sigaction(signalNumber, &defaultAction, nullptr);
  raise(signalNumber);
}

}  // namespace

int CatchInterrupts() {
  int result = 0;
  for (const int signalNumber : kSignals) {
    struct sigaction old {};
    if (sigaction(signalNumber, nullptr, &old) != 0) {
      result = -1;
      continue;
    }
    if (old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read at the address prompt ends at once too. Every
    // other wait has its own bound and looks at the flag.
    action.sa_flags = 0;
    if (sigaction(signalNumber, &action, nullptr) != 0) result = -1;
  }
  return result;
}
