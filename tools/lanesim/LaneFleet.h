#pragma once
// Many lanes at once: each lane runs the same body with a client of its own
// on a thread of its own, and Run returns once every body has returned.
//
// Threads: Run and Stop belong to the owner; the body runs on the lanes'
// threads and must use nothing but its own client and what it is given.
// Stop may be called from another thread while Run waits: it sets the stop
// event every client waits on, so the lanes end their waits at once.

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "lanesim/LaneClient.h"
#include "platform/Event.h"

namespace lanesim {

class CLaneFleet {
 public:
  using LaneBody = std::function<void(size_t lane, CLaneClient& client)>;

  CLaneFleet(size_t lanes, CLaneOptions options);
  ~CLaneFleet();
  CLaneFleet(const CLaneFleet&) = delete;
  CLaneFleet& operator=(const CLaneFleet&) = delete;

  // Starts every lane with `body` and waits until each has returned. False
  // when a lane thread could not be started (the lanes that did start still
  // run to their end before Run returns).
  bool Run(const LaneBody& body);
  void Stop() { stop_.Set(); }
  platform::CEvent& StopEvent() { return stop_; }

 private:
  const size_t lanes_;
  const CLaneOptions options_;
  platform::CEvent stop_{true, false};
};

}  // namespace lanesim
