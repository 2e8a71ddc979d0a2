#pragma once
// CVyrView: the main frame's one view and the owner of the host's services.
// It is a one-column list, "Internet Traffic", with one line per message the
// request workers send to or receive from the processor, newest first; after
// an insert it keeps at most 50 lines, trimming to the 25 newest. A line
// holds only its text: none is made the current (outlined) one when the view
// takes the focus or a line arrives; a line the user picks stays picked and
// moves down with the newer lines. The view starts the services once the
// main loop runs, stops them before the program closes and keeps the main
// window's title up to date: every 500 ms while the services run, the
// requests in flight, the lane connections and the time.
//
// Worker threads reach it only through the CViewDispatcher it registers in
// (and leaves in its destructor), so a post never reaches a view that is gone.
//
// Threads: the user-interface thread only.
// Lifetime: the view owns its services; its destructor stops them (their
// threads are joined) before it leaves the dispatcher.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <QTimer>
#include <QTreeWidget>

#include "app/HostServices.h"
#include "app/ViewDispatcher.h"
#include "platform/Clock.h"

class CParameterStore;
class CSetupParametersDialog;
class CLogWriter;

// The title while the services are stopped or starting.
inline constexpr std::string_view kOfflineTitle =
    "Quillon (GPS - GlobalAdvantage)      OFFLINE       OFFLINE";

// The running title: the two counts and the local time ("%H:%M:%S").
std::string RunningTitle(int inFlight, int connections, const platform::CCalendarTime& local);

// A traffic line: "[mm/dd/yy HH:MM:SS] " (local time) and the message text.
std::string TrafficLineText(const platform::CCalendarTime& local, std::string_view message);

// The line a worker's message shows.
std::string_view TrafficMessageText(TrafficMessage message);

// Whether the merchant parameters let the services start
// (services/ConfigurationCheck.h); a refusal shows its message box.
bool CheckConfiguration(const CParameterStore& store);

class CVyrView : public QTreeWidget, public ITrafficReceiver {
 public:
  static constexpr int kTitleIntervalMs = 500;
  static constexpr int kMaxTrafficLines = 50;
  static constexpr int kKeptTrafficLines = 25;

  // `store` is read afresh at every start; `clock` stamps the lines and the
  // title; `log` takes the start and stop lines. All of them, and the
  // dispatcher, must outlive the view.
  CVyrView(std::unique_ptr<IHostServices> services, CViewDispatcher& dispatcher,
           const CParameterStore& store, CLogWriter* log,
           const platform::IClock& clock = platform::SystemClock(),
           int titleIntervalMs = kTitleIntervalMs, QWidget* parent = nullptr);
  ~CVyrView() override;

  // The view's first showing: registers for traffic posts and queues the
  // service start for the main loop.
  void OnInitialUpdate();

  // The configuration check, then the services with the please-wait dialog;
  // on success the title refresh runs. Always leaves the offline title queued
  // first, so a failed start shows it.
  void StartServices();
  // Stops the title refresh and every service; logs "Interfaces Stopped.".
  // Safe whatever runs, and more than once.
  void StopServices();

  // The frame's close question: 0 when the services are stopped and the
  // program may close; 1 when lanes are connected and the user chose to keep
  // them (nothing stopped then). While the services start, the start is
  // cancelled instead (its end stops what it started) and the answer is 0;
  // while they stop, that stop goes on to its end and the answer is 0.
  int CloseQuery();

  // The program ends on a signal, where nobody answers: from now on the
  // close question asks nothing (it stops the services at once), and nothing
  // starts again.
  void StopAsking() { ending_ = true; }

  // The running title when the services run; otherwise the title stays.
  void RefreshTitle();
  void ShowOfflineTitle();
  void AddTrafficLine(std::string_view message);

  void OnTrafficMessage(TrafficMessage message) override;

  // Makes the setup dialog for the Setup command, with the program's parts
  // in it. Without one the command opens nothing.
  using SetupDialogFactory = std::function<std::unique_ptr<CSetupParametersDialog>()>;
  void SetSetupDialogFactory(SetupDialogFactory factory) { makeSetupDialog_ = std::move(factory); }

  // The Setup command: the setup dialog, modally. After OK, or when "Load
  // New Parameters" was pressed in it (whatever the download's outcome), the
  // services are stopped and started again; after Cancel alone, or once the
  // program ends on a signal, they are left as they are.
  void OnSetup();

  bool TitleRefreshRunning() const { return titleTimer_.isActive(); }
  IHostServices& Services() { return *services_; }

 protected:
  void focusInEvent(QFocusEvent* event) override;

 private:
  void SetMainWindowTitle(std::string_view title);

  std::unique_ptr<IHostServices> services_;
  CViewDispatcher& dispatcher_;
  const CParameterStore& store_;
  CLogWriter* const log_;
  const platform::IClock& clock_;
  QTimer titleTimer_;
  SetupDialogFactory makeSetupDialog_;
  bool starting_ = false;  // StartServices waits for the services' start
  bool stopping_ = false;  // StopServices waits for the services' stop
  bool ending_ = false;    // StopAsking was called
};
