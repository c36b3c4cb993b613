/*
 * Holds the interrupt count shared with the platform's handler and the registered end. Waits call
 * CheckInterrupt, and InterruptibleSleep slices its sleep so the check runs at least every
 * INTERRUPT_CHECK_MS.
 */
#include "net/interrupt.h"

#include <atomic>

#include "net/socket_layer.h"

namespace {

// Lock-free, so that a signal handler may change it.
std::atomic<int> gInterrupts{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler's counter needs no lock");

InterruptEnd gEnd = nullptr;
void* gEndContext = nullptr;

}  // namespace

int NoteInterrupt() { return gInterrupts.fetch_add(1); }

bool InterruptCaught() { return gInterrupts.load() > 0; }

void SetInterruptEnd(InterruptEnd end, void* context) {
  gEnd = end;
  gEndContext = context;
}

void CheckInterrupt() {
  if (gEnd != nullptr && InterruptCaught()) gEnd(gEndContext);
}

void InterruptibleSleep(unsigned long milliseconds) {
  for (;;) {
    CheckInterrupt();
    if (milliseconds == 0) return;
    // A sleep of 120 ms runs as 50, 50 and 20, checking before each slice and once after the last.
    const unsigned long slice =
        milliseconds < INTERRUPT_CHECK_MS ? milliseconds : INTERRUPT_CHECK_MS;
    Sleep(slice);
    milliseconds -= slice;
  }
}
