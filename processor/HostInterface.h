#pragma once
// CHostInterface: the engine that takes lane requests out of InFlightRequests
// and sets them on their way to the processor. Its processing thread first
// tests the gateway connection (unless the transport method is dial only or
// merchant parameter 8 "DO NOT CONNECT TO HOST ON STARTUP" is exactly "Y"),
// then makes a pass over the queued records at least every kDefaultPassMs.
// A record added meanwhile does not wait for it: the thread that adds it
// (through the queue's wake-ups) makes the pass itself at once when no other
// pass runs (PassTurn.h); otherwise the pass that runs, or one more of the
// processing thread right after it, takes the record. Passes learn the ids
// of new records from the wake-ups and keep the ids of those not dispatched
// yet, so a pass copies only the records it acts on; a pass the time-out
// brings (and every pass without wake-ups) looks the queued ids up in the
// queue itself. A pass's steps:
//   ApplyAborts  - a lane's abort notice (envelope mode 1, still queued)
//                  withdraws that lane's queued requests (kAbortedByLane),
//                  never a timeout reversal that carries the lane's name; the
//                  notice itself becomes kDelivered;
//   DispatchNew  - every queued request (mode 0), head first, gets its
//                  processor message, a worker id and a request worker
//                  thread of its own (RequestWorker.h): a thread of the
//                  interface's pool that has finished its last request, or a
//                  new one (platform/ThreadPool.h); the queue shows it
//                  kWithWorker before the thread takes it.
// Worker bound: at most maxWorkers requests have a worker at once, and so at
// most that many worker threads and gateway connections exist. Beyond it the
// queued records stay kQueued, untouched, and the next pass dispatches them
// head first as workers come back: the reversals the reversal worker puts at
// the queue's head before any lane's request. A worker back in the pool wakes
// the processing thread at once while records wait for one. (A lane session
// removes records of its own that wait too long once its lane has gone;
// LaneSession.h.)
// Refusals: no processor message for the tran code -> kFailedBeforeSending
// with a link error text; no worker id (HostStopEvent set) -> kRefused with
// 4027; no thread -> kRefused with 4024. Every write is a compare-and-update
// over the queued copy, so a record that left the queue meanwhile gets no
// worker and is not brought back.
//
// The start-up test: one gateway connection with failover, each endpoint's
// look-up and handshake within the connection's opening deadline and its
// connect within parameter 16 (GatewayTlsConnection.h), so a gateway that
// trickles its handshake holds the start no longer than two of each. It is
// given up at once when the start ends from outside: a `cancel`
// event given to Start, or the end of Start's message-pumping wait (the
// program quits).
//
// Stop sets HostStopEvent (no new ids; running receives and dial waits end),
// waits up to kDefaultStopWaitMs for the busy workers, drops the ids of any
// still running, and ends the processing thread and the pool's idle threads.
// Workers that outlast the wait finish on their own; their threads stay
// joinable and are joined as they end, at the latest by the destructor, so
// the id list and everything a worker uses outlive them. A pool thread left
// without a request for workerIdleMs ends on its own.
//
// Threads: Start, Stop, LastError and the destructor belong to the owner
// (the view's service start and stop, one call at a time; Start waits through
// WaitWithMessagePump).
// ApplyAborts and DispatchNew run in a pass, one pass at a time: on the
// processing thread, on a thread that has just added work to the queue (a
// lane session's, the reversal worker's), or on a test's thread while no
// processing thread runs. The host interface shares records
// only through InFlightRequests and worker ids only through its id list.
// Lifetime: the services and the wake-ups must outlive the object.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lanes/records/RequestIdList.h"
#include "lanes/records/RequestWakeups.h"
#include "platform/Event.h"
#include "platform/Mutex.h"
#include "platform/Thread.h"
#include "platform/ThreadPool.h"
#include "platform/Worker.h"
#include "processor/PassTurn.h"
#include "processor/RequestWorker.h"

// Starts `body` on `thread`; false when no thread could be made.
using WorkerThreadStarter = platform::CThreadPool::Starter;

struct CHostInterfaceSettings {
  static constexpr uint32_t kDefaultPassMs = 50;
  static constexpr uint32_t kDefaultStopWaitMs = 20000;
  // A request worker's stack: a TLS exchange and a few record copies.
  static constexpr size_t kWorkerStackBytes = 512 * 1024;
  // In normal trade a lane has one request out at a time, so 200 lanes never
  // need more than 200 workers, with the reversals owed besides.
  static constexpr int kDefaultMaxWorkers = 256;

  uint32_t passMs = kDefaultPassMs;
  uint32_t stopWaitMs = kDefaultStopWaitMs;
  // The most requests with a worker at once (at least 1).
  int maxWorkers = kDefaultMaxWorkers;
  // How long a worker thread waits for its next request before it ends.
  uint32_t workerIdleMs = platform::CThreadPool::kDefaultIdleMs;
  // How request worker threads are started (tests hold or refuse them).
  WorkerThreadStarter startThread = [](platform::CThread& thread, std::function<void()> body) {
    return thread.Start("request worker", std::move(body), kWorkerStackBytes);
  };
};

class CHostInterface {
 public:
  static constexpr const char* kThreadStartFailedText =
      "The GlobalAdvantage Processing thread could NOT be started.\r\nThis error is FATAL!";
  static constexpr const char* kGatewayTestFailedText = "Failed to Connect to Global Advantage Gateway!\r\n";
  static constexpr const char* kNoProcessorMessageText = "No processor message for tran code %d.";

  // `wakeups` (may be null) wakes the processing thread when a record is
  // added to InFlightRequests.
  CHostInterface(CRequestWorkerServices services, CRequestWakeups* wakeups, CHostInterfaceSettings settings = {});
  virtual ~CHostInterface();
  CHostInterface(const CHostInterface&) = delete;
  CHostInterface& operator=(const CHostInterface&) = delete;

  // Clears HostStopEvent and starts the processing thread: true once it runs
  // its passes, its first pass over the queue made (at once when it already
  // runs). False when the gateway test failed (LastError says why; the
  // interface is then stopped again, with HostStopEvent set) or when no
  // thread could be made (after the message box kThreadStartFailedText).
  // `cancel` (may be null), signalled before or during the start, ends it
  // as soon as the thread has given its test up: false, as for a failed test.
  bool Start(platform::CEvent* cancel = nullptr);
  // Always true; harmless when nothing runs and when called twice.
  bool Stop();
  // The text of the last failed gateway test ("" before one).
  std::string LastError() const EXCLUDES(mutex_);
  // The number of request workers that hold an id.
  int BusyWorkers() const { return ids_.GetCount(); }

  // One pass's steps over a snapshot of InFlightRequests (changed in place as
  // they change the queue).
  void ApplyAborts(std::vector<CRequest>& records);
  void DispatchNew(std::vector<CRequest>& records);

 private:
  void Run(platform::CWorkerContext& context);
  // The processing thread's pass, when the turn is free; a look-up due
  // (`lookUp`) stays due until one is made.
  void PassOnProcessingThread(bool& lookUp);
  // One pass; the caller holds the pass turn, which this gives back. True
  // when a pass was wanted meanwhile: the caller then wakes the processing
  // thread, through a share of newWork_ of its own when it is an adder (once
  // the turn is back, Stop and the destructor may go on).
  bool PassAndRelease(bool lookUp);
  // Fills pass_ with copies of the queued records, head first: those of
  // queuedIds_ and the ids posted since, or (`lookUp`) every queued record.
  void CollectQueued(bool lookUp);
  // The test's connection ends at once when `stop` is set.
  bool GatewayTestPasses(platform::CEvent& stop);
  bool StartWorker(CWorkerStartBlock block);
  // The queued record becomes kRefused with `code`.
  void Refuse(CRequest& record, RequestState queuedAs, ResultCode code);
  // True when another request may get a worker now. When not, the next
  // worker back in the pool wakes the processing thread.
  bool WorkerFree();
  // The pool's ready hook: a worker thread is back idle.
  void WorkerReady();
  // Joins the worker threads that have ended (all of them with `all`): in a
  // pass, or once no pass can run (after Stop has closed the turn and ended
  // the processing thread).
  void JoinWorkers(bool all);

  const CRequestWorkerServices services_;
  const CHostInterfaceSettings settings_;
  CRequestIdList ids_;
  platform::CEvent workerEnded_{false, false};  // set by each worker as it ends
  std::atomic<int> runningWorkers_{0};          // workers handed to the pool and not yet returned
  std::shared_ptr<platform::CEvent> newWork_ = std::make_shared<platform::CEvent>(false, false);
  std::shared_ptr<CRequestWakeups::CPostedIds> newIds_ = std::make_shared<CRequestWakeups::CPostedIds>();
  // Shared with the wake-ups' handler, which may run once more after the
  // watch has ended.
  std::shared_ptr<CPassTurn> turn_ = std::make_shared<CPassTurn>();
  CRequestWakeups::CWatch newWorkWatch_;
  // Set by a pass that stopped at the worker bound; the next worker back
  // clears it and wakes the processing thread.
  std::atomic<bool> waitingForWorker_{false};

  mutable platform::CMutex mutex_;
  std::string lastError_ GUARDED_BY(mutex_);

  // The pass's (the holder of the pass turn's) while the processing thread
  // runs; the owner's after Stop has joined it. Declared after what the
  // workers use, so it dies first.
  platform::CThreadPool workers_{settings_.startThread, settings_.workerIdleMs, [this] { WorkerReady(); }};
  // The pass's: the queued records of this pass, and the ids of those still
  // queued (the posted ids of new ones join them).
  std::vector<CRequest> pass_;
  std::vector<int> queuedIds_;
  std::vector<int> posted_;

  platform::CWorker worker_{"host interface", [this](platform::CWorkerContext& c) { Run(c); }};
};
