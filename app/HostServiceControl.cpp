#include "app/HostServiceControl.h"

#include <utility>

#include "app/PleaseWaitDialog.h"
#include "core/LogWriter.h"
#include "core/TextRoutines.h"
#include "platform/MessageBox.h"

CHostServiceControl::CHostServiceControl(CProgramObjects& objects, CHostServiceSetOptions options,
                                         CLogWriter* log)
    : services_(objects, std::move(options)), log_(log) {}

CHostServiceControl::~CHostServiceControl() = default;

bool CHostServiceControl::Start(CPleaseWaitDialog& wait, const std::function<void()>& stopAll) {
  wait_ = &wait;
  stopAll_ = &stopAll;
  const bool started = services_.Start(*this);
  wait_ = nullptr;
  stopAll_ = nullptr;
  return started;
}

void CHostServiceControl::Stop(CPleaseWaitDialog& wait) {
  // A stop inside a failed start writes into the stop's own dialog, and the
  // start's goes on with its own afterwards.
  CPleaseWaitDialog* const startWait = wait_;
  wait_ = &wait;
  services_.Stop(*this);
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
      LogLine(log_, "%s", text.c_str());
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
      LogLine(log_, "Failed to initialize TCP/IP Server interface return code: %d.", code);
      return;
  }
}

void CHostServiceControl::AcceptThreadOverran() {
  ShowMessageBox("Error Stopping TCP/IP Accept thread!", platform::MB_OK, 0);
}
