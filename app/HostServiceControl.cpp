#include "app/HostServiceControl.h"

#include <utility>

#include "app/PleaseWaitDialog.h"
#include "app/WorkerThreadRun.h"
#include "core/LogWriter.h"
#include "core/TextRoutines.h"
#include "platform/MessageBox.h"

namespace {

// What the stop's thread reports, handed to `target` on the user-interface
// thread; each report returns once it has been handled there.
class CRelayedProgress : public IServiceProgress {
 public:
  CRelayedProgress(IServiceProgress& target, CUserInterfaceCalls& calls) : target_(target), calls_(calls) {}

  void Step(std::string_view text) override {
    calls_.Call([&] { target_.Step(text); });
  }
  bool RetryHostInterface(const std::string& lastError) override {
    bool retry = false;
    calls_.Call([&] { retry = target_.RetryHostInterface(lastError); });
    return retry;
  }
  void StartFailed(ServiceStep step, const std::string& text, int code) override {
    calls_.Call([&] { target_.StartFailed(step, text, code); });
  }
  void AcceptThreadOverran() override {
    calls_.Call([&] { target_.AcceptThreadOverran(); });
  }

 private:
  IServiceProgress& target_;
  CUserInterfaceCalls& calls_;
};

}  // namespace

CHostServiceControl::CHostServiceControl(CProgramObjects& objects, CHostServiceSetOptions options,
                                         CLogWriter* log)
    : services_(objects, std::move(options)), log_(log) {}

CHostServiceControl::~CHostServiceControl() = default;

bool CHostServiceControl::Start(CPleaseWaitDialog& wait, const std::function<void()>& stopAll) {
  if (stopping_) return false;
  wait_ = &wait;
  stopAll_ = &stopAll;
  const bool started = services_.Start(*this);
  wait_ = nullptr;
  stopAll_ = nullptr;
  return started;
}

void CHostServiceControl::Stop(CPleaseWaitDialog& wait) {
  if (stopping_) return;  // the stop under way does it
  // A stop inside a failed start writes into the stop's own dialog, and the
  // start's goes on with its own afterwards.
  CPleaseWaitDialog* const startWait = wait_;
  wait_ = &wait;
  stopping_ = true;
  IServiceProgress& progress = *this;
  const WorkerRunResult run = RunInWorkerThread([this, &progress](CUserInterfaceCalls& calls) {
    CRelayedProgress relayed(progress, calls);
    services_.Stop(relayed);
  });
  stopping_ = false;
  // Without a thread of its own the stop runs here, the windows unpainted.
  if (run == WorkerRunResult::kNotStarted) services_.Stop(*this);
  wait_ = startWait;
}

void CHostServiceControl::Step(std::string_view text) {
  if (wait_ != nullptr) wait_->SetText(std::string(text));
}

bool CHostServiceControl::RetryHostInterface(const std::string& lastError) {
  return ShowMessageBox(lastError + "\r\n   Retry?", platform::MB_YESNO, 0) == platform::IDYES;
}

void CHostServiceControl::StartFailed(ServiceStep step, const std::string& text, int code) {
  const std::function<void()> stopAll = stopAll_ != nullptr ? *stopAll_ : std::function<void()>();
  switch (step) {
    case ServiceStep::kReversalWorker:
      ShowMessageBox(text, platform::MB_OK, 0);
      LogOperatorLine(log_, "%s", text.c_str());
      return;
    case ServiceStep::kHostInterface:
      if (stopAll) stopAll();
      return;
    case ServiceStep::kDialBackup:
      ShowMessageBox(text, platform::MB_OK, 0);
      if (stopAll) stopAll();
      return;
    case ServiceStep::kLaneListener:
      ShowMessageBox(text, platform::MB_OK, 0);
      if (stopAll) stopAll();
      LogOperatorLine(log_, "Failed to initialize TCP/IP Server interface return code: %d.", code);
      return;
    case ServiceStep::kStartCancelled:
      if (stopAll) stopAll();
      return;
  }
}

void CHostServiceControl::AcceptThreadOverran() {
  ShowMessageBox("Error Stopping TCP/IP Accept thread!", platform::MB_OK, 0);
}
