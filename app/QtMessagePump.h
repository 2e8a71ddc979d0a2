#pragma once
// The message-pumping wait of the user-interface thread, on Qt: the thread
// waits for one of several events in a nested QEventLoop, so timers, posted
// traffic lines and paint events keep running while a service starts or
// stops. The loop watches each event's descriptor and ends when one is
// signalled.
//
// A quit of the application (QEvent::Quit) that arrives during the wait, or
// is already posted when it begins, ends the wait with -1, even when an event
// is signalled already, and is not lost: it is held back while the wait's
// caller cleans up (it sets its thread's stop event before it joins), and
// posted again once the wait has returned, so the main loop takes it
// afterwards. An exit (QCoreApplication::exit) ends the
// wait with -1 too; the main loop then ends on its own.
//
// platform::WaitWithMessagePump reaches it through the pump hook that
// InstallQtMessagePumpHook sets for the user-interface thread. The service
// stop runs on a thread of its own, and the user-interface thread waits for
// it under a CPaintOnlyPump, so the windows and the please-wait dialog are
// drawn while no user input gets through.
//
// Threads: the user-interface thread only (the QApplication's thread); any
// other thread gets -1 at once. The events must outlive the wait.

#include <optional>
#include <span>

#include <QEventLoop>

#include "platform/Event.h"

// What the nested loop handles besides the events' descriptors.
enum class PumpInput {
  kAll,             // everything: the window stays usable
  kExcludeUserInput // paint, timers and posts, but no mouse or keyboard input
};

// The index of the first signalled event (an auto-reset one is reset), or -1
// when a quit or exit came first, when called off the user-interface thread,
// or when the events cannot be waited on (none, too many, one not valid).
// An event already signalled returns at once, without running the loop
// (unless a quit is queued: -1, and the event keeps its signal). An event
// signalled while the loop runs keeps its signal too when a quit ends that
// same pass of the loop (-1).
int QtWaitWithMessagePump(std::span<platform::CEvent* const> events,
                          PumpInput input = PumpInput::kAll);

// Makes QtWaitWithMessagePump, with `input`, the pump of the calling thread
// (the user-interface thread, at start-up).
void InstallQtMessagePumpHook(PumpInput input = PumpInput::kAll);

// Removes the pump (exit, tests): waits are plain waits again.
void RemoveQtMessagePumpHook();

// What the user-interface thread's pump takes; none before the first
// install.
std::optional<PumpInput> InstalledPumpInput();

// While it lives, the user-interface thread's pump takes no user input; then
// the pump it replaced (or none) is back. Nests.
class CPaintOnlyPump {
 public:
  CPaintOnlyPump();
  ~CPaintOnlyPump();
  CPaintOnlyPump(const CPaintOnlyPump&) = delete;
  CPaintOnlyPump& operator=(const CPaintOnlyPump&) = delete;

 private:
  const std::optional<PumpInput> replaced_;
};
