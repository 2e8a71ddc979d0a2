#pragma once
// The merchant parameters the load benchmarks run with, made current and
// stored in the working folder: the defaults with a merchant (entries 1 and
// 2), entries 3, 4, 17 and 20 set as every benchmark wants them, then the
// values a benchmark adds (`more`, number and value). False when a value is
// refused or the store fails. Header-only; the owner's thread.

#include <initializer_list>
#include <string>
#include <utility>

#include "parameters/ParamSettings.h"
#include "parameters/ParameterStore.h"

namespace benchfigures {

inline bool StoreMerchantParameters(std::initializer_list<std::pair<int, std::string>> more = {}) {
  CParamSettings settings;
  settings.BuildDefaults();
  CParamSet set = settings.GetParamSet();
  bool ok = set.Entry(1).SetValue("123456") && set.Entry(2).SetValue("123456789012") && set.Entry(3).SetValue("N") &&
            set.Entry(4).SetValue("0") && set.Entry(17).SetValue("0") && set.Entry(20).SetValue("N");
  for (const auto& [number, value] : more) ok = ok && set.Entry(number).SetValue(value);
  settings.SetParamSet(set);
  return ok && TheParameterStore.StoreParameters(settings);
}

}  // namespace benchfigures
