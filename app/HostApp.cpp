#include "app/HostApp.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QMetaObject>

#include "app/MainFrame.h"
#include "app/TrafficView.h"
#include "core/LogWriter.h"
#include "core/ProtocolConstants.h"
#include "core/TextRoutines.h"
#include "parameters/ParameterStore.h"
#include "platform/File.h"
#include "platform/MessageBox.h"
#include "services/ServerLines.h"

namespace {

constexpr const char* kProfileCompany = "Vemoral Applications";

void ShowOk(const char* text) { ShowMessageBox(text, platform::MB_OK, 0); }

// Closes every modal window open now as Esc would, the innermost first.
void CloseModalWindows() {
  QWidget* refused = nullptr;
  while (QWidget* modal = QApplication::activeModalWidget()) {
    if (modal == refused) return;
    refused = modal;
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
      dialog->reject();
    } else {
      modal->close();
    }
  }
}

}  // namespace

CHostApp::CHostApp(CHostAppOptions options, CParameterStore& store, IProgramServices& program,
                   CViewDispatcher& dispatcher, CLogWriter* log, ServicesFactory makeServices,
                   CVyrView::SetupDialogFactory makeSetupDialog)
    : options_(std::move(options)),
      store_(store),
      program_(program),
      dispatcher_(dispatcher),
      log_(log),
      makeServices_(std::move(makeServices)),
      makeSetupDialog_(std::move(makeSetupDialog)),
      instance_(options_.lockFolder) {}

CHostApp::~CHostApp() = default;

bool CHostApp::InitInstance() {
  if (!instance_.Acquire()) {
    ShowOk("Only one instance of Pellmoor TCPIP may be run at a time!");
    return false;
  }

  // The profile: QSettings() opens "Vemoral Applications" / "Pellmoor".
  QCoreApplication::setOrganizationName(QString::fromLatin1(kProfileCompany));
  QCoreApplication::setApplicationName(QStringLiteral("Pellmoor"));

  const platform::CFileResult folder = MakeLogFolder(options_.workingFolder);
  if (!folder.Ok()) ShowOk("Unable to create Log Directory - logging disabled!");

  store_.LoadParameters(log_);
  const std::string dump = store_.GetParameters().Dump();
  LogOperatorLine(log_, "%s", dump.c_str());

  if (!program_.StartCrypto()) {
    program_.StopCrypto();
    ShowOk("Could Not Start Crypto API \r\nEnsure that 128 bit encryption is installed.- FATAL Error!!");
    return false;
  }
  if (!program_.LoadTls()) {
    program_.UnloadTls();
    ShowOk("Could Not Start SSPI \r\nEnsure that 128 bit encryption is installed.- FATAL Error!!");
    return false;
  }

  auto view = std::make_unique<CVyrView>(makeServices_ ? makeServices_()
                                                       : std::make_unique<CNoHostServices>(),
                                         dispatcher_, store_, log_);
  CVyrView* theView = view.get();
  theView->SetSetupDialogFactory(makeSetupDialog_);
  frame_ = std::make_unique<CMainFrame>(store_, std::move(view), CMainFrame::RealDesktop(),
                                        [] {
                                          QMetaObject::invokeMethod(qApp, &QCoreApplication::quit,
                                                                    Qt::QueuedConnection);
                                        });
  theView->OnInitialUpdate();
  if (options_.showFrame) frame_->show();

  LogServerStartup(log_);
  if (ending_) frame_->EndInOrder();  // the end came during a box of the start
  return true;
}

void CHostApp::EndInOrder() {
  ending_ = true;
  CloseModalWindows();
  if (frame_) frame_->EndInOrder();
}

int CHostApp::ExitInstance() {
  // The view stops its services and joins their threads before anything
  // they use is released.
  frame_.reset();
  program_.UnloadTls();
  program_.StopCrypto();
  instance_.Release();
  LogServerShutdown(log_);
  return 0;
}
