// Keeps the signals of the process away from a helper thread, so that they
// reach the thread that runs the program (and interrupt its waits there).
#ifndef TCPFLASH_TRACE_THREAD_SIGNALS_H_
#define TCPFLASH_TRACE_THREAD_SIGNALS_H_

// Blocks every signal that can be blocked for the calling thread; nothing
// where the system delivers no signals to threads (Windows).
void BlockSignalsInThisThread();

#endif  // TCPFLASH_TRACE_THREAD_SIGNALS_H_
