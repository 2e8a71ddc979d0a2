#pragma once
// The process-wide signal dispositions a long-running server needs, set once
// at start-up before any thread is made:
//   SIGPIPE ignored - a send to a lane or a gateway that has gone fails with an
//                     error (every send also passes MSG_NOSIGNAL) instead of
//                     ending the process;
//   SIGXFSZ ignored - a write past the file-size limit fails with EFBIG (the
//                     log writer keeps the lines) instead of ending the process.
//
// Threads: call from the main thread at start-up only.

#include "platform/Event.h"

namespace platform {

// True when both dispositions were set.
bool IgnoreProcessSignals();

// For programs that run until Ctrl-C, SIGTERM or SIGHUP (headless_host, the
// test peers in tools/, and the windowed host through EndSignalWatch.h):
// BlockEndSignals on the main thread before any thread is made, then
// WaitForEndSignal where the program waits for its end, which returns the
// signal's number. A SIGHUP ignored when the program starts (nohup) stays
// ignored.
//
// Blocking alone is not enough: threads the C library starts on its own (the
// notification thread of a name lookup, getaddrinfo_a) unblock every signal,
// and a SIGTERM the kernel hands to one of them would end the process at once,
// skipping its orderly stop. So BlockEndSignals also installs a handler for
// the signals that only records the signal and wakes WaitForEndSignal,
// whichever thread it runs on. Our own threads inherit the blocked mask and
// are never interrupted; WaitForEndSignal unblocks them on its own thread only
// while it waits. A signal that arrives while nobody waits is kept for the
// next wait; a second signal during the stop that follows changes nothing.
//
// With `orEvent`, the wait also ends when that event is signalled first (a
// start that ended, for one): 0 then, and a signal that comes later is kept
// for the next wait. (Should the process have had no descriptor for the
// signals' own event, no handler is installed: the wait takes the signal
// from the pending set; while a wait with `orEvent` waits, and whenever the
// kernel hands the signal to a library thread, it ends the process by its
// default action, as it would without BlockEndSignals, rather than being
// lost or left pending.)
void BlockEndSignals();
int WaitForEndSignal(CEvent* orEvent = nullptr);

}  // namespace platform
