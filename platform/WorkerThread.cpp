#include "platform/WorkerThread.h"

#include <system_error>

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
  try {
    thread_ = std::thread(&CWorkerThread::ThreadMain, this);
  } catch (const std::system_error&) {
    return false;  // no thread could be made
  }
  // A Run() that ends without reporting counts as failed at once.
  int which = WaitForEvents({&started_, &failed_, &finished_}, timeoutMs);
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
