#pragma once
// CHostServiceControl: the traffic view's services, the real ones: the
// host's service set (services/HostServiceSet.h) started and stopped in its
// order, with the windowed program's side of each step: the step's text in
// the please-wait dialog, the retry question when the host interface does not
// start ("<its last error>\r\n   Retry?", Yes/No), and on a failure the
// message box, the view's stop and the log line the failing step calls for:
//   reversal worker: "Failed to Server Transaction Reversal Thread!" shown
//                    and logged; nothing else was started, nothing stopped;
//   host interface:  the answer No stops everything;
//   dial backup:     the link's last error shown, then everything stopped;
//   lane listener:   "Failed to start TCP/IP Server!" shown, everything
//                    stopped, then "Failed to initialize TCP/IP Server
//                    interface return code: %d." logged with its code;
//   cancelled:       (CancelStart, the frame's close) no box, everything
//                    stopped.
// A stop whose accept thread did not end in time shows "Error Stopping
// TCP/IP Accept thread!" and goes on.
//
// The stop waits for busy request workers and for the lanes to go, up to
// many seconds, so it runs on a thread of its own (RunInWorkerThread) while
// the user-interface thread keeps drawing the windows; each step's text and
// the accept thread's box are shown from the user-interface thread, and the
// stop goes on once they are. Meanwhile the service set is used by the stop
// alone: a start or a stop asked for then (by a posted message) does
// nothing, and the counts read 0.
//
// Threads: the user-interface thread only (IHostServices).
// Lifetime: the program objects and the log writer must outlive the object;
// its destruction stops whatever runs and joins every service thread.

#include <functional>
#include <string>

#include "app/HostServices.h"
#include "services/HostServiceSet.h"

class CLogWriter;

class CHostServiceControl : public IHostServices, private IServiceProgress {
 public:
  CHostServiceControl(CProgramObjects& objects, CHostServiceSetOptions options, CLogWriter* log);
  ~CHostServiceControl() override;

  bool Start(CPleaseWaitDialog& wait, const std::function<void()>& stopAll) override;
  void Stop(CPleaseWaitDialog& wait) override;
  void CancelStart() override { services_.CancelStart(); }
  bool HasListener() const override { return !stopping_ && services_.HasListener(); }
  int ConnectionCount() const override { return stopping_ ? 0 : services_.ConnectionCount(); }
  int InFlightCount() const override { return stopping_ ? 0 : services_.InFlightCount(); }

  // The port the lanes connect to while the services run, else 0.
  int LanePort() const { return stopping_ ? 0 : services_.LanePort(); }

 private:
  void Step(std::string_view text) override;
  bool RetryHostInterface(const std::string& lastError) override;
  void StartFailed(ServiceStep step, const std::string& text, int code) override;
  void AcceptThreadOverran() override;

  CHostServiceSet services_;
  CLogWriter* const log_;
  // Set for the length of one Start or Stop.
  CPleaseWaitDialog* wait_ = nullptr;
  const std::function<void()>* stopAll_ = nullptr;
  // True while the stop's own thread uses the service set.
  bool stopping_ = false;
};
