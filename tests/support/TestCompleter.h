#pragma once
// A small stand-in for the host interface and its request workers, for tests
// of the lane server and the reversal worker (and the lane benchmark). It takes
// the queued records (state kQueued, envelope mode 0) from InFlightRequests,
// builds each one's processor request, and gives it an outcome:
//   kApprove / kDecline  - state kAnsweredOverIp with an approval / a decline
//                          as the processor's reply;
//   kApproveOverDial     - state kAnsweredOverDial with the approval;
//   kTimeOut             - state kNoValidReply (sent, no valid reply);
//   kFail                - state kFailedBeforeSending with kLinkErrorText;
//   kRefuse              - state kRefused with result code kShuttingDown;
//   kHold                - left in state kWithWorker until Release.
// Abort notices (mode 1) are applied as the host interface applies them: the
// lane's records still queued become kAbortedByLane, the notice kDelivered.
// Every write-back is a compare-and-update, so a record changed meanwhile is
// left alone. As the host interface does, a pass builds a record's processor
// request before it writes the record back as taken (kWithWorker); a record
// whose request cannot be built is written back failed at once (kFail).
//
//   testsupport::CTestCompleter completer(inFlight);           // approves all
//   completer.AnswerBy([](const CRequest& r) { return ...; });
//   completer.RunPass();                       // one pass, on the test's thread
//   completer.Start(wakeEvent);                // or passes on a thread of its own
//
// Threads: every method is thread-safe; the chooser runs on the thread of the
// pass, outside the completer's lock. Test-only, header-only.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/ProtocolConstants.h"
#include "lanes/records/RequestQueue.h"
#include "platform/Event.h"
#include "platform/Mutex.h"
#include "platform/Worker.h"
#include "transaction/Request.h"

namespace testsupport {

enum class CompleterAnswer { kApprove, kDecline, kApproveOverDial, kTimeOut, kFail, kRefuse, kHold };

class CTestCompleter {
 public:
  using Chooser = std::function<CompleterAnswer(const CRequest&)>;

  static constexpr uint32_t kPassMs = 50;
  static constexpr const char* kLinkErrorText = "Connection to the processor failed";
  // The processor's approval and decline of a credit sale (FS-separated, ETX).
  static std::string ApprovalReply() {
    return WithFs("HDR|APPROVED  ||240315000123||240315143022000|Y|A1B2C3|1234||aY12345 6789||M||") + ControlChar::kETX;
  }
  static std::string DeclineReply() { return WithFs("HDR|DECLINED||240315000124||240315143022005") + ControlChar::kETX; }
  // A partial approval (credit, response 010) of `approvedCents`.
  static std::string PartialApprovalReply(const std::string& approvedCents) {
    return WithFs("HDR|PARTIAL AP||240315000125||240315143022010|Y|A1B2C3|" + approvedCents + "||aY12345 6789||M||") +
           ControlChar::kETX;
  }

  explicit CTestCompleter(CRequestQueue& inFlight, CompleterAnswer answer = CompleterAnswer::kApprove)
      : inFlight_(inFlight), chooser_([answer](const CRequest&) { return answer; }) {}
  ~CTestCompleter() { Stop(); }
  CTestCompleter(const CTestCompleter&) = delete;
  CTestCompleter& operator=(const CTestCompleter&) = delete;

  void AnswerAll(CompleterAnswer answer) {
    AnswerBy([answer](const CRequest&) { return answer; });
  }
  void AnswerBy(Chooser chooser) {
    platform::CLock lock(mutex_);
    chooser_ = std::move(chooser);
    ++chooserGeneration_;
  }

  // One pass over the queue; returns how many records it took.
  int RunPass() {
    // The records first, then the chooser: a record queued after AnswerBy is
    // answered by the new chooser even when this pass began before it.
    std::vector<CRequest> records;
    inFlight_.Snapshot(records);
    Chooser chooser;
    uint64_t generation = 0;
    {
      platform::CLock lock(mutex_);
      chooser = chooser_;
      generation = chooserGeneration_;
    }
    // Abort notices first, as the host interface applies them: a request that
    // a notice withdraws is not dispatched in the same pass.
    for (CRequest& record : records) {
      if (record.State == RequestState::kQueued && record.EnvelopeMode == CRequest::kModeAbort) {
        ApplyAbort(record, records);
      }
    }
    int taken = 0;
    for (CRequest& record : records) {
      if (record.State != RequestState::kQueued || record.EnvelopeMode != CRequest::kModeProcess) continue;
      // As the host interface does: the processor request is built first and
      // the queued record written back once, with the worker and holding what
      // is sent, or failed when nothing could be built.
      const bool built = record.BuildHostRequest(nullptr);
      if (built) {
        record.State = RequestState::kWithWorker;
      } else {
        SetOutcome(record, CompleterAnswer::kFail);
      }
      if (inFlight_.UpdateByIdIf(record.SequenceId, {RequestState::kQueued}, record) != QueueEditResult::kDone)
        continue;
      ++taken;
      CompleterAnswer answer = built ? chooser(record) : CompleterAnswer::kFail;
      while (!CountTaken(record, answer, built, chooser, generation)) answer = chooser(record);
      if (built && answer != CompleterAnswer::kHold) Finish(record, answer);
      changed_.NotifyAll();
    }
    return taken;
  }

  // Gives every held record `answer` (not kHold); returns how many.
  int Release(CompleterAnswer answer) {
    std::vector<int> ids;
    {
      platform::CLock lock(mutex_);
      ids.swap(held_);
    }
    std::vector<CRequest> records;
    inFlight_.CopyOutByIds(ids, records);
    for (CRequest& record : records) Finish(record, answer);
    return static_cast<int>(records.size());
  }

  std::vector<int> HeldIds() const {
    platform::CLock lock(mutex_);
    return held_;
  }

  // Copies of the records taken so far, as they were sent (state kWithWorker,
  // processor request built; kFailedBeforeSending when none could be built),
  // in the order taken.
  std::vector<CRequest> Taken() const {
    platform::CLock lock(mutex_);
    return taken_;
  }

  // How many records were taken in all.
  size_t TakenCount() const {
    platform::CLock lock(mutex_);
    return takenCount_;
  }
  // Whether Taken keeps a copy of each record taken (the default); a long
  // run (the lane benchmark) turns it off so that its memory stays flat.
  void KeepTaken(bool keep) {
    platform::CLock lock(mutex_);
    keepTaken_ = keep;
  }

  // Waits until at least `count` records were taken in all; false on time-out.
  bool WaitForTaken(size_t count, uint32_t timeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    platform::CLock lock(mutex_);
    while (takenCount_ < count) {
      if (!changed_.WaitUntil(mutex_, deadline)) return takenCount_ >= count;
    }
    return true;
  }

  // Runs a pass every passMs, and at once whenever `wake` (may be null; for
  // example a new-work watch of CRequestWakeups) is set.
  bool Start(std::shared_ptr<platform::CEvent> wake = nullptr, uint32_t passMs = kPassMs) {
    wake_ = std::move(wake);
    passMs_ = passMs;
    return worker_.Start();
  }
  void Stop() { worker_.Stop(); }

 private:
  // '|' turned into FS.
  static std::string WithFs(std::string text) {
    std::ranges::replace(text, '|', ControlChar::kFS);
    return text;
  }

  // Counts `record` as taken, keeps its copy and registers its hold, in one
  // step under the lock. When `chosen` and AnswerBy has replaced the chooser
  // since `generation`, nothing is counted: `chooser` and `generation` become
  // the current ones and false asks the caller to choose again. So a record
  // is answered by the chooser in place when it is counted, and a test's
  // AnswerBy followed by Release finds every record the old chooser held.
  bool CountTaken(const CRequest& record, CompleterAnswer answer, bool chosen, Chooser& chooser,
                  uint64_t& generation) {
    platform::CLock lock(mutex_);
    if (chosen && generation != chooserGeneration_) {
      chooser = chooser_;
      generation = chooserGeneration_;
      return false;
    }
    ++takenCount_;
    if (keepTaken_) taken_.push_back(record);
    if (answer == CompleterAnswer::kHold) held_.push_back(record.SequenceId);
    return true;
  }

  // Gives a record taken to a worker its outcome (kHold leaves it with the
  // worker).
  void Finish(CRequest record, CompleterAnswer answer) {
    if (answer == CompleterAnswer::kHold) return;
    SetOutcome(record, answer);
    inFlight_.UpdateByIdIf(record.SequenceId, {RequestState::kWithWorker}, record);
  }

  // The state and reply of `answer` (not kHold) set on the record.
  static void SetOutcome(CRequest& record, CompleterAnswer answer) {
    switch (answer) {
      case CompleterAnswer::kApprove:
      case CompleterAnswer::kApproveOverDial:
        record.Reply.ProcessorReply = ApprovalReply();
        record.State = answer == CompleterAnswer::kApprove ? RequestState::kAnsweredOverIp
                                                           : RequestState::kAnsweredOverDial;
        break;
      case CompleterAnswer::kDecline:
        record.Reply.ProcessorReply = DeclineReply();
        record.State = RequestState::kAnsweredOverIp;
        break;
      case CompleterAnswer::kTimeOut:
        record.State = RequestState::kNoValidReply;
        break;
      case CompleterAnswer::kFail:
        record.Reply.LinkErrorText = kLinkErrorText;
        record.State = RequestState::kFailedBeforeSending;
        break;
      case CompleterAnswer::kRefuse:
        record.ResultCode = ResultCode::kShuttingDown;
        record.State = RequestState::kRefused;
        break;
      case CompleterAnswer::kHold:
        break;
    }
  }

  void ApplyAbort(CRequest& notice, std::vector<CRequest>& records) {
    for (CRequest& record : records) {
      if (record.EnvelopeMode != CRequest::kModeProcess || record.State != RequestState::kQueued ||
          record.ClientName != notice.ClientName)
        continue;
      record.State = RequestState::kAbortedByLane;
      inFlight_.UpdateByIdIf(record.SequenceId, {RequestState::kQueued}, record);
    }
    notice.State = RequestState::kDelivered;
    inFlight_.UpdateByIdIf(notice.SequenceId, {RequestState::kQueued}, notice);
  }

  void Run(platform::CWorkerContext& context) {
    context.ReportStarted();
    for (;;) {
      RunPass();
      const int woken = wake_ ? platform::WaitForEvents({&context.StopEvent(), wake_.get()}, passMs_)
                              : platform::WaitForEvents({&context.StopEvent()}, passMs_);
      if (woken == 0 || woken == platform::kWaitFailed) return;
    }
  }

  CRequestQueue& inFlight_;
  mutable platform::CMutex mutex_;
  platform::CCondition changed_;
  Chooser chooser_ GUARDED_BY(mutex_);
  uint64_t chooserGeneration_ GUARDED_BY(mutex_) = 0;  // how many times AnswerBy replaced it
  std::vector<CRequest> taken_ GUARDED_BY(mutex_);
  size_t takenCount_ GUARDED_BY(mutex_) = 0;
  bool keepTaken_ GUARDED_BY(mutex_) = true;
  std::vector<int> held_ GUARDED_BY(mutex_);
  std::shared_ptr<platform::CEvent> wake_;  // set before the thread starts
  uint32_t passMs_ = kPassMs;
  platform::CWorker worker_{"completer", [this](platform::CWorkerContext& c) { Run(c); }};
};

}  // namespace testsupport
