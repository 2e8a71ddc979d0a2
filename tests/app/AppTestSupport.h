#pragma once
// Fixtures the app tests share: a fixed clock, a parameter store over a file
// of its own, and host services that record what the view asks of them.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QWidget>

#include "app/HostServices.h"
#include "app/PleaseWaitDialog.h"
#include "app/QtMessagePump.h"
#include "parameters/ParamFile.h"
#include "parameters/ParameterStore.h"
#include "platform/Clock.h"
#include "processor/ViewHooks.h"
#include "support/TempDir.h"

namespace apptest {

class CFixedClock : public platform::IClock {
 public:
  explicit CFixedClock(const platform::CCalendarTime& local)
      : now_(platform::FromLocalCalendarTime(local)) {}
  platform::TimePoint Now() const override { return now_; }

 private:
  platform::TimePoint now_;
};

// A parameter store over a file of its own, holding the defaults at first.
class CTestParameters {
 public:
  CTestParameters() : store(std::make_unique<CParamFile>(folder / "MerchantParams.dat")) {
    store.LoadParameters(nullptr);
  }
  // Changes one value of the settings in force.
  void Set(int number, const std::string& value) {
    CParamSettings settings = store.GetParameters();
    CParamSet set = settings.GetParamSet();
    ASSERT_TRUE(set.Entry(number).SetValue(value));
    settings.SetParamSet(set);
    ASSERT_TRUE(store.StoreParameters(settings));
  }
  // Any change from the defaults lets the services start.
  void Configure() { Set(paramnumbers::kMerchantId, "4445012345678"); }

  testsupport::TempDir folder;
  CParameterStore store;
};

// Services that record what the view asks of them, in one journal the test
// keeps (it outlives the view, which owns the services).
class CRecordingServices : public IHostServices {
 public:
  // `traffic` (may be null): where a worker of these services posts.
  explicit CRecordingServices(std::vector<std::string>& journal, ITrafficView* traffic = nullptr)
      : journal_(journal), traffic_(traffic) {}
  ~CRecordingServices() override {
    journal_.push_back("teardown");
    // A worker's last post during the teardown: dropped, never delivered.
    if (traffic_ != nullptr) traffic_->PostTraffic(TrafficMessage::kIpResponseReceived);
  }

  bool Start(CPleaseWaitDialog& wait, const std::function<void()>& stopAll) override {
    const QWidget* main = SafeOwner(nullptr);
    std::string entry = std::string("start") + (wait.Window() ? " wait-shown" : "") +
                        (main && !main->isEnabled() ? " owner-disabled" : "");
    if (duringStart) {
      const int waited = duringStart();
      journal_.push_back(entry + " pumped " + std::to_string(waited));
      if (waited < 0) {
        stopAll();
        return false;
      }
    } else {
      journal_.push_back(entry);
    }
    if (failStart) {
      stopAll();
      return false;
    }
    listener = true;
    return true;
  }
  void Stop(CPleaseWaitDialog& wait) override {
    journal_.push_back(std::string("stop") + (wait.Window() ? " wait-shown" : "") +
                       (InstalledPumpInput() == PumpInput::kExcludeUserInput ? " paint-only" : ""));
    if (duringStop) duringStop();
    listener = false;
  }
  bool HasListener() const override { return listener; }
  int ConnectionCount() const override { return connections; }
  int InFlightCount() const override { return inFlight; }

  bool failStart = false;
  bool listener = false;
  int connections = 0;
  int inFlight = 0;
  std::function<int()> duringStart;  // a wait inside Start; below 0 fails the start
  std::function<void()> duringStop;  // runs inside Stop, as the pumped waits let events in

 private:
  std::vector<std::string>& journal_;
  ITrafficView* const traffic_;
};

}  // namespace apptest
