#include "services/ProgramObjects.h"

#include "processor/GatewayEndpoints.h"

CProgramObjects::CProgramObjects(CProgramSettings settings)
    : log_(settings.Log != nullptr ? settings.Log : GetLogWriter()),
      sspiProvider_(settings.Trust),
      inFlightRequests_(inFlightWakeups_.Observer()),
      hostSelector_(settings.Gateways ? settings.Gateways->first : FirstProductionEndpoint(),
                    settings.Gateways ? settings.Gateways->second : SecondProductionEndpoint()),
      cryptoService_(TheCryptoService),
      parameterStore_(TheParameterStore),
      keyedValueList_(TheKeyedValueList),
      reversalLedger_(settings.WorkingFolder,
                      settings.KeyFolder.empty() ? cryptoService_.KeyFolder() : settings.KeyFolder, log_,
                      settings.Files != nullptr ? *settings.Files : platform::DefaultFileSystem(), settings.Ledger) {
  reversalLedger_.Load();
}

CProgramObjects::~CProgramObjects() = default;
