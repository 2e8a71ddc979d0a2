#include "platform/MessagePump.h"

#include <thread>
#include <utility>

#include "platform/Mutex.h"

namespace platform {

namespace {

struct CPumpHookSlot {
  CMutex mutex;
  MessagePumpHook hook GUARDED_BY(mutex);
  std::thread::id thread GUARDED_BY(mutex);
};

// Never destroyed: a wait may run while the process exits.
CPumpHookSlot& HookSlot() {
  static CPumpHookSlot* const slot = new CPumpHookSlot;
  return *slot;
}

}  // namespace

void SetMessagePumpHook(MessagePumpHook hook) {
  CPumpHookSlot& slot = HookSlot();
  CLock lock(slot.mutex);
  slot.hook = std::move(hook);
  slot.thread = std::this_thread::get_id();
}

int WaitWithMessagePump(std::span<CEvent* const> events) {
  MessagePumpHook hook;
  {
    CPumpHookSlot& slot = HookSlot();
    CLock lock(slot.mutex);
    if (slot.hook && slot.thread == std::this_thread::get_id()) hook = slot.hook;
  }
  if (hook) return hook(events);
  const int signalled = WaitForEvents(events, kInfinite);
  return signalled >= 0 ? signalled : kPumpWaitEnded;
}

}  // namespace platform
