#include "app/HostApp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "app/AppTestSupport.h"
#include "app/MainFrame.h"
#include "app/TrafficView.h"
#include "app/ViewDispatcher.h"
#include "platform/MessageBox.h"
#include "core/LogWriter.h"
#include "support/LogCapture.h"
#include "support/ScriptedMessageBoxes.h"
#include "support/TempDir.h"

namespace {

using apptest::CRecordingServices;
using apptest::CTestParameters;
using testsupport::ScriptedMessageBoxes;
using testsupport::TempDir;

class CRecordingProgram : public IProgramServices {
 public:
  explicit CRecordingProgram(std::vector<std::string>& journal) : journal_(journal) {}
  bool StartCrypto() override {
    journal_.push_back("start crypto");
    return cryptoStarts;
  }
  void StopCrypto() override { journal_.push_back("stop crypto"); }
  bool LoadTls() override {
    journal_.push_back("load tls");
    return tlsLoads;
  }
  void UnloadTls() override { journal_.push_back("unload tls"); }

  bool cryptoStarts = true;
  bool tlsLoads = true;

 private:
  std::vector<std::string>& journal_;
};

class HostAppTest : public ::testing::Test {
 protected:
  HostAppTest() {
    options.lockFolder = lockFolder.Path();
    options.workingFolder = workFolder.Path();
    options.showFrame = false;
  }
  CHostApp MakeApp() {
    return CHostApp(options, parameters.store, program, dispatcher, &log,
                    [this] { return std::make_unique<CRecordingServices>(journal); });
  }
  std::string LogText() const { return log.Text(); }

  std::vector<std::string> journal;
  TempDir lockFolder;
  TempDir workFolder;
  CHostAppOptions options;
  CTestParameters parameters;
  CRecordingProgram program{journal};
  CViewDispatcher dispatcher;
  testsupport::CLogCapture log;
};

TEST_F(HostAppTest, AStartLogsTheMaskedParametersThenTheStartupLinesAndExitReleasesInOrder) {
  parameters.Set(paramnumbers::kPassword, "s3cret%d");
  parameters.Set(paramnumbers::kDialPrefix, "9,%s");
  ScriptedMessageBoxes boxes;
  CHostApp app = MakeApp();
  ASSERT_TRUE(app.InitInstance());
  ASSERT_NE(app.MainFrame(), nullptr);
  EXPECT_NE(app.MainFrame()->View(), nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(workFolder / "VEMORAL_LOGS"));
  CSingleInstance second(lockFolder.Path());
  EXPECT_FALSE(second.Acquire());

  EXPECT_EQ(app.ExitInstance(), 0);
  EXPECT_EQ(journal, (std::vector<std::string>{"start crypto", "load tls", "teardown",
                                               "unload tls", "stop crypto"}))
      << "the view's services go before the credential and the crypto service";
  EXPECT_TRUE(second.Acquire());

  const std::string logged = LogText();
  EXPECT_EQ(logged.find("s3cret"), std::string::npos);
  const size_t dump = logged.find("No.6 TEVU CLIENT/SERVER PASSWORD.AN2.0.12.********");
  const size_t prefix = logged.find("No.14 DIAL PREFIX.AN2.0.24.9,%s");
  const size_t startup = logged.find("Server Startup QuillonRZ 5.10");
  const size_t standard = logged.find(" ** STANDARD PRODUCT **");
  const size_t shutdown = logged.find("Server Shutdown . . .");
  ASSERT_NE(dump, std::string::npos) << logged;
  ASSERT_NE(prefix, std::string::npos) << "a per cent sign is written as it is";
  ASSERT_NE(shutdown, std::string::npos);
  EXPECT_LT(prefix, startup);
  EXPECT_LT(startup, standard);
  EXPECT_LT(standard, shutdown);
  // The start and the exit stay in the day's log whatever peers did to it.
  for (const char* line : {"No.6 TEVU CLIENT/SERVER PASSWORD", "Server Startup QuillonRZ 5.10",
                           " ** STANDARD PRODUCT **", "Server Shutdown . . ."}) {
    EXPECT_EQ(log.ClassesOf(line), std::vector<LogLineClass>{LogLineClass::kOperator}) << line;
  }
  EXPECT_TRUE(boxes.Texts().empty());
}

TEST_F(HostAppTest, ASecondCopyIsRefusedWithoutTouchingTheFirstCopysLock) {
  CSingleInstance first(lockFolder.Path());
  ASSERT_TRUE(first.Acquire());
  ScriptedMessageBoxes boxes;
  CHostApp app = MakeApp();
  EXPECT_FALSE(app.InitInstance());
  EXPECT_EQ(app.MainFrame(), nullptr);
  EXPECT_EQ(boxes.Texts(),
            std::vector<std::string>{"Only one instance of Pellmoor TCPIP may be run at a time!"});
  app.ExitInstance();
  CSingleInstance third(lockFolder.Path());
  EXPECT_FALSE(third.Acquire()) << "the refused copy must not release the first copy's lock";
  EXPECT_EQ(journal, (std::vector<std::string>{"unload tls", "stop crypto"}));
}

TEST_F(HostAppTest, ALogFolderThatCannotBeMadeIsOneMessageAndTheStartGoesOn) {
  std::ofstream(workFolder / "VEMORAL_LOGS") << "a file in the folder's place";
  ScriptedMessageBoxes boxes;
  CHostApp app = MakeApp();
  EXPECT_TRUE(app.InitInstance());
  EXPECT_EQ(boxes.Texts(),
            std::vector<std::string>{"Unable to create Log Directory - logging disabled!"});
  app.ExitInstance();
}

// A signal that asks the program to end while a box of the start is open:
// the start goes on to its frame, which closes at once, and the services
// the main loop would have started never start.
TEST_F(HostAppTest, AnEndOnASignalDuringABoxOfTheStartStartsNoService) {
  parameters.Configure();
  std::ofstream(workFolder / "VEMORAL_LOGS") << "a file in the folder's place";
  CHostApp app = MakeApp();
  platform::SetMessageBoxHook([&app](const std::string&, unsigned, unsigned) {
    app.EndInOrder();
    return platform::IDOK;
  });
  EXPECT_TRUE(app.InitInstance());
  platform::SetMessageBoxHook(nullptr);
  QCoreApplication::sendPostedEvents();  // what the main loop would run first
  // The frame's close stopped what there was; nothing started.
  EXPECT_EQ(journal, (std::vector<std::string>{"start crypto", "load tls", "stop wait-shown paint-only"}));
  app.ExitInstance();
}

TEST_F(HostAppTest, ACryptoOrTlsFailureEndsTheStartWithItsMessage) {
  const struct {
    bool cryptoStarts;
    bool tlsLoads;
    std::vector<std::string> startJournal;
    const char* message;
  } cases[] = {
      {false, true, {"start crypto", "stop crypto"},
       "Could Not Start Crypto API \r\nEnsure that 128 bit encryption is installed.- FATAL Error!!"},
      {true, false, {"start crypto", "load tls", "unload tls"},
       "Could Not Start SSPI \r\nEnsure that 128 bit encryption is installed.- FATAL Error!!"},
  };
  for (const auto& c : cases) {
    journal.clear();
    program.cryptoStarts = c.cryptoStarts;
    program.tlsLoads = c.tlsLoads;
    ScriptedMessageBoxes boxes;
    CHostApp app = MakeApp();
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(app.MainFrame(), nullptr);
    EXPECT_EQ(journal, c.startJournal);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{c.message});
    app.ExitInstance();
  }
}

}  // namespace
