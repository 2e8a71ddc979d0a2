#include "transaction/MerchantCategory.h"

#include "core/TextRoutines.h"
#include "parameters/ParamSettings.h"

int MerchantCategory(const CParamSet& params) {
  return LeadingDecimal<int>(params.ValueOf(paramnumbers::kMerchantCategory));
}
