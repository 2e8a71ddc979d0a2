// The host's windowed program.
#include <QApplication>

#include "app/QtMessageBox.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  InstallQtMessageBoxHook();
  return 0;
}
