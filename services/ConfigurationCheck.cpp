#include "services/ConfigurationCheck.h"

#include "parameters/ParamSettings.h"

std::string ConfigurationProblem(const CParameterStore& store) {
  // A damaged identity comes first: with it gone, the rest may well look
  // like settings never made.
  const CStoredTextDamage damage = store.GetLoadDamage();
  if (damage.Touches(paramnumbers::kAcquirerBin) || damage.Touches(paramnumbers::kMerchantId)) {
    return kConfigurationUnreadableText;
  }
  CParamSettings defaults;
  defaults.BuildDefaults();
  const CParamSettings current = store.GetParameters();
  // A stored text of another version is never loaded: the store then holds
  // the defaults.
  return current.GetParamSet().Equals(defaults.GetParamSet()) ? kConfigurationNotSetText : "";
}
