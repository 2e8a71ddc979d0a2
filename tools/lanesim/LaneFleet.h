#pragma once
// Many lanes at once: each lane runs the same body with a client of its own
// on a thread of its own, and Run returns once every body has returned.
//
// The lanes of a store are often machines of their own, each with its
// address. So against a host on this machine (a loopback address or
// "localhost") each lane whose options name no address of its own connects
// from one: lane i from LoopbackLaneAddress(i). Options that name one put
// every lane on it, as the lanes behind a store controller or a NAT are.
// Against another machine they share this machine's address.
//
// Threads: Run and Stop belong to the owner; the body runs on the lanes'
// threads and must use nothing but its own client and what it is given.
// Stop may be called from another thread while Run waits: it sets the stop
// event every client waits on, so the lanes end their waits at once.

#include <cstddef>
#include <functional>
#include <string>
#include <memory>
#include <vector>

#include "lanesim/LaneClient.h"
#include "platform/Event.h"

namespace lanesim {

// 127.1.x.y: lane 0 is 127.1.0.1, lane 249 127.1.0.250, lane 250 127.1.1.1.
std::string LoopbackLaneAddress(size_t lane);
// Whether `host` names this machine over loopback: "localhost" or 127.x.y.z.
bool IsLoopbackHost(const std::string& host);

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
