#pragma once
// The application's modal message box, reached through a hook so that code
// below the windowed shell can ask the user without knowing about windows.
// Until the shell installs its hook the text goes to standard error and the
// default button answers.
//
// Threads: any thread may call ShowPlatformMessageBox; install the hook once at
// start-up, before other threads run.

#include <functional>
#include <string>

namespace platform {

// Button styles and answers, numbered as the message boxes of old.
constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_OKCANCEL = 0x1;
constexpr unsigned MB_YESNO = 0x4;
constexpr unsigned MB_RETRYCANCEL = 0x5;
constexpr unsigned MB_ICONSTOP = 0x10;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONEXCLAMATION = 0x30;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDRETRY = 4;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

using MessageBoxHook = std::function<int(const std::string& text, unsigned style, unsigned helpId)>;

void SetMessageBoxHook(MessageBoxHook hook);
int ShowPlatformMessageBox(const std::string& text, unsigned style, unsigned helpId);

}  // namespace platform
