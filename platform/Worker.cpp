#include "platform/Worker.h"

#include "platform/MessagePump.h"
#include "platform/Thread.h"

#include <cstddef>
#include <span>
#include <system_error>
#include <utility>

namespace platform {

CWorker::CWorker(std::string name, WorkerBody body) : name_(std::move(name)), body_(std::move(body)) {}

CWorker::~CWorker() { Stop(kInfinite); }

bool CWorker::Start(uint32_t timeoutMs) {
  if (!Launch()) return false;
  // A body that ends without reporting fails the start at once.
  if (WaitForEvents({&context_.started_, &context_.failed_, &finished_}, timeoutMs) == 0) return true;
  Stop(kInfinite);
  return false;
}

bool CWorker::StartPumping(CEvent* cancel) {
  if (!Launch()) return false;
  CEvent* const events[] = {&context_.started_, &context_.failed_, &finished_, cancel};
  const size_t watched = cancel != nullptr ? 4 : 3;
  if (WaitWithMessagePump(std::span<CEvent* const>(events, watched)) == 0) return true;
  Stop(kInfinite);
  return false;
}

bool CWorker::Launch() {
  lastStartMadeThread_ = false;
  if (thread_.joinable()) return false;
  if (!context_.started_.IsValid() || !context_.failed_.IsValid() || !context_.stop_.IsValid() ||
      !finished_.IsValid()) {
    return false;  // out of descriptors: no thread that could not be stopped
  }
  context_.started_.Reset();
  context_.failed_.Reset();
  context_.stop_.Reset();
  finished_.Reset();
  try {
    thread_ = std::thread(&CWorker::ThreadMain, this);
  } catch (const std::system_error&) {
    return false;  // no thread could be made
  }
  lastStartMadeThread_ = true;
  CountThreadMade();
  return true;
}

bool CWorker::Stop(uint32_t timeoutMs) {
  if (!thread_.joinable()) return true;
  context_.stop_.Set();
  if (!finished_.Wait(timeoutMs)) return false;
  thread_.join();
  CountThreadJoined();
  return true;
}

void CWorker::ThreadMain() {
  NameThisThread(name_);
  body_(context_);
  finished_.Set();
}

}  // namespace platform
