// The whole parameter download from the setup dialog: the provisioning
// simulator on 127.0.0.1, the real provisioning client on the download's
// worker thread, the new parameters in MerchantParams.dat, the lanes file
// emptied, and the view's services restarted after the dialog.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTimer>

#include "app/AppTestSupport.h"
#include "app/DialogTestSupport.h"
#include "app/ProvisioningDownloader.h"
#include "app/QtMessagePump.h"
#include "app/SetupDialog.h"
#include "app/TrafficView.h"
#include "app/ViewDispatcher.h"
#include "core/CryptoService.h"
#include "parameters/ParamFile.h"
#include "platform/Event.h"
#include "platform/MessagePump.h"
#include "processor/SspiProvider.h"
#include "provsim/ProvisioningSimulator.h"
#include "support/FileText.h"
#include "support/RequestCryptoSupport.h"
#include "support/ScriptedMessageBoxes.h"
#include "support/TempDir.h"
#include "testca/TestCertificateAuthority.h"

namespace {

constexpr uint32_t kWaitMs = 10000;

const testca::CTestCertificateAuthority& Authority() {
  static const testca::CTestCertificateAuthority authority("Provisioning Test CA");
  return authority;
}

class SetupDownloadServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(requesttest::StartCryptoServiceOnce());
    ASSERT_TRUE(provider_.Load()) << provider_.LastErrorText();
    std::ofstream("DeviceIdentity.dat") << "DEVID=dev-1\r\nMACHINE_ID=machine-1\r\n";
    store_.LoadParameters();
    CParamSettings settings = store_.GetParameters();
    CParamSet set = settings.GetParamSet();
    ASSERT_TRUE(set.Entry(paramnumbers::kMerchantId).SetValue("4445012345678"));
    settings.SetParamSet(set);
    ASSERT_TRUE(store_.StoreParameters(settings));
    ASSERT_TRUE(simulator_.Start()) << simulator_.LastErrorText();

    InstallQtMessagePumpHook();
    view_ = new CVyrView(std::make_unique<apptest::CRecordingServices>(journal_), dispatcher_,
                         store_, nullptr);
    view_->SetSetupDialogFactory([this] {
      CSetupContext context;
      context.parameters = &store_;
      context.lanesFile = &lanes_;
      context.hostStopEvent = &hostStop_;
      context.makeDownloader = [this]() -> std::unique_ptr<IParameterDownloader> {
        CProvisioningSettings settings;
        settings.primaryServer = "localhost";
        settings.secondaryServer = "localhost";
        settings.primaryPort = simulator_.Port();
        settings.secondaryPort = simulator_.Port();
        settings.connectTimeoutMs = kWaitMs;
        settings.handshakeReadTimeoutMs = kWaitMs;
        settings.messageBudgetMs = static_cast<int32_t>(kWaitMs);
        return std::make_unique<CProvisioningDownloader>(provider_, hostStop_, TheCryptoService,
                                                         store_, settings);
      };
      return std::make_unique<CSetupParametersDialog>(std::move(context));
    });
    frame_.setCentralWidget(view_);
    frame_.show();
  }
  void TearDown() override { platform::SetMessagePumpHook(nullptr); }

  // The Setup command with "Load New Parameters" pressed, then OK or Esc.
  void RunSetupWithLoad(bool ok) {
    QTimer::singleShot(0, [this, ok] {
      auto* dialog = dynamic_cast<CSetupParametersDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      dialog->findChild<QPushButton*>("1053")->click();
      merchantIdShown_ = dialog->findChild<QLineEdit*>("1014")->text().toStdString();
      if (ok) {
        dialog->accept();
      } else {
        dialog->reject();
      }
    });
    view_->OnSetup();
  }

  testsupport::TempDir dir_{true};
  std::vector<std::string> journal_;  // outlives the view and its services
  platform::CEvent hostStop_{true, true};  // the services are stopped
  CSspiProvider provider_;
  CParameterStore store_{std::make_unique<CParamFile>("MerchantParams.dat")};
  apptest::CMemoryLanesFile lanes_{{{"101", "Front"}}};
  provsim::CProvisioningSimulator simulator_{Authority()};
  CViewDispatcher dispatcher_;
  QMainWindow frame_;
  CVyrView* view_ = nullptr;  // owned by the frame
  std::string merchantIdShown_;
};

const std::vector<std::string> kRestart = {"stop wait-shown paint-only",
                                           "start wait-shown owner-disabled"};

TEST_F(SetupDownloadServiceTest, ADownloadStoresTheParametersEmptiesTheLanesFileAndRestarts) {
  provsim::CServiceBehaviour behaviour;
  behaviour.values = {{paramnumbers::kMerchantId, "987654321"}, {paramnumbers::kLaneIds, "101$102"}};
  simulator_.SetBehaviour(behaviour);
  testsupport::ScriptedMessageBoxes boxes;
  RunSetupWithLoad(false);

  EXPECT_EQ(boxes.Texts(),
            std::vector<std::string>{"Parameters Successfully Loaded\r\nSome Changes may not take "
                                     "effect until you 'OK' the Setup Screen."});
  EXPECT_EQ(merchantIdShown_, "987654321") << "the dialog shows the new parameters at once";
  EXPECT_NE(testsupport::ReadWholeFile("MerchantParams.dat").find(";987654321;"),
            std::string::npos);
  EXPECT_EQ(store_.GetParameters().GetParamSet().ValueOf(paramnumbers::kLaneIds), "101$102");
  EXPECT_TRUE(lanes_.Lanes().empty());
  EXPECT_EQ(journal_, kRestart) << "Esc after a load still restarts the services";
  EXPECT_TRUE(hostStop_.IsSet()) << "the stopped services' event is set again";
  ASSERT_TRUE(simulator_.WaitForEndedConnections(1, kWaitMs));
  EXPECT_TRUE(simulator_.Connections().back().closeNotifyReceived);
}

TEST_F(SetupDownloadServiceTest, ARefusalShowsTheServicesTextAndStoresNothing) {
  provsim::CServiceBehaviour behaviour;
  behaviour.fault = provsim::ServiceFault::kServerError;
  simulator_.SetBehaviour(behaviour);
  const std::string before = testsupport::ReadWholeFile("MerchantParams.dat");
  testsupport::ScriptedMessageBoxes boxes({platform::IDYES, platform::IDNO});
  RunSetupWithLoad(true);

  const std::string failure =
      "Parameter Load Failed - Error(Kelvo): Merchant Not Found\r\n\r\n  Try Again?";
  EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{failure, failure}));
  EXPECT_EQ(simulator_.ConnectionCount(), 2u) << "Yes tried again";
  EXPECT_EQ(testsupport::ReadWholeFile("MerchantParams.dat"), before);
  EXPECT_EQ(merchantIdShown_, "4445012345678");
  EXPECT_EQ(lanes_.SaveCount(), 0);
  EXPECT_EQ(journal_, kRestart);
}

}  // namespace
