// The reversal ledger: what a transaction is owed after the host ends at any
// point of its life, judged as the live path judges it; a reversal owed once
// whatever hands owe it; attempts that count only when they may have reached
// the processor; the files of the host before it carried over; card fields
// sealed, and a key that is missing, damaged or unreadable.

#include <gtest/gtest.h>
#include <errno.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lanes/records/KeptFields.h"
#include "lanes/records/ReversalLedger.h"
#include "lanes/records/TimeoutReversal.h"
#include "support/FaultyFileSystem.h"
#include "support/FileText.h"
#include "support/LogCapture.h"
#include "support/RequestBuilder.h"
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

  testsupport::TempDir work_;
  testsupport::TempDir keys_;
  testsupport::CLogCapture log_;
  CReversalLedgerSettings settings_;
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
  testsupport::CFaultyFileSystem files;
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
  testsupport::CFaultyFileSystem files;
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
  testsupport::CFaultyFileSystem files;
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
  testsupport::CFaultyFileSystem files;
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
  testsupport::CFaultyFileSystem files;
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
  const auto entry = [](const std::string& first, const std::string& fields) {
    const std::string text = first + "\n" + fields;
    return text + "Check=" + EntryCheckText(text) + "\n";
  };
  CRequest owedOne = Request(TranCode::kSale, "OLD-1");
  owedOne.TranCode = TranCode::kTimeoutReversal;
  owedOne.OriginalTranCode = TranCode::kSale;
  owedOne.ReversalAttempts = 2;
  CRequest owedTwo = owedOne;
  owedTwo.InvoiceNo = "OLD-2";
  owedTwo.ReversalAttempts = 1;
  std::filesystem::create_directories(work_.Path());
  {
    std::ofstream journal(work_ / "ReversalJournal.dat", std::ios::binary);
    journal << "ReversalJournal 1\n" << entry("Reversal", EncodeKeptFields(owedOne))
            << "Reversal\nTranCode=1\nCheck=0000000000000000\n" << entry("Reversal", EncodeKeptFields(owedTwo));
    std::ofstream inFlight(work_ / "InFlightRecord.dat", std::ios::binary);
    inFlight << "InFlightRecord 1\n" << entry("Open 4", EncodeKeptFields(Request(TranCode::kSale, "OLD-OPEN")))
             << entry("Open 5", EncodeKeptFields(Request(TranCode::kSale, "OLD-SETTLED"))) << entry("Settled 5", "");
  }
  Start();
  EXPECT_EQ(OwedInvoices(), "OLD-1,OLD-2,OLD-OPEN");
  EXPECT_EQ(Owed()[0].ReversalAttempts, 2);
  EXPECT_EQ(log_.Count("Carried 2 Reversal(s) owed and 1 request(s) with the processor into"), 1u);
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
  ASSERT_TRUE(ledger.Open(open, failure));
  ASSERT_EQ(ledger.OweReversal(Request(TranCode::kSale, "OWED"), "4021"), CReversalLedger::OweResult::kOwed);
  const std::string file = File();
  for (const char* clear : {kAccount, "1225", "2912101100001"}) EXPECT_EQ(file.find(clear), std::string::npos) << clear;
  struct stat info {};
  ASSERT_EQ(::stat((work_ / CReversalLedger::kFileName).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((keys_ / CReversalLedger::kKeyFileName).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(work_ / CReversalLedger::kKeyFileName));
}

TEST_F(ReversalLedgerTest, ALedgerWhoseKeyIsGoneIsKeptAsideNotDropped) {
  CReversalLedger& ledger = Start();
  ASSERT_EQ(ledger.OweReversal(Request(TranCode::kSale, "OWED"), "4021"), CReversalLedger::OweResult::kOwed);
  std::filesystem::remove(keys_ / CReversalLedger::kKeyFileName);

  Start();
  EXPECT_EQ(outcome_, CReversalLedger::LoadOutcome::kDamaged);
  EXPECT_TRUE(Owed().empty());
  EXPECT_TRUE(std::filesystem::exists(work_ / "ReversalLedger.dat.damaged"));
  EXPECT_EQ(log_.Count("entries unreadable, 1 of them sealed under another key); kept as"), 1u);
  // A new key, and the ledger works on.
  std::string failure;
  CRequest sale = Request(TranCode::kSale, "NEW");
  EXPECT_TRUE(ledger_->Open(sale, failure)) << failure;
}

TEST_F(ReversalLedgerTest, ADamagedKeyFileIsKeptAsideAndReplaced) {
  Start().OweReversal(Request(TranCode::kSale, "OWED"), "4021");
  {
    std::ofstream key(keys_ / CReversalLedger::kKeyFileName, std::ios::trunc);
    key << "not a key\n";
  }
  Start();
  EXPECT_TRUE(std::filesystem::exists(keys_ / "LedgerKey.dat.damaged"));
  EXPECT_TRUE(std::filesystem::exists(work_ / "ReversalLedger.dat.damaged"));
  EXPECT_EQ(outcome_, CReversalLedger::LoadOutcome::kDamaged);
  std::string failure;
  CRequest sale = Request(TranCode::kSale, "NEW");
  EXPECT_TRUE(ledger_->Open(sale, failure)) << failure;
}

TEST_F(ReversalLedgerTest, AKeyThatCannotBeReadLeavesTheFileAloneAndSendsNothing) {
  Start().OweReversal(Request(TranCode::kSale, "OWED"), "4021");
  const std::string before = File();
  testsupport::CFaultyFileSystem files;
  files.FailOn(FileCall::kOpen, EACCES, CReversalLedger::kKeyFileName, 1, 10);
  CReversalLedger& ledger = Start(files);
  EXPECT_EQ(outcome_, CReversalLedger::LoadOutcome::kUnreadable);
  EXPECT_EQ(File(), before);
  std::string failure;
  CRequest sale = Request(TranCode::kSale, "NEW");
  EXPECT_FALSE(ledger.Open(sale, failure));
  EXPECT_EQ(failure, CReversalLedger::kNoKeyText);
  EXPECT_EQ(log_.Count("Reversal ledger key could not be read from"), 1u);
  // Once it can be read again, all is as it was.
  Start();
  EXPECT_EQ(OwedInvoices(), "OWED");
}

TEST_F(ReversalLedgerTest, ADamagedLedgerIsKeptAsideAndItsGoodEntriesCount) {
  CReversalLedger& ledger = Start();
  ASSERT_EQ(ledger.OweReversal(Request(TranCode::kSale, "FIRST"), "4021"), CReversalLedger::OweResult::kOwed);
  ASSERT_EQ(ledger.OweReversal(Request(TranCode::kSale, "SECOND"), "4021"), CReversalLedger::OweResult::kOwed);
  std::string text = File();
  text[text.find("InvoiceNo=FIRST") + 10] = 'X';
  {
    std::ofstream file(work_ / CReversalLedger::kFileName, std::ios::binary | std::ios::trunc);
    file << text;
  }
  Start();
  EXPECT_EQ(outcome_, CReversalLedger::LoadOutcome::kDamaged);
  EXPECT_EQ(OwedInvoices(), "SECOND");
  EXPECT_EQ(testsupport::ReadWholeFile(work_ / "ReversalLedger.dat.damaged"), text);
  EXPECT_EQ(log_.Count("(1 entries unreadable, 0 of them sealed under another key); kept as"), 1u);
}

}  // namespace
