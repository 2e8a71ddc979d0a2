#pragma once
// A stand-in for the view the processor link reports to (processor/
// ViewHooks.h): it keeps every traffic message posted to it and every
// message box shown, in order, and answers each box with IDOK. `onPost`,
// when set, runs on the posting thread before the message is kept (a test
// holds a worker at its post with it). Any thread. Test-only, header-only.

#include <functional>
#include <string>
#include <vector>

#include "platform/MessageBox.h"
#include "platform/Mutex.h"
#include "processor/ViewHooks.h"

namespace testsupport {

class CRecordedView : public ITrafficView, public IMessageBox {
 public:
  CRecordedView() = default;
  explicit CRecordedView(std::function<void(TrafficMessage)> onPost) : onPost_(std::move(onPost)) {}

  bool PostTraffic(TrafficMessage message) override {
    if (onPost_) onPost_(message);
    platform::CLock lock(mutex_);
    posts_.push_back(message);
    return true;
  }
  int ShowMessageBox(const std::string& text, unsigned, unsigned) override {
    platform::CLock lock(mutex_);
    boxes_.push_back(text);
    return platform::IDOK;
  }

  std::vector<TrafficMessage> Posts() const {
    platform::CLock lock(mutex_);
    return posts_;
  }
  std::vector<std::string> Boxes() const {
    platform::CLock lock(mutex_);
    return boxes_;
  }
  void Clear() {
    platform::CLock lock(mutex_);
    posts_.clear();
    boxes_.clear();
  }

 private:
  const std::function<void(TrafficMessage)> onPost_;
  mutable platform::CMutex mutex_;
  std::vector<TrafficMessage> posts_ GUARDED_BY(mutex_);
  std::vector<std::string> boxes_ GUARDED_BY(mutex_);
};

}  // namespace testsupport
