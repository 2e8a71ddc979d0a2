#pragma once
// Where a request record stands on its road through the host. The lane
// server, the host interface, the request and dial workers and the reversal
// worker move a record between these states; each thread acts only on the
// states that are its own.
//
// The numbers are part of the record as the queues and the log show it:
// never renumber them.

enum class RequestState : int {
  kNew = 0,                       // built and parsed, not yet queued
  kQueued = 1,                    // waiting for the host interface
  kWithWorker = 2,                // given to a request worker (SendTime is the hand-over)
  kAbortedByLane = 3,             // withdrawn by its lane before it was sent; answered 1010
  kNoValidReply = 4,              // sent without a valid reply; answered 1007
  kFailedBeforeSending = 5,       // nothing was sent; answered 4003 with the link error text
  kRefused = 6,                   // refused by the host interface; ResultCode says why
  kDelivered = 7,                 // answered (or finished); purged from its queue
  kAnsweredOverIp = 8,            // the processor's reply is in Reply.ProcessorReply
  kWaitingForDial = 9,            // handed to the dial worker
  kAnsweredOverDial = 10,         // the processor's reply came over the dial link
  kDialFailedBeforeSending = 11,  // dial attempt failed before anything was sent
  kDialAnswered = 12,             // dial attempt answered
  kDialFailedAfterSending = 13,   // dial attempt failed after sending
};

// The number of a state, for log lines.
constexpr int RequestStateNumber(RequestState state) { return static_cast<int>(state); }
