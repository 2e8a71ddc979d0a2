#pragma once
// CMainFrame: the program's main window. It holds the traffic view, a
// movable toolbar (Setup, About), a menu (File > Exit, Setup, Help > About),
// a status bar (the prompts, then the CAP, NUM and SCRL panes) and, where the
// desktop has a system tray, an icon there with the tip "RZ 5.10".
//
// Minimising: with merchant parameter 10 exactly "Y" (read afresh each time)
// and a tray icon actually installed, a minimised frame hides and only the
// tray icon is left; a double-click on the icon (or its activation, where the
// tray delivers no double-clicks) brings it back in front while the
// parameter is still "Y". Otherwise the frame minimises as any window does.
//
// Closing: the frame has no close button, and every close request (File >
// Exit, the window manager, Alt+F4, a quit of the application) goes through
// one close question with the view: the view stops the services and answers
// 0, or the user keeps the connected lanes (1) and is asked once more
// whether to close anyway, without the view's stop (the view's teardown
// then stops the services). Once the frame closes, the tray icon is removed
// and the application is told to quit. A close request that arrives while
// the question runs is ignored.
//
// Ending on a signal (EndInOrder): the same close, without a question, as
// nobody answers then: the services stop in order and the frame closes. A
// close under way goes on, and a question of it that is closed unanswered
// (a box closed by the end) closes the frame all the same, after the
// services' stop.
//
// Threads: user-interface thread only.

#include <functional>
#include <memory>

#include <QMainWindow>
#include <QSystemTrayIcon>

class CParameterStore;
class CVyrView;
class QAction;
class QLabel;

class CMainFrame : public QMainWindow {
 public:
  static constexpr int kInitialWidth = 600;
  static constexpr int kInitialHeight = 380;

  // What the frame reads of its desktop; the program takes the real one,
  // tests their own.
  struct CDesktop {
    bool trayAvailable = false;            // a system tray can show the icon
    bool trayDeliversDoubleClicks = true;  // else an activation counts as one
  };
  static CDesktop RealDesktop();

  // `store` (parameter 10) must outlive the frame. `view` becomes the
  // central widget (the frame owns it; may be null). `quit` is called once,
  // as the frame closes (the program passes a queued quit of the
  // application).
  CMainFrame(const CParameterStore& store, std::unique_ptr<CVyrView> view, CDesktop desktop,
             std::function<void()> quit);
  ~CMainFrame() override;

  CVyrView* View() const { return view_; }

  // File > Exit: a close request like any other.
  void OnClose();

  // The program ends on a signal: the close without a question.
  void EndInOrder();

  // A tray icon event (the program connects the icon's activated signal).
  void OnTrayActivated(QSystemTrayIcon::ActivationReason reason);

  bool TrayIconInstalled() const;
  QAction* SetupAction() const { return setupAction_; }
  QAction* AboutAction() const { return aboutAction_; }
  QAction* ExitAction() const { return exitAction_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  bool TrayWhenMinimised() const;
  void BuildBars();
  void AddTrayIcon();
  void RemoveTrayIcon();
  // The view's close question, then the frame's own; true to close.
  bool AskToClose();

  const CParameterStore& store_;
  CVyrView* view_ = nullptr;  // owned by the frame as its central widget
  const CDesktop desktop_;
  const std::function<void()> quit_;
  std::unique_ptr<QSystemTrayIcon> trayIcon_;
  QAction* setupAction_ = nullptr;
  QAction* aboutAction_ = nullptr;
  QAction* exitAction_ = nullptr;
  bool asking_ = false;   // the close question runs
  bool closing_ = false;  // the close was decided
  bool ending_ = false;   // EndInOrder was called
};
