#pragma once
// The About box: the program's version tag in blue on white, and OK.
//
// Threads: user-interface thread only.

#include <QDialog>

class CAboutDialog : public QDialog {
 public:
  explicit CAboutDialog(QWidget* parent = nullptr);
};
