#include "services/ServerLines.h"

#include <string>

#include "core/LogWriter.h"
#include "core/ProtocolConstants.h"

namespace {

constexpr const char* kProductName = "Quillon";

}  // namespace

void LogServerStartup(CLogWriter* log) {
  // The product's name and its version tag, run together.
  const std::string product = std::string(kProductName) + std::string(ProductVersion::kTag);
  LogOperatorLine(log, "Server Startup %s", product.c_str());
  LogOperatorLine(log, " ** STANDARD PRODUCT **");
}

void LogServerShutdown(CLogWriter* log) { LogOperatorLine(log, "Server Shutdown . . ."); }
