#include "app/SetupDialog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <span>
#include <thread>
#include <vector>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QMainWindow>
#include <QTreeWidget>

#include "app/AppTestSupport.h"
#include "app/DialogTestSupport.h"
#include "app/LanesDialog.h"
#include "app/QtMessagePump.h"
#include "app/TrafficView.h"
#include "app/ViewDispatcher.h"
#include "platform/Event.h"
#include "platform/MessagePump.h"
#include "support/ScriptedMessageBoxes.h"

namespace {

using apptest::CMemoryLanesFile;
using apptest::ParameterStoreWith;
using apptest::SettingsWith;

constexpr const char* kFirstHost = "first.gateway";
constexpr const char* kSecondHost = "second.gateway";

class SetupDialogTest : public ::testing::Test {
 protected:
  SetupDialogTest() {
    // The user-interface thread pumps while a download runs, as in the program.
    InstallQtMessagePumpHook();
  }
  ~SetupDialogTest() override { platform::SetMessagePumpHook(nullptr); }

  std::unique_ptr<CSetupParametersDialog> MakeDialog(const std::map<int, std::string>& values) {
    store_ = ParameterStoreWith(values);
    CSetupContext context;
    context.parameters = store_.get();
    context.lanesFile = &lanes_;
    context.makeDownloader = [this] { return MakeDownloader(); };
    context.hostStopEvent = &hostStopEvent_;
    context.firstHostName = kFirstHost;
    context.secondaryHostName = kSecondHost;
    return std::make_unique<CSetupParametersDialog>(std::move(context));
  }

  virtual std::unique_ptr<IParameterDownloader> MakeDownloader() {
    ADD_FAILURE() << "no download expected";
    return nullptr;
  }

  template <class T>
  static T* Control(QWidget& dialog, const char* id) {
    T* control = dialog.findChild<T*>(id);
    EXPECT_NE(control, nullptr) << id;
    return control;
  }

  testsupport::ScriptedMessageBoxes boxes_;
  std::unique_ptr<CParameterStore> store_;
  CMemoryLanesFile lanes_{{{"101", "Front"}}};
  platform::CEvent hostStopEvent_{true, false};
};

// Every value control's state, in one text.
std::string ValuesShown(const QWidget& dialog) {
  std::string shown;
  for (const QWidget* control : dialog.findChildren<QWidget*>()) {
    std::string value;
    if (const auto* edit = qobject_cast<const QLineEdit*>(control)) {
      if (edit->parent() != nullptr && qobject_cast<const QAbstractSpinBox*>(edit->parent()) != nullptr) continue;
      value = edit->text().toStdString();
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(control)) {
      if (!button->isCheckable()) continue;
      value = button->isChecked() ? "on" : "off";
    } else if (const auto* list = qobject_cast<const QComboBox*>(control)) {
      value = list->currentText().toStdString();
    } else if (const auto* spin = qobject_cast<const QSpinBox*>(control)) {
      value = std::to_string(spin->value());
    } else {
      continue;
    }
    shown += control->objectName().toStdString() + "=" + value + ";";
  }
  return shown;
}

TEST_F(SetupDialogTest, EveryParameterControlIsReadOnlyAndOnlyTheActionsAreEnabled) {
  auto dialog = MakeDialog({{1, "123456"}, {2, "4445550001"}, {3, "Y"}, {4, "1"}, {12, "1"}, {13, "3"}, {16, "25"}});
  EXPECT_EQ(dialog->windowTitle(), "Setup Quillon Parameters");
  dialog->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
  const std::string before = ValuesShown(*dialog);

  // A person's clicks (through the window, to whatever lies under them) and
  // keys (to whatever has the focus) on every control change no value.
  const char* const kValueControls[] = {
      "1001", "1014", "1003", "1016", "1017", "1013", "1022", "1028", "1002", "1027", "1035", "1036", "1012",
      "1033", "1034", "1030", "1031", "1032", "1038", "1058", "1059", "1060", "1061", "1062", "1018", "1023",
  };
  for (const char* id : kValueControls) {
    QWidget* control = Control<QWidget>(*dialog, id);
    QTest::mouseClick(dialog->windowHandle(), Qt::LeftButton, {}, control->mapTo(dialog.get(), control->rect().center()));
    for (Qt::Key key : {Qt::Key_7, Qt::Key_Backspace, Qt::Key_Delete, Qt::Key_Down, Qt::Key_Space}) {
      QTest::keyClick(dialog->windowHandle(), key);
    }
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    EXPECT_EQ(ValuesShown(*dialog), before) << "after a click on " << id;
  }
  // Nor do keys on each control Tab reaches (but the action buttons).
  dialog->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
  for (int tab = 0; tab < 2 * static_cast<int>(std::size(kValueControls)); ++tab) {
    QTest::keyClick(dialog->windowHandle(), Qt::Key_Tab);
    if (qobject_cast<QPushButton*>(QApplication::focusWidget()) != nullptr) continue;
    for (Qt::Key key : {Qt::Key_7, Qt::Key_Backspace, Qt::Key_Down, Qt::Key_Space}) {
      QTest::keyClick(dialog->windowHandle(), key);
    }
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();  // a list that opened
    ASSERT_EQ(ValuesShown(*dialog), before) << "after keys on " << QApplication::focusWidget()->objectName().toStdString();
  }
  EXPECT_TRUE(dialog->isVisible());
  for (const char* id : {"1001", "1014", "1003", "1016", "1017", "1013", "1022"}) {
    EXPECT_TRUE(Control<QLineEdit>(*dialog, id)->isReadOnly()) << id;
  }
  for (const char* id : {"1024", "1021", "1029", "1020", "1019"}) {
    EXPECT_FALSE(Control<QLabel>(*dialog, id)->isEnabled()) << id;
  }
  auto* comSpin = Control<QSpinBox>(*dialog, "1018");
  auto* timeoutSpin = Control<QSpinBox>(*dialog, "1023");
  EXPECT_EQ(std::make_pair(comSpin->minimum(), comSpin->maximum()), std::make_pair(1, 255));
  EXPECT_EQ(std::make_pair(timeoutSpin->minimum(), timeoutSpin->maximum()), std::make_pair(3, 40));

  std::vector<std::string> enabledButtons;
  for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
    if (button->isEnabled()) enabledButtons.push_back(button->text().toStdString());
  }
  std::sort(enabledButtons.begin(), enabledButtons.end());
  EXPECT_EQ(enabledButtons,
            (std::vector<std::string>{"Lane Setup", "Load New Parameters", "OK"}));
  EXPECT_TRUE(Control<QPushButton>(*dialog, "1")->isDefault());
}

TEST_F(SetupDialogTest, ShowsEachParameterAsItsControlReadsIt) {
  struct CCase {
    int number;
    std::string value;
    const char* control;
    std::string shown;  // edit text, "checked"/"unchecked", list item, or the checked radio's id
  };
  const CCase kCases[] = {
      {1, "123456", "1001", "123456"},
      {2, "4445550001", "1014", "4445550001"},
      {6, "secret", "1003", "secret"},
      {13, "3", "1016", "3"},
      {14, "9,", "1017", "9,"},
      {15, "18005551212", "1013", "18005551212"},
      {16, "25", "1022", "25"},
      {3, "Y", "1028", "checked"},
      {3, "y", "1028", "unchecked"},
      {5, "Y", "1002", "checked"},
      {5, "N", "1002", "unchecked"},
      {10, "Y", "1027", "checked"},
      {8, "Y", "1035", "checked"},
      {9, "Y", "1036", "checked"},
      {9, "N", "1036", "unchecked"},
      {4, "0", "1012", "Retail"},
      {4, "1", "1012", "Restaurant"},
      {4, "2", "1012", "Retail"},
      {4, "3", "1012", "Moto"},
      {4, "", "1012", "Retail"},
      {12, "0", "1030", "1030"},
      {12, "1", "1030", "1031"},
      {12, "2", "1030", "1032"},
      {12, "7", "1030", "1030"},
      {17, "1", "1038", "1058"},
      {17, "2", "1038", "1059"},
      {17, "3", "1038", "1038"},
      {18, "0", "1060", "1060"},
      {18, "1", "1060", "1061"},
      {18, "2", "1060", "1062"},
  };
  for (const CCase& c : kCases) {
    auto dialog = MakeDialog({{c.number, c.value}});
    std::string shown;
    QWidget* control = Control<QWidget>(*dialog, c.control);
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
      shown = edit->text().toStdString();
    } else if (auto* check = qobject_cast<QCheckBox*>(control)) {
      shown = check->isChecked() ? "checked" : "unchecked";
    } else if (auto* list = qobject_cast<QComboBox*>(control)) {
      shown = list->currentText().toStdString();
    } else if (auto* radio = qobject_cast<QRadioButton*>(control)) {
      for (QRadioButton* button : radio->parentWidget()->findChildren<QRadioButton*>()) {
        if (button->isChecked()) shown = button->objectName().toStdString();
      }
    }
    EXPECT_EQ(shown, c.shown) << "parameter " << c.number << " = \"" << c.value << "\"";
  }
}

TEST_F(SetupDialogTest, TheTerminalIdShowsSixteenDigitsWhole) {
  for (const char* id : {"1234567890123456", "8888888888888888"}) {
    auto dialog = MakeDialog({{2, id}});
    dialog->show();
    auto* edit = Control<QLineEdit>(*dialog, "1014");
    edit->grab();  // lays the text out as it is drawn
    // The edit's left edge is at the first digit and its right edge past the
    // last one: nothing is scrolled out of sight.
    const int middle = edit->height() / 2;
    EXPECT_EQ(edit->cursorPositionAt(QPoint(0, middle)), 0) << id;
    EXPECT_EQ(edit->cursorPositionAt(QPoint(edit->width() - 1, middle)), 16) << id;
  }
}

TEST_F(SetupDialogTest, HostListsFollowTheSecondaryFirstParameter) {
  const struct {
    std::string value;
    std::string primary;
    std::string secondary;
  } kCases[] = {
      {"Y", kSecondHost, kFirstHost},
      {"N", kFirstHost, kSecondHost},
      {"y", kFirstHost, kSecondHost},
  };
  for (const auto& c : kCases) {
    auto dialog = MakeDialog({{7, c.value}});
    auto* primary = Control<QComboBox>(*dialog, "1033");
    auto* secondary = Control<QComboBox>(*dialog, "1034");
    EXPECT_EQ(primary->itemText(0).toStdString(), kFirstHost);
    EXPECT_EQ(secondary->itemText(0).toStdString(), kSecondHost);
    EXPECT_EQ(primary->currentText().toStdString(), c.primary) << c.value;
    EXPECT_EQ(secondary->currentText().toStdString(), c.secondary) << c.value;
  }
}

TEST_F(SetupDialogTest, OkAcceptsEscAndCloseCancelAndNothingIsStored) {
  auto dialog = MakeDialog({{1, "123456"}});
  const std::string before = store_->GetParameters().Serialise();

  QTimer::singleShot(0, [&] { QTest::mouseClick(Control<QPushButton>(*dialog, "1"), Qt::LeftButton); });
  EXPECT_EQ(dialog->exec(), QDialog::Accepted);
  QTimer::singleShot(0, [&] { QTest::keyClick(dialog.get(), Qt::Key_Escape); });
  EXPECT_EQ(dialog->exec(), QDialog::Rejected);
  QTimer::singleShot(0, [&] { dialog->close(); });
  EXPECT_EQ(dialog->exec(), QDialog::Rejected);

  EXPECT_EQ(store_->GetParameters().Serialise(), before);
  EXPECT_FALSE(dialog->LoadPressed());
}

TEST(SetupRestartTest, OkOrAPressedLoadRestartsTheServices) {
  EXPECT_TRUE(SetupNeedsRestart(QDialog::Accepted, false));
  EXPECT_TRUE(SetupNeedsRestart(QDialog::Rejected, true));
  EXPECT_TRUE(SetupNeedsRestart(QDialog::Accepted, true));
  EXPECT_FALSE(SetupNeedsRestart(QDialog::Rejected, false));
}

TEST_F(SetupDialogTest, LaneSetupOpensTheLanesDialogModally) {
  auto dialog = MakeDialog({{24, "101$102"}});
  bool opened = false;
  QTimer::singleShot(0, [&] {
    auto* lanes = dynamic_cast<CLaneSetupDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(lanes, nullptr);
    opened = true;
    EXPECT_EQ(lanes->List()->topLevelItem(0)->text(1), "Front");
    lanes->reject();
  });
  Control<QPushButton>(*dialog, "1037")->click();
  EXPECT_TRUE(opened);
  EXPECT_FALSE(dialog->LoadPressed());
}

// A downloader whose attempts follow a script: each attempt either stores the
// given parameters (a success) or fails with the given text. It records what
// the dialog does with it.
class CScriptedDownloader : public IParameterDownloader {
 public:
  struct CAttempt {
    bool succeed = false;
    std::map<int, std::string> values;  // stored on success
    std::string errorText;
  };
  struct CRecord {
    std::atomic<int> downloads{0};
    std::atomic<int> disconnects{0};
    std::atomic<bool> ranOffTheUiThread{true};
    std::atomic<bool> stopEventClearDuringDownload{true};
    std::atomic<bool> disconnectAfterDownloadReturned{true};
    std::atomic<bool> downloading{false};
    std::atomic<int> destroyed{0};
  };

  CScriptedDownloader(std::vector<CAttempt> attempts, CParameterStore& store,
                      platform::CEvent& hostStopEvent, CRecord& record, std::thread::id uiThread)
      : attempts_(std::move(attempts)),
        store_(store),
        hostStopEvent_(hostStopEvent),
        record_(record),
        uiThread_(uiThread) {}
  ~CScriptedDownloader() override { ++record_.destroyed; }

  bool Download() override {
    record_.downloading = true;
    if (std::this_thread::get_id() == uiThread_) record_.ranOffTheUiThread = false;
    if (hostStopEvent_.IsSet()) record_.stopEventClearDuringDownload = false;
    const CAttempt attempt = attempts_.at(static_cast<size_t>(record_.downloads++));
    lastError_ = attempt.errorText;
    bool stored = false;
    if (attempt.succeed) stored = store_.StoreParameters(SettingsWith(attempt.values));
    record_.downloading = false;
    return stored;
  }
  void Disconnect() override {
    if (record_.downloading) record_.disconnectAfterDownloadReturned = false;
    ++record_.disconnects;
  }
  std::string LastErrorText() const override { return lastError_; }

 private:
  const std::vector<CAttempt> attempts_;
  CParameterStore& store_;
  platform::CEvent& hostStopEvent_;
  CRecord& record_;
  const std::thread::id uiThread_;
  std::string lastError_;
};

class SetupDownloadTest : public SetupDialogTest {
 protected:
  std::unique_ptr<IParameterDownloader> MakeDownloader() override {
    ++downloadersMade_;
    return std::make_unique<CScriptedDownloader>(attempts_, *store_, hostStopEvent_, record_,
                                                 std::this_thread::get_id());
  }

  // What a box's moment looks like: the please-wait window's text and whether
  // the setup dialog takes input.
  struct CBoxMoment {
    std::string waitText;
    bool setupEnabled = true;
  };
  void WatchBoxes(QWidget& setup) {
    platform::SetMessageBoxHook([this, &setup](const std::string& text, unsigned style, unsigned) {
      CBoxMoment moment;
      for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        for (QLabel* label : top->findChildren<QLabel*>()) {
          if (label->text() == kDownloadWaitText) moment.waitText = kDownloadWaitText;
        }
      }
      moment.setupEnabled = setup.isEnabled();
      moments_.push_back(moment);
      shown_.push_back({text, style});
      if ((style & 0x0F) == platform::MB_OK) return platform::IDOK;
      EXPECT_FALSE(answers_.empty()) << text;
      if (answers_.empty()) return platform::IDNO;
      const int answer = answers_.front();
      answers_.erase(answers_.begin());
      return answer;
    });
  }

  std::vector<CScriptedDownloader::CAttempt> attempts_;
  CScriptedDownloader::CRecord record_;
  int downloadersMade_ = 0;
  std::vector<int> answers_;
  std::vector<CBoxMoment> moments_;
  std::vector<testsupport::ScriptedMessageBoxes::CShownBox> shown_;
};

const std::string kSuccessBox =
    "Parameters Successfully Loaded\r\nSome Changes may not take effect until you 'OK' the "
    "Setup Screen.";

TEST_F(SetupDownloadTest, ASuccessfulDownloadShowsTheNewParametersAndEmptiesTheLanesFile) {
  attempts_ = {{true, {{1, "654321"}, {4, "3"}, {7, "Y"}}, ""}};
  auto dialog = MakeDialog({{1, "123456"}});
  WatchBoxes(*dialog);
  Control<QPushButton>(*dialog, "1053")->click();

  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].text, kSuccessBox);
  EXPECT_EQ(shown_[0].style, platform::MB_OK);
  EXPECT_EQ(moments_[0].waitText, kDownloadWaitText);
  EXPECT_FALSE(moments_[0].setupEnabled) << "the please-wait dialog holds the setup dialog";

  EXPECT_EQ(Control<QLineEdit>(*dialog, "1001")->text(), "654321");
  EXPECT_EQ(Control<QComboBox>(*dialog, "1012")->currentText(), "Moto");
  EXPECT_EQ(Control<QComboBox>(*dialog, "1033")->currentText(), kSecondHost);
  EXPECT_TRUE(lanes_.Lanes().empty());
  EXPECT_EQ(lanes_.SaveCount(), 1);

  EXPECT_TRUE(dialog->LoadPressed());
  EXPECT_TRUE(dialog->isEnabled());
  EXPECT_EQ(record_.downloads, 1);
  EXPECT_EQ(record_.disconnects, 1);
  EXPECT_EQ(record_.destroyed, 1);
  EXPECT_TRUE(record_.ranOffTheUiThread);
  EXPECT_TRUE(record_.disconnectAfterDownloadReturned);
}

TEST_F(SetupDownloadTest, AFailureAsksToRetryWithTheSameClientAndNoLeavesEverythingAsItWas) {
  attempts_ = {{false, {}, "Wait Message 1 Failed - Timeout 10060"},
               {false, {}, "Error(Kelvo): Merchant Not Found"}};
  answers_ = {platform::IDYES, platform::IDNO};
  auto dialog = MakeDialog({{1, "123456"}});
  const std::string before = store_->GetParameters().Serialise();
  WatchBoxes(*dialog);
  Control<QPushButton>(*dialog, "1053")->click();

  ASSERT_EQ(shown_.size(), 2u);
  EXPECT_EQ(shown_[0].text,
            "Parameter Load Failed - Wait Message 1 Failed - Timeout 10060\r\n\r\n  Try Again?");
  EXPECT_EQ(shown_[1].text,
            "Parameter Load Failed - Error(Kelvo): Merchant Not Found\r\n\r\n  Try Again?");
  EXPECT_EQ(shown_[0].style, platform::MB_YESNO | platform::MB_ICONQUESTION);
  for (const CBoxMoment& moment : moments_) EXPECT_EQ(moment.waitText, kDownloadWaitText);

  EXPECT_EQ(downloadersMade_, 1) << "every attempt on one client";
  EXPECT_EQ(record_.downloads, 2);
  EXPECT_EQ(record_.disconnects, 2);
  EXPECT_EQ(record_.destroyed, 1);
  EXPECT_EQ(store_->GetParameters().Serialise(), before);
  EXPECT_EQ(Control<QLineEdit>(*dialog, "1001")->text(), "123456");
  EXPECT_EQ(lanes_.SaveCount(), 0);
  EXPECT_TRUE(dialog->isEnabled());
  EXPECT_TRUE(dialog->LoadPressed()) << "the services restart even after a failed load";
}

TEST_F(SetupDownloadTest, StoppedServicesDoNotEndTheDownloadsReadsAndStayStopped) {
  for (bool stopped : {true, false}) {
    attempts_ = {{true, {{1, "654321"}}, ""}};
    record_.downloads = 0;
    record_.stopEventClearDuringDownload = true;
    if (stopped) hostStopEvent_.Set(); else hostStopEvent_.Reset();
    auto dialog = MakeDialog({});
    WatchBoxes(*dialog);
    Control<QPushButton>(*dialog, "1053")->click();
    EXPECT_TRUE(record_.stopEventClearDuringDownload) << stopped;
    EXPECT_EQ(hostStopEvent_.IsSet(), stopped);
  }
}

// The view's Setup command with recording services: which ends of the
// dialog restart them.
class SetupCommandTest : public ::testing::Test {
 protected:
  SetupCommandTest() {
    parameters_.Configure();
    view_ = new CVyrView(std::make_unique<apptest::CRecordingServices>(journal_), dispatcher_,
                         parameters_.store, nullptr);
    view_->SetSetupDialogFactory([this] {
      CSetupContext context;
      context.parameters = &parameters_.store;
      context.lanesFile = &lanes_;
      context.makeDownloader = [this]() -> std::unique_ptr<IParameterDownloader> {
        return std::make_unique<CScriptedDownloader>(
            std::vector<CScriptedDownloader::CAttempt>{{false, {}, "Wait Message 1 Failed - "}},
            parameters_.store, hostStopEvent_, record_, std::this_thread::get_id());
      };
      context.hostStopEvent = &hostStopEvent_;
      return std::make_unique<CSetupParametersDialog>(std::move(context));
    });
    frame_.setCentralWidget(view_);
    frame_.show();
  }

  // Runs the Setup command; `act` ends the dialog once its loop runs.
  void RunSetup(std::function<void(CSetupParametersDialog&)> act) {
    QTimer::singleShot(0, [act] {
      auto* dialog = dynamic_cast<CSetupParametersDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      act(*dialog);
    });
    view_->OnSetup();
  }

  std::vector<std::string> journal_;  // outlives the view and its services
  apptest::CTestParameters parameters_;
  CMemoryLanesFile lanes_;
  platform::CEvent hostStopEvent_{true, false};
  CScriptedDownloader::CRecord record_;
  CViewDispatcher dispatcher_;
  QMainWindow frame_;
  CVyrView* view_ = nullptr;  // owned by the frame
};

TEST_F(SetupCommandTest, OkOrAPressedLoadRestartsTheServicesAndCancelAloneLeavesThem) {
  testsupport::ScriptedMessageBoxes boxes({platform::IDNO});
  const std::vector<std::string> kRestart = {"stop wait-shown paint-only",
                                             "start wait-shown owner-disabled"};

  RunSetup([](CSetupParametersDialog& dialog) { dialog.reject(); });
  EXPECT_TRUE(journal_.empty());

  RunSetup([](CSetupParametersDialog& dialog) { dialog.accept(); });
  EXPECT_EQ(journal_, kRestart);

  journal_.clear();
  RunSetup([](CSetupParametersDialog& dialog) {
    dialog.OnLoadNewParameters();  // fails, and No is answered
    QTest::keyClick(&dialog, Qt::Key_Escape);
  });
  EXPECT_EQ(journal_, kRestart) << "a load was pressed, even a failed one";
  EXPECT_EQ(record_.downloads, 1);
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{
                               "Parameter Load Failed - Wait Message 1 Failed - \r\n\r\n  Try Again?"});
}

}  // namespace
