#pragma once
// The small modeless "Please Wait . . ." window shown while the
// user-interface thread is busy with a long operation (the service start and
// stop, the parameter download). While it exists its owner is disabled, so
// the user cannot start anything else; the caller writes the current step
// into it.
//
//   CPleaseWaitDialog wait;
//   wait.Show();                       // owner disabled
//   wait.SetText("Stopping New Client Connections ...");
//   ...                                // the owner comes back with `wait`
//
// The owner: the parent given to Show, else the modal dialog in front (the
// setup dialog, say), else the main window. An owner that is already disabled
// (by an outer please-wait dialog, for one) is left as it is: this dialog
// neither disables it nor enables it again at the end. An owner that is
// destroyed while the dialog shows is simply forgotten.
//
// The window stands centred on its owner, also once the window manager has
// placed an owner shown just before (the program's first start) or moved it,
// and in front of it, as the owner's dialog, but not in front of every
// window: a message box shown while it exists (the download's answer, a
// start's failure) comes in front of it, wholly visible.
//
// The window has no caption and no close button; Enter, Esc and close
// requests do not close it. Only DestroyWindow or the destructor does. It is
// 186 by 66 dialog units of its font, and a step too long for one line goes
// on to a second.
//
// Threads: user-interface thread only. Show refuses (false, nothing touched)
// on any other thread or before the QApplication exists.

#include <memory>
#include <string>

#include <QPointer>
#include <QWidget>

class CPleaseWaitWindow;

class CPleaseWaitDialog {
 public:
  // No window yet; nothing disabled.
  CPleaseWaitDialog();
  // DestroyWindow when the window still exists.
  ~CPleaseWaitDialog();
  CPleaseWaitDialog(const CPleaseWaitDialog&) = delete;
  CPleaseWaitDialog& operator=(const CPleaseWaitDialog&) = delete;

  // Disables the owner (when it is enabled) and shows the window. True when
  // the window shows (also when it already did); false when it cannot be
  // made here, with the owner left as it was.
  bool Show(QWidget* parent = nullptr);

  // The step shown above "Please Wait . . ."; nothing without a window.
  void SetText(const std::string& text);

  // Enables the owner again if this dialog disabled it.
  void ReenableOwner();

  // ReenableOwner, then the window goes. Harmless without a window.
  void DestroyWindow();

  // The window while it exists, else null (for the caller's placement and
  // for tests).
  QWidget* Window() const;
  // The text shown; "" without a window.
  std::string Text() const;

 private:
  QPointer<QWidget> owner_;
  bool ownerDisabled_ = false;
  std::unique_ptr<CPleaseWaitWindow> window_;
};

// The owner a window without a parent would get: the modal dialog in front,
// else the application's main window (its first top-level QMainWindow), else
// null.
QWidget* SafeOwner(QWidget* parent);
