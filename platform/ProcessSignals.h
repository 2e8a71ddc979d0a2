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

}  // namespace platform
