#pragma once
// WaitWithMessagePump: the wait with which a thread that owns windows starts
// a service thread (the host interface, the dial link, the serial watcher,
// the reversal worker, the parameter download) without freezing them.
//
// The windowed shell installs a pump hook on its user-interface thread; on
// that thread the hook does the wait while it keeps dispatching the thread's
// own input, timers and posted messages. On any other thread, and while no
// hook is installed, it is a plain wait on the events without a time limit.
//
// Result: the index of the signalled event (0 for the first; an auto-reset
// event is reset by the wait), or kPumpWaitEnded (-1) when the application is
// quitting (the hook says so) or the events cannot be waited on (none, more
// than kMaxWaitEvents, one not valid).
//
// Threads: any thread may wait. Install the hook on the thread it serves,
// before that thread starts any service; a later install replaces it (an
// empty hook removes it). The events must outlive the wait.

#include <functional>
#include <initializer_list>
#include <span>

#include "platform/Event.h"

namespace platform {

constexpr int kPumpWaitEnded = -1;

// Waits for one of the events while pumping the calling thread's messages;
// returns as WaitWithMessagePump does.
using MessagePumpHook = std::function<int(std::span<CEvent* const> events)>;

// Installs `hook` for the calling thread only.
void SetMessagePumpHook(MessagePumpHook hook);

int WaitWithMessagePump(std::span<CEvent* const> events);
inline int WaitWithMessagePump(std::initializer_list<CEvent*> events) {
  return WaitWithMessagePump(std::span<CEvent* const>(events.begin(), events.size()));
}

}  // namespace platform
