#pragma once
// CDialBackupLink: the dial-up road to the processor, used when the transport
// method (merchant parameter 12) asks for it: 2 sends every request over
// dial, 1 when the IP connection fails or while a call is already up. The
// traffic view starts it with the COM number of parameter 13 and stops it in
// the service stop.
//
// The link and the request workers meet only in InFlightRequests and
// DialLineUpEvent (see DialBackup.h). The link's worker thread makes a pass
// every passMs; in each it serves, in queue order, every record in
// kWaitingForDial with envelope mode 0:
//  - a timeout-reversal record (ReversalAttempts above 0) makes no call while
//    the reversal ledger has reversals wait for the link (ReversalsWait): it
//    ends in kDialFailedBeforeSending, kReversalsWaitText, not sent;
//  - a timeout-reversal record that finds a call up hangs it up first and
//    dials again, unless the last failed exchange was an ordinary request's;
//    a hang-up that fails twice ends the record in kDialFailedBeforeSending,
//    "Failed to Hang up Modem!";
//  - with no call up, the modem is initialised and dials "ATDT" + parameter
//    14 + parameter 15; a failure ends the record in kDialFailedBeforeSending
//    with the modem's text (ModemDialer.h), and tells the reversal ledger
//    that a call failed (CallFailed: every reversal then waits, so a dead or
//    busy line is not dialled again for each); a dial that reported a
//    connect but left no carrier leaves the record waiting for the next pass,
//    and tells the ledger that the call failed;
//  - DialLineUpEvent is set and the request is exchanged (DialExchange.h):
//    kDialAnswered with the reply, or kDialFailedAfterSending with the
//    exchange's text, after which the call is hung up. A call made for the
//    record that was gone before the dial-in said anything (CarriedNothing)
//    failed as a busy line's does (CallFailed), and a reversal on it ends in
//    kDialFailedBeforeSending: it did not go out, so it is not counted as an
//    attempt. A lane's request keeps kDialFailedAfterSending. A stop before
//    the frame's first byte (StoppedBeforeSending) ends any record in
//    kDialFailedBeforeSending, "Dial Backup Server Shutting Down.": nothing
//    of it went out.
// A call with no good exchange for idleHangUpMs is hung up. DialLineUpEvent
// is reset at every hang-up, at the end of a pass that finds the carrier off,
// and whenever the worker thread ends, however it ends.
//
// While HostStopEvent is set the link starts no new exchange: records stay in
// kWaitingForDial. An exchange already under way when it was set may have no
// request worker left waiting for it, so the decision for its outcome is the
// link's: it writes the outcome back (a compare-and-update over the record
// still in kWaitingForDial), and when the stop is set by then it finishes the
// record itself unless the worker already did (a second compare-and-update
// from the outcome to kAnsweredOverDial, kNoValidReply or
// kFailedBeforeSending), for the lane session to answer. Its transaction is
// judged as everywhere else (ReversalVerdict.h), and before the final state
// is written, since a lane session settles a record it finds finished: sent
// without an answer, a reversible one is reversed ("4021"); an answer goes on
// record first, and one that cannot (or whose record is gone from the queue)
// is not delivered and, an approval, reversed ("4013"); the reversal ledger
// owes each transaction one reversal however many hands judge it. No exchange starts
// before the record's transaction is opened in the ledger (the request worker
// opens a lane's request before the hand-off; the link opens one that comes
// without); a reversal's attempt is marked as going out right before its
// frame goes out (beforeSend of DialExchange.h), so a call that carried
// nothing, a stop, or a host that ends before, does not count it.
// An exchange that carried anything tells the ledger that the road carries
// (RoadCarries): reversals that waited for the link go out at once.
//
// Threads: Start, Stop and LastError belong to the owner (the view's service
// start and stop), one call at a time; IsRunning may be called from any
// thread; everything else runs on the link's worker thread, which owns the
// serial port.
// Lifetime: the services must outlive the link; the destructor stops it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "core/LogWriter.h"
#include "lanes/records/RequestQueue.h"
#include "lanes/records/ReversalLedger.h"
#include "parameters/ParameterStore.h"
#include "platform/Event.h"
#include "platform/Mutex.h"
#include "platform/SerialDevice.h"
#include "platform/Worker.h"
#include "processor/dial/DialBackup.h"
#include "processor/dial/DialExchange.h"
#include "processor/dial/ModemDialer.h"
#include "processor/dial/SerialPort.h"

// The link's waits; tests shorten them.
struct CDialBackupTimes {
  uint32_t passMs = 50;                 // between passes over InFlightRequests
  uint32_t idleHangUpMs = 30000;        // a call with no good exchange this long is hung up
  uint32_t initReplyMs = CModemDialer::kInitReplyTimeoutMs;
  uint32_t dialReplyMs = CModemDialer::kDialReplyTimeoutMs;
  uint32_t carrierAfterConnectMs = CModemDialer::kCarrierAfterConnectMs;
  CDialExchangeTimes exchange;
  CSerialPortTimes port;
};

// The program-wide objects the link uses; all must outlive it.
struct CDialBackupServices {
  CRequestQueue& inFlightRequests;
  CReversalLedger& ledger;
  const CParameterStore& parameters;
  const platform::CEvent& hostStopEvent;
  platform::CEvent& dialLineUpEvent;
  CLogWriter* log;
};

// Where the modem is and how long the link waits for it.
struct CDialBackupSettings {
  std::string workingFolder = ".";          // holds the COMn entries
  platform::ISerialLines* lines = nullptr;  // the modem lines; null: the device's own
  CDialBackupTimes times;
};

class CDialBackupLink : public IDialBackup {
 public:
  static constexpr const char* kThreadFailedText = "The Dial Backup thread could NOT be started.";
  static constexpr const char* kHangUpFailedText = "Failed to Hang up Modem!";
  static constexpr const char* kReversalsWaitText = "No call: reversals wait for the link to the processor.";

  explicit CDialBackupLink(CDialBackupServices services, CDialBackupSettings settings = {});
  ~CDialBackupLink() override;
  CDialBackupLink(const CDialBackupLink&) = delete;
  CDialBackupLink& operator=(const CDialBackupLink&) = delete;

  // Starts the worker thread, which opens COM `comNumber` and checks DSR and
  // CTS, and waits for it through WaitWithMessagePump. True once it runs.
  // False when the port failed its checks (LastError holds the text the view
  // shows), when no thread could be made (kThreadFailedText) or when the
  // application quits during the wait. A link that runs is stopped first.
  bool Start(int comNumber);
  // Stops the worker, ending any modem wait or exchange at once, and joins
  // it; the port is closed. Always true; safe when the link does not run.
  bool Stop();
  // The text of the latest failure.
  std::string LastError() const EXCLUDES(mutex_);

  // From a successful Start until Stop begins.
  bool IsRunning() const override { return running_.load(); }

 private:
  using Clock = std::chrono::steady_clock;

  void Run(platform::CWorkerContext& context);
  void Pass();
  // True while no new exchange may start: the link or the host is stopping.
  bool Stopping() const;
  void Serve(CRequest& copy);
  // Resets DialLineUpEvent and hangs the modem up.
  bool HangUp();
  void WriteBack(CRequest& copy);
  // The outcome's transaction judged for a record no worker waits for;
  // `inQueue`: its answer reached the queue for its lane session to deliver.
  void FinishUnattended(const CRequest& copy, RequestState outcome, bool inQueue);
  void SetLastError(std::string text) EXCLUDES(mutex_);

  const CDialBackupServices services_;
  const CDialBackupTimes times_;
  // Set by Stop (reset by Start): ends the worker's waits, and as the port's
  // abort event every modem wait.
  platform::CEvent stopEvent_{true, false};
  CSerialPort port_;
  CModemDialer dialer_;
  CDialExchange exchange_;
  std::atomic<bool> running_{false};
  int comNumber_ = 0;  // written by Start before the thread starts

  // The worker thread's own.
  bool noRehang_ = false;  // the last failed exchange was an ordinary request's
  Clock::time_point lastGoodExchange_{};

  mutable platform::CMutex mutex_;
  std::string lastError_ GUARDED_BY(mutex_);

  // Last, so that it stops before anything it uses goes away.
  platform::CWorker worker_{"dial", [this](platform::CWorkerContext& context) { Run(context); }};
};
