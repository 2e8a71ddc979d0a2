#include "processor/HostInterface.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/TextRoutines.h"
#include "lanes/records/TimeoutReversal.h"
#include "platform/Clock.h"
#include "platform/MessageBox.h"
#include "processor/TransportMethod.h"

namespace {

int64_t CalendarSecondsNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(platform::SystemClock().Now().time_since_epoch()).count();
}

}  // namespace

CHostInterface::CHostInterface(CRequestWorkerServices services, CRequestWakeups* wakeups,
                               CHostInterfaceSettings settings)
    : services_(std::move(services)), settings_(std::move(settings)), ids_(services_.hostStopEvent) {
  if (wakeups == nullptr) return;
  // Called on the thread that added the work. `this` is used only while the
  // turn is taken, which Stop (and so the destructor) waits out: once the
  // turn is back, the object may be gone, so the wake-up goes through the
  // handler's own share of the event.
  newWorkWatch_ = wakeups->WatchNewWork(nullptr, newIds_, [this, turn = turn_, newWork = newWork_] {
    switch (turn->Take(CPassTurn::Taker::kAdder)) {
      case CPassTurn::Outcome::kTaken:
        if (PassAndRelease(false)) newWork->Set();
        break;
      case CPassTurn::Outcome::kClosed:
        newWork->Set();
        break;
      case CPassTurn::Outcome::kBusy:
        break;  // the pass that runs, or the one its end wakes, takes it
    }
  });
}

CHostInterface::~CHostInterface() {
  Stop();
  JoinWorkers(true);
}

bool CHostInterface::Start(platform::CEvent* cancel) {
  if (worker_.IsRunning()) return true;
  services_.hostStopEvent.Reset();
  workers_.Open();
  if (worker_.StartPumping(cancel)) return true;
  if (!worker_.LastStartMadeThread()) {
    services_.messageBox.ShowMessageBox(kThreadStartFailedText, platform::MB_OK, 0);
    return false;
  }
  Stop();
  return false;
}

bool CHostInterface::Stop() {
  // From here on only the processing thread passes.
  turn_->Close();
  services_.hostStopEvent.Set();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(settings_.stopWaitMs);
  while (ids_.GetCount() > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    workerEnded_.Wait(static_cast<uint32_t>(left.count()));
  }
  // Workers still busy finish on their own; their ids are dropped.
  if (ids_.GetCount() > 0) ids_.RemoveAll();
  worker_.Stop();
  // The idle threads end at once. When every worker has returned, the pool's
  // threads are idle or about to be, and all are joined; otherwise the busy
  // ones are joined once they end, by a later pass or the destructor.
  workers_.Close();
  if (runningWorkers_.load(std::memory_order_acquire) == 0) {
    JoinWorkers(true);
  } else {
    workers_.JoinIdle();
  }
  return true;
}

std::string CHostInterface::LastError() const {
  platform::CLock lock(mutex_);
  return lastError_;
}

void CHostInterface::Run(platform::CWorkerContext& context) {
  if (!GatewayTestPasses(context.StopEvent())) {
    context.ReportFailed();
    return;
  }
  // The first pass, and every one without wake-ups, looks the queue over;
  // so does the first pass after each time-out. The first runs while the
  // turn is still closed to adders and before the start is reported: no
  // adder's pass (which looks up only the ids posted to it) comes first, and
  // what waited is on its way once Start returns.
  bool lookUp = true;
  PassOnProcessingThread(lookUp);
  // Open before the start is reported: a Stop can only follow that.
  turn_->Open();
  context.ReportStarted();
  for (;;) {
    const int woken = platform::WaitForEvents({&context.StopEvent(), newWork_.get()}, settings_.passMs);
    if (woken == 0 || woken == platform::kWaitFailed) break;
    if (woken == platform::kWaitTimeout) lookUp = true;
    PassOnProcessingThread(lookUp);
  }
  // What the passes kept goes with the thread, unless a pass still runs.
  if (turn_->Take(CPassTurn::Taker::kProcessingThread) == CPassTurn::Outcome::kTaken) {
    pass_.clear();
    queuedIds_.clear();
    turn_->Release();
  }
}

void CHostInterface::PassOnProcessingThread(bool& lookUp) {
  // A pass another thread makes now wakes this one at its end when work came
  // meanwhile; a look-up due is then made by that pass of this thread.
  if (turn_->Take(CPassTurn::Taker::kProcessingThread) != CPassTurn::Outcome::kTaken) return;
  // The pool's list of threads is the pass's too (a pass may start one).
  JoinWorkers(false);
  if (PassAndRelease(lookUp || !newWorkWatch_.IsActive())) newWork_->Set();
  lookUp = false;
}

bool CHostInterface::PassAndRelease(bool lookUp) {
  // Both steps act only on queued records (abort notices included).
  CollectQueued(lookUp);
  ApplyAborts(pass_);
  DispatchNew(pass_);
  queuedIds_.clear();
  for (const CRequest& record : pass_) {
    if (record.State == RequestState::kQueued) queuedIds_.push_back(record.SequenceId);
  }
  // Nothing of the object is touched from here on.
  return turn_->Release();
}

void CHostInterface::CollectQueued(bool lookUp) {
  CRequestQueue& queue = services_.inFlightRequests;
  // Taken first: an id posted from here on comes with its own wake-up.
  newIds_->Take(posted_);
  if (lookUp) {
    // Every queued record, in the queue's order, copied in one look.
    queue.SnapshotIf({RequestState::kQueued}, pass_);
    return;
  }
  queuedIds_.insert(queuedIds_.end(), posted_.begin(), posted_.end());
  // An id a look-up found may be posted after it.
  std::sort(queuedIds_.begin(), queuedIds_.end());
  queuedIds_.erase(std::unique(queuedIds_.begin(), queuedIds_.end()), queuedIds_.end());
  // In the queue's order, whatever the order of the ids.
  queue.CopyOutByIds(queuedIds_, pass_);
  std::erase_if(pass_, [](const CRequest& record) { return record.State != RequestState::kQueued; });
}

bool CHostInterface::GatewayTestPasses(platform::CEvent& stop) {
  const CParamSet params = services_.parameters.GetParameters().GetParamSet();
  if (TransportMethodOf(params) == TransportMethod::kDialOnly ||
      params.ValueOf(paramnumbers::kNoConnectOnStartup) == "Y") {
    return true;
  }
  // The thread's own stop event ends it: the start that waits for it may end
  // before HostStopEvent is ever set.
  std::unique_ptr<CGatewayTlsConnection> connection = services_.NewConnection(stop);
  if (!connection->ConnectWithFailover(true)) {
    std::string text = kGatewayTestFailedText + connection->GetLastErrorText();
    platform::CLock lock(mutex_);
    lastError_ = std::move(text);
    return false;
  }
  connection->Close();
  return true;
}

void CHostInterface::ApplyAborts(std::vector<CRequest>& records) {
  CRequestQueue& queue = services_.inFlightRequests;
  for (auto notice = records.rbegin(); notice != records.rend(); ++notice) {
    // A notice applies once: one already handled waits only for its lane
    // session to remove it.
    if (notice->EnvelopeMode != CRequest::kModeAbort || notice->State != RequestState::kQueued) continue;
    for (auto record = records.rbegin(); record != records.rend(); ++record) {
      if (record->EnvelopeMode == CRequest::kModeAbort || record->State != RequestState::kQueued ||
          record->ClientName != notice->ClientName || IsTimeoutReversal(*record)) {
        continue;
      }
      record->State = RequestState::kAbortedByLane;
      queue.UpdateByIdIf(record->SequenceId, {RequestState::kQueued}, *record);
    }
    notice->State = RequestState::kDelivered;
    queue.UpdateByIdIf(notice->SequenceId, {RequestState::kQueued}, *notice);
  }
}

void CHostInterface::DispatchNew(std::vector<CRequest>& records) {
  CRequestQueue& queue = services_.inFlightRequests;
  for (CRequest& record : records) {
    if (record.State != RequestState::kQueued || record.EnvelopeMode != CRequest::kModeProcess) continue;
    // The rest stay queued, in order, until a worker is back.
    if (!WorkerFree()) break;
    if (!record.BuildHostRequest(services_.log)) {
      // Nothing that could be sent: the lane is answered with the link error.
      record.State = RequestState::kFailedBeforeSending;
      record.Reply.LinkErrorText = FormatText(kNoProcessorMessageText, TranCodeNumber(record.TranCode));
      queue.UpdateByIdIf(record.SequenceId, {RequestState::kQueued}, record);
      LogLine(services_.log, "Request of %s not sent: %s", record.GetClientName().c_str(),
              record.Reply.LinkErrorText.c_str());
      continue;
    }
    const int id = ids_.NewId();
    if (id == 0) {
      Refuse(record, RequestState::kQueued, ResultCode::kShuttingDown);
      continue;
    }
    record.State = RequestState::kWithWorker;
    record.SendTime = CalendarSecondsNow();
    if (queue.UpdateByIdIf(record.SequenceId, {RequestState::kQueued}, record) != QueueEditResult::kDone) {
      ids_.RemoveId(id);  // it left the queue meanwhile: no worker
      continue;
    }
    // No id list in the block: StartWorker gives the id back itself.
    if (!StartWorker(CWorkerStartBlock{record, id, nullptr})) {
      ids_.RemoveId(id);
      Refuse(record, RequestState::kWithWorker, ResultCode::kWorkerStartFailed);
    }
  }
}

bool CHostInterface::WorkerFree() {
  const size_t most = static_cast<size_t>(std::max(settings_.maxWorkers, 1));
  if (workers_.Busy() < most) return true;
  // Said before the second look, so a worker that comes back between the
  // two either is seen by it or sees the flag and wakes the next pass.
  waitingForWorker_.store(true);
  return workers_.Busy() < most;
}

void CHostInterface::WorkerReady() {
  if (waitingForWorker_.exchange(false)) newWork_->Set();
}

void CHostInterface::Refuse(CRequest& record, RequestState queuedAs, ResultCode code) {
  record.State = RequestState::kRefused;
  record.ResultCode = code;
  services_.inFlightRequests.UpdateByIdIf(record.SequenceId, {queuedAs}, record);
}

bool CHostInterface::StartWorker(CWorkerStartBlock block) {
  // The worker's id is given back here rather than by RequestWorker, after
  // the count of running workers: a Stop that sees every id back knows
  // whether any worker is still running.
  const int id = block.WorkerId;
  runningWorkers_.fetch_add(1, std::memory_order_relaxed);
  const bool started = workers_.Run([this, id, block = std::move(block)]() mutable {
    RequestWorker(services_, std::move(block));
    runningWorkers_.fetch_sub(1, std::memory_order_release);
    ids_.RemoveId(id);
    workerEnded_.Set();
  });
  if (!started) runningWorkers_.fetch_sub(1, std::memory_order_relaxed);
  return started;
}

void CHostInterface::JoinWorkers(bool all) { workers_.JoinEnded(all); }
