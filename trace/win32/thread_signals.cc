#include "trace/thread_signals.h"

// Console control events run on a thread of their own on Windows: nothing
// to keep away.
void BlockSignalsInThisThread() {}
