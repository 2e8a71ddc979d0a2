#pragma once
// What the processor link shows the person at the host, through whoever
// watches it: a line in the traffic view for each message that goes to or
// comes from the processor, and the message box a service shows when its
// thread cannot start. The links reach them only through these two
// interfaces, handed in with their services (RequestWorker.h,
// ReverseWorker.h): the windowed program's dispatcher implements both
// (app/ViewDispatcher.h), the headless host has no view (services/ wires
// one that shows nothing), and tests hand in fakes.
//
// Threads: PostTraffic may be called from any thread and never blocks on
// the view. ShowMessageBox is called on the thread that starts the services
// (the user-interface thread in the windowed program) and may block until
// the box is answered.
// Lifetime: both must outlive every service that was given them, and so
// every thread those services start.

#include <string>

// What the view shows a line for; numbered as the view's window messages of old.
enum class TrafficMessage : int {
  kIpRequestSending = 4,     // a request worker is about to send over IP
  kIpResponseReceived = 5,   // an IP exchange ended with a reply
  kDialRequestSending = 6,   // a request was handed to the dial link (again at a dial retry)
  kDialResponseReceived = 7, // the dial hand-off ended, whatever its outcome
};

class ITrafficView {
 public:
  virtual ~ITrafficView() = default;
  // Queues the message for the view: true when it was queued, false when it
  // was dropped (no view to take it, as a post to a window that is gone).
  virtual bool PostTraffic(TrafficMessage message) = 0;
};

class IMessageBox {
 public:
  virtual ~IMessageBox() = default;
  // Shows `text` with the buttons and icon of `style` (MB_* of
  // platform/MessageBox.h) and returns the button that answered it (ID*).
  virtual int ShowMessageBox(const std::string& text, unsigned style, unsigned helpId) = 0;
};
