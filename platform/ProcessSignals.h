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

namespace platform {

// True when both dispositions were set.
bool IgnoreProcessSignals();

// For programs that run until Ctrl-C or SIGTERM (the test peers in tools/):
// BlockEndSignals on the main thread before any thread is made (every thread
// inherits the mask), then WaitForEndSignal where the program waits for its
// end; the signal is taken there, not by a handler. WaitForEndSignal returns
// the signal's number.
void BlockEndSignals();
int WaitForEndSignal();

}  // namespace platform
