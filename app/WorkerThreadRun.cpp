#include "app/WorkerThreadRun.h"

#include "platform/MessageBox.h"
#include "platform/Worker.h"

WorkerRunResult RunInWorkerThread(const std::function<void()>& function) {
  // The body reports "started" only once the function is done, so the
  // pumping start waits for the whole run.
  platform::CWorker worker([&function](platform::CWorkerContext& context) {
    function();
    context.ReportStarted();
  });
  if (worker.StartPumping()) {
    worker.Stop();
    return WorkerRunResult::kRan;
  }
  if (!worker.LastStartMadeThread()) {
    platform::ShowPlatformMessageBox("The Thread could NOT be started.\r\nThis error is FATAL!",
                                     platform::MB_OK, 0);
    return WorkerRunResult::kNotStarted;
  }
  // The pump gave up (a quit): StartPumping has already waited for the
  // thread and joined it, and the pump reissues the quit.
  return WorkerRunResult::kQuitting;
}
