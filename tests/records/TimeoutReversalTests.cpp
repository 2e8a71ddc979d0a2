#include "lanes/records/TimeoutReversal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "lanes/records/ReversalLedger.h"
#include "support/FaultyFileSystem.h"
#include "support/FileText.h"
#include "support/LogCapture.h"
#include "support/RequestCryptoSupport.h"
#include "support/RequestTestSupport.h"
#include "support/ReversalTestSupport.h"
#include "support/TempDir.h"
#include "support/TransactionPrinters.h"

namespace {

using requesttest::Visible;
using requesttest::WithFS;
using testsupport::ApprovedSaleRecord;

class TimeoutReversalTest : public ::testing::Test {
 protected:
  void SetUp() override { ledger_.Load(); }
  std::string LedgerPath() const { return CReversalLedger::LedgerPath(dir_.Path()); }
  std::vector<CRequest> Queued() const {
    std::vector<CRequest> all;
    ledger_.Snapshot(all);
    return all;
  }

  testsupport::TempDir dir_;
  testsupport::CLogCapture log_;
  CReversalLedger ledger_{dir_.Path(), testsupport::LedgerKeyFolder(dir_.Path()), &log_};
};

TEST_F(TimeoutReversalTest, ACopyOfTheRequestBecomesTheReversalRecordAndIsLogged) {
  ASSERT_TRUE(AddTimeoutReversal(ledger_, ApprovedSaleRecord("4111111111111111"),
                                 std::string(ReversalReason::kUndelivered)));
  std::vector<CRequest> queued = Queued();
  ASSERT_EQ(queued.size(), 1u);
  CRequest first = queued[0];
  EXPECT_EQ(first.TranCode, TranCode::kTimeoutReversal);
  EXPECT_EQ(first.TranCodeText, "TimeoutReversal");
  EXPECT_EQ(first.OriginalTranCode, TranCode::kSale);
  EXPECT_EQ(first.State, RequestState::kQueued);
  EXPECT_EQ(first.EnvelopeMode, CRequest::kModeProcess);
  EXPECT_EQ(first.ReversalAttempts, 1);
  EXPECT_NE(first.LedgerId, 0u);  // a request without one is given one
  EXPECT_EQ(first.Reply, HostReply{});
  // The rest is the request's own.
  EXPECT_EQ(first.ClientName, "LANE-1");
  EXPECT_EQ(first.ResultCode, ResultCode::kInvalidCommandFormat);

  // The next attempt of that reversal keeps the transaction's own tran code
  // and ledger id; the record itself is never reversed as a transaction.
  CRequest next = first;
  ASSERT_TRUE(MakeTimeoutReversal(&log_, next, std::string(ReversalReason::kPreviousReversalFailed)));
  EXPECT_EQ(next.OriginalTranCode, TranCode::kSale);
  EXPECT_EQ(next.ReversalAttempts, 2);
  EXPECT_EQ(next.LedgerId, first.LedgerId);
  EXPECT_FALSE(AddTimeoutReversal(ledger_, first, std::string(ReversalReason::kPreviousReversalFailed)));
  EXPECT_EQ(ledger_.GetOwedCount(), 1);

  // Short, missing and track-form account numbers.
  ASSERT_TRUE(AddTimeoutReversal(ledger_, ApprovedSaleRecord("123"), "4021"));
  ASSERT_TRUE(AddTimeoutReversal(ledger_, ApprovedSaleRecord(""), "4021"));
  ASSERT_TRUE(AddTimeoutReversal(ledger_, ApprovedSaleRecord("5500000000000004=2512"), "4021"));

  const std::string log = log_.Text();
  for (const char* line : {
           "Adding Reversal (Attempt# 1) for this Transaction Acct:XXX...1111 PurchAmt:12.34 -- because 4013\n",
           "Adding Reversal (Attempt# 2) for this Transaction Acct:XXX...1111 PurchAmt:12.34 -- because "
           "PreviousReversalFailed\n",
           "Adding Reversal (Attempt# 1) for this Transaction Acct:XXX...123 PurchAmt:12.34 -- because 4021\n",
           "Adding Reversal (Attempt# 1) for this Transaction Acct:XXX... PurchAmt:12.34 -- because 4021\n",
           "Adding Reversal (Attempt# 1) for this Transaction Acct:XXX...0004 PurchAmt:12.34 -- because 4021\n",
       }) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\nin:\n" << log;
  }
}

TEST_F(TimeoutReversalTest, ATranCodeWithoutAReversalMessageIsNotOwedButLogged) {
  for (const TranCode code : {TranCode::kBalance, TranCode::kBatchClose, TranCode::kEmvTimeoutReversal}) {
    CRequest request = ApprovedSaleRecord("4111111111111111");
    request.TranCode = code;
    EXPECT_FALSE(AddTimeoutReversal(ledger_, request, "4013"));
  }
  EXPECT_EQ(ledger_.GetOwedCount(), 0);
  EXPECT_TRUE(testsupport::OwedAfterRestart(dir_.Path()).empty());
  const std::string log = log_.Text();
  EXPECT_NE(log.find("No Reversal possible for this Transaction Acct:XXX...1111 PurchAmt:12.34 TranCode:10 -- "
                     "because 4013"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Adding Reversal"), std::string::npos);
}

TEST_F(TimeoutReversalTest, ATransactionIsReversedOnceWhoeverAsks) {
  CRequest sale = ApprovedSaleRecord("4111111111111111");
  std::string failure;
  ASSERT_TRUE(ledger_.Open(sale, failure)) << failure;
  ASSERT_TRUE(AddTimeoutReversal(ledger_, sale, std::string(ReversalReason::kNoValidReply)));
  // A second hand judging the same transaction adds nothing and logs nothing.
  EXPECT_TRUE(AddTimeoutReversal(ledger_, sale, std::string(ReversalReason::kUndelivered)));
  EXPECT_EQ(ledger_.GetOwedCount(), 1);
  EXPECT_EQ(log_.Count("Adding Reversal"), 1u);
  // Nor does a settle undo it.
  ledger_.Settle(sale);
  EXPECT_EQ(ledger_.GetOwedCount(), 1);
  EXPECT_EQ(testsupport::OwedAfterRestart(dir_.Path()).size(), 1u);
}

TEST_F(TimeoutReversalTest, TheLedgerHoldsEveryOwedReversalUntilItIsDone) {
  ASSERT_TRUE(AddTimeoutReversal(ledger_, ApprovedSaleRecord("4111111111111111"), "4013"));
  CRequest second = ApprovedSaleRecord("5500000000000004");
  second.TranCode = TranCode::kFsaSale;
  ASSERT_TRUE(AddTimeoutReversal(ledger_, second, "4021"));
  struct stat status {};
  ASSERT_EQ(::stat(LedgerPath().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  // Taken by the worker: still owed, and so still in the file.
  std::vector<CRequest> taken;
  ledger_.TakeReady(taken);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(ledger_.GetCount(), 0);
  EXPECT_EQ(ledger_.GetOwedCount(), 2);
  {
    testsupport::CLogCapture restartLog;
    const std::vector<CRequest> back = testsupport::OwedAfterRestart(dir_.Path(), &restartLog);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].AcctNo, "4111111111111111");
    EXPECT_EQ(back[0].ReversalAttempts, 1);
    EXPECT_EQ(back[0].OriginalTranCode, TranCode::kSale);
    EXPECT_EQ(back[1].ReversalAttempts, 1);
    EXPECT_EQ(back[1].OriginalTranCode, TranCode::kFsaSale);
    EXPECT_EQ(restartLog.Count("Reloaded 2 Reversal(s) owed from "), 1u);
  }

  // Handed back, it is queued again at its old place.
  ledger_.Requeue(taken[0].LedgerId);
  std::vector<CRequest> queued = Queued();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].AcctNo, "4111111111111111");

  ASSERT_TRUE(ledger_.Judge({{taken[0].LedgerId, CReversalLedger::AttemptOutcome::kAnswered, ""},
                             {taken[1].LedgerId, CReversalLedger::AttemptOutcome::kAnswered, ""}}));
  EXPECT_EQ(ledger_.GetOwedCount(), 0);
  EXPECT_TRUE(testsupport::OwedAfterRestart(dir_.Path()).empty());
}

TEST_F(TimeoutReversalTest, AFailedLedgerWriteIsLoggedAndTheReversalStillOwed) {
  const struct {
    const char* name;
    testsupport::FileCall call;
    uint32_t code;
  } cases[] = {
      {"disk full", testsupport::FileCall::kWrite, ENOSPC},
      {"sync fails", testsupport::FileCall::kSync, EIO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir work;
    const size_t logged = log_.Count("Reversal ledger could not be written: ");
    testsupport::CFaultyFileSystem files;
    CReversalLedger ledger(work.Path(), testsupport::LedgerKeyFolder(work.Path()), &log_, files);
    ledger.Load();
    files.FailOn(c.call, c.code, CReversalLedger::kFileName);
    // Owed in memory but perhaps not in the file: the caller is told so.
    EXPECT_FALSE(AddTimeoutReversal(ledger, ApprovedSaleRecord("4111111111111111"), "4013"));
    EXPECT_EQ(ledger.GetCount(), 1);
    EXPECT_EQ(log_.Count("Reversal ledger could not be written: "), logged + 1);
    const std::vector<LogLineClass> classes = log_.ClassesOf("Reversal ledger could not be written: ");
    ASSERT_FALSE(classes.empty());
    EXPECT_EQ(classes.back(), LogLineClass::kOperator) << "a ledger fault is the operator's line";

    // The next change writes the file afresh, with everything owed.
    EXPECT_TRUE(AddTimeoutReversal(ledger, ApprovedSaleRecord("5500000000000004"), "4013"));
    EXPECT_EQ(testsupport::OwedAfterRestart(work.Path()).size(), 2u);
  }
}

TEST_F(TimeoutReversalTest, AReversalLoadedFromTheLedgerSendsTheSameMessage) {
  testsupport::TempDir work(true);
  requesttest::StoreParameters({{1, "123456"}, {2, "123456789012"}, {4, "0"}, {20, "N"}});
  requesttest::TestLane lane;
  ASSERT_TRUE(lane.Loaded());
  const std::string head = "TStream=Transaction|MerchantID=1|ClientID=C1|InvoiceNo=inv001|RefNo=17|OperatorID=OP7|";
  const std::string pin = "PINBlock=0123456789ABCDEF|DervdKey=FFFF9876543210E00001|";
  // `raw` is appended as it is: its '|' are the reference data's own.
  const struct {
    const char* name;
    std::string request;
    std::string raw = "";
  } cases[] = {
      {"keyed credit sale", head + "TranType=Credit|TranCode=Sale|Purchase=12.34|AcctNo=4111111111111111|"
                                   "ExpDate=1225|CVVData=123"},
      {"swiped sale with address",
       head + "TranType=Credit|TranCode=Sale|Purchase=12.34|Track2=4111111111111111=25121010000000000|"
              "Address=1 Main|Zip=12345"},
      {"fsa sale", head + "TranType=Credit|TranCode=FSASale|Purchase=12.34|Prescription=5.00|"
                          "AcctNo=4111111111111111|ExpDate=1225"},
      {"void sale by reference",
       head + "TranType=Credit|TranCode=VoidSale|Purchase=12.34|AcctNo=4111111111111111|ExpDate=1225|"
              "AuthCode=A1B2C3|",
       "AcqRefData=aY12345_6789|212100702000|Y|M|003000"},
      {"debit sale with cash back",
       head + "TranType=Debit|TranCode=Sale|Purchase=10.00|CashBack=20.00|Selection=Checking|"
              "Track2=4111111111111111=25121010000000000|" + pin},
      {"ebt cash sale", head + "TranType=EBT|CardType=Cash|TranCode=Sale|Purchase=10.00|"
                               "Track2=4111111111111111=25121010000000000|" + pin},
      {"ebt voucher", head + "TranType=EBT|CardType=Foodstamp|TranCode=Voucher|Purchase=10.00|AuthCode=1|"
                             "VoucherNo=V1|Track2=4111111111111111=2512"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir folder;
    CRequest request;
    request.SetRequest(lane.Message(WithFS(c.request) + c.raw));
    ASSERT_EQ(request.EnvelopeMode, CRequest::kModeProcess) << request.ResultCode;
    std::vector<CRequest> inMemory;
    {
      CReversalLedger before(folder.Path(), testsupport::LedgerKeyFolder(folder.Path()), nullptr);
      before.Load();
      ASSERT_TRUE(AddTimeoutReversal(before, request, "4021"));
      before.Snapshot(inMemory);
    }
    CReversalLedger after(folder.Path(), testsupport::LedgerKeyFolder(folder.Path()), nullptr);
    after.Load();
    std::vector<CRequest> reloaded;
    after.Snapshot(reloaded);
    ASSERT_EQ(inMemory.size(), 1u);
    ASSERT_EQ(reloaded.size(), 1u);
    inMemory[0].SequenceId = reloaded[0].SequenceId = 77;
    ASSERT_TRUE(inMemory[0].BuildHostRequest(nullptr));
    ASSERT_TRUE(reloaded[0].BuildHostRequest(nullptr));
    EXPECT_EQ(Visible(reloaded[0].Reply.ProcessorRequest), Visible(inMemory[0].Reply.ProcessorRequest));
    EXPECT_EQ(reloaded[0].ResponseKind, inMemory[0].ResponseKind);

    // Nothing of the card in the clear: the account number is sealed, the
    // rest is never kept.
    const std::string file = testsupport::ReadWholeFile(CReversalLedger::LedgerPath(folder.Path()));
    for (const char* secret :
         {"4111111111111111", "0123456789ABCDEF", "FFFF9876543210E00001", "=2512", "CVVData", "1 Main"})
      EXPECT_EQ(file.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
