// The real services of the traffic view: the host's service set started and
// stopped in order against the gateway simulator, with the windowed
// program's retry question and failure messages (scripted message boxes).

#include "app/HostServiceControl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QLabel>
#include <QMainWindow>

#include "app/HostServiceTestSupport.h"
#include "app/PleaseWaitDialog.h"
#include "app/QtMessagePump.h"
#include "app/TrafficView.h"
#include "app/ViewDispatcher.h"
#include "platform/MessageBox.h"
#include "platform/Socket.h"
#include "support/KeptPort.h"
#include "support/LogCapture.h"
#include "support/ScriptedMessageBoxes.h"
#include "support/Watchdog.h"

namespace {

using apptest::GatewayAuthority;
using testsupport::ScriptedMessageBoxes;

// A progress that writes down every step and report.
class CRecordingProgress : public IServiceProgress {
 public:
  void Step(std::string_view text) override { journal.emplace_back(text); }
  bool RetryHostInterface(const std::string&) override {
    journal.push_back("retry?");
    return false;
  }
  void StartFailed(ServiceStep, const std::string& text, int) override { journal.push_back("failed: " + text); }
  void AcceptThreadOverran() override { journal.push_back("overran"); }
  std::vector<std::string> journal;
};

class HostServiceControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.StoreParameters();
    ASSERT_TRUE(gateway_.Start(keptGatewayPort_.Port())) << gateway_.LastErrorText();
    gatewayPort_ = gateway_.Port();
    TheCryptoService.SetKeyFolder(folder_.work / "keys");
    objects_ = std::make_unique<CProgramObjects>(apptest::GatewaySettings(gatewayPort_, &log_));
    ASSERT_TRUE(objects_->CryptoService().Start(&log_));
    ASSERT_TRUE(objects_->SspiProvider().Load());
  }
  void TearDown() override {
    control_.reset();
    set_.reset();
    objects_->SspiProvider().Unload();
    objects_->CryptoService().Stop();
  }

  CHostServiceControl& Control(CHostServiceSetOptions options = apptest::ShortServiceOptions()) {
    control_ = std::make_unique<CHostServiceControl>(*objects_, std::move(options), &log_);
    return *control_;
  }

  // Starts through the control as the view does; the view's stop is counted.
  bool StartAsTheView() {
    CPleaseWaitDialog wait;
    wait.Show();
    return control_->Start(wait, [this] {
      ++viewStops_;
      CPleaseWaitDialog stopWait;
      stopWait.Show();
      control_->Stop(stopWait);
    });
  }

  apptest::CServiceFolder folder_;
  testsupport::CLogCapture log_;
  // The gateway's port, kept while a test has the gateway stopped.
  testsupport::CKeptPort keptGatewayPort_{platform::kLoopbackAddress};
  gatewaysim::CGatewaySimulator gateway_{GatewayAuthority()};
  uint16_t gatewayPort_ = 0;
  std::unique_ptr<CProgramObjects> objects_;
  std::unique_ptr<CHostServiceSet> set_;
  std::unique_ptr<CHostServiceControl> control_;
  int viewStops_ = 0;
};

TEST_F(HostServiceControlTest, TheServicesStartAndStopInTheirOrderAndServeALane) {
  set_ = std::make_unique<CHostServiceSet>(*objects_, apptest::ShortServiceOptions());
  CRecordingProgress progress;
  ASSERT_TRUE(set_->Start(progress));
  EXPECT_EQ(progress.journal, (std::vector<std::string>{"Starting the Server Transaction Reversal Thread ...",
                                                        "Attempting to Connect to GlobalAdvantage (GPS) ...",
                                                        "Initializing Client TCP/IP Interface...."}));
  ASSERT_TRUE(set_->HasListener());
  {
    auto lane = apptest::LoggedInLane(set_->LanePort());
    EXPECT_TRUE(apptest::SaleApproved(*lane, "inv001"));
    EXPECT_EQ(set_->ConnectionCount(), 1);
  }

  progress.journal.clear();
  auto connected = apptest::LoggedInLane(set_->LanePort());
  set_->Stop(progress);
  EXPECT_EQ(progress.journal,
            (std::vector<std::string>{"Stopping New Client Connections ...",
                                      "Shutting down the Server Transaction Reversal Thread ...",
                                      "Shutting down GLOBALADVANTAGE Interface ...", "Shutting down Dial Backup...",
                                      "Shutting down Clients..."}));
  // The lane still connected was told to go and has gone with the listener.
  EXPECT_FALSE(set_->HasListener());
  EXPECT_EQ(set_->ConnectionCount(), 0);
  EXPECT_EQ(log_.ClassesOf("TCP/IP Server initialized successfully."),
            std::vector<LogLineClass>{LogLineClass::kOperator});

  // Stopping again changes nothing; a second start serves again.
  set_->Stop(progress);
  ASSERT_TRUE(set_->Start(progress));
  auto again = apptest::LoggedInLane(set_->LanePort());
  EXPECT_TRUE(apptest::SaleApproved(*again, "inv002"));
}

TEST_F(HostServiceControlTest, AGatewayThatIsDownAsksToRetryAndNoStopsEverything) {
  gateway_.Stop();
  Control();
  ScriptedMessageBoxes boxes({platform::IDNO});
  EXPECT_FALSE(StartAsTheView());
  const std::vector<std::string> texts = boxes.Texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_GT(texts[0].size(), std::string("\r\n   Retry?").size());
  EXPECT_EQ(texts[0].substr(texts[0].size() - 11), "\r\n   Retry?");
  EXPECT_EQ(boxes.Shown()[0].style & 0x0F, platform::MB_YESNO);
  EXPECT_EQ(viewStops_, 1);
  EXPECT_FALSE(control_->HasListener());
}

TEST_F(HostServiceControlTest, RetryYesTriesTheHostInterfaceAgainAndTheStartGoesOn) {
  gateway_.Stop();
  Control();
  std::vector<std::string> questions;
  platform::SetMessageBoxHook([&](const std::string& text, unsigned, unsigned) {
    questions.push_back(text);
    // The gateway comes back while the question is up.
    EXPECT_TRUE(gateway_.Start(gatewayPort_)) << gateway_.LastErrorText();
    return platform::IDYES;
  });
  const bool started = StartAsTheView();
  platform::SetMessageBoxHook(nullptr);
  EXPECT_TRUE(started);
  EXPECT_EQ(questions.size(), 1u);
  EXPECT_EQ(viewStops_, 0);
  ASSERT_TRUE(control_->HasListener());
  auto lane = apptest::LoggedInLane(control_->LanePort());
  EXPECT_TRUE(apptest::SaleApproved(*lane, "inv003"));
}

TEST_F(HostServiceControlTest, ALanePortInUseIsReportedStopsEverythingAndLogsItsCode) {
  CHostServiceSetOptions options = apptest::ShortServiceOptions();
  options.lanePort = gatewayPort_;  // the simulator listens there
  Control(options);
  ScriptedMessageBoxes boxes;
  EXPECT_FALSE(StartAsTheView());
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Failed to start TCP/IP Server!"});
  EXPECT_EQ(viewStops_, 1);
  EXPECT_FALSE(control_->HasListener());
  EXPECT_EQ(log_.Count("Failed to initialize TCP/IP Server interface return code: 3."), 1u);
}

// A quit of the program while the reversal worker starts ends its start:
// the box and the log line, and nothing after it is started or stopped.
TEST_F(HostServiceControlTest, AReversalWorkerThatDoesNotStartIsShownAndLoggedAndTheStartEnds) {
  Control();
  ScriptedMessageBoxes boxes;
  InstallQtMessagePumpHook();
  CPleaseWaitDialog wait;
  wait.Show();
  QCoreApplication::postEvent(qApp, new QEvent(QEvent::Quit));
  const bool started = control_->Start(wait, [this] { ++viewStops_; });
  RemoveQtMessagePumpHook();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);  // the quit issued again
  EXPECT_FALSE(started);
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Failed to Server Transaction Reversal Thread!"});
  EXPECT_EQ(log_.Count("Failed to Server Transaction Reversal Thread!"), 1u);
  EXPECT_EQ(viewStops_, 0);
  EXPECT_FALSE(control_->HasListener());
  EXPECT_EQ(gateway_.ConnectionCount(), 0u) << "the host interface was not started";
}

TEST_F(HostServiceControlTest, ADialLinkThatDoesNotStartShowsItsErrorAndStopsEverything) {
  apptest::CServiceFolder::StoreParameters({{12, "1"}, {13, "7"}});
  CHostServiceSetOptions options = apptest::ShortServiceOptions();
  options.workingFolder = folder_.work.Path();  // no COM7 there
  Control(options);
  ScriptedMessageBoxes boxes;
  EXPECT_FALSE(StartAsTheView());
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Could not Open Com Port 7."});
  EXPECT_EQ(viewStops_, 1);
  EXPECT_FALSE(control_->HasListener());
}

// Each start undoes a failover: parameter 7 "Y" puts the second endpoint
// first, anything else the first.
TEST_F(HostServiceControlTest, EachStartResetsTheHostSelectorByParameterSeven) {
  CProgramSettings settings = apptest::GatewaySettings(gatewayPort_, &log_);
  const CHostEndpoint first = settings.Gateways->first;
  const CHostEndpoint second{"127.0.0.1", first.port};
  settings.Gateways->second = second;
  objects_->SspiProvider().Unload();
  objects_->CryptoService().Stop();
  objects_ = std::make_unique<CProgramObjects>(settings);
  ASSERT_TRUE(objects_->CryptoService().Start(&log_));
  ASSERT_TRUE(objects_->SspiProvider().Load());

  const struct {
    const char* seven;
    bool failedOverBefore;
    CHostEndpoint expected;
  } cases[] = {{"N", true, first}, {"Y", false, second}, {"Y", true, second}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.seven) + (c.failedOverBefore ? " after a failover" : ""));
    // Parameter 8 "Y": no start-up connection, which would move the selector.
    apptest::CServiceFolder::StoreParameters({{7, c.seven}, {8, "Y"}});
    CHostSelector& selector = objects_->HostSelector();
    selector.Reset(true);
    if (c.failedOverBefore) selector.ReportFailed(first);
    set_ = std::make_unique<CHostServiceSet>(*objects_, apptest::ShortServiceOptions());
    CRecordingProgress progress;
    ASSERT_TRUE(set_->Start(progress));
    const CHostEndpoint current = selector.Current();
    EXPECT_EQ(current.host, c.expected.host);
    EXPECT_EQ(current.port, c.expected.port);
    set_->Stop(progress);
  }
}

// Calls `painted` with the text of every label painted outside `frame`.
class CLabelPaints : public QObject {
 public:
  CLabelPaints(const QWidget& frame, std::function<void(const std::string&)> painted)
      : frame_(frame), painted_(std::move(painted)) {
    qApp->installEventFilter(this);
  }
  ~CLabelPaints() override { qApp->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* label = qobject_cast<QLabel*>(watched);
    if (event->type() == QEvent::Paint && label != nullptr && label->window() != &frame_) {
      painted_(label->text().toStdString());
    }
    return false;
  }

 private:
  const QWidget& frame_;
  const std::function<void(const std::string&)> painted_;
};

// The program's view over the real services, shown in a main window.
class CShownView {
 public:
  CShownView(CProgramObjects& objects, CHostServiceSetOptions options, CLogWriter* log) {
    auto made = std::make_unique<CHostServiceControl>(objects, std::move(options), log);
    control_ = made.get();
    view_ = new CVyrView(std::move(made), dispatcher_, TheParameterStore, log);
    frame_.setCentralWidget(view_);
    frame_.show();
  }
  CHostServiceControl& Control() { return *control_; }
  CVyrView& View() { return *view_; }
  QMainWindow& Frame() { return frame_; }

 private:
  CViewDispatcher dispatcher_;              // outlives the view, which leaves it
  QMainWindow frame_;
  CVyrView* view_ = nullptr;                // owned by the frame
  CHostServiceControl* control_ = nullptr;  // owned by the view
};

TEST_F(HostServiceControlTest, TheViewsStopPaintsItsPleaseWaitBoxWhileALaneHoldsItUp) {
  CHostServiceSetOptions options = apptest::ShortServiceOptions();
  // The host closes a lane's socket once the lane has closed its own end, or
  // after this long.
  options.laneServer.closeDrainMs = apptest::kRoadWaitMs;
  CShownView shown(*objects_, options, &log_);
  CHostServiceControl& control = shown.Control();
  CVyrView* view = &shown.View();
  QMainWindow& frame = shown.Frame();
  InstallQtMessagePumpHook();  // as the program does
  view->StartServices();
  ASSERT_TRUE(control.HasListener());
  auto lane = apptest::LoggedInLane(control.LanePort());

  // The lane holds the stop up until the box shows the stop's last step.
  std::vector<std::string> steps;
  CLabelPaints paints(frame, [&](const std::string& text) {
    if (!steps.empty() && steps.back() == text) return;
    steps.push_back(text);
    if (text == "Shutting down Clients...") lane.reset();
  });
  const auto began = std::chrono::steady_clock::now();
  view->StopServices();
  const auto took = std::chrono::steady_clock::now() - began;
  RemoveQtMessagePumpHook();

  EXPECT_EQ(lane, nullptr) << "the box was not painted while the stop ran";
  EXPECT_LT(took, std::chrono::milliseconds(apptest::kRoadWaitMs));
  EXPECT_NE(std::find(steps.begin(), steps.end(), "Please Wait . . ."), steps.end());
  EXPECT_FALSE(control.HasListener());
  EXPECT_TRUE(frame.isEnabled());
}

// The program closed without the view's stop (the person kept the lanes,
// then answered Yes to closing anyway): the view's teardown stops the
// services as the stop does, so a sale held at the gateway is cut with 1007
// to its lane, as at every stop, and its reversal is owed once.
TEST_F(HostServiceControlTest, AViewTornDownWhileTheServicesRunStopsThemAsTheStopDoes) {
  auto shown = std::make_unique<CShownView>(*objects_, apptest::ShortServiceOptions(), &log_);
  InstallQtMessagePumpHook();  // as the program does
  shown->View().StartServices();
  ASSERT_TRUE(shown->Control().HasListener());
  auto lane = apptest::LoggedInLane(shown->Control().LanePort());
  gateway_.SetDefaultAction(gatewaysim::CGatewayAction::Stall());
  ASSERT_TRUE(lane->SendRequest(apptest::Sale("inv7"))) << lane->LastError();
  ASSERT_TRUE(gateway_.WaitForEnvelopes(1, apptest::kRoadWaitMs));

  shown.reset();
  RemoveQtMessagePumpHook();
  lanesim::CLaneReply reply;
  ASSERT_TRUE(lane->ReadFinalReply(reply)) << lane->LastError();
  EXPECT_EQ(reply.fields.code, 1007) << reply.document;
  EXPECT_EQ(objects_->ReversalLedger().GetOwedCount(), 1);
  EXPECT_EQ(gateway_.EnvelopeCount(), 1u);
}

// The frame's close while a gateway that trickles its handshake holds the
// start-up test ends the start at once: no retry question, whatever ran
// stopped, and the close goes on.
TEST_F(HostServiceControlTest, AClosedWindowEndsAStartHeldByTheGateway) {
  gateway_.SetHandshakeTrickle(50);  // a whole handshake would take a minute
  CShownView shown(*objects_, apptest::ShortServiceOptions(), &log_);
  CHostServiceControl& control = shown.Control();
  CVyrView* view = &shown.View();
  ScriptedMessageBoxes boxes;
  InstallQtMessagePumpHook();  // as the program does
  int closeAnswer = -1;
  std::chrono::steady_clock::time_point closed;
  // The close comes once the test's connection is under way, as the window's
  // own events do: through the user-interface thread's wait.
  std::thread closer([&] {
    EXPECT_TRUE(gateway_.WaitForConnections(1, apptest::kRoadWaitMs));
    QMetaObject::invokeMethod(
        view,
        [&] {
          closed = std::chrono::steady_clock::now();
          closeAnswer = view->CloseQuery();
        },
        Qt::QueuedConnection);
  });
  testsupport::CWatchdog watchdog(apptest::kRoadWaitMs, [this] { gateway_.Stop(); });
  view->StartServices();
  const auto ended = std::chrono::steady_clock::now();
  closer.join();
  RemoveQtMessagePumpHook();

  EXPECT_FALSE(watchdog.Fired()) << "the start went on after the close";
  EXPECT_EQ(closeAnswer, 0);
  EXPECT_LT(ended - closed, std::chrono::seconds(5));
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{}) << "no retry question";
  EXPECT_FALSE(control.HasListener());
  EXPECT_FALSE(view->TitleRefreshRunning());
  EXPECT_EQ(log_.Count("Interfaces Stopped."), 1u);
  EXPECT_EQ(log_.Count("Interfaces initialized successfully."), 0u);
}

}  // namespace
