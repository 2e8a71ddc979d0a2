#include "processor/TransportMethod.h"

#include "core/TextRoutines.h"
#include "parameters/ParamSettings.h"

TransportMethod TransportMethodOf(const CParamSet& params) {
  switch (LeadingDecimal<int>(params.ValueOf(paramnumbers::kTransportMethod))) {
    case 1:
      return TransportMethod::kIpWithDialBackup;
    case 2:
      return TransportMethod::kDialOnly;
    default:
      return TransportMethod::kIpOnly;
  }
}
