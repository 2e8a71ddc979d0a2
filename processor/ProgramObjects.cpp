#include "processor/ProgramObjects.h"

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
      reversalQueue_(CReversalJournal::JournalPath(settings.WorkingFolder), log_,
                     settings.Files != nullptr ? *settings.Files : platform::DefaultFileSystem()),
      inFlightRecord_(CInFlightRecord::RecordPath(settings.WorkingFolder), log_,
                      settings.Files != nullptr ? *settings.Files : platform::DefaultFileSystem(), settings.InFlight) {
  reversalQueue_.Load();
  inFlightRecord_.Load(reversalQueue_);
}

CProgramObjects::~CProgramObjects() = default;
