#include "app/MainFrame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>

#include "app/AboutDialog.h"
#include "app/TrafficView.h"
#include "core/ProtocolConstants.h"
#include "core/TextRoutines.h"
#include "parameters/ParameterStore.h"
#include "platform/MessageBox.h"

namespace {

constexpr const char* kRequestsQuestion =
    "There are requests in Process.\rAre you SURE you want to do this?\r\r";

// The 16 x 16 icon of the tray and the frame.
QIcon ProgramIcon() {
  QPixmap pixmap(16, 16);
  pixmap.fill(QColor(0, 64, 128));
  QPainter painter(&pixmap);
  painter.setPen(Qt::white);
  painter.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("P"));
  return QIcon(pixmap);
}

// An action with its status-bar prompt and its tooltip.
QAction* MakeAction(QObject* parent, const QString& text, const QString& prompt,
                    const QString& tip, const QIcon& icon = QIcon()) {
  auto* action = new QAction(icon, text, parent);
  action->setStatusTip(prompt);
  action->setToolTip(tip);
  return action;
}

}  // namespace

CMainFrame::CDesktop CMainFrame::RealDesktop() {
  CDesktop desktop;
  desktop.trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
  // A tray that speaks the status-notifier protocol reports an activation,
  // never a double-click.
  QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
  desktop.trayDeliversDoubleClicks =
      bus == nullptr ||
      !bus->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher")).value();
  return desktop;
}

CMainFrame::CMainFrame(const CParameterStore& store, std::unique_ptr<CVyrView> view,
                       CDesktop desktop, std::function<void()> quit)
    : store_(store), desktop_(desktop), quit_(std::move(quit)) {
  setWindowTitle(QString::fromLatin1("Pellmoor"));
  setWindowIcon(ProgramIcon());
  // No close button: closing goes through File > Exit or a close request.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint);
  if (view) {
    view_ = view.release();
    setCentralWidget(view_);
  }
  BuildBars();
  AddTrayIcon();
  // Wide enough for a whole traffic line and the running title.
  resize(kInitialWidth, kInitialHeight);
}

CMainFrame::~CMainFrame() { RemoveTrayIcon(); }

void CMainFrame::BuildBars() {
  QStyle* look = style();
  setupAction_ = MakeAction(this, QStringLiteral("&Setup Information"),
                            QStringLiteral("Setup Parameters"), QStringLiteral("Setup"),
                            look->standardIcon(QStyle::SP_FileDialogDetailedView));
  aboutAction_ = MakeAction(this, QStringLiteral("&About"),
                            QStringLiteral("Display program information, version number and copyright"),
                            QStringLiteral("About"), look->standardIcon(QStyle::SP_MessageBoxInformation));
  exitAction_ = MakeAction(this, QStringLiteral("E&xit"),
                           QStringLiteral("Quit the application; prompts to save documents"),
                           QStringLiteral("Exit"));
  connect(setupAction_, &QAction::triggered, this, [this] {
    if (view_ != nullptr) view_->OnSetup();
  });
  connect(aboutAction_, &QAction::triggered, this, [this] {
    CAboutDialog about(this);
    about.exec();
  });
  connect(exitAction_, &QAction::triggered, this, [this] { OnClose(); });

  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  file->addAction(exitAction_);
  menuBar()->addMenu(QStringLiteral("Setup"))->addAction(setupAction_);
  menuBar()->addMenu(QStringLiteral("&Help"))->addAction(aboutAction_);

  QToolBar* tools = addToolBar(QStringLiteral("Toolbar"));
  tools->setObjectName(QStringLiteral("toolbar"));
  tools->setMovable(true);
  tools->setAllowedAreas(Qt::AllToolBarAreas);
  tools->setIconSize(QSize(16, 16));
  tools->addAction(setupAction_);
  tools->addSeparator();
  tools->addAction(aboutAction_);

  // The message pane shows the prompts, "Ready" when idle; the lock-key
  // panes are shown greyed, as the toolkit cannot read those keys.
  statusBar()->showMessage(QStringLiteral("Ready"));
  for (const char* pane : {"CAP", "NUM", "SCRL"}) {
    auto* label = new QLabel(QString::fromLatin1(pane), statusBar());
    label->setEnabled(false);
    statusBar()->addPermanentWidget(label);
  }
  connect(statusBar(), &QStatusBar::messageChanged, this, [this](const QString& message) {
    if (message.isEmpty()) statusBar()->showMessage(QStringLiteral("Ready"));
  });
}

void CMainFrame::AddTrayIcon() {
  if (!desktop_.trayAvailable) return;
  trayIcon_ = std::make_unique<QSystemTrayIcon>(ProgramIcon());
  trayIcon_->setToolTip(
      QString::fromLatin1(ProductVersion::kTag.data(), ProductVersion::kTag.size()));
  connect(trayIcon_.get(), &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) { OnTrayActivated(reason); });
  trayIcon_->show();
}

void CMainFrame::RemoveTrayIcon() {
  if (trayIcon_) {
    trayIcon_->hide();
    trayIcon_.reset();
  }
}

bool CMainFrame::TrayIconInstalled() const { return trayIcon_ && trayIcon_->isVisible(); }

bool CMainFrame::TrayWhenMinimised() const {
  return store_.GetParameters().GetParamSet().ValueOf(paramnumbers::kTrayWhenMinimized) == "Y";
}

void CMainFrame::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange || !isMinimized()) return;
  if (TrayIconInstalled() && TrayWhenMinimised()) {
    // Hidden once the state change is through.
    QTimer::singleShot(0, this, [this] {
      if (isMinimized()) hide();
    });
  }
}

void CMainFrame::OnTrayActivated(QSystemTrayIcon::ActivationReason reason) {
  const bool restore = reason == QSystemTrayIcon::DoubleClick ||
                       (reason == QSystemTrayIcon::Trigger && !desktop_.trayDeliversDoubleClicks);
  if (!restore || !TrayWhenMinimised()) return;
  showNormal();
  raise();
  activateWindow();
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  if (!closing_ && !AskToClose()) {
    event->ignore();
    return;
  }
  closing_ = true;
  RemoveTrayIcon();
  event->accept();
  if (quit_) quit_();
}

void CMainFrame::OnClose() { close(); }

void CMainFrame::EndInOrder() {
  ending_ = true;
  if (view_ != nullptr) view_->StopAsking();
  if (closing_ || asking_) return;  // the close under way ends the program
  close();
}

bool CMainFrame::AskToClose() {
  if (asking_) return false;
  asking_ = true;
  bool close = true;
  if (view_ != nullptr && view_->CloseQuery() != 0) {
    if (!ending_) close = ShowMessageBox(kRequestsQuestion, platform::MB_YESNO, 0) == platform::IDYES;
    if (ending_) {
      // The end came while a question was open: the services stop, unasked.
      view_->CloseQuery();
      close = true;
    }
  }
  asking_ = false;
  return close;
}
