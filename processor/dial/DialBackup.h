#pragma once
// IDialBackup: what a request worker knows of the dial backup link.
//
// The two meet only through InFlightRequests and DialLineUpEvent. A worker
// hands a request to the link by writing its record back in state
// kWaitingForDial; the link's own thread serves every such record (envelope
// mode 0) and writes it back as kDialAnswered (the reply stored),
// kDialFailedBeforeSending or kDialFailedAfterSending (with the link error
// text). DialLineUpEvent is set while a call is up. The worker then finishes
// the record itself.
//
// A worker hands records over only while IsRunning is true: a record in
// kWaitingForDial with no link to serve it would wait for ever.
//
// Threads: IsRunning may be called from any thread at any time.

class IDialBackup {
 public:
  virtual ~IDialBackup() = default;
  // True from a successful start of the link until its stop.
  virtual bool IsRunning() const = 0;
};
