// Interrupts: the operator's request to end a run (SIGINT, SIGTERM, SIGHUP
// on POSIX; Ctrl-C, Ctrl-Break and the console window's close on Windows).
// A caught interrupt only sets a flag; every wait of the net layer (and
// InterruptibleSleep) looks at it at least every INTERRUPT_CHECK_MS and then
// hands the process to the end the program registered. Catching is one file
// per platform (net/posix/interrupt.cc, net/win32/interrupt.cc); the flag
// and the checks are here (net/interrupt.cc).
#ifndef TCPFLASH_NET_INTERRUPT_H_
#define TCPFLASH_NET_INTERRUPT_H_

// Longest stretch a wait goes on without looking at the flag.
constexpr int INTERRUPT_CHECK_MS = 50;

// Catches the interrupts, except one that was ignored when the process
// started (nohup: a closed terminal does not end the run). The first one
// caught sets the flag; a second ends the process at once, as that signal
// or event does by default. Returns 0, or -1 when a handler could not be
// installed (the others may be).
int CatchInterrupts();

// Called by the platform's handler for each interrupt caught; safe in a
// signal handler. Returns how many came before this one.
int NoteInterrupt();

// True once an interrupt was caught.
bool InterruptCaught();

// How the program ends an interrupted run: it must end the process (it
// never returns to the wait that called it). context is what was handed to
// SetInterruptEnd.
using InterruptEnd = void (*)(void* context);

// Registers end (null: none) for CheckInterrupt. Without an end an
// interrupt is only noted, and the waits go on.
void SetInterruptEnd(InterruptEnd end, void* context);

// Calls the registered end when an interrupt was caught; otherwise returns
// at once. Cheap enough for every frame sent.
void CheckInterrupt();

// Sleeps milliseconds, calling CheckInterrupt before it and at least every
// INTERRUPT_CHECK_MS while it sleeps.
void InterruptibleSleep(unsigned long milliseconds);

#endif  // TCPFLASH_NET_INTERRUPT_H_
