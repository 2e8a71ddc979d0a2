#pragma once
// CHostApp: the windowed program's start-up and exit around the main loop.
//
// InitInstance, in order: the one-copy lock (refused: "Only one instance of
// Pellmoor TCPIP may be run at a time!"); the profile; the log folder
// "VEMORAL_LOGS" in the working folder (a failure is one message and the start
// goes on); the merchant parameters, loaded and logged as one entry (the
// password masked); the crypto service; the TLS credential; then the main
// frame with its traffic view (its Setup command opening the dialog the
// setup factory makes), shown, whose view starts the services once the main
// loop runs; last the start-up lines of the log. A failure is a message
// box and ends the start (false). ExitInstance runs after every start, a
// failed one included: the frame goes first (the view stops its services
// and joins their threads), then the TLS credential and the crypto service
// are released, the lock is given up when this copy holds it, and
// "Server Shutdown . . ." is logged.
//
// EndInOrder, for a signal that asks the program to end (SIGTERM, SIGINT,
// SIGHUP): the orderly stop of File > Exit answered Yes, without asking, as
// nobody answers then. Every modal window open (a message box, the setup
// dialog) is closed as by Esc, and the frame closes in order (MainFrame.h),
// so the main loop ends; called during InitInstance, it does so once the
// frame is made, and the services never start. The caller sees that no box
// waits for an answer afterwards (QtMessageBox.h).
//
// Threads: the user-interface thread, with the QApplication made.

#include <functional>
#include <memory>
#include <string>

#include "app/HostServices.h"
#include "app/SingleInstance.h"
#include "app/TrafficView.h"

class CLogWriter;
class CMainFrame;
class CParameterStore;
class CViewDispatcher;

// The process-wide services start-up takes and exit gives back.
class IProgramServices {
 public:
  virtual ~IProgramServices() = default;
  virtual bool StartCrypto() = 0;
  virtual void StopCrypto() = 0;
  virtual bool LoadTls() = 0;
  virtual void UnloadTls() = 0;
};

struct CHostAppOptions {
  std::string lockFolder = std::string(CSingleInstance::kRunLockFolder);
  std::string workingFolder = ".";  // holds VEMORAL_LOGS
  bool showFrame = true;
};

class CHostApp {
 public:
  // Makes the view's services; called once, when the frame is made.
  using ServicesFactory = std::function<std::unique_ptr<IHostServices>()>;

  // Everything given must outlive the object. `makeSetupDialog` is handed to
  // the view (called at each Setup command, only after a successful start);
  // without one the command opens nothing.
  CHostApp(CHostAppOptions options, CParameterStore& store, IProgramServices& program,
           CViewDispatcher& dispatcher, CLogWriter* log, ServicesFactory makeServices,
           CVyrView::SetupDialogFactory makeSetupDialog = {});
  ~CHostApp();
  CHostApp(const CHostApp&) = delete;
  CHostApp& operator=(const CHostApp&) = delete;

  // True to run the main loop.
  bool InitInstance();
  // The exit code.
  int ExitInstance();

  void EndInOrder();

  CMainFrame* MainFrame() const { return frame_.get(); }

 private:
  const CHostAppOptions options_;
  CParameterStore& store_;
  IProgramServices& program_;
  CViewDispatcher& dispatcher_;
  CLogWriter* const log_;
  const ServicesFactory makeServices_;
  const CVyrView::SetupDialogFactory makeSetupDialog_;
  CSingleInstance instance_;
  std::unique_ptr<CMainFrame> frame_;
  bool ending_ = false;  // EndInOrder was called
};
