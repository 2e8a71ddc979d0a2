#pragma once
// How a worker thread tells the windowed traffic view that a message went to
// or came from the processor, without knowing about windows: it calls
// PostToTrafficView, and the shell's poster queues the message for the view's
// own thread (app/ViewDispatcher.h). With no poster installed the post is
// dropped, as a post to a window that is gone is.
//
// Threads: PostToTrafficView may be called from any thread and never blocks
// on the view. SetTrafficViewPoster belongs to the shell. A poster may still
// be running on a worker thread for a moment after it was replaced, so what
// it uses must outlive every thread that may post (the shell removes it only
// after its services have joined their threads).

#include <functional>

namespace platform {

// What the view shows a line for; numbered as the view's window messages of old.
enum class TrafficMessage : int {
  kIpRequestSending = 4,     // a request worker is about to send over IP
  kIpResponseReceived = 5,   // an IP exchange ended with a reply
  kDialRequestSending = 6,   // a request was handed to the dial link (again at a dial retry)
  kDialResponseReceived = 7, // the dial hand-off ended, whatever its outcome
};

// Queues the message for the view; true when it was queued, false when it
// was dropped. Must not block.
using TrafficPoster = std::function<bool(TrafficMessage)>;

// Installs the poster (an empty one removes it).
void SetTrafficViewPoster(TrafficPoster poster);

// Hands the message to the installed poster; false (dropped) without one or
// when the poster dropped it.
bool PostToTrafficView(TrafficMessage message);

}  // namespace platform
