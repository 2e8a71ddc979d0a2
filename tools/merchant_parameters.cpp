// Sets merchant parameters in the working folder's parameter file, as a
// stand-in for the setup dialog's download when the host is tried by hand
// (make run seeds its working folder with it).
//
//   merchant_parameters NUMBER=VALUE...
//
// Starts from the parameters stored there (the defaults when there are
// none), sets each entry given, and stores the result. Exit status 0 when it
// was stored, 1 when an entry refused its value or the file could not be
// written, 2 for a command line it does not understand.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/LogWriter.h"
#include "parameters/ParameterStore.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: merchant_parameters NUMBER=VALUE...\n");
    return 2;
  }
  TheParameterStore.LoadParameters(GetLogWriter());
  CParamSettings settings = TheParameterStore.GetParameters();
  CParamSet set = settings.GetParamSet();
  for (int i = 1; i < argc; ++i) {
    const std::string entry = argv[i];
    const size_t equals = entry.find('=');
    const int number = equals == std::string::npos ? 0 : std::atoi(entry.substr(0, equals).c_str());
    if (number <= 0) {
      std::fprintf(stderr, "merchant_parameters: not NUMBER=VALUE: %s\n", entry.c_str());
      return 2;
    }
    if (!set.Entry(number).SetValue(entry.substr(equals + 1))) {
      std::fprintf(stderr, "merchant_parameters: parameter %d refused its value\n", number);
      return 1;
    }
  }
  settings.SetParamSet(set);
  if (!TheParameterStore.StoreParameters(settings)) {
    std::fprintf(stderr, "merchant_parameters: the parameters could not be stored\n");
    return 1;
  }
  return 0;
}
