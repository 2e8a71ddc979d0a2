#include "app/TrafficView.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QEventLoop>
#include <QMainWindow>
#include <QTest>

#include "app/AppTestSupport.h"
#include "app/PleaseWaitDialog.h"
#include "core/LogWriter.h"
#include "parameters/ParameterStore.h"
#include "platform/MessageBox.h"
#include "support/FileText.h"
#include "support/LogCapture.h"
#include "support/ScriptedMessageBoxes.h"
#include "support/TempDir.h"

namespace {

using apptest::CFixedClock;
using apptest::CRecordingServices;
using apptest::CTestParameters;
using platform::CCalendarTime;
using testsupport::ScriptedMessageBoxes;
using testsupport::TempDir;

constexpr const char* kClientsQuestion =
    "There are Client connections in Process.\rAre you SURE you want to do this?\r\r";

TEST(TrafficViewTextTest, TitlesAndLinesKeepTheirExactLayout) {
  const CCalendarTime at{2024, 3, 7, 14, 5, 9, 0};
  EXPECT_EQ(RunningTitle(0, 2, at), "  Quillon (GPS - GlobalAdvantage)  Req-> 0 Socks-> 2  14:05:09");
  EXPECT_EQ(RunningTitle(12, 200, CCalendarTime{2031, 12, 31, 0, 0, 0, 0}),
            "  Quillon (GPS - GlobalAdvantage)  Req-> 12 Socks-> 200  00:00:00");
  EXPECT_EQ(kOfflineTitle, "Quillon (GPS - GlobalAdvantage)      OFFLINE       OFFLINE");
  EXPECT_EQ(TrafficLineText(at, "Sending Auth Request (IP) to GlobalAdvantage."),
            "[03/07/24 14:05:09] Sending Auth Request (IP) to GlobalAdvantage.");
  EXPECT_EQ(TrafficLineText(CCalendarTime{2000, 11, 30, 9, 8, 7, 0}, ""), "[11/30/00 09:08:07] ");
}

TEST(TrafficViewTextTest, EachWorkerMessageHasItsLine) {
  const struct {
    TrafficMessage message;
    std::string_view line;
  } cases[] = {
      {TrafficMessage::kIpRequestSending, "Sending Auth Request (IP) to GlobalAdvantage."},
      {TrafficMessage::kIpResponseReceived, "Auth Response Received (IP) from GlobalAdvantage."},
      {TrafficMessage::kDialRequestSending, "Sending Auth Request (Dial) to GlobalAdvantage."},
      {TrafficMessage::kDialResponseReceived, "Auth Response Received (Dial) from GlobalAdvantage."},
  };
  for (const auto& c : cases) EXPECT_EQ(TrafficMessageText(c.message), c.line);
}

TEST(CheckConfigurationTest, TheDefaultsMeanNotSetUpAndAnyChangeMeansSetUp) {
  CTestParameters parameters;
  {
    ScriptedMessageBoxes boxes;
    EXPECT_FALSE(CheckConfiguration(parameters.store));
    EXPECT_EQ(boxes.Texts(),
              std::vector<std::string>{"Configuration not Set! - Use Setup | Merchant Parameters"});
  }
  parameters.Set(paramnumbers::kMerchantId, "4445012345678");
  ScriptedMessageBoxes boxes;
  EXPECT_TRUE(CheckConfiguration(parameters.store));
  EXPECT_TRUE(boxes.Texts().empty());
}

// The title refresh of the tests comes sooner than the program's 500 ms.
constexpr int kShortTitleIntervalMs = 10;

// The view in a main window, with recording services, a fixed clock and a log
// of its own.
class TrafficViewTest : public ::testing::Test {
 protected:
  TrafficViewTest() {
    auto services = std::make_unique<CRecordingServices>(journal, &dispatcher);
    services_ = services.get();
    view = new CVyrView(std::move(services), dispatcher, parameters.store, &log, clock,
                        kShortTitleIntervalMs);
    frame.setCentralWidget(view);
    frame.show();
  }

  void Configure() { parameters.Configure(); }
  static void HandlePosted() { QCoreApplication::sendPostedEvents(); }
  std::string Title() const { return frame.windowTitle().toStdString(); }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (int i = 0; i < view->topLevelItemCount(); ++i) {
      lines.push_back(view->topLevelItem(i)->text(0).toStdString());
    }
    return lines;
  }
  std::string LogText() const { return log.Text(); }

  std::vector<std::string> journal;  // outlives the view and its services
  CTestParameters parameters;
  CFixedClock clock{CCalendarTime{2024, 3, 7, 14, 5, 9, 0}};
  testsupport::CLogCapture log{clock};
  CViewDispatcher dispatcher;
  QMainWindow frame;
  CVyrView* view = nullptr;  // owned by the frame
  CRecordingServices* services_ = nullptr;
};

TEST_F(TrafficViewTest, NotSetUpShowsTheOfflineTitleAndStartsNothing) {
  ScriptedMessageBoxes boxes;
  view->OnInitialUpdate();
  HandlePosted();  // the start, then the offline title it queued
  HandlePosted();
  EXPECT_EQ(boxes.Texts(),
            std::vector<std::string>{"Configuration not Set! - Use Setup | Merchant Parameters"});
  EXPECT_TRUE(journal.empty());
  EXPECT_FALSE(view->TitleRefreshRunning());
  EXPECT_EQ(Title(), std::string(kOfflineTitle));
  EXPECT_TRUE(frame.isEnabled());
}

// The merchant's identity did not load (the file's merchant ID was damaged
// and took its default): the host must not sell as merchant "0".
TEST_F(TrafficViewTest, AMerchantIdThatDidNotLoadShowsTheProblemAndStartsNothing) {
  Configure();
  const std::string file = parameters.folder / "MerchantParams.dat";
  std::string text = testsupport::ReadWholeFile(file);
  const size_t merchantId = text.find(";4445012345678;");
  ASSERT_NE(merchantId, std::string::npos) << text;
  text[merchantId + 5] = 'x';
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  parameters.store.LoadParameters(nullptr);

  ScriptedMessageBoxes boxes;
  view->StartServices();
  EXPECT_EQ(boxes.Texts(),
            std::vector<std::string>{"Problem reading Configuration File - Use Setup | Merchant Parameters"});
  EXPECT_TRUE(journal.empty());
  EXPECT_FALSE(view->TitleRefreshRunning());
}

TEST_F(TrafficViewTest, AStartRunsBehindThePleaseWaitDialogAndThenTheTitleShowsTheCounts) {
  Configure();
  view->StartServices();
  EXPECT_EQ(journal, std::vector<std::string>{"start wait-shown owner-disabled"});
  EXPECT_TRUE(frame.isEnabled()) << "the please-wait dialog went with the start";
  ASSERT_TRUE(view->TitleRefreshRunning());

  services_->inFlight = 0;
  services_->connections = 2;
  HandlePosted();  // the queued offline title comes first...
  EXPECT_EQ(Title(), std::string(kOfflineTitle));
  QEventLoop untilRefreshed;  // ...and the next refresh replaces it
  QObject::connect(&frame, &QWidget::windowTitleChanged, &untilRefreshed, &QEventLoop::quit);
  untilRefreshed.exec();
  EXPECT_EQ(Title(), "  Quillon (GPS - GlobalAdvantage)  Req-> 0 Socks-> 2  14:05:09");
  EXPECT_EQ(log.ClassesOf("Interfaces initialized successfully."), std::vector<LogLineClass>{LogLineClass::kOperator});
}

TEST_F(TrafficViewTest, AFailedStartStopsWhatRanAndLeavesTheTitleOffline) {
  Configure();
  services_->failStart = true;
  view->StartServices();
  HandlePosted();
  EXPECT_EQ(journal,
            (std::vector<std::string>{"start wait-shown owner-disabled", "stop wait-shown paint-only"}));
  EXPECT_FALSE(view->TitleRefreshRunning());
  EXPECT_EQ(Title(), std::string(kOfflineTitle));
  EXPECT_TRUE(frame.isEnabled());
  const std::string logged = LogText();
  EXPECT_NE(logged.find("Interfaces Stopped."), std::string::npos);
  EXPECT_EQ(logged.find("Interfaces initialized successfully."), std::string::npos);
}

TEST_F(TrafficViewTest, TheRefreshKeepsTheTitleWithoutAListener) {
  frame.setWindowTitle("earlier");
  view->RefreshTitle();
  EXPECT_EQ(Title(), "earlier");
}

TEST_F(TrafficViewTest, TheCloseQuestionComesOnlyWhileLanesAreConnected) {
  Configure();
  view->StartServices();
  {
    ScriptedMessageBoxes none;
    EXPECT_EQ(view->CloseQuery(), 0) << "no lane connected: no question";
    EXPECT_TRUE(none.Texts().empty());
  }
  EXPECT_EQ(journal.back(), "stop wait-shown paint-only");
  EXPECT_FALSE(view->TitleRefreshRunning());

  view->StartServices();
  services_->connections = 1;
  journal.clear();
  {
    ScriptedMessageBoxes no({platform::IDNO});
    EXPECT_EQ(view->CloseQuery(), 1);
    EXPECT_EQ(no.Texts(), std::vector<std::string>{kClientsQuestion});
    EXPECT_EQ(no.Shown()[0].style, platform::MB_YESNO);
  }
  EXPECT_TRUE(journal.empty()) << "No stops nothing";
  EXPECT_TRUE(view->TitleRefreshRunning());

  ScriptedMessageBoxes yes({platform::IDYES});
  EXPECT_EQ(view->CloseQuery(), 0);
  EXPECT_EQ(journal, std::vector<std::string>{"stop wait-shown paint-only"});
}

TEST_F(TrafficViewTest, TheListKeepsFiftyLinesAndTrimsToTheNewestTwentyFive) {
  for (int i = 1; i <= 50; ++i) view->AddTrafficLine("line " + std::to_string(i));
  ASSERT_EQ(view->topLevelItemCount(), 50);
  EXPECT_EQ(Lines().front(), "[03/07/24 14:05:09] line 50");
  EXPECT_EQ(Lines().back(), "[03/07/24 14:05:09] line 1");

  view->AddTrafficLine("line 51");
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_EQ(lines.front(), "[03/07/24 14:05:09] line 51");
  EXPECT_EQ(lines.back(), "[03/07/24 14:05:09] line 27");
  EXPECT_TRUE(view->updatesEnabled());
}

TEST_F(TrafficViewTest, NoLineIsMadeCurrentByItselfAndAPickedLineMovesDownWithTheNewOnes) {
  frame.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
  for (int i = 1; i <= 3; ++i) view->AddTrafficLine("line " + std::to_string(i));
  // The focus comes back to the list, as after a dialog, and more lines come.
  view->clearFocus();
  view->setFocus(Qt::ActiveWindowFocusReason);
  ASSERT_TRUE(view->hasFocus());
  view->AddTrafficLine("line 4");
  EXPECT_FALSE(view->currentIndex().isValid()) << "row " << view->currentIndex().row() << " is outlined";

  // The user picks a line: it stays the picked one as newer lines push it down.
  const QRect picked = view->visualItemRect(view->topLevelItem(2));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, picked.center());
  ASSERT_NE(view->currentItem(), nullptr);
  EXPECT_EQ(view->currentItem()->text(0).toStdString(), "[03/07/24 14:05:09] line 2");
  view->AddTrafficLine("line 5");
  EXPECT_EQ(view->currentIndex().row(), 3);
  EXPECT_EQ(view->currentItem()->text(0).toStdString(), "[03/07/24 14:05:09] line 2");
  EXPECT_TRUE(view->currentItem()->isSelected());
}

TEST_F(TrafficViewTest, WorkerPostsBecomeLinesAlsoWhileTheServicesAreStopped) {
  view->OnInitialUpdate();
  std::thread worker([this] {
    dispatcher.PostTraffic(TrafficMessage::kIpRequestSending);
    dispatcher.PostTraffic(TrafficMessage::kIpResponseReceived);
  });
  worker.join();
  ScriptedMessageBoxes boxes;  // the queued start finds no configuration
  HandlePosted();
  HandlePosted();
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "[03/07/24 14:05:09] Auth Response Received (IP) from GlobalAdvantage.",
                         "[03/07/24 14:05:09] Sending Auth Request (IP) to GlobalAdvantage."}));
}

TEST_F(TrafficViewTest, TheViewTearsItsServicesDownBeforeItLeavesTheDispatcher) {
  view->OnInitialUpdate();
  ScriptedMessageBoxes boxes;
  HandlePosted();
  delete view;  // the services' last post is dropped, not delivered to a freed view
  view = nullptr;
  HandlePosted();
  EXPECT_EQ(journal, std::vector<std::string>{"teardown"});
  EXPECT_FALSE(dispatcher.PostTraffic(TrafficMessage::kIpRequestSending));
}

}  // namespace
