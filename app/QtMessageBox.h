#pragma once
// The application's message box: the platform message-box hook
// (platform/MessageBox.h) shown as a QMessageBox captioned with the
// application title.
//
// Callers keep their texts exactly as the log and the tests know them, with
// "\r", "\r\n" and "\r\r" as line breaks; only the box turns them into the
// line breaks Qt draws (MessageBoxDisplayText).
//
// Styles: the button group (MB_OK, MB_OKCANCEL, MB_YESNO, MB_RETRYCANCEL) and
// the icon (MB_ICONSTOP, MB_ICONQUESTION, MB_ICONEXCLAMATION) of the old
// message boxes. Answers: IDOK, IDCANCEL, IDRETRY, IDYES, IDNO. A box closed
// without a button (Esc, the window manager) answers the group's cautious
// button: OK for MB_OK, No for MB_YESNO, Cancel otherwise.
//
// Threads: a box is shown only on the user-interface thread. Any other thread
// that asks (none should) gets no window: its text goes to standard error and
// it is answered as a box closed without a button.

#include <memory>
#include <string>
#include <string_view>

#include <QMessageBox>

// The caption of every box and the name of the profile.
inline constexpr std::string_view kApplicationTitle = "Pellmoor";

// `text` with each "\r\n" and each other "\r" turned into "\n".
std::string MessageBoxDisplayText(std::string_view text);

// The box for `text` and `style`, not yet shown; the caller owns it.
std::unique_ptr<QMessageBox> BuildMessageBox(const std::string& text, unsigned style,
                                             QWidget* parent);

// The answer (IDOK, ...) for the button that closed a box of `style`
// (QMessageBox::NoButton when none did).
int MessageBoxAnswer(QMessageBox::StandardButton pressed, unsigned style);

// Shows the box modally over the active window and returns the answer; the
// help id is not used.
int ShowQtMessageBox(const std::string& text, unsigned style, unsigned helpId);

// Makes ShowQtMessageBox the platform's message box. Start-up, once the
// QApplication exists.
void InstallQtMessageBoxHook();

// From now on nobody answers (the program ends on a signal): every box asked
// for is answered at once, without a window, as a box closed without a
// button, its text going to standard error.
void AnswerMessageBoxesUnattended();
