#pragma once
// What the traffic view starts, stops and counts: the lane listener, the
// timeout-reversal worker, the host interface and the dial backup link,
// behind one interface, so the view's own steps (the configuration check, the
// please-wait dialog, the title, the close question) do not depend on how the
// services are made.
//
// Threads: the user-interface thread only; the counts are single integers
// the services keep up to date and are read without a lock.

#include <functional>

class CPleaseWaitDialog;

class IHostServices {
 public:
  virtual ~IHostServices() = default;

  // Starts the services in their order, writing each step into `wait`. On a
  // failure a service start shows its own message, calls `stopAll` (the
  // view's stop) where its order says so, and returns false. True when every
  // service runs; the caller then starts the title refresh.
  virtual bool Start(CPleaseWaitDialog& wait, const std::function<void()>& stopAll) = 0;

  // Stops whatever runs, in order, writing each step into `wait`; harmless
  // when nothing or only part runs, and when called again.
  virtual void Stop(CPleaseWaitDialog& wait) = 0;

  // From a wait of Start's (the frame's close while it pumps messages): the
  // start under way ends as soon as it can, stopping what it started, and
  // returns false. Nothing when no start runs.
  virtual void CancelStart() {}

  // Whether the lane listener exists (the services run).
  virtual bool HasListener() const = 0;
  // Lane connections open now (0 without a listener).
  virtual int ConnectionCount() const = 0;
  // Requests in flight now.
  virtual int InFlightCount() const = 0;
};

// The services before they are built: nothing starts, nothing runs.
class CNoHostServices : public IHostServices {
 public:
  bool Start(CPleaseWaitDialog&, const std::function<void()>&) override { return false; }
  void Stop(CPleaseWaitDialog&) override {}
  bool HasListener() const override { return false; }
  int ConnectionCount() const override { return 0; }
  int InFlightCount() const override { return 0; }
};
