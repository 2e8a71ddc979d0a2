#include "app/ViewDispatcher.h"

#include <QMetaObject>

#include "core/TextRoutines.h"

CViewDispatcher::CViewDispatcher() : relay_(std::make_unique<QObject>()) {}

CViewDispatcher::~CViewDispatcher() = default;

void CViewDispatcher::Register(ITrafficReceiver* view) {
  platform::CLock lock(mutex_);
  view_ = view;
}

void CViewDispatcher::Leave(ITrafficReceiver* view) {
  platform::CLock lock(mutex_);
  if (view_ == view) view_ = nullptr;
}

bool CViewDispatcher::PostTraffic(TrafficMessage message) {
  {
    platform::CLock lock(mutex_);
    if (view_ == nullptr) return false;
  }
  // The relay outlives every posting thread, so it is safe to queue to it
  // outside the lock; the view is looked up again when the call runs.
  return QMetaObject::invokeMethod(
      relay_.get(), [this, message] { Deliver(message); }, Qt::QueuedConnection);
}

void CViewDispatcher::Deliver(TrafficMessage message) {
  ITrafficReceiver* view;
  {
    platform::CLock lock(mutex_);
    view = view_;
  }
  // Register and Leave run on this thread too, so the view cannot go
  // between the look-up and the call.
  if (view != nullptr) view->OnTrafficMessage(message);
}

int CViewDispatcher::ShowMessageBox(const std::string& text, unsigned style, unsigned helpId) {
  return ::ShowMessageBox(text, style, helpId);
}
