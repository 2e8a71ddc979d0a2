// The program's Setup command as the program builds it (CHostApp with
// MakeProgramSetupDialog over the program objects and the lanes file on
// disk): Lane Setup reads and edits LanesInfo.dat in the working folder, and
// "Load New Parameters" downloads from the provisioning simulator on
// 127.0.0.1 through the real client on the download's worker thread into
// MerchantParams.dat, empties the lanes file, and the view's services are
// restarted after the dialog. A stop of the host ends a download under way.

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>

#include "app/AppTestSupport.h"
#include "app/DialogTestSupport.h"
#include "app/DiskLanesFile.h"
#include "app/HostApp.h"
#include "app/HostServiceTestSupport.h"
#include "app/LanesDialog.h"
#include "app/MainFrame.h"
#include "app/ProgramServices.h"
#include "app/ProgramSetupDialog.h"
#include "app/QtMessagePump.h"
#include "app/ViewDispatcher.h"
#include "core/CryptoService.h"
#include "parameters/ParameterStore.h"
#include "platform/MessagePump.h"
#include "provsim/ProvisioningSimulator.h"
#include "support/FileText.h"
#include "support/LogFolder.h"
#include "support/ProvisioningTestSupport.h"
#include "support/RequestTestSupport.h"
#include "support/ScriptedMessageBoxes.h"
#include "support/TempDir.h"

namespace {

using apptest::OnNextModal;

constexpr uint32_t kWaitMs = 10000;
const std::string kLanesFileBefore = "101\x1c" "Front\r\n999\x1c" "Gone\r\n";

CProgramSettings NamedGateways() {
  CProgramSettings settings;
  settings.Gateways = std::make_pair(CHostEndpoint{"gw-first.test", "443"},
                                     CHostEndpoint{"gw-second.test", "443"});
  return settings;
}

class ProgramSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TheCryptoService.SetKeyFolder(folder_.work / "keys");
    requesttest::StoreParameters({{paramnumbers::kMerchantId, "4445012345678"},
                                  {paramnumbers::kLaneIds, "101$102"}});
    provisioningtest::WriteDeviceIdentity();
    std::ofstream("LanesInfo.dat", std::ios::binary) << kLanesFileBefore;
    ASSERT_TRUE(simulator_.Start()) << simulator_.LastErrorText();

    InstallQtMessagePumpHook();
    CHostAppOptions options;
    options.lockFolder = lockFolder_.Path();
    host_ = std::make_unique<CHostApp>(
        options, TheParameterStore, program_, dispatcher_, nullptr,
        [this] { return std::make_unique<apptest::CRecordingServices>(journal_); },
        [this] { return MakeProgramSetupDialog(program_.Objects(), lanes_, Provisioning()); });
    ASSERT_TRUE(host_->InitInstance());
    QCoreApplication::sendPostedEvents();  // the queued first start
    journal_.clear();
  }
  void TearDown() override {
    if (host_) host_->ExitInstance();
    platform::SetMessagePumpHook(nullptr);
  }

  CProvisioningSettings Provisioning() const {
    CProvisioningSettings settings = provisioningtest::SimulatorSettings(simulator_.Port(), kWaitMs);
    settings.messageBudgetMs = messageBudgetMs_;
    return settings;
  }

  // The Setup command from the frame; `act` runs in the dialog once it is up,
  // then the dialog ends with Esc.
  void RunSetup(const std::function<void(CSetupParametersDialog&)>& act) {
    OnNextModal([act](QDialog& dialog) {
      auto* setup = dynamic_cast<CSetupParametersDialog*>(&dialog);
      ASSERT_NE(setup, nullptr);
      act(*setup);
      dialog.reject();
    });
    host_->MainFrame()->SetupAction()->trigger();
  }
  static void PressLoad(CSetupParametersDialog& dialog) {
    dialog.findChild<QPushButton*>("1053")->click();
  }

  apptest::CServiceFolder folder_;  // the working folder
  testsupport::TempDir lockFolder_;
  std::vector<std::string> journal_;  // outlives the view and its services
  provsim::CProvisioningSimulator simulator_{provisioningtest::Authority()};
  int32_t messageBudgetMs_ = static_cast<int32_t>(kWaitMs);
  CProgramServices program_{NamedGateways()};
  CDiskLanesFile lanes_{nullptr};
  CViewDispatcher dispatcher_;
  std::unique_ptr<CHostApp> host_;
};

const std::vector<std::string> kRestart = {"stop wait-shown paint-only",
                                           "start wait-shown owner-disabled"};

TEST_F(ProgramSetupTest, LanesEditTheFileAndALoadStoresTheParametersEmptiesTheFileAndRestarts) {
  provsim::CServiceBehaviour behaviour;
  behaviour.values = {{paramnumbers::kMerchantId, "987654321"}, {paramnumbers::kLaneIds, "201"}};
  simulator_.SetBehaviour(behaviour);
  testsupport::ScriptedMessageBoxes boxes;
  std::string lanesFileAfterEdit;
  std::string merchantIdShown;
  RunSetup([&](CSetupParametersDialog& dialog) {
    EXPECT_EQ(dialog.findChild<QComboBox*>("1033")->currentText(), "gw-first.test");
    EXPECT_EQ(dialog.findChild<QComboBox*>("1034")->currentText(), "gw-second.test");

    OnNextModal([](QDialog& lanes) {
      QTreeWidget& list = *dynamic_cast<CLaneSetupDialog&>(lanes).List();
      EXPECT_EQ(apptest::Rows(list), (std::vector<std::pair<std::string, std::string>>{
                                          {"101", "Front"}, {"102", ""}}));
      list.topLevelItem(1)->setSelected(true);
      OnNextModal([](QDialog& edit) {
        edit.findChild<QLineEdit*>("1035")->setText("Back");
        edit.accept();
      });
      lanes.findChild<QPushButton*>("1030")->click();
      lanes.accept();
    });
    dialog.findChild<QPushButton*>("1037")->click();
    lanesFileAfterEdit = testsupport::ReadWholeFile("LanesInfo.dat");

    PressLoad(dialog);
    merchantIdShown = dialog.findChild<QLineEdit*>("1014")->text().toStdString();
  });

  EXPECT_EQ(lanesFileAfterEdit, "101\x1c" "Front\r\n102\x1c" "Back\r\n999\x1c" "Gone\r\n")
      << "the edit reached the file, the unknown lane's line kept";
  EXPECT_EQ(boxes.Texts(),
            std::vector<std::string>{"Parameters Successfully Loaded\r\nSome Changes may not take "
                                     "effect until you 'OK' the Setup Screen."});
  EXPECT_EQ(merchantIdShown, "987654321") << "the dialog shows the new parameters at once";
  EXPECT_NE(testsupport::ReadWholeFile("MerchantParams.dat").find(";987654321;"),
            std::string::npos);
  EXPECT_EQ(TheParameterStore.GetParameters().GetParamSet().ValueOf(paramnumbers::kLaneIds), "201");
  EXPECT_TRUE(std::filesystem::exists("LanesInfo.dat"));
  EXPECT_EQ(testsupport::ReadWholeFile("LanesInfo.dat"), "");
  EXPECT_EQ(journal_, kRestart) << "Esc after a load still restarts the services";
  ASSERT_TRUE(simulator_.WaitForEndedConnections(1, kWaitMs));
  EXPECT_TRUE(simulator_.Connections().back().closeNotifyReceived);
  EXPECT_NE(testsupport::FlushAndReadLogs().find("Parameter download succeeded: new parameters stored."),
            std::string::npos) << "the program's log has the download";
}

TEST_F(ProgramSetupTest, ARefusalShowsTheServicesTextAndChangesNoFile) {
  provsim::CServiceBehaviour behaviour;
  behaviour.fault = provsim::ServiceFault::kServerError;
  simulator_.SetBehaviour(behaviour);
  const std::string before = testsupport::ReadWholeFile("MerchantParams.dat");
  testsupport::ScriptedMessageBoxes boxes({platform::IDYES, platform::IDNO});
  RunSetup(PressLoad);

  const std::string failure =
      "Parameter Load Failed - Error(Kelvo): Merchant Not Found\r\n\r\n  Try Again?";
  EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{failure, failure}));
  EXPECT_EQ(simulator_.ConnectionCount(), 2u) << "Yes tried again";
  EXPECT_EQ(testsupport::ReadWholeFile("MerchantParams.dat"), before);
  EXPECT_EQ(testsupport::ReadWholeFile("LanesInfo.dat"), kLanesFileBefore);
  EXPECT_EQ(journal_, kRestart);
}

TEST_F(ProgramSetupTest, TheHostStopEventEndsADownloadUnderWay) {
  // The service never answers the request and the budget never runs out:
  // only the program's HostStopEvent can end the wait. Should it not, the
  // simulator is stopped so the test fails instead of waiting for ever.
  messageBudgetMs_ = INT32_MAX;
  provsim::CServiceBehaviour behaviour;
  behaviour.fault = provsim::ServiceFault::kStall;
  simulator_.SetBehaviour(behaviour);
  const std::string before = testsupport::ReadWholeFile("MerchantParams.dat");
  platform::CEvent& hostStop = program_.Objects().HostStopEvent();
  std::thread stopper([this, &hostStop] {
    if (!simulator_.WaitForMessages(1, kWaitMs)) return;  // the request is out
    hostStop.Set();
    if (!simulator_.WaitForEndedConnections(1, kWaitMs)) {
      ADD_FAILURE() << "the stop did not end the download";
      simulator_.Stop();
    }
  });
  testsupport::ScriptedMessageBoxes boxes({platform::IDNO});
  RunSetup(PressLoad);
  stopper.join();

  ASSERT_EQ(boxes.Texts().size(), 1u);
  EXPECT_EQ(boxes.Texts()[0].rfind("Parameter Load Failed - Wait Message 2 Failed - ", 0), 0u)
      << boxes.Texts()[0];
  EXPECT_EQ(testsupport::ReadWholeFile("MerchantParams.dat"), before);
  EXPECT_EQ(testsupport::ReadWholeFile("LanesInfo.dat"), kLanesFileBefore);
}

}  // namespace
