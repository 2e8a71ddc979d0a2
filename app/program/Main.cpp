// The host's windowed program: start-up, the main loop, exit.
#include <QApplication>

#include "app/HostApp.h"
#include "app/ProgramServices.h"
#include "app/QtMessagePump.h"
#include "app/QtMessageBox.h"
#include "app/ViewDispatcher.h"
#include "core/CryptoService.h"
#include "core/LogWriter.h"
#include "parameters/ParameterStore.h"
#include "platform/ProcessSignals.h"
#include "processor/SspiProvider.h"

int main(int argc, char** argv) {
  platform::IgnoreProcessSignals();
  QApplication application(argc, argv);
  // The frame decides when the program ends.
  QApplication::setQuitOnLastWindowClosed(false);
  InstallQtMessageBoxHook();
  InstallQtMessagePumpHook();

  CSspiProvider tls;
  CProgramServices program(TheCryptoService, tls);
  CViewDispatcher dispatcher;
  CHostApp host(CHostAppOptions{}, TheParameterStore, program, dispatcher, GetLogWriter(),
                nullptr);
  int code = 1;
  if (host.InitInstance()) code = QApplication::exec();
  host.ExitInstance();
  return code;
}
