#pragma once
// What must never be in the daily log: the scanner the tests share
// (support/LogScan.h), under the names the load run uses.

#include "support/LogScan.h"

namespace soak {

using testsupport::ForbiddenInLog;
using testsupport::PassesCheckDigit;

}  // namespace soak
