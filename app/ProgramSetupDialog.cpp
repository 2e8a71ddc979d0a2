#include "app/ProgramSetupDialog.h"

#include <utility>

#include "app/ProvisioningDownloader.h"
#include "services/ProgramObjects.h"

std::unique_ptr<CSetupParametersDialog> MakeProgramSetupDialog(CProgramObjects& objects,
                                                               ILanesFile& lanesFile,
                                                               CProvisioningSettings provisioning) {
  CSetupContext context;
  context.parameters = &objects.ParameterStore();
  context.lanesFile = &lanesFile;
  context.hostStopEvent = &objects.HostStopEvent();
  context.firstHostName = objects.HostSelector().First().host;
  context.secondaryHostName = objects.HostSelector().Second().host;
  context.makeDownloader = [&objects, provisioning = std::move(provisioning)]()
      -> std::unique_ptr<IParameterDownloader> {
    return std::make_unique<CProvisioningDownloader>(objects.SspiProvider(), objects.HostStopEvent(),
                                                     objects.CryptoService(), objects.ParameterStore(),
                                                     provisioning, objects.Log());
  };
  return std::make_unique<CSetupParametersDialog>(std::move(context));
}
