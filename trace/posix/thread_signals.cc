/*
 * Blocks every signal that can be blocked, in the calling thread only.
 */
#include "trace/thread_signals.h"

#include <pthread.h>
#include <signal.h>

void BlockSignalsInThisThread() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
}
