#pragma once
// Request records and a reversal ledger's view for tests of timeout
// reversals. Test-only, header-only.

#include <filesystem>
#include <string>
#include <vector>

#include "lanes/records/ReversalLedger.h"
#include "support/RequestBuilder.h"
#include "support/TempDir.h"
#include "transaction/Request.h"

namespace testsupport {

// An approved keyed credit sale of 12.34 from LANE-1 whose processor reply
// was parsed: what a lane session reverses when it cannot deliver it.
inline CRequest ApprovedSaleRecord(const std::string& acctNo = "4111111111111111") {
  return Sale().Account(acctNo).Sequence(41).Approved();
}

// The key folder of a test's reversal ledger kept in `workingFolder`.
inline std::string LedgerKeyFolder(const std::string& workingFolder) { return workingFolder + "/keys"; }

// The reversals a host started on a copy of `workingFolder`'s reversal ledger
// would owe, in order (the ledger there is left alone, so a ledger still
// writing it is not disturbed). `log` may be null.
inline std::vector<CRequest> OwedAfterRestart(const std::string& workingFolder, CLogWriter* log = nullptr) {
  TempDir copy;
  std::error_code error;
  std::filesystem::copy_file(CReversalLedger::LedgerPath(workingFolder), CReversalLedger::LedgerPath(copy.Path()),
                             error);
  CReversalLedger restarted(copy.Path(), LedgerKeyFolder(workingFolder), log);
  restarted.Load();
  std::vector<CRequest> owed;
  restarted.Snapshot(owed);
  return owed;
}

}  // namespace testsupport
