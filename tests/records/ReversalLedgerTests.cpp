// The reversal ledger: what a transaction is owed after the host ends at any
// point of its life, judged as the live path judges it; a reversal owed once
// whatever hands owe it; attempts that count only when they may have reached
// the processor; the files of the host before it carried over; card fields
// sealed, and a key that is missing, damaged or unreadable.

#include <gtest/gtest.h>
#include <errno.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/TextRoutines.h"
#include "lanes/records/KeptFields.h"
#include "lanes/records/ReversalLedger.h"
#include "lanes/records/TimeoutReversal.h"
#include "platform/Event.h"
#include "support/FaultyFileSystem.h"
#include "support/FileText.h"
#include "support/LogCapture.h"
#include "support/NoSyncFileSystem.h"
#include "support/PowerCutFileSystem.h"
#include "support/RequestBuilder.h"
#include "support/ReversalTestSupport.h"
#include "support/SettableClock.h"
#include "support/TempDir.h"
#include "support/TestCompleter.h"

namespace {

using Attempt = CReversalLedger::AttemptOutcome;
using testsupport::CTestCompleter;
using testsupport::FileCall;

constexpr const char* kAccount = "4111111111111111";

// A request of `code` as a request worker holds it, about to go out.
CRequest Request(TranCode code, const std::string& invoice) {
  return testsupport::Sale().Tran(code).Invoice(invoice).Account(kAccount).State(RequestState::kWithWorker).Sent().Kind(
      ResponseKind::kCredit);
}

CRequest Answered(CRequest r, bool approved) {
  r.State = RequestState::kAnsweredOverIp;
  r.Reply.ProcessorReply = approved ? CTestCompleter::ApprovalReply() : CTestCompleter::DeclineReply();
  return r;
}

class ReversalLedgerTest : public ::testing::Test {
 protected:
  ReversalLedgerTest() {
    settings_.sentRetryPausesMs = {0};
    settings_.unsentRetryPauseMs = 0;
  }

  // A start of the host on the same folders; the ledger before it is dropped
  // as a kill would leave it (its object writes nothing when it goes).
  CReversalLedger& Start(platform::IFileSystem& files = platform::DefaultFileSystem()) {
    ledger_.reset();
    ledger_ = std::make_unique<CReversalLedger>(work_.Path(), keys_.Path(), &log_, files, settings_);
    outcome_ = ledger_->Load();
    return *ledger_;
  }

  std::vector<CRequest> Owed() const {
    std::vector<CRequest> owed;
    ledger_->Snapshot(owed);
    return owed;
  }
  // The invoices of the reversals owed, in order.
  std::string OwedInvoices() const {
    std::string invoices;
    for (const CRequest& r : Owed()) invoices += (invoices.empty() ? "" : ",") + r.InvoiceNo;
    return invoices;
  }
  std::string File() const { return testsupport::ReadWholeFile(work_ / CReversalLedger::kFileName); }
  void WriteLedger(const std::string& text) const {
    std::ofstream file(work_ / CReversalLedger::kFileName, std::ios::binary | std::ios::trunc);
    file << text;
  }
  // The text of a ledger owing FIRST's and SECOND's reversals, a byte of
  // FIRST's entry changed (the file itself left whole).
  std::string LedgerWithFirstDamaged() {
    CReversalLedger& ledger = Start();
    EXPECT_EQ(ledger.OweReversal(Request(TranCode::kSale, "FIRST"), "4021"), CReversalLedger::OweResult::kOwed);
    EXPECT_EQ(ledger.OweReversal(Request(TranCode::kSale, "SECOND"), "4021"), CReversalLedger::OweResult::kOwed);
    std::string text = File();
    text[text.find("InvoiceNo=FIRST") + 10] = 'X';
    return text;
  }

  // The files of the host before the ledger: a reversal owed, a sale out.
  void WriteOldFiles() const {
    std::ofstream journal(work_ / "ReversalJournal.dat", std::ios::binary);
    journal << "ReversalJournal 1\n"
            << testsupport::OldFileEntry(
                   "Reversal", EncodeKeptFields(testsupport::ReversalRecordOf(Request(TranCode::kSale, "OLD-1"), 1)));
    std::ofstream inFlight(work_ / "InFlightRecord.dat", std::ios::binary);
    inFlight << "InFlightRecord 1\n"
             << testsupport::OldFileEntry("Open 4", EncodeKeptFields(Request(TranCode::kSale, "OLD-OPEN")));
  }

  // A file system for the ledgers Start makes, kept as long as the fixture:
  // a test that ends, or fails, with its ledger still running must not free
  // what the ledger's writer thread may still be using.
  template <class FileSystem, class... Args>
  FileSystem& Kept(Args&&... args) {
    auto kept = std::make_shared<FileSystem>(std::forward<Args>(args)...);
    keptFiles_.push_back(kept);
    return *kept;
  }

  testsupport::TempDir work_;
  testsupport::TempDir keys_;
  testsupport::CLogCapture log_;
  CReversalLedgerSettings settings_;
  std::vector<std::shared_ptr<void>> keptFiles_;  // outlives ledger_
  std::unique_ptr<CReversalLedger> ledger_;
  CReversalLedger::LoadOutcome outcome_ = CReversalLedger::LoadOutcome::kMissing;
};

TEST_F(ReversalLedgerTest, TheRepliesOfTheseTestsReadAsTheyShould) {
  EXPECT_TRUE(Answered(Request(TranCode::kSale, "A"), true).ReplyMayApprove());
  EXPECT_FALSE(Answered(Request(TranCode::kSale, "A"), false).ReplyMayApprove());
  EXPECT_TRUE(Answered(Request(TranCode::kReturn, "A"), true).ReplyMayApprove());
  EXPECT_FALSE(Answered(Request(TranCode::kReturn, "A"), false).ReplyMayApprove());
}

// What the next start owes for a transaction the host was killed with, by how
// far it got: as the live path judges a request whose outcome is lost.
struct CKilledCase {
  const char* name;
  TranCode code;
  enum Got { kOpened, kApproved, kDeclined, kDelivered } got;
  const char* reason;  // "" nothing owed
};

class LedgerKilledTest : public ReversalLedgerTest, public ::testing::WithParamInterface<CKilledCase> {};

TEST_P(LedgerKilledTest, TheNextStartOwesWhatTheLivePathWould) {
  const CKilledCase& c = GetParam();
  CReversalLedger& ledger = Start();
  CRequest request = Request(c.code, "K1");
  std::string failure;
  ASSERT_TRUE(ledger.Open(request, failure)) << failure;
  if (c.got != CKilledCase::kOpened) {
    request = Answered(request, c.got != CKilledCase::kDeclined);
    ASSERT_TRUE(ledger.RecordAnswer(request));
  }
  if (c.got == CKilledCase::kDelivered) ledger.Settle(request);

  Start();
  const std::vector<CRequest> owed = Owed();
  if (std::string(c.reason).empty()) {
    EXPECT_TRUE(owed.empty()) << OwedInvoices();
    EXPECT_EQ(log_.Count("Adding Reversal"), 0u);
    return;
  }
  ASSERT_EQ(owed.size(), 1u);
  EXPECT_EQ(owed[0].TranCode, TranCode::kTimeoutReversal);
  EXPECT_EQ(owed[0].OriginalTranCode, c.code);
  EXPECT_EQ(owed[0].ReversalAttempts, 1);
  EXPECT_EQ(owed[0].LedgerId, request.LedgerId);
  EXPECT_EQ(log_.Count(std::string("Adding Reversal (Attempt# 1) for this Transaction Acct:XXX...1111 PurchAmt:12.34 "
                                   "-- because ") + c.reason), 1u);
  // And once only: a third start owes the same one reversal.
  Start();
  EXPECT_EQ(Owed().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Transactions, LedgerKilledTest,
    ::testing::Values(CKilledCase{"sale_out", TranCode::kSale, CKilledCase::kOpened, "4021"},
                      CKilledCase{"sale_approved", TranCode::kSale, CKilledCase::kApproved, "4021"},
                      CKilledCase{"sale_declined", TranCode::kSale, CKilledCase::kDeclined, ""},
                      CKilledCase{"sale_delivered", TranCode::kSale, CKilledCase::kDelivered, ""},
                      CKilledCase{"debit_sale_out", TranCode::kDebitSale, CKilledCase::kOpened, "4021"},
                      // A Return whose outcome is lost gets 1007 and no reversal
                      // live, so none after a kill either, unless its approval
                      // was on record before the kill.
                      CKilledCase{"return_out", TranCode::kReturn, CKilledCase::kOpened, ""},
                      CKilledCase{"return_approved", TranCode::kReturn, CKilledCase::kApproved, "4013"},
                      CKilledCase{"return_declined", TranCode::kReturn, CKilledCase::kDeclined, ""},
                      CKilledCase{"return_delivered", TranCode::kReturn, CKilledCase::kDelivered, ""},
                      CKilledCase{"void_approved", TranCode::kVoidSale, CKilledCase::kApproved, "4013"},
                      CKilledCase{"emv_sale_out", TranCode::kEmvSale, CKilledCase::kOpened, ""},
                      CKilledCase{"balance_out", TranCode::kBalance, CKilledCase::kOpened, ""}),
    [](const ::testing::TestParamInfo<CKilledCase>& info) { return std::string(info.param.name); });

TEST_F(ReversalLedgerTest, ATransactionIsOwedOneReversalWhateverHandsOweIt) {
  CReversalLedger& ledger = Start();
  CRequest sale = Request(TranCode::kSale, "S1");
  std::string failure;
  ASSERT_TRUE(ledger.Open(sale, failure));
  sale.State = RequestState::kNoValidReply;
  EXPECT_EQ(ledger.OweReversal(sale, "4021"), CReversalLedger::OweResult::kOwed);
  EXPECT_EQ(ledger.OweReversal(sale, "4021"), CReversalLedger::OweResult::kAlreadyOwed);
  EXPECT_TRUE(AddTimeoutReversal(ledger, sale, "4013"));
  ledger.Settle(sale);  // the lane session answering 1007 settles nothing owed
  EXPECT_EQ(Owed().size(), 1u);
  EXPECT_EQ(log_.Count("Adding Reversal"), 1u);

  // The kill that once left it owed in two files.
  Start();
  EXPECT_EQ(OwedInvoices(), "S1");
  EXPECT_EQ(log_.Count("Adding Reversal"), 1u);
}

TEST_F(ReversalLedgerTest, AReversalTheFileCouldNotHoldIsStillOwedAfterAKill) {
  testsupport::CFaultyFileSystem& files = Kept<testsupport::CFaultyFileSystem>();
  CReversalLedger& ledger = Start(files);
  CRequest sale = Request(TranCode::kSale, "S1");
  std::string failure;
  ASSERT_TRUE(ledger.Open(sale, failure));
  // The disk is full when the reversal is owed; the lane session then sends
  // 1007 and settles.
  files.FailOn(FileCall::kWrite, ENOSPC, CReversalLedger::kFileName, 1, 100);
  files.FailOn(FileCall::kCreateUnique, ENOSPC, CReversalLedger::kFileName, 1, 100);
  EXPECT_EQ(ledger.OweReversal(sale, "4021"), CReversalLedger::OweResult::kNotDurable);
  EXPECT_FALSE(AddTimeoutReversal(ledger, Request(TranCode::kSale, "S2"), "4021"));
  ledger.Settle(sale);
  EXPECT_EQ(ledger.GetOwedCount(), 2);

  // Killed while the disk is still full: the sale is still open in the file.
  Start();
  EXPECT_EQ(OwedInvoices(), "S1");
}

TEST_F(ReversalLedgerTest, AReversalOwedWhileTheDiskWasFullReachesTheFileOnceItIsBack) {
  testsupport::CFaultyFileSystem& files = Kept<testsupport::CFaultyFileSystem>();
  CReversalLedger& ledger = Start(files);
  CRequest sale = Request(TranCode::kSale, "S1");
  std::string failure;
  ASSERT_TRUE(ledger.Open(sale, failure));
  files.FailOn(FileCall::kWrite, ENOSPC, CReversalLedger::kFileName);
  EXPECT_EQ(ledger.OweReversal(sale, "4021"), CReversalLedger::OweResult::kNotDurable);
  // The next write writes the file afresh, reversal included.
  CRequest other = Request(TranCode::kSale, "S2");
  ASSERT_TRUE(ledger.Open(other, failure));
  ledger.Settle(other);

  Start();
  ASSERT_EQ(Owed().size(), 1u);
  EXPECT_EQ(Owed()[0].InvoiceNo, "S1");
  EXPECT_EQ(Owed()[0].ReversalAttempts, 1);
}

TEST_F(ReversalLedgerTest, NothingIsSentWhenItsOpenCannotBeWritten) {
  testsupport::CFaultyFileSystem& files = Kept<testsupport::CFaultyFileSystem>();
  CReversalLedger& ledger = Start(files);
  files.FailOn(FileCall::kSync, EIO, CReversalLedger::kFileName);
  CRequest sale = Request(TranCode::kSale, "S1");
  std::string failure;
  EXPECT_FALSE(ledger.Open(sale, failure));
  EXPECT_EQ(failure, "The reversal ledger could not be written.");
  EXPECT_EQ(ledger.OpenCount(), 0u);
  Start();
  EXPECT_TRUE(Owed().empty());
}

TEST_F(ReversalLedgerTest, AttemptsCountOnlyWhenTheyMayHaveReachedTheProcessor) {
  CReversalLedger& ledger = Start();
  CRequest sale = Request(TranCode::kSale, "S1");
  std::string failure;
  ASSERT_TRUE(ledger.Open(sale, failure));
  ASSERT_EQ(ledger.OweReversal(sale, "4021"), CReversalLedger::OweResult::kOwed);

  std::vector<CRequest> taken;
  // Refused at a stop, a connect that failed, a link not running: never out,
  // and said once for the whole spell, not at each try.
  for (int n = 0; n < 6; ++n) {
    ledger.TakeReady(taken);
    ASSERT_EQ(taken.size(), 1u);
    ASSERT_TRUE(ledger.Judge({{taken[0].LedgerId, n % 3 == 0 ? Attempt::kRefused : Attempt::kFailedUnsent,
                               "Dial Backup is not running."}}));
  }
  EXPECT_EQ(Owed().at(0).ReversalAttempts, 1);
  EXPECT_EQ(log_.Count("Adding Reversal (Attempt# 2)"), 0u);
  EXPECT_EQ(log_.Count("Reversals wait for the link to the processor -- Dial Backup is not running."), 1u);
  EXPECT_EQ(log_.Count("Reversals go out to the processor again"), 0u);

  // Three that went out without an answer: the last is given up.
  for (int n = 1; n <= 3; ++n) {
    ledger.TakeReady(taken);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].ReversalAttempts, n);
    ASSERT_TRUE(ledger.Open(taken[0], failure));
    ASSERT_TRUE(ledger.Judge({{taken[0].LedgerId, Attempt::kFailedSent, ""}}));
  }
  EXPECT_EQ(ledger.GetOwedCount(), 0);
  EXPECT_EQ(log_.Count("Adding Reversal (Attempt# 3)"), 1u);
  EXPECT_EQ(log_.Count("REVERSAL ABANDONED after Attempt# 3 for this Transaction Acct:XXX...1111 PurchAmt:12.34 "
                       "Invoice:S1 TranCode:1"),
            1u);
  EXPECT_EQ(log_.Count("Reversals go out to the processor again"), 1u);
  Start();
  EXPECT_TRUE(Owed().empty());
}

TEST_F(ReversalLedgerTest, AnAttemptThatWentOutWaitsBeforeTheNext) {
  settings_.sentRetryPausesMs = {60000};
  CReversalLedger& ledger = Start();
  CRequest sale = Request(TranCode::kSale, "S1");
  std::string failure;
  ASSERT_TRUE(ledger.Open(sale, failure));
  ASSERT_EQ(ledger.OweReversal(sale, "4021"), CReversalLedger::OweResult::kOwed);
  std::vector<CRequest> taken;
  ledger.TakeReady(taken);
  ASSERT_EQ(taken.size(), 1u);
  ASSERT_TRUE(ledger.Open(taken[0], failure));
  ASSERT_TRUE(ledger.Judge({{taken[0].LedgerId, Attempt::kFailedSent, ""}}));
  ledger.TakeReady(taken);
  EXPECT_TRUE(taken.empty());
  EXPECT_EQ(ledger.GetOwedCount(), 1);
  // A start sends it at once.
  Start().TakeReady(taken);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].ReversalAttempts, 2);
}

TEST_F(ReversalLedgerTest, AnAttemptLostWithTheHostCountsOnlyWhenItMayHaveGoneOut) {
  CReversalLedger& ledger = Start();
  std::string failure;
  for (const char* invoice : {"OUT", "HELD", "LAST"}) {
    CRequest sale = Request(TranCode::kSale, invoice);
    ASSERT_TRUE(ledger.Open(sale, failure));
    ASSERT_EQ(ledger.OweReversal(sale, "4021"), CReversalLedger::OweResult::kOwed);
  }
  std::vector<CRequest> taken;
  ledger.TakeReady(taken);
  ASSERT_EQ(taken.size(), 3u);
  // LAST reaches its third attempt.
  for (int n = 0; n < 2; ++n) {
    ASSERT_TRUE(ledger.Open(taken[2], failure));
    ASSERT_TRUE(ledger.Judge({{taken[2].LedgerId, Attempt::kFailedSent, ""}}));
    std::vector<CRequest> again;
    ledger.TakeReady(again);
    ASSERT_EQ(again.size(), 1u);
    taken[2] = again[0];
  }
  ASSERT_EQ(taken[2].ReversalAttempts, 3);
  ASSERT_TRUE(ledger.Open(taken[0], failure));  // OUT goes out; HELD is taken, not sent
  ASSERT_TRUE(ledger.Open(taken[2], failure));

  Start();
  const std::vector<CRequest> owed = Owed();
  ASSERT_EQ(owed.size(), 2u);
  EXPECT_EQ(owed[0].InvoiceNo, "OUT");
  EXPECT_EQ(owed[0].ReversalAttempts, 2);
  EXPECT_EQ(owed[1].InvoiceNo, "HELD");
  EXPECT_EQ(owed[1].ReversalAttempts, 1);
  EXPECT_EQ(log_.Count("REVERSAL ABANDONED after Attempt# 3"), 1u);
}

TEST_F(ReversalLedgerTest, AServiceRestartJudgesWhatWentWithTheClearedQueue) {
  CReversalLedger& ledger = Start();
  std::string failure;
  CRequest sale = Request(TranCode::kSale, "SALE");
  CRequest returnOut = Request(TranCode::kReturn, "RETURN-OUT");
  CRequest returnApproved = Request(TranCode::kReturn, "RETURN-APPROVED");
  CRequest owedSale = Request(TranCode::kSale, "REVERSAL");
  for (CRequest* r : {&sale, &returnOut, &returnApproved, &owedSale}) ASSERT_TRUE(ledger.Open(*r, failure));
  ASSERT_TRUE(ledger.RecordAnswer(Answered(returnApproved, true)));
  ASSERT_EQ(ledger.OweReversal(owedSale, "4021"), CReversalLedger::OweResult::kOwed);
  std::vector<CRequest> taken;
  ledger.TakeReady(taken);
  ASSERT_EQ(taken.size(), 1u);
  ASSERT_TRUE(ledger.Open(taken[0], failure));  // its attempt went out

  ledger.RecoverOpen();
  EXPECT_EQ(OwedInvoices(), "REVERSAL,SALE,RETURN-APPROVED");
  EXPECT_EQ(Owed()[0].ReversalAttempts, 2);
  // The Return with no answer stays open: a worker that outlasted the stop
  // may still settle it; the next start closes it.
  EXPECT_EQ(ledger.OpenCount(), 1u);
  EXPECT_EQ(log_.Count("-- because 4013"), 1u);
  Start();
  EXPECT_EQ(OwedInvoices(), "SALE,RETURN-APPROVED,REVERSAL");
  EXPECT_EQ(ledger_->OpenCount(), 0u);
}

TEST_F(ReversalLedgerTest, OwingAReversalIsOneAppendHoweverManyAreOwed) {
  testsupport::CFaultyFileSystem& files = Kept<testsupport::CFaultyFileSystem>();
  CReversalLedger& ledger = Start(files);
  std::string failure;
  for (int n = 0; n < 1000; ++n) {
    ASSERT_EQ(ledger.OweReversal(Request(TranCode::kSale, "N" + std::to_string(n)), "4021"),
              CReversalLedger::OweResult::kOwed);
  }
  const size_t before = File().size();
  const size_t writes = files.JournalOf(FileCall::kWrite).size();
  const size_t renames = files.JournalOf(FileCall::kRename).size();
  ASSERT_EQ(ledger.OweReversal(Request(TranCode::kSale, "LAST"), "4021"), CReversalLedger::OweResult::kOwed);
  EXPECT_EQ(files.JournalOf(FileCall::kWrite).size(), writes + 1);
  EXPECT_EQ(files.JournalOf(FileCall::kRename).size(), renames);
  EXPECT_LT(File().size() - before, 2000u);
  Start();
  EXPECT_EQ(ledger_->GetOwedCount(), 1001);
}

// Every way a transaction closes tells the writer how much is still live, so
// none of them writes the file afresh while others are open.
TEST_F(ReversalLedgerTest, ClosingATransactionAppendsWhileOthersAreLive) {
  settings_.writer.compactIdleBytes = 1;  // with nothing live, any write would be a rewrite
  testsupport::CFaultyFileSystem& files = Kept<testsupport::CFaultyFileSystem>();
  CReversalLedger& ledger = Start(files);
  std::string failure;
  CRequest kept = Request(TranCode::kSale, "KEEP");
  ASSERT_TRUE(ledger.Open(kept, failure));
  const size_t renames = files.JournalOf(FileCall::kRename).size();

  CRequest settled = Request(TranCode::kSale, "SETTLED");
  ASSERT_TRUE(ledger.Open(settled, failure));
  ledger.Settle(settled);
  CRequest declined = Request(TranCode::kSale, "DECLINED");
  ASSERT_TRUE(ledger.Open(declined, failure));
  ASSERT_TRUE(ledger.RecordAnswer(Answered(declined, false)));
  // Two reversals: one reported answered by its worker, one answered on its
  // own record.
  std::vector<CRequest> taken;
  for (const char* invoice : {"JUDGED", "ANSWERED"}) {
    CRequest sale = Request(TranCode::kSale, invoice);
    ASSERT_TRUE(ledger.Open(sale, failure));
    ASSERT_EQ(ledger.OweReversal(sale, "4021"), CReversalLedger::OweResult::kOwed);
    ledger.TakeReady(taken);
    ASSERT_EQ(taken.size(), 1u);
    ASSERT_TRUE(ledger.Open(taken[0], failure));
    if (std::string(invoice) == "JUDGED") {
      ASSERT_TRUE(ledger.Judge({{taken[0].LedgerId, Attempt::kAnswered, ""}}));
    } else {
      ASSERT_TRUE(ledger.RecordAnswer(Answered(taken[0], true)));
    }
  }
  EXPECT_EQ(files.JournalOf(FileCall::kRename).size(), renames);
  EXPECT_NE(File().find("Done " + std::to_string(taken[0].LedgerId) + "\n"), std::string::npos);
  EXPECT_EQ(ledger.OpenCount(), 1u);
  EXPECT_EQ(ledger.GetOwedCount(), 0);
}

TEST_F(ReversalLedgerTest, TheFilesOfTheHostBeforeAreCarriedOverOnce) {
  // What the host before this ledger left: two reversals owed (one damaged
  // entry beside them) and a sale in flight beside a settled one.
  testsupport::WriteOldReversalFiles(work_.Path(), Request(TranCode::kSale, ""));
  Start();
  EXPECT_EQ(OwedInvoices(), "OLD-1,OLD-2,OLD-OPEN");
  EXPECT_EQ(Owed()[0].ReversalAttempts, 2);
  EXPECT_EQ(log_.Count("Carried 2 Reversal(s) owed and 0 request(s) with the processor from"), 1u);
  EXPECT_EQ(log_.Count("Carried 0 Reversal(s) owed and 1 request(s) with the processor from"), 1u);
  // The damaged journal is kept aside, the good in-flight record removed; the
  // card fields are no longer anywhere in clear.
  EXPECT_TRUE(std::filesystem::exists(work_ / "ReversalJournal.dat.damaged"));
  EXPECT_FALSE(std::filesystem::exists(work_ / "ReversalJournal.dat"));
  EXPECT_FALSE(std::filesystem::exists(work_ / "InFlightRecord.dat"));
  EXPECT_EQ(File().find(kAccount), std::string::npos);

  Start();
  EXPECT_EQ(OwedInvoices(), "OLD-1,OLD-2,OLD-OPEN");
}

TEST_F(ReversalLedgerTest, CardFieldsAreSealedAndTheFileIsTheHostsAlone) {
  CReversalLedger& ledger = Start();
  std::string failure;
  CRequest open = Request(TranCode::kSale, "OPEN");
  open.AcctNo = std::string(kAccount) + "=29121011000012345678";
  open.EnvelopeHeader = std::string("TRACE ") + kAccount;
  ASSERT_TRUE(ledger.Open(open, failure));
  ASSERT_EQ(ledger.OweReversal(Request(TranCode::kSale, "OWED"), "4021"), CReversalLedger::OweResult::kOwed);
  // No card field in clear: not the number, nor its track's tail, nor a
  // field the card fields are sealed in (their names are not there at all,
  // and the sealed hex could hold any short run of digits).
  const std::string file = File();
  for (const char* clear : {kAccount, "2912101100001", "ExpDate=", "AcctNo=", "Track2=", "EnvelopeHeader=", "TRACE"}) {
    EXPECT_EQ(file.find(clear), std::string::npos) << clear;
  }
  struct stat info {};
  ASSERT_EQ(::stat((work_ / CReversalLedger::kFileName).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((keys_ / CReversalLedger::kKeyFileName).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(work_ / CReversalLedger::kKeyFileName));
}

// A lane's account number and invoice, and a link's error text (a modem's
// answer), are a peer's texts: the ledger's lines show them escaped, also in
// the list a start without the key makes (whose account digits the file
// keeps only when they are letters or digits).
TEST_F(ReversalLedgerTest, ThePeersTextsInItsLinesAreEscaped) {
  const auto laneSale = [] {
    CRequest sale = Request(TranCode::kSale, "S\x1B[2J\x9B");
    sale.AcctNo = std::string(kAccount) + "\x1B[2J";
    return sale;
  };
  CReversalLedger& ledger = Start();
  CRequest sale = laneSale();
  std::string failure;
  ASSERT_TRUE(ledger.Open(sale, failure));
  ASSERT_EQ(ledger.OweReversal(sale, "4021"), CReversalLedger::OweResult::kOwed);
  std::vector<CRequest> taken;
  ledger.TakeReady(taken);
  ASSERT_EQ(taken.size(), 1u);
  ASSERT_TRUE(ledger.Judge({{taken[0].LedgerId, Attempt::kFailedUnsent, "BUSY\r\n[10:00:00]Interfaces Stopped."}}));
  for (int n = 1; n <= 3; ++n) {
    ledger.TakeReady(taken);
    ASSERT_EQ(taken.size(), 1u);
    ASSERT_TRUE(ledger.Open(taken[0], failure));
    ASSERT_TRUE(ledger.Judge({{taken[0].LedgerId, Attempt::kFailedSent, ""}}));
  }
  CRequest balance = laneSale();
  balance.TranCode = TranCode::kBalance;
  EXPECT_FALSE(AddTimeoutReversal(ledger, balance, "4013"));
  // A reversal still owed when the host ends, and its key gone at the next
  // start.
  ASSERT_EQ(ledger.OweReversal(laneSale(), "4021"), CReversalLedger::OweResult::kOwed);
  ASSERT_TRUE(ledger.Flush());
  std::filesystem::remove(keys_ / CReversalLedger::kKeyFileName);
  Start();

  const std::string shown = "Acct:XXX...\\x1B[2J PurchAmt:12.34";
  EXPECT_EQ(log_.Count("Adding Reversal (Attempt# 1) for this Transaction " + shown + " -- because 4021"), 2u);
  EXPECT_EQ(log_.Count("No Reversal possible for this Transaction " + shown + " TranCode:10 -- because 4013"), 1u);
  EXPECT_EQ(log_.Count("Reversals wait for the link to the processor -- BUSY\\r\\n[10:00:00]Interfaces Stopped.; "),
            1u);
  EXPECT_EQ(log_.Count("REVERSAL ABANDONED after Attempt# 3 for this Transaction " + shown +
                       " Invoice:S\\x1B[2J\\x9B TranCode:1"),
            1u);
  EXPECT_EQ(log_.Count("cannot be used, its card fields are missing: Acct:XXX...???? PurchAmt:12.34 "
                       "Invoice:S\\x1B[2J\\x9B TranCode:1"),
            1u);
  EXPECT_EQ(log_.Text().find_first_of("\r\x1B\x9B"), std::string::npos) << log_.Text();
}

// A key that cannot open what the open and owed transactions need stops the
// start, whatever is wrong with it; the ledger is left as it is, nothing is
// sent, and the log lists each transaction it cannot use. With the key back
// all is as it was; with the ledger moved aside the next start begins afresh.
TEST_F(ReversalLedgerTest, AKeyThatCannotOpenWhatIsOwedStopsTheStartAndLeavesTheLedger) {
  const std::string keyPath = keys_ / CReversalLedger::kKeyFileName;
  const struct {
    const char* name;
    std::function<void()> spoil;  // what becomes of the key file
    uint32_t readCode;            // the key file's read fails with it (0: reads)
    const char* why;
  } cases[] = {
      {"missing", [&] { std::filesystem::remove(keyPath); }, 0, "is missing"},
      {"not a key",
       [&] {
         std::ofstream key(keyPath, std::ios::trunc);
         key << "not a key\n";
       },
       0, "is not a key file"},
      {"another key",
       [&] {
         std::filesystem::remove(keyPath);
         platform::CDataKey other;
         ASSERT_EQ(platform::CreateDataKey(platform::DefaultFileSystem(), keys_.Path(), CReversalLedger::kKeyFileName,
                                           other),
                   0u);
       },
       0, "is not the key the ledger's card fields were sealed under"},
      {"unreadable", [] {}, EACCES, "cannot be read (Permission denied)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(work_.Path());
    std::filesystem::remove_all(keys_.Path());
    std::filesystem::create_directories(work_.Path());
    CReversalLedger& ledger = Start();
    std::string failure;
    CRequest open = Request(TranCode::kSale, "OPEN");
    CRequest returned = Request(TranCode::kReturn, "RETURN");
    CRequest settled = Request(TranCode::kSale, "SETTLED");
    for (CRequest* r : {&open, &returned, &settled}) ASSERT_TRUE(ledger.Open(*r, failure));
    ledger.Settle(settled);
    ASSERT_EQ(ledger.OweReversal(Request(TranCode::kSale, "OWED"), "4021"), CReversalLedger::OweResult::kOwed);
    ASSERT_TRUE(ledger.Flush());
    const std::string before = File();
    const std::string goodKey = testsupport::ReadWholeFile(keyPath);
    c.spoil();
    const std::string spoiltKey = testsupport::ReadWholeFile(keyPath);
    const size_t listed = log_.Count("cannot be used, its card fields are missing");
    const size_t listedOwed = log_.Count("Acct:XXX...1111 PurchAmt:12.34 Invoice:OWED TranCode:1 Time:");

    testsupport::CFaultyFileSystem& files = Kept<testsupport::CFaultyFileSystem>();
    if (c.readCode != 0) files.FailOn(FileCall::kOpen, c.readCode, CReversalLedger::kKeyFileName, 1, 100);
    CReversalLedger& refused = Start(files);
    EXPECT_EQ(outcome_, CReversalLedger::LoadOutcome::kNoKey);
    EXPECT_FALSE(refused.Usable());
    EXPECT_EQ(refused.RefusalText(),
              "The reversal ledger's key " + keyPath + " " + c.why + ", and " + (work_ / CReversalLedger::kFileName) +
                  " holds 3 transaction(s) that need it (2 owed a reversal; each is listed in the log). Restore the "
                  "key file; or reverse the listed transactions with the processor by hand and move " +
                  (work_ / CReversalLedger::kFileName) +
                  " aside, and the next start begins a new ledger. The host does not start until then.");
    EXPECT_EQ(log_.Count(refused.RefusalText()), 1u);
    EXPECT_EQ(log_.Count("cannot be used, its card fields are missing"), listed + 3);
    EXPECT_EQ(log_.Count("Acct:XXX...1111 PurchAmt:12.34 Invoice:OWED TranCode:1 Time:"), listedOwed + 1);
    EXPECT_EQ(log_.Count("Invoice:OPEN TranCode:1 Time:"), listedOwed + 1);
    EXPECT_EQ(log_.Count("Invoice:RETURN TranCode:2 Time:"), listedOwed + 1);
    EXPECT_EQ(log_.Count("Invoice:RETURN TranCode:2 Time:") + log_.Count("Invoice:OWED TranCode:1 Time:") +
                  log_.Count("Invoice:OPEN TranCode:1 Time:"),
              log_.Count("-- no reversal is owed") + log_.Count("-- a reversal is owed"));
    EXPECT_TRUE(Owed().empty());
    CRequest sale = Request(TranCode::kSale, "NEW");
    EXPECT_FALSE(refused.Open(sale, failure));
    EXPECT_EQ(failure, CReversalLedger::kUnusableText);
    EXPECT_FALSE(refused.Flush());
    refused.RecoverOpen();
    ledger_.reset();
    EXPECT_EQ(File(), before);
    EXPECT_EQ(testsupport::ReadWholeFile(keyPath), spoiltKey);
    EXPECT_EQ(std::filesystem::exists(keys_ / "LedgerKey.dat.damaged"), false);
    EXPECT_FALSE(std::filesystem::exists(work_ / "ReversalLedger.dat.damaged"));

    // The key restored: all is as it was.
    {
      std::ofstream key(keyPath, std::ios::trunc | std::ios::binary);
      key << goodKey;
    }
    Start();
    EXPECT_EQ(outcome_, CReversalLedger::LoadOutcome::kLoaded);
    EXPECT_EQ(OwedInvoices(), "OPEN,OWED");
    // Moved aside (once its transactions are reversed by hand), with the key
    // still wrong: a new ledger.
    ledger_.reset();
    c.spoil();
    std::filesystem::rename(work_ / CReversalLedger::kFileName, work_ / "ReversalLedger.dat.reversed-by-hand");
    Start(files);
    EXPECT_EQ(outcome_ == CReversalLedger::LoadOutcome::kMissing, c.readCode == 0) << static_cast<int>(outcome_);
    if (c.readCode == 0) {
      EXPECT_TRUE(ledger_->Open(sale, failure)) << failure;
    }
  }
}

// A key file that is missing or not a key while nothing open or owed needs
// one: a new key is made (the old file kept aside), and the ledger works on.
TEST_F(ReversalLedgerTest, ABadKeyNothingNeedsIsReplaced) {
  CReversalLedger& ledger = Start();
  CRequest settled = Request(TranCode::kSale, "SETTLED");
  std::string failure;
  ASSERT_TRUE(ledger.Open(settled, failure));
  ledger.Settle(settled);
  ASSERT_TRUE(ledger.Flush());
  {
    std::ofstream key(keys_ / CReversalLedger::kKeyFileName, std::ios::trunc);
    key << "not a key\n";
  }
  Start();
  EXPECT_EQ(outcome_, CReversalLedger::LoadOutcome::kDamaged);  // the settled sale's card fields no longer open
  EXPECT_EQ(testsupport::ReadWholeFile(keys_ / "LedgerKey.dat.damaged"), "not a key\n");
  EXPECT_TRUE(std::filesystem::exists(work_ / "ReversalLedger.dat.damaged"));
  CRequest sale = Request(TranCode::kSale, "NEW");
  EXPECT_TRUE(ledger_->Open(sale, failure)) << failure;
  Start();
  EXPECT_EQ(outcome_, CReversalLedger::LoadOutcome::kLoaded);
  EXPECT_EQ(OwedInvoices(), "NEW");
}

// The file in place of the key is kept aside whole, whatever its size, before
// a new key takes its name; one that cannot be read again to keep it stops
// the start and stays.
TEST_F(ReversalLedgerTest, AFileInPlaceOfTheKeyIsKeptWholeOrTheStartStops) {
  const std::string keyPath = keys_ / CReversalLedger::kKeyFileName;
  const std::string notAKey(5000, 'k');  // larger than any key file
  const auto holdsIt = [&](const std::filesystem::path& path) {
    const std::string text = testsupport::ReadWholeFile(path);
    return text == notAKey ? ::testing::AssertionSuccess()
                           : ::testing::AssertionFailure() << path << " holds " << text.size() << " other bytes";
  };
  for (const bool readFails : {false, true}) {
    SCOPED_TRACE(readFails ? "its second read fails" : "it reads");
    std::filesystem::remove_all(keys_.Path());
    std::filesystem::create_directories(keys_.Path());
    {
      std::ofstream key(keyPath, std::ios::trunc | std::ios::binary);
      key << notAKey;
    }
    testsupport::CFaultyFileSystem& files = Kept<testsupport::CFaultyFileSystem>();
    // The first open of the key is the key's own read; the second keeps it.
    if (readFails) files.FailOn(FileCall::kOpen, EIO, CReversalLedger::kKeyFileName, 2);
    CReversalLedger& ledger = Start(files);
    if (readFails) {
      EXPECT_EQ(outcome_, CReversalLedger::LoadOutcome::kNoKey);
      EXPECT_FALSE(ledger.Usable());
      EXPECT_NE(ledger.RefusalText().find("is not a key file and could not be kept aside"), std::string::npos)
          << ledger.RefusalText();
      EXPECT_TRUE(holdsIt(keyPath));
      EXPECT_FALSE(std::filesystem::exists(keys_ / "LedgerKey.dat.damaged"));
    } else {
      EXPECT_TRUE(ledger.Usable());
      EXPECT_TRUE(holdsIt(keys_ / "LedgerKey.dat.damaged"));
      EXPECT_FALSE(holdsIt(keyPath));
    }
  }
}

// A ledger that cannot be read, or is damaged and cannot be kept aside, is
// never written over: the start is refused and the file left as it was.
TEST_F(ReversalLedgerTest, ALedgerThatCannotBeReadOrKeptAsideIsNeverWrittenOver) {
  const std::string damaged = LedgerWithFirstDamaged();
  const struct {
    const char* name;
    bool damage;
    FileCall call;
    uint32_t code;
    const char* refusal;
  } cases[] = {
      {"read fails", false, FileCall::kRead, EIO, "The reversal ledger cannot be read (Unable to read "},
      {"damaged, not kept aside", true, FileCall::kCreateUnique, ENOSPC, " is damaged and could not be kept aside ("},
  };
  const std::string good = File();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ledger_.reset();
    WriteLedger(c.damage ? damaged : good);
    const std::string before = File();
    testsupport::CFaultyFileSystem& files = Kept<testsupport::CFaultyFileSystem>();
    files.FailOn(c.call, c.code, CReversalLedger::kFileName, 1, 100);
    CReversalLedger& refused = Start(files);
    EXPECT_EQ(outcome_, CReversalLedger::LoadOutcome::kUnreadable);
    EXPECT_NE(refused.RefusalText().find(c.refusal), std::string::npos) << refused.RefusalText();
    EXPECT_FALSE(refused.Flush());
    std::string failure;
    CRequest sale = Request(TranCode::kSale, "NEW");
    EXPECT_FALSE(refused.Open(sale, failure));
    ledger_.reset();
    EXPECT_EQ(File(), before);
    EXPECT_EQ(files.JournalOf(FileCall::kRename).size(), 0u);
  }
  Start();
  EXPECT_EQ(outcome_, CReversalLedger::LoadOutcome::kDamaged);
  EXPECT_EQ(OwedInvoices(), "SECOND");
}

TEST_F(ReversalLedgerTest, ADamagedLedgerIsKeptAsideAndItsGoodEntriesCount) {
  const std::string text = LedgerWithFirstDamaged();
  WriteLedger(text);
  Start();
  EXPECT_EQ(outcome_, CReversalLedger::LoadOutcome::kDamaged);
  EXPECT_EQ(OwedInvoices(), "SECOND");
  EXPECT_EQ(testsupport::ReadWholeFile(work_ / "ReversalLedger.dat.damaged"), text);
  EXPECT_EQ(log_.Count("(1 entries unreadable, 0 whose card fields did not open); kept as"), 1u);
}

// An answer to a transaction owed its reversal already (another hand judged
// it lost) is never delivered, whatever its tran code.
TEST_F(ReversalLedgerTest, AnAnswerToATransactionOwedItsReversalIsNotDelivered) {
  CReversalLedger& ledger = Start();
  for (const TranCode code : {TranCode::kSale, TranCode::kReturn, TranCode::kVoidSale}) {
    SCOPED_TRACE(TranCodeNumber(code));
    CRequest r = Request(code, "OWED" + std::to_string(TranCodeNumber(code)));
    std::string failure;
    ASSERT_TRUE(ledger.Open(r, failure));
    ASSERT_EQ(ledger.OweReversal(r, "4013"), CReversalLedger::OweResult::kOwed);
    EXPECT_FALSE(ledger.RecordAnswer(Answered(r, true)));
  }
}

// A partial approval on record is reversed for the amount approved, after a
// kill as at a service restart.
TEST_F(ReversalLedgerTest, APartialApprovalIsReversedForTheAmountApproved) {
  const auto partial = [](CRequest r) {
    r.State = RequestState::kAnsweredOverIp;
    r.Reply.ProcessorReply = CTestCompleter::PartialApprovalReply("0500");
    return r;
  };
  for (const bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "service restart" : "kill");
    CReversalLedger& ledger = Start();
    CRequest sale = Request(TranCode::kSale, "PARTIAL");
    sale.Amounts.PartialAuthAllowed = true;
    std::string failure;
    ASSERT_TRUE(ledger.Open(sale, failure));
    std::string approved;
    ASSERT_TRUE(partial(sale).ReplyMayApprove(&approved));
    ASSERT_EQ(approved, "500");
    ASSERT_TRUE(ledger.RecordAnswer(partial(sale)));
    if (restart) {
      ledger.RecoverOpen();
    } else {
      Start();
    }
    ASSERT_EQ(Owed().size(), 1u);
    EXPECT_EQ(Owed()[0].Amounts.Authorize, "500");
    // And after another start still.
    Start();
    ASSERT_EQ(Owed().size(), 1u);
    EXPECT_EQ(Owed()[0].Amounts.Authorize, "500");
    ledger_.reset();
    std::filesystem::remove(work_ / CReversalLedger::kFileName);
  }
}

// One attempt opened by two hands (the request worker, then the dial link)
// is marked Sending once: reported not sent, it does not count.
TEST_F(ReversalLedgerTest, AnAttemptOpenedTwiceAndNotSentDoesNotCount) {
  CReversalLedger& ledger = Start();
  ASSERT_EQ(ledger.OweReversal(Request(TranCode::kSale, "TWICE"), "4021"), CReversalLedger::OweResult::kOwed);
  std::vector<CRequest> taken;
  ledger.TakeReady(taken);
  ASSERT_EQ(taken.size(), 1u);
  std::string failure;
  ASSERT_TRUE(ledger.Open(taken[0], failure));
  ASSERT_TRUE(ledger.Open(taken[0], failure));
  ASSERT_TRUE(ledger.Judge({{taken[0].LedgerId, Attempt::kFailedUnsent, "refused"}}));
  Start();
  ASSERT_EQ(Owed().size(), 1u);
  EXPECT_EQ(Owed()[0].ReversalAttempts, 1);
}

// Through a power cut: what must be on record before its lane may have the
// answer is durable once RecordAnswer says so.
TEST_F(ReversalLedgerTest, AnApprovalThatMustBeOnRecordIsDurableBeforeItIsDelivered) {
  for (const TranCode code : {TranCode::kReturn, TranCode::kVoidSale}) {
    SCOPED_TRACE(TranCodeNumber(code));
    ledger_.reset();
    std::filesystem::remove(work_ / CReversalLedger::kFileName);
    testsupport::CNoSyncFileSystem& quick = Kept<testsupport::CNoSyncFileSystem>();
    testsupport::CPowerCutFileSystem& files =
        Kept<testsupport::CPowerCutFileSystem>(std::vector<std::string>{work_.Path(), keys_.Path()}, quick);
    CReversalLedger& ledger = Start(files);
    CRequest r = Request(code, "ONRECORD");
    std::string failure;
    ASSERT_TRUE(ledger.Open(r, failure));
    ASSERT_TRUE(ledger.RecordAnswer(Answered(r, true)));
    files.Cut();
    testsupport::TempDir after;
    files.WriteImage({after / "work", after / "keys"}, {testsupport::CutWrites::kNone, true});
    CReversalLedger next(after / "work", after / "keys", nullptr);
    next.Load();
    std::vector<CRequest> owed;
    next.Snapshot(owed);
    ASSERT_EQ(owed.size(), 1u);
    EXPECT_EQ(owed[0].InvoiceNo, "ONRECORD");
  }
}

// A folder the start which made it could not sync into the folder above (or
// a key whose name it could not sync into its folder) lasts a power cut once
// a later start has synced it: each start does so for every folder of the
// key's path and of the ledger's, made by it or not, and for the key's name,
// before a key or an entry is trusted to them.
TEST_F(ReversalLedgerTest, TheFoldersAStartCouldNotSyncLastAPowerCutOnceALaterStartSells) {
  const std::string home = keys_ / "home";
  const std::string keyFolder = home + "/.vemoral/keys";
  const std::string work = work_ / "site";
  const struct {
    const char* name;
    std::string failingSync;  // at the first start
    bool workMade;            // the working folder was made (by a program before) and never synced
  } cases[] = {
      {"the key folder's parent", home + "/.vemoral", false},
      {"the key folder, naming the key", keyFolder, false},
      {"the working folder's parent", work_.Path(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(home);
    std::filesystem::remove_all(work);
    if (!c.workMade) std::filesystem::create_directories(work);
    testsupport::CNoSyncFileSystem quick;
    testsupport::CPowerCutFileSystem files({work, keyFolder}, quick);
    if (c.workMade) {
      ASSERT_EQ(files.MakeFolder(work, 0700), 0u);
    }
    std::atomic<bool> failing{true};
    files.BeforeEachCall([&](FileCall call, size_t, const std::string& path) -> uint32_t {
      return failing && call == FileCall::kSync && path == c.failingSync ? EIO : 0;
    });
    {
      CReversalLedger first(work, keyFolder, &log_, files, settings_);
      first.Load();
      EXPECT_FALSE(first.Usable());
    }
    failing = false;
    {
      CReversalLedger second(work, keyFolder, &log_, files, settings_);
      second.Load();
      ASSERT_TRUE(second.Usable()) << second.RefusalText();
      CRequest sale = Request(TranCode::kSale, "SOLD");
      std::string failure;
      ASSERT_TRUE(second.Open(sale, failure)) << failure;
    }
    files.Cut();
    testsupport::TempDir after;
    files.WriteImage({after / "work", after / "keys"}, {testsupport::CutWrites::kNone, true});
    CReversalLedger third(after / "work", after / "keys", nullptr);
    third.Load();
    ASSERT_TRUE(third.Usable()) << third.RefusalText();
    std::vector<CRequest> owed;
    third.Snapshot(owed);
    ASSERT_EQ(owed.size(), 1u);
    EXPECT_EQ(owed[0].InvoiceNo, "SOLD");
  }
}

// What ends something is made durable by the writer's own thread within a
// few milliseconds, without another call: a power cut then finds it done.
TEST_F(ReversalLedgerTest, WhatEndsSomethingReachesTheDiskWithoutAnotherCall) {
  settings_.writer.syncSoonMs = 1;
  const struct {
    const char* name;
    std::function<void(CReversalLedger&)> end;
    const char* owed;  // after a cut
  } cases[] = {
      {"a settle",
       [](CReversalLedger& ledger) {
         CRequest sale = Request(TranCode::kSale, "SETTLED");
         std::string failure;
         ASSERT_TRUE(ledger.Open(sale, failure));
         ASSERT_TRUE(ledger.RecordAnswer(Answered(sale, true)));
         ledger.Settle(sale);
       },
       ""},
      {"a decline",
       [](CReversalLedger& ledger) {
         CRequest sale = Request(TranCode::kSale, "DECLINED");
         std::string failure;
         ASSERT_TRUE(ledger.Open(sale, failure));
         ASSERT_TRUE(ledger.RecordAnswer(Answered(sale, false)));
       },
       ""},
      {"a reversal answered, one not sent, one abandoned",
       [](CReversalLedger& ledger) {
         for (const char* invoice : {"DONE", "UNSENT", "LAST"}) {
           ASSERT_EQ(ledger.OweReversal(Request(TranCode::kSale, invoice), "4021"), CReversalLedger::OweResult::kOwed);
         }
         std::vector<CRequest> taken;
         std::string failure;
         for (int attempt = 1; attempt <= CReversalLedger::kMaxAttempts; ++attempt) {
           ledger.TakeReady(taken);
           std::vector<CReversalLedger::CAttempt> judged;
           for (CRequest& reversal : taken) {
             if (reversal.InvoiceNo == "UNSENT") {
               ASSERT_TRUE(ledger.Open(reversal, failure));  // marked Sending, then not sent after all
               judged.push_back({reversal.LedgerId, Attempt::kFailedUnsent, "refused"});
             } else if (reversal.InvoiceNo == "DONE") {
               ASSERT_TRUE(ledger.Open(reversal, failure));
               ASSERT_TRUE(ledger.RecordAnswer(Answered(reversal, true)));
             } else {
               ASSERT_TRUE(ledger.Open(reversal, failure));
               judged.push_back({reversal.LedgerId, Attempt::kFailedSent, ""});
             }
           }
           ASSERT_TRUE(ledger.Judge(judged));
         }
       },
       "UNSENT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ledger_.reset();
    std::filesystem::remove(work_ / CReversalLedger::kFileName);
    testsupport::CNoSyncFileSystem quick;
    testsupport::CPowerCutFileSystem files({work_.Path(), keys_.Path()}, quick);
    const std::string ledgerPath = work_ / CReversalLedger::kFileName;
    CReversalLedger& ledger = Start(files);
    // The last write is followed by a sync no one else asked for.
    platform::CMutex mutex;
    platform::CCondition changed;
    size_t lastWrite = 0;
    size_t lastSync = 0;
    files.AfterEachCall([&](FileCall call, size_t number, const std::string& path, uint32_t code) {
      if (path != ledgerPath || code != 0) return;
      platform::CLock lock(mutex);
      if (call == FileCall::kSync) lastSync = number;
      if (call == FileCall::kWrite) lastWrite = number;
      changed.NotifyAll();
    });
    c.end(ledger);
    {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      platform::CLock lock(mutex);
      while (lastSync < lastWrite) {
        if (!changed.WaitUntil(mutex, deadline)) break;
      }
      EXPECT_GT(lastSync, lastWrite) << "no sync came";
    }
    files.Cut();
    testsupport::TempDir after;
    files.WriteImage({after / "work", after / "keys"}, {testsupport::CutWrites::kNone, true});
    ledger_.reset();
    CReversalLedger next(after / "work", after / "keys", nullptr);
    next.Load();
    std::vector<CRequest> owed;
    next.Snapshot(owed);
    std::string invoices;
    for (const CRequest& r : owed) invoices += (invoices.empty() ? "" : ",") + r.InvoiceNo;
    EXPECT_EQ(invoices, c.owed);
  }
}

// A settle the disk could not take at once (the writer's own sync failed, or
// the disk was full for a while) is made durable by the writer's own thread
// once the disk is well, with no further line: neither a kill nor a power
// cut then owes the sale. The log says once that the ledger cannot be made
// durable, and once that it is again.
TEST_F(ReversalLedgerTest, ASettleIsMadeDurableSoonAfterTheDiskIsWellWithoutAnotherLine) {
  const std::string ledgerPath = work_ / CReversalLedger::kFileName;
  const struct {
    const char* name;
    // Whether a call fails once the settle is queued: `n`, how many calls of
    // its kind failed so far.
    std::function<uint32_t(FileCall call, const std::string& path, int n)> fault;
    size_t lanesFailures;  // the failed turns a lane's call may take, each logged
  } cases[] = {
      {"the writer's own sync fails once",
       [&](FileCall call, const std::string& path, int n) -> uint32_t {
         return call == FileCall::kSync && path == ledgerPath && n < 1 ? EIO : 0;
       },
       0},
      {"the disk is full for the settle's write and three rewrites",
       [&](FileCall call, const std::string& path, int n) -> uint32_t {
         if (call == FileCall::kWrite && path == ledgerPath) return n < 1 ? ENOSPC : 0;
         return call == FileCall::kCreateUnique && path == ledgerPath && n < 3 ? ENOSPC : 0;
       },
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(ledgerPath);
    testsupport::CLogCapture log;
    testsupport::CNoSyncFileSystem quick;
    testsupport::CPowerCutFileSystem files({work_.Path(), keys_.Path()}, quick);
    platform::CMutex mutex;
    std::map<FileCall, int> failed;
    {
      CReversalLedger ledger(work_.Path(), keys_.Path(), &log, files, settings_);
      ledger.Load();
      CRequest sale = Request(TranCode::kSale, "SETTLED");
      std::string failure;
      ASSERT_TRUE(ledger.Open(sale, failure));
      ASSERT_TRUE(ledger.RecordAnswer(Answered(sale, true)));
      files.BeforeEachCall([&](FileCall call, size_t, const std::string& path) -> uint32_t {
        platform::CLock lock(mutex);
        const uint32_t code = c.fault(call, path, failed[call]);
        if (code != 0) ++failed[call];
        return code;
      });
      ledger.Settle(sale);
      EXPECT_TRUE(log.WaitForLine("is durable again")) << "the settle was not made durable";
      files.Cut();
    }
    // The writer's own tries are not logged one by one (the settle's write
    // is, unless the writer's own try carried it).
    EXPECT_LE(log.Count("Reversal ledger could not be written"), c.lanesFailures);
    EXPECT_EQ(log.Count("cannot be made durable"), 1u);
    EXPECT_EQ(log.Count("is durable again"), 1u);
    for (const testsupport::CCut cut : {testsupport::CCut{testsupport::CutWrites::kNone, true},
                                        testsupport::CCut{testsupport::CutWrites::kWhole, false}}) {
      SCOPED_TRACE(cut.namesAsSynced ? "a power cut" : "a kill");
      testsupport::TempDir after;
      files.WriteImage({after / "work", after / "keys"}, cut);
      CReversalLedger next(after / "work", after / "keys", nullptr);
      next.Load();
      EXPECT_EQ(next.GetOwedCount(), 0);
    }
  }
}

// The old files stay when they cannot be removed, or when the ledger that
// should hold them cannot be written; the next start owes what they held
// once.
TEST_F(ReversalLedgerTest, OldFilesThatCouldNotBeRemovedAreNotCarriedTwice) {
  WriteOldFiles();
  const struct {
    const char* name;
    FileCall call;
    std::string path;
  } faults[] = {{"remove fails", FileCall::kRemove, "InFlightRecord.dat"},
                {"folder sync fails", FileCall::kSync, work_.Path()}};
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.name);
    testsupport::CFaultyFileSystem& files = Kept<testsupport::CFaultyFileSystem>();
    // The sync in the working folder after the ledger's own (its file, the
    // folder) is the old files' folder's.
    files.FailOn(fault.call, EIO, fault.path, fault.call == FileCall::kSync ? 3 : 1, 1);
    Start(files);
    EXPECT_EQ(OwedInvoices(), "OLD-1,OLD-OPEN");
    EXPECT_EQ(log_.Count(fault.call == FileCall::kSync ? "The removal of the old reversal files in"
                                                       : "InFlightRecord.dat could not be removed"),
              1u);
    // A kill here; the next start.
    Start();
    EXPECT_EQ(OwedInvoices(), "OLD-1,OLD-OPEN");
    EXPECT_FALSE(std::filesystem::exists(work_ / "ReversalJournal.dat"));
    EXPECT_FALSE(std::filesystem::exists(work_ / "InFlightRecord.dat"));
    ledger_.reset();
    std::filesystem::remove(work_ / CReversalLedger::kFileName);
    WriteOldFiles();
  }
  // The ledger that should hold them cannot be written: they stay, and the
  // next start carries them.
  {
    testsupport::CFaultyFileSystem& files = Kept<testsupport::CFaultyFileSystem>();
    files.FailOn(FileCall::kCreateUnique, ENOSPC, CReversalLedger::kFileName, 1, 100);
    Start(files);
  }
  ledger_.reset();
  EXPECT_TRUE(std::filesystem::exists(work_ / "ReversalJournal.dat"));
  EXPECT_TRUE(std::filesystem::exists(work_ / "InFlightRecord.dat"));
  Start();
  EXPECT_EQ(OwedInvoices(), "OLD-1,OLD-OPEN");
}

// What the ledger tells the operator to act on reaches them whatever peers did
// to the day's log: a reversal owed and given up, and a start refused, go into
// a day's file past both its limits, and are told to the notice (standard
// error) while the disk's reserve keeps every line out of the log.
TEST_F(ReversalLedgerTest, WhatTheOperatorMustActOnGoesPastTheLogsLimitsOrToStandardError) {
  const char* const kOwed = "Adding Reversal (Attempt# 3) for this Transaction Acct:XXX...1111 PurchAmt:12.34";
  const char* const kAbandoned = "REVERSAL ABANDONED after Attempt# 3 for this Transaction Acct:XXX...1111";
  const char* const kRefused = "The reversal ledger cannot be read (";
  for (const bool belowReserve : {false, true}) {
    SCOPED_TRACE(belowReserve ? "below the disk's reserve" : "past the day's limits");
    testsupport::TempDir logs;
    std::filesystem::create_directory(logs / "VEMORAL_LOGS");
    const testsupport::CSettableClock clock;
    const platform::CCalendarTime day = platform::ToLocalCalendarTime(clock.Now());
    const std::string file = logs / FormatText("VEMORAL_LOGS/VYR%02d%02d%04d.log", day.month, day.day, day.year);
    CLogWriterOptions options;
    options.maxDayFileBytes = 100;
    options.pastBoundBytes = 0;
    std::vector<std::string> told;
    options.notice = [&told](const std::string& text) { told.push_back(text); };
    testsupport::CFaultyFileSystem logFiles;
    if (belowReserve) {
      logFiles.SetFreeSpace(uint64_t{1} << 20);
    } else {
      std::ofstream(file, std::ios::binary) << std::string(100, 'x');
    }
    {
      CLogWriter writer(clock, logs.Path(), options, logFiles);
      {
        testsupport::CFaultyFileSystem ledgerFiles;
        ledgerFiles.FailOn(FileCall::kOpen, EIO, CReversalLedger::kFileName, 1, 100);
        std::filesystem::remove_all(work_.Path());
        std::filesystem::create_directories(work_.Path());
        { std::ofstream(work_ / CReversalLedger::kFileName) << ""; }
        CReversalLedger refused(work_.Path(), keys_.Path(), &writer, ledgerFiles, settings_);
        EXPECT_EQ(refused.Load(), CReversalLedger::LoadOutcome::kUnreadable);
      }
      std::filesystem::remove(work_ / CReversalLedger::kFileName);
      CReversalLedger ledger(work_.Path(), keys_.Path(), &writer, platform::DefaultFileSystem(), settings_);
      ASSERT_NE(ledger.Load(), CReversalLedger::LoadOutcome::kUnreadable);
      CRequest sale = Request(TranCode::kSale, "S1");
      std::string failure;
      ASSERT_TRUE(ledger.Open(sale, failure));
      ASSERT_EQ(ledger.OweReversal(sale, "4021"), CReversalLedger::OweResult::kOwed);
      std::vector<CRequest> taken;
      for (int n = 1; n <= 3; ++n) {
        ledger.TakeReady(taken);
        ASSERT_EQ(taken.size(), 1u);
        ASSERT_TRUE(ledger.Open(taken[0], failure));
        ASSERT_TRUE(ledger.Judge({{taken[0].LedgerId, Attempt::kFailedSent, ""}}));
      }
      ASSERT_TRUE(ledger.Flush());
      writer.Flush(5000);
    }
    std::string said;
    for (const std::string& text : told) said += text + "\n";
    const std::string where = belowReserve ? said : testsupport::ReadWholeFile(file);
    for (const char* line : {kRefused, kOwed, kAbandoned}) EXPECT_NE(where.find(line), std::string::npos) << line;
  }
}

// While the old files stay (they cannot be removed, or a damaged one cannot
// be kept aside), every file written afresh names them as carried: a start
// after it does not carry them again, nor removes one not kept aside.
TEST_F(ReversalLedgerTest, OldFilesThatStayAreNamedCarriedInEveryFileWrittenAfresh) {
  const struct {
    const char* name;
    bool damaged;  // the old journal holds a damaged entry (it is kept aside before it goes)
    FileCall call;  // ... fails at each start, for either old file
    uint32_t code;
    const char* owed;
  } cases[] = {
      {"removal fails", false, FileCall::kRemove, EIO, "OLD-1,OLD-OPEN"},
      {"removal refused", false, FileCall::kRemove, EACCES, "OLD-1,OLD-OPEN"},
      {"a damaged one cannot be kept aside", true, FileCall::kCreateUnique, ENOSPC, "OLD-1,OLD-2,OLD-OPEN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ledger_.reset();
    std::filesystem::remove(work_ / CReversalLedger::kFileName);
    if (c.damaged) {
      testsupport::WriteOldReversalFiles(work_.Path(), Request(TranCode::kSale, ""));
    } else {
      WriteOldFiles();
    }
    for (int start = 1; start <= 3; ++start) {
      SCOPED_TRACE(start);
      testsupport::CFaultyFileSystem& files = Kept<testsupport::CFaultyFileSystem>();
      files.FailOn(c.call, c.code, CReversalLedger::kOldJournalName);
      files.FailOn(c.call, c.code, CReversalLedger::kOldInFlightName);
      CReversalLedger& ledger = Start(files);
      EXPECT_EQ(OwedInvoices(), c.owed);
      // A write fails, so the next is written afresh; then a kill.
      files.FailOn(FileCall::kWrite, ENOSPC, CReversalLedger::kFileName);
      CRequest sale = Request(TranCode::kSale, "NEW");
      std::string failure;
      EXPECT_FALSE(ledger.Open(sale, failure));
      ASSERT_EQ(files.JournalOf(FileCall::kRename).size(), 2u) << "the file was not written afresh";
      ASSERT_TRUE(std::filesystem::exists(work_ / CReversalLedger::kOldJournalName));
      ledger_.reset();
    }
    Start();
    EXPECT_EQ(OwedInvoices(), c.owed);
    EXPECT_FALSE(std::filesystem::exists(work_ / CReversalLedger::kOldJournalName));
    EXPECT_FALSE(std::filesystem::exists(work_ / CReversalLedger::kOldInFlightName));
  }
}

}  // namespace
