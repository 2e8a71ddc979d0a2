// The real window on a real X server with a window manager (Xvfb and
// Openbox, started by the program), judged by the pixels the server shows:
// the please-wait box of a stop that a connected lane holds at its last step
// (the stop has cut the lane's sale held at the gateway) shows its step as it
// draws it, and stays in front of its owner when a person clicks the owner;
// the first start's please-wait box stands centred on the window; the
// download's answers show wholly above the please-wait box, with every
// button where a click reaches it; the setup dialog's values are legible.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionSpinBox>

#include "app/AppTestSupport.h"
#include "app/DialogTestSupport.h"
#include "app/DiskLanesFile.h"
#include "app/HostApp.h"
#include "app/HostServiceControl.h"
#include "app/HostServiceTestSupport.h"
#include "app/MainFrame.h"
#include "app/PleaseWaitDialog.h"
#include "app/ProgramServices.h"
#include "app/ProgramSetupDialog.h"
#include "app/QtMessageBox.h"
#include "app/QtMessagePump.h"
#include "app/SetupDialog.h"
#include "app/TrafficView.h"
#include "app/ViewDispatcher.h"
#include "platform/Event.h"
#include "provsim/ProvisioningSimulator.h"
#include "screen/ScreenTestSupport.h"
#include "support/LogCapture.h"
#include "support/ProvisioningTestSupport.h"
#include "support/RequestTestSupport.h"
#include "support/ScriptedMessageBoxes.h"
#include "support/TempDir.h"
#include "support/Watchdog.h"

namespace {

using screentest::ClicksReach;
using screentest::CScreenWatch;
using screentest::ScreenArea;
using screentest::ScreenPixels;
using screentest::ShareShownAsDrawn;
using screentest::WaitUntil;

// The bound of each wait for the screen; far above what a loaded machine needs.
constexpr int kScreenWaitMs = 10000;
// A window shows as it draws itself when this share of its pixels does: a
// window, or a part of one, over it takes far more.
constexpr double kShownShare = 0.99;
// The glyphs of a step's text on screen: a blank box shows far fewer (and a
// black one does not show as the box draws itself).
constexpr int kStepTextPixels = 40;
// The least contrast of text that people read with ease.
constexpr double kLegibleContrast = 4.5;

class WindowOnScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!screentest::ScreenError().empty()) {
      GTEST_SKIP() << "no X server to show the window on: " << screentest::ScreenError();
    }
  }

  // Waits until `window` shows on screen as it draws itself.
  static bool ShownAsDrawn(QWidget& window) {
    return WaitUntil([&] { return ShareShownAsDrawn(window, ScreenPixels()) >= kShownShare; }, kScreenWaitMs);
  }
};

// The step a please-wait window shows: its label that is not "Please Wait".
std::string StepText(const QWidget& box) {
  for (const QLabel* label : box.findChildren<QLabel*>()) {
    if (label->text() != QStringLiteral("Please Wait . . .")) return label->text().toStdString();
  }
  return "";
}

// The files of a program with the real services: the parameters stored, the
// keys in a folder of their own, a folder for the one-copy lock.
struct CServiceFiles {
  CServiceFiles() {
    folder.StoreParameters();
    TheCryptoService.SetKeyFolder(folder.work / "keys");
  }
  apptest::CServiceFolder folder;
  testsupport::TempDir lockFolder;
};

// The ways the window stops the services.
enum class StopBy {
  kExit,     // the close question, answered Yes
  kSetupOk,  // Setup, then OK: the services stop and start again
};

TEST_F(WindowOnScreenTest, TheStopsPleaseWaitBoxShowsItsStepOnScreenWhileALaneHoldsTheStopOpen) {
  for (StopBy stopBy : {StopBy::kExit, StopBy::kSetupOk}) {
    SCOPED_TRACE(stopBy == StopBy::kExit ? "exit" : "Setup > OK");
    CServiceFiles files;
    gatewaysim::CGatewaySimulator gateway(apptest::GatewayAuthority());
    ASSERT_TRUE(gateway.Start()) << gateway.LastErrorText();
    testsupport::CLogCapture log;
    CProgramServices program(apptest::GatewaySettings(gateway.Port(), &log));
    CViewDispatcher dispatcher;
    CDiskLanesFile lanes(nullptr);
    CHostServiceControl* services = nullptr;
    CHostAppOptions options;
    options.lockFolder = files.lockFolder.Path();
    CHostApp host(
        options, TheParameterStore, program, dispatcher, &log,
        [&] {
          CHostServiceSetOptions serviceOptions = apptest::ShortServiceOptions();
          // A lane that keeps its connection holds the stop's last step open.
          serviceOptions.laneServer.closeDrainMs = apptest::kRoadWaitMs;
          serviceOptions.trafficView = &dispatcher;
          serviceOptions.messageBox = &dispatcher;
          auto made = std::make_unique<CHostServiceControl>(program.Objects(), serviceOptions, &log);
          services = made.get();
          return made;
        },
        [&] { return MakeProgramSetupDialog(program.Objects(), lanes); });
    testsupport::ScriptedMessageBoxes boxes({platform::IDYES});  // "There are Client connections ..."
    InstallQtMessagePumpHook();
    ASSERT_TRUE(host.InitInstance());
    QCoreApplication::sendPostedEvents();  // the queued service start
    ASSERT_NE(services, nullptr);
    ASSERT_TRUE(services->HasListener());
    ASSERT_TRUE(ShownAsDrawn(*host.MainFrame()));

    // A lane's sale held at the gateway; the lane keeps its connection until
    // the box has been seen on screen.
    gateway.SetDefaultAction(gatewaysim::CGatewayAction::Stall());
    platform::CEvent seen(true, false);
    const int lanePort = services->LanePort();
    lanesim::CLaneReply reply;
    std::thread lane([&] {
      auto client = apptest::LoggedInLane(lanePort);
      client->RoundTrip(apptest::Sale("inv7"), reply);  // answered once the stop cuts the gateway's wait
      seen.Wait(apptest::kRoadWaitMs);
    });
    ASSERT_TRUE(gateway.WaitForEnvelopes(1, apptest::kRoadWaitMs));

    std::vector<std::string> stepsShown;
    bool expired = false;
    CScreenWatch watch(
        [&] {
          QWidget* box = screentest::PleaseWaitWindow();
          if (box == nullptr) return false;
          const QImage screen = ScreenPixels();
          if (ShareShownAsDrawn(*box, screen) < kShownShare ||
              screentest::DarkPixels(screen, ScreenArea(*box)) < kStepTextPixels) {
            return false;
          }
          const std::string step = StepText(*box);
          if (stepsShown.empty() || stepsShown.back() != step) stepsShown.push_back(step);
          if (step != "Shutting down Clients...") return false;
          screentest::KeepPicture(screen, stopBy == StopBy::kExit ? "stop-exit" : "stop-setup-ok");
          seen.Set();
          return true;
        },
        kScreenWaitMs,
        [&] {
          expired = true;
          seen.Set();
        });
    if (stopBy == StopBy::kExit) {
      EXPECT_EQ(host.MainFrame()->View()->CloseQuery(), 0);
    } else {
      apptest::OnNextModal([](QDialog& setup) { setup.accept(); });
      host.MainFrame()->SetupAction()->trigger();
    }
    lane.join();
    RemoveQtMessagePumpHook();

    EXPECT_FALSE(expired) << "the stop's held step never showed on screen as the box draws it";
    EXPECT_FALSE(stepsShown.empty() || stepsShown.back() != "Shutting down Clients...");
    // The stop cut the held sale at once: its lane was told to reverse it.
    EXPECT_EQ(reply.fields.code, 1007) << reply.document;
    EXPECT_EQ(services->HasListener(), stopBy == StopBy::kSetupOk);
    host.ExitInstance();
    gateway.Stop();
  }
}

TEST_F(WindowOnScreenTest, ClosingTheWindowThroughTheWindowManagerCancelsAStartHeldByTheGateway) {
  CServiceFiles files;
  gatewaysim::CGatewaySimulator gateway(apptest::GatewayAuthority());
  ASSERT_TRUE(gateway.Start()) << gateway.LastErrorText();
  gateway.SetHandshakeTrickle(50);  // the start-up test's whole handshake would take a minute
  testsupport::CLogCapture log;
  CProgramServices program(apptest::GatewaySettings(gateway.Port(), &log));
  CViewDispatcher dispatcher;
  CHostAppOptions options;
  options.lockFolder = files.lockFolder.Path();
  CHostApp host(options, TheParameterStore, program, dispatcher, &log, [&] {
    CHostServiceSetOptions serviceOptions = apptest::ShortServiceOptions();
    serviceOptions.trafficView = &dispatcher;
    serviceOptions.messageBox = &dispatcher;
    return std::make_unique<CHostServiceControl>(program.Objects(), serviceOptions, &log);
  });
  testsupport::ScriptedMessageBoxes boxes({platform::IDYES});  // the close question, should one come
  InstallQtMessagePumpHook();
  ASSERT_TRUE(host.InitInstance());
  const WId frame = host.MainFrame()->winId();

  // A person closes the window once the start-up test's connection is under
  // way, while the please-wait box is up.
  std::chrono::steady_clock::time_point closed;
  bool closeSent = false;
  std::thread closer([&] {
    if (!gateway.WaitForConnections(1, apptest::kRoadWaitMs)) return;
    closed = std::chrono::steady_clock::now();
    closeSent = screentest::CloseThroughWindowManager(frame);
  });
  bool expired = false;
  std::chrono::steady_clock::time_point ended;
  {
    // Should the close not end the start, the gateway's stop does, and the
    // program is told to quit.
    testsupport::CWatchdog watchdog(kScreenWaitMs, [&] {
      gateway.Stop();
      QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    QApplication::exec();  // the main loop, as the program runs it; the start comes in it
    ended = std::chrono::steady_clock::now();
    expired = watchdog.Fired();
  }
  closer.join();
  RemoveQtMessagePumpHook();

  EXPECT_TRUE(closeSent) << "wmctrl could not close the window (scripts/install-deps.sh installs it)";
  EXPECT_FALSE(expired) << "the start went on after the close, or the program did not quit";
  if (closeSent) {
    EXPECT_LT(ended - closed, std::chrono::seconds(5)) << "the start ended long after the close";
  }
  EXPECT_FALSE(host.MainFrame()->isVisible());
  for (const std::string& text : boxes.Texts()) EXPECT_EQ(text.find("Retry?"), std::string::npos) << text;
  EXPECT_EQ(log.Count("Interfaces Stopped."), 1u) << log.Text();
  EXPECT_EQ(log.Count("Interfaces initialized successfully."), 0u) << log.Text();
  host.ExitInstance();
  gateway.Stop();
}

// At the program's first start the services start as soon as the main loop
// runs, before the window manager has placed the window just shown, and it
// places it afterwards: the start's please-wait box still stands centred on
// the window, where a person looks, as at every later start.
TEST_F(WindowOnScreenTest, TheFirstStartsPleaseWaitBoxStandsCentredOnTheWindow) {
  apptest::CServiceFolder folder;
  requesttest::StoreParameters({{paramnumbers::kMerchantId, "4445012345678"}});
  testsupport::TempDir lockFolder;
  TheCryptoService.SetKeyFolder(folder.work / "keys");
  CProgramServices program;
  CViewDispatcher dispatcher;
  std::vector<std::string> journal;
  CHostAppOptions options;
  options.lockFolder = lockFolder.Path();
  QRect box;
  QRect window;
  bool centred = false;
  const auto boxCentred = [&](CMainFrame& frame) {
    QWidget* wait = screentest::PleaseWaitWindow();
    if (wait == nullptr || !frame.windowHandle()->isExposed()) return false;
    box = ScreenArea(*wait);
    window = ScreenArea(frame);
    const QPoint off = box.center() - window.center();
    if (std::abs(off.x()) > 1 || std::abs(off.y()) > 1) return false;
    // Both where the program has them, as the server shows them.
    const QImage screen = ScreenPixels();
    return ShareShownAsDrawn(*wait, screen) >= kShownShare && ShareShownAsDrawn(frame, screen, box) >= kShownShare;
  };
  CHostApp* app = nullptr;
  CHostApp host(options, TheParameterStore, program, dispatcher, nullptr, [&] {
    auto services = std::make_unique<apptest::CRecordingServices>(journal);
    // The start waits while the box shows, as one the gateway holds does.
    services->duringStart = [&] {
      centred = WaitUntil([&] { return boxCentred(*app->MainFrame()); }, kScreenWaitMs);
      screentest::KeepPicture(ScreenPixels(), "first-start");
      return 0;
    };
    return services;
  });
  app = &host;
  InstallQtMessagePumpHook();
  ASSERT_TRUE(host.InitInstance());
  QCoreApplication::sendPostedEvents();  // the queued service start, as the main loop's first event
  RemoveQtMessagePumpHook();

  EXPECT_EQ(journal.size(), 1u);
  EXPECT_TRUE(centred) << "the box at " << box.x() << "," << box.y() << " " << box.width() << "x" << box.height()
                       << " over the window at " << window.x() << "," << window.y() << " " << window.width() << "x"
                       << window.height();
  host.ExitInstance();
}

// Counts the mouse presses that reach a window. The window manager hands a
// click on a window on to it only once it has acted on it (focused and
// raised it), so a press seen here means the window manager is done.
class CPressCount : public QObject {
 public:
  explicit CPressCount(QWindow* window) { window->installEventFilter(this); }
  int Count() const { return count_; }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress) ++count_;
    return false;
  }

 private:
  int count_ = 0;
};

TEST_F(WindowOnScreenTest, ThePleaseWaitBoxStaysInFrontOfItsOwnerThatAPersonClicks) {
  QMainWindow frame;
  frame.resize(640, 480);
  frame.show();
  ASSERT_TRUE(ShownAsDrawn(frame));
  CPleaseWaitDialog wait;
  ASSERT_TRUE(wait.Show());
  wait.SetText("Shutting down Clients...");
  ASSERT_TRUE(ShownAsDrawn(*wait.Window()));

  // The owner takes no input meanwhile, but the window manager raises it.
  CPressCount presses(frame.windowHandle());
  ASSERT_TRUE(screentest::ClickOnScreen(frame.mapToGlobal(QPoint(10, frame.height() - 10))))
      << "xdotool could not click (scripts/install-deps.sh installs it)";
  ASSERT_TRUE(WaitUntil([&] { return presses.Count() > 0; }, kScreenWaitMs));
  EXPECT_TRUE(ShownAsDrawn(*wait.Window())) << "the owner came in front of the box";
}

// What a box the download shows looked like on screen once it had shown
// wholly, or once the wait for that ran out.
struct CBoxShown {
  std::string text;
  double shownShare = 0;    // of its pixels, as it draws itself
  bool buttonsReached = false;  // a click at each button's middle reaches the box
  bool overPleaseWait = false;  // the please-wait box still showed beneath
};

// Answers each message box in turn with the next of `answers`, once it shows
// wholly on screen with every button where a click reaches it, or once
// kScreenWaitMs have passed; writes down how it showed.
class CBoxAnswerer {
 public:
  void Expect(QMessageBox::StandardButton answer) { answers_.push_back(answer); }
  const std::vector<CBoxShown>& Shown() const { return shown_; }
  // The texts of boxes nobody expected (each was closed without a button).
  const std::vector<std::string>& Unexpected() const { return unexpected_; }

 private:
  bool Poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || box == answered_) return false;
    if (answers_.empty()) {
      unexpected_.push_back(box->text().toStdString());
      answered_ = box;
      box->reject();
      return false;
    }
    if (box != watched_) {
      watched_ = box;
      deadline_ = QDeadlineTimer(kScreenWaitMs);
    }
    const QImage screen = ScreenPixels();
    CBoxShown shown;
    shown.text = box->text().toStdString();
    shown.shownShare = ShareShownAsDrawn(*box, screen);
    shown.buttonsReached = !box->buttons().isEmpty();
    for (QAbstractButton* button : box->buttons()) {
      const QRect area(button->mapToGlobal(QPoint(0, 0)), button->size());
      shown.buttonsReached = shown.buttonsReached && screen.rect().contains(area) && ClicksReach(*box, area.center());
    }
    shown.overPleaseWait = screentest::PleaseWaitWindow() != nullptr;
    if ((shown.shownShare < kShownShare || !shown.buttonsReached) && !deadline_.hasExpired()) return false;
    if (shown_.size() < std::size(kPictureNames)) screentest::KeepPicture(screen, kPictureNames[shown_.size()]);
    shown_.push_back(shown);
    answered_ = box;
    box->button(answers_.front())->click();
    answers_.pop_front();
    return false;  // on to the next box
  }

  // The pictures of the first boxes, when pictures are kept.
  static constexpr const char* kPictureNames[] = {"download-succeeded", "download-failed"};

  std::deque<QMessageBox::StandardButton> answers_;
  std::vector<CBoxShown> shown_;
  std::vector<std::string> unexpected_;
  // A box is gone once answered; the next may take its address.
  QPointer<QMessageBox> watched_;
  QPointer<QMessageBox> answered_;
  QDeadlineTimer deadline_;
  CScreenWatch watch_{[this] { return Poll(); }, 10 * kScreenWaitMs, [] {}};
};

TEST_F(WindowOnScreenTest, TheDownloadsAnswersShowWhollyAboveThePleaseWaitBoxWithEveryButtonReachable) {
  apptest::CServiceFolder folder;
  requesttest::StoreParameters({{paramnumbers::kMerchantId, "4445012345678"}});
  provisioningtest::WriteDeviceIdentity();
  testsupport::TempDir lockFolder;
  TheCryptoService.SetKeyFolder(folder.work / "keys");
  provsim::CProvisioningSimulator simulator(provisioningtest::Authority());
  ASSERT_TRUE(simulator.Start()) << simulator.LastErrorText();
  CProgramServices program;
  CDiskLanesFile lanes(nullptr);
  CViewDispatcher dispatcher;
  std::vector<std::string> journal;
  CHostAppOptions options;
  options.lockFolder = lockFolder.Path();
  CHostApp host(
      options, TheParameterStore, program, dispatcher, nullptr,
      [&] { return std::make_unique<apptest::CRecordingServices>(journal); },
      [&] {
        return MakeProgramSetupDialog(program.Objects(), lanes,
                                      provisioningtest::SimulatorSettings(simulator.Port(), kScreenWaitMs));
      });
  InstallQtMessagePumpHook();
  InstallQtMessageBoxHook();
  ASSERT_TRUE(host.InitInstance());
  QCoreApplication::sendPostedEvents();  // the queued service start
  ASSERT_TRUE(ShownAsDrawn(*host.MainFrame()));

  CBoxAnswerer answerer;
  provsim::CServiceBehaviour stored;
  stored.values = {{paramnumbers::kMerchantId, "987654321"}};
  simulator.SetBehaviour(stored);
  provsim::CServiceBehaviour refusal;
  refusal.fault = provsim::ServiceFault::kServerError;
  bool setupShown = false;
  apptest::OnNextModal([&](QDialog& dialog) {
    setupShown = ShownAsDrawn(dialog);
    auto* load = dialog.findChild<QPushButton*>("1053");
    answerer.Expect(QMessageBox::Ok);
    load->click();
    simulator.SetBehaviour(refusal);
    answerer.Expect(QMessageBox::Yes);  // try again
    answerer.Expect(QMessageBox::No);
    load->click();
    dialog.reject();
  });
  host.MainFrame()->SetupAction()->trigger();
  RemoveQtMessagePumpHook();
  platform::SetMessageBoxHook(nullptr);

  EXPECT_TRUE(setupShown);
  EXPECT_EQ(answerer.Unexpected(), std::vector<std::string>{});
  const std::vector<CBoxShown>& shown = answerer.Shown();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].text.substr(0, 30), "Parameters Successfully Loaded");
  EXPECT_EQ(shown[1].text.substr(0, 24), "Parameter Load Failed - ");
  EXPECT_EQ(shown[2].text, shown[1].text);
  for (const CBoxShown& box : shown) {
    EXPECT_GE(box.shownShare, kShownShare) << "covered on screen: " << box.text;
    EXPECT_TRUE(box.buttonsReached) << "a button a click does not reach: " << box.text;
    EXPECT_TRUE(box.overPleaseWait) << box.text;
  }
  host.ExitInstance();
}

// Where a control shows its value's text, in screen coordinates.
QRect ValueTextArea(QWidget& control) {
  QRect area = control.rect();
  QStyle* style = control.style();
  if (auto* edit = qobject_cast<QLineEdit*>(&control)) {
    area = edit->contentsRect();
  } else if (auto* check = qobject_cast<QCheckBox*>(&control)) {
    QStyleOptionButton option;
    option.initFrom(check);
    option.text = check->text();
    area = style->subElementRect(QStyle::SE_CheckBoxContents, &option, check);
  } else if (auto* radio = qobject_cast<QRadioButton*>(&control)) {
    QStyleOptionButton option;
    option.initFrom(radio);
    option.text = radio->text();
    area = style->subElementRect(QStyle::SE_RadioButtonContents, &option, radio);
  } else if (auto* list = qobject_cast<QComboBox*>(&control)) {
    QStyleOptionComboBox option;
    option.initFrom(list);
    area = style->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, list);
  } else if (auto* spin = qobject_cast<QSpinBox*>(&control)) {
    QStyleOptionSpinBox option;
    option.initFrom(spin);
    option.subControls = QStyle::SC_SpinBoxEditField;
    area = style->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxEditField, spin);
  }
  return QRect(control.mapToGlobal(area.topLeft()), area.size());
}

TEST_F(WindowOnScreenTest, TheSetupDialogsValuesAreLegibleOnScreen) {
  std::unique_ptr<CParameterStore> store = apptest::ParameterStoreWith({
      {paramnumbers::kAcquirerBin, "123456"},
      {paramnumbers::kMerchantId, "4445012345678"},
      {paramnumbers::kUsePassword, "Y"},
      {paramnumbers::kPassword, "pw"},
      {paramnumbers::kModemComPort, "3"},
      {paramnumbers::kDialPrefix, "9,"},
      {paramnumbers::kAuthorizationPhone, "18005550142"},
      {paramnumbers::kIpConnectTimeout, "25"},
  });
  apptest::CMemoryLanesFile lanes;
  CSetupContext context;
  context.parameters = store.get();
  context.lanesFile = &lanes;
  context.firstHostName = "first.gateway";
  context.secondaryHostName = "second.gateway";
  CSetupParametersDialog dialog(context);
  dialog.show();
  ASSERT_TRUE(ShownAsDrawn(dialog));

  const QImage screen = ScreenPixels();
  screentest::KeepPicture(screen, "setup-values");
  const char* const kValueControls[] = {
      "1001", "1014", "1003", "1016", "1017", "1013", "1022",                  // edits
      "1002", "1028", "1027", "1035", "1036",                                  // check boxes
      "1012", "1033", "1034",                                                  // lists
      "1030", "1031", "1032", "1038", "1058", "1059", "1060", "1061", "1062",  // radio buttons
      "1018", "1023",                                                          // spin controls
  };
  for (const char* id : kValueControls) {
    auto* control = dialog.findChild<QWidget*>(id);
    ASSERT_NE(control, nullptr) << id;
    EXPECT_GE(screentest::TextContrast(screen, ValueTextArea(*control)), kLegibleContrast) << id;
  }
}

}  // namespace
