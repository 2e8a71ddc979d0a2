#pragma once
// CHostServiceSet: the host's services as one set, started and stopped in
// one order for the windowed program and the headless runner alike: the
// timeout-reversal worker, the host interface with its request workers, the
// dial backup link and the lane listener.
//
// Start, in order: a reversal ledger that its load refused (the reasons are
// in ReversalLedger.h) fails the start at once, at the
// reversal worker's step with the ledger's own text, and nothing is started;
// the reversals the worker left in InFlightRequests are
// settled (judged, or queued again: never dropped), InFlightRequests is
// emptied and the host selector reset (parameter 7 "Y": second endpoint
// first), with a log line when parameter 9 turns the gateway's certificate
// check off; the reversal worker; the host interface, asked again while the
// owner's retry question says so (a cancel while it is asked, or while it
// waits before the next try, ends the start); the dial backup link on the
// COM port of parameter 13 when the transport method (parameter 12) is 1 or
// 2; the lane listener, made anew, up to 200 lanes. Each step's text goes to
// the owner's progress; a failing step is reported once, with what was
// started still running, and the owner decides what to stop (Stop is always
// safe).
// CancelStart (any thread: a stop signal's watcher, the window's close) ends
// a start under way as soon as it can: the host interface's start-up test is
// given up at once, no retry is asked and no further service is started; the
// start reports kStartCancelled and returns false. A cancel made while no
// start runs holds for the next one; Stop forgets it.
//
// Stop, in order: no new lanes (the accept thread), the reversal worker, the
// host interface (it waits for busy workers), the dial backup link, the
// reversal worker's judgement of the reversals answered meanwhile (Settle);
// then the lanes are told the host goes off line, the stop waits until every lane has
// ended (and, when the accept thread did not end in time and may still take
// a lane, watches kLaneWatchMs more for a late one), and the listener is
// deleted once every connection thread has released its connection and
// closed its socket.
//
// Threads: one thread at a time, the owner's or one it waits for (Start waits
// through the message-pumping wait; the window runs Stop on a thread of its
// own while it waits, so the window is drawn meanwhile). The counts may be
// read from the owner's thread at any time.
// Lifetime: `objects` must outlive the set; the destructor stops whatever
// runs as Stop does, unreported, and joins every thread before the members
// go.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lanes/LaneListener.h"
#include "lanes/LaneSession.h"
#include "lanes/SessionCrypto.h"
#include "platform/SerialDevice.h"
#include "processor/dial/DialBackupLink.h"
#include "processor/HostInterface.h"
#include "services/ProgramObjects.h"
#include "processor/RequestWorker.h"
#include "processor/ReverseWorker.h"
#include "processor/ViewHooks.h"

struct CHostServiceSetOptions {
  static constexpr uint32_t kLaneWatchMs = 5000;

  int lanePort = CLaneListener::kLanePort;  // 0: a free port (LanePort tells which)
  std::string workingFolder = ".";          // holds the COMn entries
  // Waits and time-outs; tests shorten them.
  CRequestWorkerSettings worker;
  CHostInterfaceSettings hostInterface;
  CLaneSessionSettings session;
  lanes::CSocketServerSettings laneServer;
  uint32_t reversalPassMs = CReverseWorker::kPassMs;
  uint32_t laneWatchMs = kLaneWatchMs;
  CDialBackupTimes dial;
  // The modem's lines; null: the serial device's own (tests simulate them).
  platform::ISerialLines* serialLines = nullptr;
  // Where the request workers' traffic messages go and the services' own
  // boxes show (processor/ViewHooks.h); both must outlive the set. Null: no
  // view (posts are dropped) and the program's message box
  // (platform/MessageBox.h: standard error while none is installed).
  ITrafficView* trafficView = nullptr;
  IMessageBox* messageBox = nullptr;
};

// The steps of a start that can fail, and the end of a cancelled start
// (whichever step it came in).
enum class ServiceStep { kReversalWorker, kHostInterface, kDialBackup, kLaneListener, kStartCancelled };

// What a start or stop tells its owner, on the owner's thread.
class IServiceProgress {
 public:
  virtual ~IServiceProgress() = default;
  // The step under way.
  virtual void Step(std::string_view text) = 0;
  // The host interface did not start (`lastError` says why): true to try
  // again. May wait (on StartCancelEvent, so a cancel ends the wait).
  virtual bool RetryHostInterface(const std::string& lastError) = 0;
  // `step` failed with `text` (for the lane listener, `code` is its start's
  // code); the steps before it still run.
  virtual void StartFailed(ServiceStep step, const std::string& text, int code) = 0;
  // The stop's accept thread did not end in time; the stop goes on.
  virtual void AcceptThreadOverran() = 0;
};

class CHostServiceSet {
 public:
  static constexpr const char* kReversalWorkerFailedText = "Failed to Server Transaction Reversal Thread!";
  static constexpr const char* kListenerFailedText = "Failed to start TCP/IP Server!";
  static constexpr const char* kNoCertificateCheckText =
      "VERIFY SSL CERTIFICATE (parameter 9) is off: the processor gateway's certificate is accepted without a check.";
  static constexpr const char* kStartCancelledText = "The start of the services was cancelled.";

  CHostServiceSet(CProgramObjects& objects, CHostServiceSetOptions options);
  ~CHostServiceSet();
  CHostServiceSet(const CHostServiceSet&) = delete;
  CHostServiceSet& operator=(const CHostServiceSet&) = delete;

  // True when every service runs; false after progress.StartFailed.
  bool Start(IServiceProgress& progress);
  // Harmless when nothing or only part runs, and when called again.
  void Stop(IServiceProgress& progress);
  // Thread-safe; see above.
  void CancelStart() { startCancel_.Set(); }
  // Set while a cancel holds (from CancelStart until Stop); the owner's
  // retry question may wait on it.
  platform::CEvent& StartCancelEvent() { return startCancel_; }

  bool HasListener() const { return listener_ != nullptr; }
  int ConnectionCount() const { return listener_ ? listener_->GetConnectionCount() : 0; }
  int InFlightCount() const { return objects_.InFlightRequests().GetCount(); }
  // The port the lanes connect to while the listener exists, else 0.
  int LanePort() const { return listener_ ? listener_->ListeningPort() : 0; }
  // The Windows Sockets number of the lane listener's last failed listen
  // (platform/SocketError.h); 0 when its last start listened.
  int LastListenError() const { return lastListenError_; }
  CHostInterface& HostInterface() { return *hostInterface_; }

 private:
  bool StartListener(IServiceProgress& progress);
  // True, after reporting kStartCancelled, when the start was cancelled.
  bool StartCancelled(IServiceProgress& progress);
  void DrainLanes(bool watch);

  // Stands in for a view the options do not give.
  class CNoView : public ITrafficView, public IMessageBox {
   public:
    bool PostTraffic(TrafficMessage) override { return false; }
    int ShowMessageBox(const std::string& text, unsigned style, unsigned helpId) override;
  };

  CProgramObjects& objects_;
  const CHostServiceSetOptions options_;
  CNoView noView_;
  ITrafficView& trafficView_;
  IMessageBox& messageBox_;
  platform::CEvent startCancel_{true, false};  // set by CancelStart, reset by Stop
  CSessionCryptoService sessionCrypto_;
  std::unique_ptr<CReverseWorker> reverseWorker_;
  std::unique_ptr<CDialBackupLink> dialBackup_;
  std::unique_ptr<CHostInterface> hostInterface_;
  std::unique_ptr<CLaneListener> listener_;
  int lastListenError_ = 0;
};
