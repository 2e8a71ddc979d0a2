#include "app/MainFrame.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QLabel>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

#include "app/QtMessagePump.h"
#include "app/TrafficView.h"
#include "app/AppTestSupport.h"
#include "app/DialogTestSupport.h"
#include "app/SetupDialog.h"
#include "platform/MessageBox.h"
#include "platform/MessagePump.h"
#include "support/ScriptedMessageBoxes.h"

namespace {

using apptest::CRecordingServices;
using apptest::CTestParameters;
using testsupport::ScriptedMessageBoxes;

constexpr const char* kClientsQuestion =
    "There are Client connections in Process.\rAre you SURE you want to do this?\r\r";
constexpr const char* kRequestsQuestion =
    "There are requests in Process.\rAre you SURE you want to do this?\r\r";

class MainFrameTest : public ::testing::Test {
 protected:
  void Make(CMainFrame::CDesktop desktop = {true, true}) {
    auto services = std::make_unique<CRecordingServices>(journal);
    services_ = services.get();
    auto view = std::make_unique<CVyrView>(std::move(services), dispatcher, parameters.store,
                                           nullptr);
    frame = std::make_unique<CMainFrame>(parameters.store, std::move(view), desktop,
                                         [this] {
                                           ++quits;
                                           if (frameQuit) frameQuit();
                                         });
    frame->show();
  }
  // The services run with `lanes` lanes connected.
  void Run(int lanes) {
    parameters.Configure();
    frame->View()->StartServices();
    services_->connections = lanes;
    journal.clear();
  }
  void Minimise() {
    frame->setWindowState(Qt::WindowMinimized);
    QCoreApplication::sendPostedEvents();
  }

  std::vector<std::string> journal;  // outlives the frame
  CTestParameters parameters;
  CViewDispatcher dispatcher;
  std::unique_ptr<CMainFrame> frame;
  CRecordingServices* services_ = nullptr;
  int quits = 0;
  std::function<void()> frameQuit;  // what the frame's quit does besides counting
};

TEST_F(MainFrameTest, BarsAndNoCloseButton) {
  Make();
  auto* tools = frame->findChild<QToolBar*>();
  ASSERT_NE(tools, nullptr);
  EXPECT_TRUE(tools->isMovable());
  ASSERT_EQ(tools->actions().size(), 3);  // Setup, separator, About
  EXPECT_EQ(tools->actions()[0], frame->SetupAction());
  EXPECT_EQ(tools->actions()[2], frame->AboutAction());
  EXPECT_EQ(frame->SetupAction()->toolTip(), QStringLiteral("Setup"));
  EXPECT_EQ(frame->SetupAction()->statusTip(), QStringLiteral("Setup Parameters"));

  EXPECT_EQ(frame->statusBar()->currentMessage(), QStringLiteral("Ready"));
  QStringList panes;
  for (QLabel* label : frame->statusBar()->findChildren<QLabel*>()) {
    if (!label->text().isEmpty()) panes << label->text();
  }
  EXPECT_EQ(panes, (QStringList{"CAP", "NUM", "SCRL"}));
  EXPECT_FALSE(frame->windowFlags().testFlag(Qt::WindowCloseButtonHint));
  EXPECT_EQ(frame->centralWidget(), frame->View());
}

TEST_F(MainFrameTest, AMinimisedFrameHidesOnlyWithParameterTenYAndAnInstalledTrayIcon) {
  const struct {
    const char* parameter10;  // the store takes only "Y" or "N"
    bool trayAvailable;
    bool hides;
  } cases[] = {
      {"Y", true, true},
      {"N", true, false},
      {"Y", false, false},  // no tray: a hidden frame could never come back
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.parameter10) + (c.trayAvailable ? " tray" : " no tray"));
    parameters.Set(paramnumbers::kTrayWhenMinimized, c.parameter10);
    Make({c.trayAvailable, true});
    EXPECT_EQ(frame->TrayIconInstalled(), c.trayAvailable);
    Minimise();
    EXPECT_EQ(frame->isHidden(), c.hides);
    EXPECT_TRUE(frame->isMinimized());
    frame.reset();
  }
}

TEST_F(MainFrameTest, TheTrayIconBringsTheFrameBackWhileParameterTenIsY) {
  parameters.Set(paramnumbers::kTrayWhenMinimized, "Y");
  Make({true, true});
  Minimise();
  ASSERT_TRUE(frame->isHidden());

  frame->OnTrayActivated(QSystemTrayIcon::Trigger);  // a single click
  frame->OnTrayActivated(QSystemTrayIcon::Context);
  frame->OnTrayActivated(QSystemTrayIcon::MiddleClick);
  EXPECT_TRUE(frame->isHidden());

  parameters.Set(paramnumbers::kTrayWhenMinimized, "N");
  frame->OnTrayActivated(QSystemTrayIcon::DoubleClick);
  EXPECT_TRUE(frame->isHidden()) << "parameter 10 is read afresh";

  parameters.Set(paramnumbers::kTrayWhenMinimized, "Y");
  frame->OnTrayActivated(QSystemTrayIcon::DoubleClick);
  EXPECT_FALSE(frame->isHidden());
  EXPECT_FALSE(frame->isMinimized());
}

TEST_F(MainFrameTest, WhereTheTrayDeliversNoDoubleClicksItsActivationCountsAsOne) {
  parameters.Set(paramnumbers::kTrayWhenMinimized, "Y");
  Make({true, false});
  Minimise();
  ASSERT_TRUE(frame->isHidden());
  frame->OnTrayActivated(QSystemTrayIcon::Trigger);
  EXPECT_FALSE(frame->isHidden());
}

TEST_F(MainFrameTest, ClosingWithNoLaneConnectedStopsTheServicesRemovesTheIconAndQuits) {
  Make();
  Run(0);
  ScriptedMessageBoxes boxes;
  EXPECT_TRUE(frame->close());
  EXPECT_TRUE(boxes.Texts().empty());
  EXPECT_EQ(journal, std::vector<std::string>{"stop wait-shown paint-only"});
  EXPECT_FALSE(frame->isVisible());
  EXPECT_FALSE(frame->TrayIconInstalled());
  EXPECT_EQ(quits, 1);
}

TEST_F(MainFrameTest, ClosingWithLanesConnectedAsksTheViewThenTheFrame) {
  const struct {
    int viewAnswer;
    int frameAnswer;  // 0: not asked
    bool stopped;
    bool closed;
  } cases[] = {
      {platform::IDYES, 0, true, true},
      {platform::IDNO, platform::IDYES, false, true},  // closes without the view's stop
      {platform::IDNO, platform::IDNO, false, false},  // keeps running
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.viewAnswer) + " " + std::to_string(c.frameAnswer));
    quits = 0;
    Make();
    Run(2);
    std::vector<std::string> expectedBoxes{kClientsQuestion};
    ScriptedMessageBoxes boxes({c.viewAnswer});
    if (c.frameAnswer != 0) {
      boxes.Answer(c.frameAnswer);
      expectedBoxes.push_back(kRequestsQuestion);
    }
    frame->ExitAction()->trigger();  // File > Exit: the same way as a close request
    EXPECT_EQ(boxes.Texts(), expectedBoxes);
    EXPECT_EQ(journal.empty(), !c.stopped);
    EXPECT_EQ(frame->isVisible(), !c.closed);
    EXPECT_EQ(frame->TrayIconInstalled(), !c.closed) << "the icon goes on every way out";
    EXPECT_EQ(quits, c.closed ? 1 : 0);
    EXPECT_EQ(frame->View()->TitleRefreshRunning(), !c.stopped);
    frame.reset();
  }
}

TEST_F(MainFrameTest, ACloseRequestDuringTheCloseQuestionIsIgnored) {
  Make();
  Run(0);
  services_->duringStop = [this] { frame->close(); };  // Alt+F4 again while the stop pumps
  frame->close();
  EXPECT_EQ(journal, std::vector<std::string>{"stop wait-shown paint-only"});
  EXPECT_EQ(quits, 1);
}

// Where the end on a signal finds the frame.
enum class EndComes {
  kWhileRunning,
  kDuringTheViewsQuestion,   // the box is closed unanswered: No
  kDuringTheFramesQuestion,  // after the person kept the lanes
  kDuringTheClosesStop,      // the person answered Yes
  kDuringAStopOfItsOwn,      // as after Setup, before the start again
};

TEST_F(MainFrameTest, AnEndOnASignalClosesWithoutAQuestionAndStopsTheServicesOnce) {
  const struct {
    EndComes when;
    const char* what;
    std::vector<std::string> asked;
  } cases[] = {
      {EndComes::kWhileRunning, "running", {}},
      {EndComes::kDuringTheViewsQuestion, "the view's question", {kClientsQuestion}},
      {EndComes::kDuringTheFramesQuestion, "the frame's question", {kClientsQuestion, kRequestsQuestion}},
      {EndComes::kDuringTheClosesStop, "the close's stop", {kClientsQuestion}},
      {EndComes::kDuringAStopOfItsOwn, "a stop of its own", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    quits = 0;
    Make();
    Run(2);
    std::vector<std::string> asked;
    platform::SetMessageBoxHook([&](const std::string& text, unsigned, unsigned) {
      asked.push_back(text);
      const size_t openWhenTheEndComes = c.when == EndComes::kDuringTheViewsQuestion   ? 1
                                         : c.when == EndComes::kDuringTheFramesQuestion ? 2
                                                                                          : 0;
      if (asked.size() == openWhenTheEndComes) {
        frame->EndInOrder();
        return platform::IDNO;
      }
      return c.when == EndComes::kDuringTheFramesQuestion ? platform::IDNO : platform::IDYES;
    });
    if (c.when == EndComes::kDuringTheClosesStop || c.when == EndComes::kDuringAStopOfItsOwn) {
      services_->duringStop = [this] { frame->EndInOrder(); };
    }
    if (c.when == EndComes::kWhileRunning) {
      frame->EndInOrder();
    } else if (c.when == EndComes::kDuringAStopOfItsOwn) {
      frame->View()->StopServices();
    } else {
      frame->close();
    }
    platform::SetMessageBoxHook(nullptr);
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(journal, std::vector<std::string>{"stop wait-shown paint-only"});
    EXPECT_FALSE(frame->isVisible());
    EXPECT_EQ(quits, 1);
    frame.reset();
  }
}

TEST_F(MainFrameTest, AnEndOnASignalWhileTheSetupDialogIsOpenStartsNothingAgain) {
  Make();
  Run(0);
  std::unique_ptr<CParameterStore> store = apptest::ParameterStoreWith({});
  apptest::CMemoryLanesFile lanes;
  frame->View()->SetSetupDialogFactory([&] {
    CSetupContext context;
    context.parameters = store.get();
    context.lanesFile = &lanes;
    return std::make_unique<CSetupParametersDialog>(context);
  });
  // The dialog's OK comes just as the end does.
  apptest::OnNextModal([this](QDialog& setup) {
    frame->EndInOrder();
    setup.done(QDialog::Accepted);
  });
  frame->SetupAction()->trigger();
  EXPECT_EQ(journal, std::vector<std::string>{"stop wait-shown paint-only"});
  EXPECT_EQ(quits, 1);
  EXPECT_FALSE(services_->listener);
}

TEST_F(MainFrameTest, AQuitDuringAStartEndsTheStartAndThenClosesThroughTheCloseQuestion) {
  InstallQtMessagePumpHook();
  Make();
  parameters.Configure();
  bool quitEndsTheLoop = false;
  services_->duringStart = [] {
    // The start waits for its thread while the application is told to quit.
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    platform::CEvent threadStarted(true, false);
    return platform::WaitWithMessagePump({&threadStarted});
  };
  QTimer guard;  // ends a loop that nothing ends, so a fault fails instead of hanging
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  guard.start(30000);
  QMetaObject::invokeMethod(
      qApp, [this] { frame->View()->StartServices(); }, Qt::QueuedConnection);
  frameQuit = [&quitEndsTheLoop] {
    quitEndsTheLoop = true;
    QCoreApplication::exit(0);
  };
  EXPECT_EQ(QApplication::exec(), 0);
  RemoveQtMessagePumpHook();

  EXPECT_TRUE(quitEndsTheLoop);
  EXPECT_EQ(journal, (std::vector<std::string>{"start wait-shown owner-disabled pumped -1",
                                               "stop wait-shown paint-only",
                                               "stop wait-shown paint-only"}))
      << "the failed start stops what it began; the quit then closes through the close question";
  EXPECT_FALSE(frame->isVisible());
  EXPECT_FALSE(frame->View()->TitleRefreshRunning());
}

}  // namespace
