#include "platform/WorkerThread.h"

namespace platform {

CWorkerThread::CWorkerThread() = default;

CWorkerThread::~CWorkerThread() {
  if (thread_.joinable()) {
    stop_.Set();
    thread_.join();
  }
}

bool CWorkerThread::Start(uint32_t timeoutMs) {
  if (thread_.joinable()) return false;
  started_.Reset();
  failed_.Reset();
  stop_.Reset();
  finished_.Reset();
  thread_ = std::thread(&CWorkerThread::ThreadMain, this);
  int which = WaitForEvents({&started_, &failed_}, timeoutMs);
  if (which == 0) return true;
  Stop();
  return false;
}

bool CWorkerThread::Stop(uint32_t timeoutMs) {
  if (!thread_.joinable()) return true;
  stop_.Set();
  if (!finished_.Wait(timeoutMs)) return false;
  thread_.join();
  return true;
}

void CWorkerThread::ThreadMain() {
  Run();
  finished_.Set();
}

}  // namespace platform
