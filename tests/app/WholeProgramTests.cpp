// The whole windowed program against the simulators: start-up with the real
// services, simulated lanes' sales approved through the gateway simulator
// while their traffic lines reach the view from the request workers, then
// the close question and exit, after which no thread of the program is left
// (the threads of the C library's resolver and of the desktop bus are not
// the program's: each of ours is counted from its start to its join).

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "app/HostApp.h"
#include "app/HostServiceControl.h"
#include "app/HostServiceTestSupport.h"
#include "app/MainFrame.h"
#include "app/ProgramServices.h"
#include "app/TrafficView.h"
#include "app/ViewDispatcher.h"
#include "core/LogWriter.h"
#include "platform/Thread.h"
#include "support/LogFolder.h"
#include "support/ScriptedMessageBoxes.h"

namespace {

using testsupport::ScriptedMessageBoxes;

std::vector<std::string> TrafficMessages(const CVyrView& view) {
  std::vector<std::string> messages;
  for (int i = 0; i < view.topLevelItemCount(); ++i) {
    // Past the "[mm/dd/yy HH:MM:SS] " stamp.
    messages.push_back(view.topLevelItem(i)->text(0).toStdString().substr(20));
  }
  return messages;
}

TEST(WholeProgramTest, StartedWithItsServicesItServesLanesAndLeavesNoThreadAtExit) {
  apptest::CServiceFolder folder;
  folder.StoreParameters();
  testsupport::TempDir lockFolder;
  TheCryptoService.SetKeyFolder(folder.work / "keys");
  GetLogWriter();  // the process-wide writer's thread outlives every test
  const int threadsBefore = platform::ThreadsHeld();
  gatewaysim::CGatewaySimulator gateway(apptest::GatewayAuthority());
  ASSERT_TRUE(gateway.Start()) << gateway.LastErrorText();

  {
    auto program = std::make_unique<CProgramServices>(apptest::GatewaySettings(gateway.Port()));
    CViewDispatcher dispatcher;
    CHostServiceControl* services = nullptr;
    CHostAppOptions options;
    options.lockFolder = lockFolder.Path();
    options.showFrame = false;
    CHostApp host(options, TheParameterStore, *program, dispatcher, GetLogWriter(), [&] {
      CHostServiceSetOptions serviceOptions = apptest::ShortServiceOptions();
      serviceOptions.trafficView = &dispatcher;
      serviceOptions.messageBox = &dispatcher;
      auto made = std::make_unique<CHostServiceControl>(program->Objects(), serviceOptions, GetLogWriter());
      services = made.get();
      return made;
    });
    ScriptedMessageBoxes boxes({platform::IDYES});
    ASSERT_TRUE(host.InitInstance());
    QCoreApplication::sendPostedEvents();  // the queued service start
    ASSERT_NE(services, nullptr);
    ASSERT_TRUE(services->HasListener());

    auto first = apptest::LoggedInLane(services->LanePort());
    auto second = apptest::LoggedInLane(services->LanePort());
    EXPECT_TRUE(apptest::SaleApproved(*first, "inv101"));
    EXPECT_TRUE(apptest::SaleApproved(*second, "inv102"));
    EXPECT_TRUE(apptest::SaleApproved(*first, "inv103"));

    // Each worker posted its two lines before its lane had the answer.
    QCoreApplication::sendPostedEvents();
    CVyrView& view = *host.MainFrame()->View();
    std::vector<std::string> lines = TrafficMessages(view);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Sending Auth Request (IP) to GlobalAdvantage."), 3);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Auth Response Received (IP) from GlobalAdvantage."), 3);

    // Lanes are connected: the close question, answered Yes, stops them.
    EXPECT_EQ(view.CloseQuery(), 0);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{
                                 "There are Client connections in Process.\rAre you SURE you want to do this?\r\r"});
    EXPECT_FALSE(services->HasListener());
    host.ExitInstance();
    program.reset();
  }
  gateway.Stop();
  EXPECT_EQ(platform::ThreadsHeld(), threadsBefore);

  const std::string log = testsupport::FlushAndReadLogs();
  for (const char* line : {"TCP/IP Server initialized successfully.", "Interfaces initialized successfully.",
                           "Interfaces Stopped.", "Server Shutdown . . ."}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

}  // namespace
