#pragma once
// Request records, a reversal ledger's view, and the files of the host
// before the ledger, for tests of timeout reversals and the ledger.
// Test-only, header-only.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lanes/records/KeptFields.h"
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

// A reversal ledger an earlier run left in `workingFolder` (its key in
// `keyFolder`), owing the reversal of one keyed sale; false when it could
// not be made to owe it.
inline bool LeaveOneReversalOwed(const std::string& workingFolder, const std::string& keyFolder) {
  CReversalLedger earlier(workingFolder, keyFolder, nullptr);
  earlier.Load();
  CRequest sale;
  sale.TranCode = TranCode::kSale;
  sale.AcctNo = "4111111111111111";
  return earlier.OweReversal(sale, "4021") == CReversalLedger::OweResult::kOwed;
}

// An entry of the files of the host before the reversal ledger: its first
// line, its kept-field lines, its check line.
inline std::string OldFileEntry(const std::string& first, const std::string& fields) {
  const std::string text = first + "\n" + fields;
  return text + "Check=" + EntryCheckText(text) + "\n";
}

// The reversal record of attempt `attempt` of `sale`, as the ledger and the
// old journal keep it.
inline CRequest ReversalRecordOf(CRequest sale, int attempt) {
  sale.OriginalTranCode = sale.TranCode;
  sale.TranCode = TranCode::kTimeoutReversal;
  sale.ReversalAttempts = attempt;
  return sale;
}

// The files the host before the reversal ledger left in `workingFolder`,
// made of copies of `sale`: a journal owing OLD-1's reversal (attempt 2) and
// OLD-2's (attempt 1) beside a damaged entry; an in-flight record with
// OLD-OPEN still with the processor beside OLD-SETTLED, settled.
inline void WriteOldReversalFiles(const std::string& workingFolder, CRequest sale) {
  const auto named = [&sale](const char* invoice) {
    CRequest record = sale;
    record.InvoiceNo = invoice;
    return record;
  };
  std::filesystem::create_directories(workingFolder);
  std::ofstream journal(workingFolder + "/" + CReversalLedger::kOldJournalName, std::ios::binary);
  journal << "ReversalJournal 1\n" << OldFileEntry("Reversal", EncodeKeptFields(ReversalRecordOf(named("OLD-1"), 2)))
          << "Reversal\nTranCode=1\nCheck=0000000000000000\n"
          << OldFileEntry("Reversal", EncodeKeptFields(ReversalRecordOf(named("OLD-2"), 1)));
  std::ofstream inFlight(workingFolder + "/" + CReversalLedger::kOldInFlightName, std::ios::binary);
  inFlight << "InFlightRecord 1\n" << OldFileEntry("Open 4", EncodeKeptFields(named("OLD-OPEN")))
           << OldFileEntry("Open 5", EncodeKeptFields(named("OLD-SETTLED"))) << OldFileEntry("Settled 5", "");
}

}  // namespace testsupport
