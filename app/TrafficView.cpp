#include "app/TrafficView.h"

#include <cstdio>

#include <QApplication>
#include <QFocusEvent>
#include <QHeaderView>
#include <QMetaObject>
#include <QTreeWidgetItem>

#include "app/PleaseWaitDialog.h"
#include "app/QtMessagePump.h"
#include "app/SetupDialog.h"
#include "app/WaitCursor.h"
#include "core/LogWriter.h"
#include "core/TextRoutines.h"
#include "parameters/ParameterStore.h"
#include "platform/MessageBox.h"
#include "services/ConfigurationCheck.h"

namespace {

constexpr std::string_view kColumnHeading = "Internet Traffic";

QString Latin1(std::string_view text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

std::string RunningTitle(int inFlight, int connections, const platform::CCalendarTime& local) {
  char title[128];
  std::snprintf(title, sizeof title,
                "  Quillon (GPS - GlobalAdvantage)  Req-> %d Socks-> %d  %02d:%02d:%02d", inFlight,
                connections, local.hour, local.minute, local.second);
  return title;
}

std::string TrafficLineText(const platform::CCalendarTime& local, std::string_view message) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "[%02d/%02d/%02d %02d:%02d:%02d] ", local.month, local.day,
                local.year % 100, local.hour, local.minute, local.second);
  return std::string(stamp).append(message);
}

std::string_view TrafficMessageText(TrafficMessage message) {
  switch (message) {
    case TrafficMessage::kIpRequestSending:
      return "Sending Auth Request (IP) to GlobalAdvantage.";
    case TrafficMessage::kIpResponseReceived:
      return "Auth Response Received (IP) from GlobalAdvantage.";
    case TrafficMessage::kDialRequestSending:
      return "Sending Auth Request (Dial) to GlobalAdvantage.";
    case TrafficMessage::kDialResponseReceived:
      return "Auth Response Received (Dial) from GlobalAdvantage.";
  }
  return "";
}

bool CheckConfiguration(const CParameterStore& store) {
  const std::string problem = ConfigurationProblem(store);
  if (problem.empty()) return true;
  ShowMessageBox(problem, platform::MB_OK, 0);
  return false;
}

CVyrView::CVyrView(std::unique_ptr<IHostServices> services, CViewDispatcher& dispatcher,
                   const CParameterStore& store, CLogWriter* log, const platform::IClock& clock,
                   int titleIntervalMs, QWidget* parent)
    : QTreeWidget(parent),
      services_(std::move(services)),
      dispatcher_(dispatcher),
      store_(store),
      log_(log),
      clock_(clock) {
  setColumnCount(1);
  setHeaderLabels({Latin1(kColumnHeading)});
  header()->setDefaultAlignment(Qt::AlignLeft);
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  titleTimer_.setInterval(titleIntervalMs);
  QObject::connect(&titleTimer_, &QTimer::timeout, this, [this] { RefreshTitle(); });
}

CVyrView::~CVyrView() {
  titleTimer_.stop();
  // The services' own teardown stops whatever still runs and joins its
  // threads, so nothing posts once the view leaves.
  services_.reset();
  dispatcher_.Leave(this);
}

void CVyrView::OnInitialUpdate() {
  dispatcher_.Register(this);
  QMetaObject::invokeMethod(this, [this] { StartServices(); }, Qt::QueuedConnection);
}

void CVyrView::StartServices() {
  QMetaObject::invokeMethod(this, [this] { ShowOfflineTitle(); }, Qt::QueuedConnection);
  if (ending_ || !CheckConfiguration(store_)) return;

  CPleaseWaitDialog wait;
  wait.Show();
  CWaitCursor cursor;
  starting_ = true;
  const bool started = services_->Start(wait, [this] {
    starting_ = false;
    StopServices();
  });
  starting_ = false;
  if (started) {
    titleTimer_.start();
    LogOperatorLine(log_, "Interfaces initialized successfully.");
  }
}

void CVyrView::StopServices() {
  titleTimer_.stop();
  // While the stop waits, the windows are drawn but no command gets in.
  CPaintOnlyPump paintOnly;
  CPleaseWaitDialog wait;
  wait.Show();
  CWaitCursor cursor;
  const bool outerStop = stopping_;
  stopping_ = true;
  services_->Stop(wait);
  stopping_ = outerStop;
  LogOperatorLine(log_, "Interfaces Stopped.");
}

int CVyrView::CloseQuery() {
  if (starting_) {
    services_->CancelStart();
    return 0;
  }
  if (stopping_) return 0;
  if (!ending_ && services_->HasListener() && services_->ConnectionCount() != 0) {
    const int answer = ShowMessageBox(
        "There are Client connections in Process.\rAre you SURE you want to do this?\r\r",
        platform::MB_YESNO, 0);
    if (answer == platform::IDNO) return 1;
  }
  StopServices();
  return 0;
}

void CVyrView::RefreshTitle() {
  if (!services_->HasListener()) return;
  SetMainWindowTitle(RunningTitle(services_->InFlightCount(), services_->ConnectionCount(),
                                  platform::ToLocalCalendarTime(clock_.Now())));
}

void CVyrView::ShowOfflineTitle() { SetMainWindowTitle(kOfflineTitle); }

void CVyrView::SetMainWindowTitle(std::string_view title) {
  window()->setWindowTitle(Latin1(title));
}

void CVyrView::AddTrafficLine(std::string_view message) {
  const std::string line = TrafficLineText(platform::ToLocalCalendarTime(clock_.Now()), message);
  // One repaint for the insert and any trim.
  setUpdatesEnabled(false);
  insertTopLevelItem(0, new QTreeWidgetItem(QStringList{Latin1(line)}));
  if (topLevelItemCount() > kMaxTrafficLines) {
    while (topLevelItemCount() > kKeptTrafficLines) {
      delete takeTopLevelItem(kKeptTrafficLines);
    }
  }
  setUpdatesEnabled(true);
}

void CVyrView::focusInEvent(QFocusEvent* event) {
  const bool hadCurrent = currentIndex().isValid();
  QTreeWidget::focusInEvent(event);
  // The list would make its first line the current one, and that outline
  // would then move down with every new line.
  if (!hadCurrent && currentIndex().isValid()) selectionModel()->clearCurrentIndex();
}

void CVyrView::OnTrafficMessage(TrafficMessage message) {
  AddTrafficLine(TrafficMessageText(message));
}

void CVyrView::OnSetup() {
  if (!makeSetupDialog_) return;
  std::unique_ptr<CSetupParametersDialog> dialog = makeSetupDialog_();
  const int result = dialog->exec();
  const bool loadPressed = dialog->LoadPressed();
  dialog.reset();
  if (ending_ || !SetupNeedsRestart(result, loadPressed)) return;
  StopServices();
  StartServices();
}
