#pragma once
// The one way worker threads reach the traffic view: the services are given
// the dispatcher as their traffic view and message box (processor/
// ViewHooks.h, through CHostServiceSetOptions). It queues each traffic
// message to the user-interface thread and hands it there to the view that
// is registered at that moment; a message box is the program's own
// (platform/MessageBox.h, a QMessageBox once start-up installed it).
//
// A view registers when it is ready and leaves in its destructor. A post
// while no view is registered is dropped at once; a post queued for a view
// that left (or was destroyed) before the message was handled is dropped when
// it comes up, so no message ever reaches a view that is gone.
//
// Threads: PostTraffic may be called from any thread. The constructor, the
// destructor, Register, Leave and ShowMessageBox belong to the
// user-interface thread (the thread of the QApplication), where every
// delivery runs too.
// Lifetime: made after the QApplication and destroyed before it, and only
// after every thread that may post has been joined (the services stop their
// threads before the view and the dispatcher go).

#include <memory>

#include <QObject>

#include "platform/Mutex.h"
#include "processor/ViewHooks.h"

// What the view does with a message; called on the user-interface thread.
class ITrafficReceiver {
 public:
  virtual ~ITrafficReceiver() = default;
  virtual void OnTrafficMessage(TrafficMessage message) = 0;
};

class CViewDispatcher : public ITrafficView, public IMessageBox {
 public:
  CViewDispatcher();
  // Queued messages are dropped.
  ~CViewDispatcher() override;
  CViewDispatcher(const CViewDispatcher&) = delete;
  CViewDispatcher& operator=(const CViewDispatcher&) = delete;

  // The view that receives messages from now on (replaces any other).
  void Register(ITrafficReceiver* view) EXCLUDES(mutex_);
  // Unregisters `view` if it is the one registered; messages still queued
  // for it are then dropped.
  void Leave(ITrafficReceiver* view) EXCLUDES(mutex_);

  // Queues the message for the view; false (dropped) when no view is
  // registered.
  bool PostTraffic(TrafficMessage message) override EXCLUDES(mutex_);
  // The program's message box.
  int ShowMessageBox(const std::string& text, unsigned style, unsigned helpId) override;

 private:
  void Deliver(TrafficMessage message) EXCLUDES(mutex_);

  // Lives on the user-interface thread; queued calls run in its context.
  const std::unique_ptr<QObject> relay_;
  platform::CMutex mutex_;
  ITrafficReceiver* view_ GUARDED_BY(mutex_) = nullptr;
};
