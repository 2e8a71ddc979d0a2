#pragma once
// The one way worker threads reach the traffic view: they post through
// platform::PostToTrafficView, and the dispatcher, installed as the poster
// while it exists, queues each message to the user-interface thread and hands
// it there to the view that is registered at that moment.
//
// A view registers when it is ready and leaves in its destructor. A post
// while no view is registered is dropped at once; a post queued for a view
// that left (or was destroyed) before the message was handled is dropped when
// it comes up, so no message ever reaches a view that is gone.
//
// Threads: Post may be called from any thread. The constructor, the
// destructor, Register and Leave belong to the user-interface thread (the
// thread of the QApplication), where every delivery runs too.
// Lifetime: made after the QApplication and destroyed before it, and only
// after every thread that may post has been joined (the services stop their
// threads before the view and the dispatcher go).

#include <memory>

#include <QObject>

#include "platform/Mutex.h"
#include "platform/TrafficPost.h"

// What the view does with a message; called on the user-interface thread.
class ITrafficReceiver {
 public:
  virtual ~ITrafficReceiver() = default;
  virtual void OnTrafficMessage(platform::TrafficMessage message) = 0;
};

class CViewDispatcher {
 public:
  // Installs this dispatcher as the platform's traffic poster.
  CViewDispatcher();
  // Removes the poster; queued messages are dropped.
  ~CViewDispatcher();
  CViewDispatcher(const CViewDispatcher&) = delete;
  CViewDispatcher& operator=(const CViewDispatcher&) = delete;

  // The view that receives messages from now on (replaces any other).
  void Register(ITrafficReceiver* view) EXCLUDES(mutex_);
  // Unregisters `view` if it is the one registered; messages still queued
  // for it are then dropped.
  void Leave(ITrafficReceiver* view) EXCLUDES(mutex_);

  // Queues the message for the view; false (dropped) when no view is
  // registered.
  bool Post(platform::TrafficMessage message) EXCLUDES(mutex_);

 private:
  void Deliver(platform::TrafficMessage message) EXCLUDES(mutex_);

  // Lives on the user-interface thread; queued calls run in its context.
  const std::unique_ptr<QObject> relay_;
  platform::CMutex mutex_;
  ITrafficReceiver* view_ GUARDED_BY(mutex_) = nullptr;
};
