// The host's windowed program: start-up, the main loop, exit.
//
//   pellmoor [--primary HOST:PORT] [--secondary HOST:PORT] [--ca-file PATH]
//            [--lane-port N] [--provisioning HOST:PORT] [--key-folder DIR]
//            [--lock-folder DIR]
//
// Without options the host serves lanes on port 9000, reaches the
// processor's production gateway, trusting the system's CAs, downloads
// merchant parameters from the production provisioning servers, keeps its
// keys in the user's key store and its one-copy lock in /run/lock. The
// options stand a simulated gateway in for the processor (make run uses
// them) and a simulated provisioning service in for both of its servers, and
// give a test its own key store and lock; they are read from the command
// line only, never from the merchant parameters.
//
// SIGTERM, SIGINT and SIGHUP end the program in order, as File > Exit
// answered Yes does, without a question; a second one during that stop ends
// it at once (platform/EndSignalWatch.h).
//
// Without a display to show the window on it says so, and what to do
// instead, on standard error and ends with 1 (app/DisplayCheck.h).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <QApplication>
#include <QSocketNotifier>
#include <QStringList>

#include "app/DiskLanesFile.h"
#include "app/DisplayCheck.h"
#include "app/HostApp.h"
#include "app/HostServiceControl.h"
#include "app/ProgramServices.h"
#include "app/ProgramSetupDialog.h"
#include "app/QtMessageBox.h"
#include "app/QtMessagePump.h"
#include "app/SingleInstance.h"
#include "app/ViewDispatcher.h"
#include "core/CryptoService.h"
#include "core/LogWriter.h"
#include "lanes/LaneListener.h"
#include "parameters/ParameterStore.h"
#include "platform/DescriptorLimit.h"
#include "platform/EndSignalWatch.h"
#include "platform/MemoryArenas.h"
#include "platform/ProcessSignals.h"
#include "processor/GatewayEndpoints.h"

namespace {

struct CCommandLine {
  CProgramSettings program;
  CHostServiceSetOptions services;
  CProvisioningSettings provisioning;
  std::string keyFolder;  // "": the user's key store
  std::string lockFolder = std::string(CSingleInstance::kRunLockFolder);
};

bool ParseCommandLine(const QStringList& arguments, CCommandLine& line) {
  std::pair<CHostEndpoint, CHostEndpoint> gateways{FirstProductionEndpoint(), SecondProductionEndpoint()};
  bool gatewaysGiven = false;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const std::string option = arguments[i].toStdString();
    if (i + 1 >= arguments.size()) return false;
    const std::string value = arguments[++i].toStdString();
    if (option == "--primary" || option == "--secondary") {
      if (!ParseHostEndpoint(value, option == "--primary" ? gateways.first : gateways.second)) return false;
      gatewaysGiven = true;
    } else if (option == "--ca-file") {
      line.program.Trust.trustedCaFile = value;
    } else if (option == "--lane-port") {
      line.services.lanePort = std::atoi(value.c_str());
    } else if (option == "--provisioning") {
      CHostEndpoint server;
      if (!ParseHostEndpoint(value, server)) return false;
      line.provisioning.primaryServer = line.provisioning.secondaryServer = server.host;
      line.provisioning.primaryPort = line.provisioning.secondaryPort = std::atoi(server.port.c_str());
    } else if (option == "--key-folder") {
      line.keyFolder = value;
    } else if (option == "--lock-folder") {
      line.lockFolder = value;
    } else {
      return false;
    }
  }
  if (gatewaysGiven) line.program.Gateways = gateways;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The toolkit aborts without a display; say what to do instead.
  const std::string noDisplay = MissingDisplayText(CurrentDisplayEnvironment());
  if (!noDisplay.empty()) {
    std::fputs(noDisplay.c_str(), stderr);
    return 1;
  }
  platform::LimitMemoryArenas();
  const platform::CDescriptorLimit descriptors = platform::RaiseDescriptorLimit();
  platform::IgnoreProcessSignals();
  // Before any other thread is made: from here on the end signals only ask
  // the window to end in order (the first) or end the program at once.
  platform::CEndSignalWatch endSignals;
  QApplication application(argc, argv);
  CCommandLine line;
  if (!ParseCommandLine(QApplication::arguments(), line)) {
    std::fprintf(stderr,
                 "usage: pellmoor [--primary HOST:PORT] [--secondary HOST:PORT] [--ca-file PATH] [--lane-port N]\n"
                 "                [--provisioning HOST:PORT] [--key-folder DIR] [--lock-folder DIR]\n");
    return 2;
  }
  if (!line.keyFolder.empty()) TheCryptoService.SetKeyFolder(line.keyFolder);
  LogOperatorLine(GetLogWriter(), "%s",
                  platform::DescriptorLimitText(descriptors, CLaneListener::kDescriptorsAtFullLoad).c_str());
  // The frame decides when the program ends.
  QApplication::setQuitOnLastWindowClosed(false);
  InstallQtMessageBoxHook();
  InstallQtMessagePumpHook();

  // Declared before the application object, so the program objects (queues,
  // credential, journal) go only after the view has stopped every service.
  CProgramServices program(line.program);
  CViewDispatcher dispatcher;
  // "LanesInfo.dat" in the working folder, for the setup dialog's lanes.
  CDiskLanesFile lanesFile(GetLogWriter());
  CHostServiceSetOptions serviceOptions = line.services;
  serviceOptions.trafficView = &dispatcher;
  serviceOptions.messageBox = &dispatcher;
  const CProvisioningSettings provisioning = line.provisioning;
  CHostAppOptions hostOptions;
  hostOptions.lockFolder = line.lockFolder;
  CHostApp host(
      hostOptions, TheParameterStore, program, dispatcher, GetLogWriter(),
      [&program, &serviceOptions] {
        return std::make_unique<CHostServiceControl>(program.Objects(), serviceOptions,
                                                     GetLogWriter());
      },
      [&program, &lanesFile, &provisioning] {
        return MakeProgramSetupDialog(program.Objects(), lanesFile, provisioning);
      });
  // The first end signal, taken on the user-interface thread wherever it
  // waits (the main loop, a box, the services' start or stop): nobody
  // answers a box from then on, and the window ends in order.
  std::unique_ptr<QSocketNotifier> ending;
  if (endSignals.Notice().IsValid()) {
    ending = std::make_unique<QSocketNotifier>(endSignals.Notice().Fd(), QSocketNotifier::Read);
    QObject::connect(ending.get(), &QSocketNotifier::activated, [&ending, &host] {
      ending->setEnabled(false);
      AnswerMessageBoxesUnattended();
      host.EndInOrder();
    });
  }
  int code = 1;
  if (host.InitInstance()) code = QApplication::exec();
  host.ExitInstance();
  return code;
}
