#include "lanes/TimeoutReversal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lanes/ReversalQueue.h"
#include "support/CapturedLog.h"
#include "support/FaultyFileSystem.h"
#include "support/FileText.h"
#include "support/RequestCryptoSupport.h"
#include "support/ReversalTestSupport.h"
#include "support/RequestTestSupport.h"
#include "support/TempDir.h"
#include "support/TransactionPrinters.h"

namespace {

using requesttest::Visible;
using requesttest::WithFS;
using testsupport::ApprovedSaleRecord;

class TimeoutReversalTest : public ::testing::Test {
 protected:
  std::string JournalPath() const { return CReversalJournal::JournalPath(dir_.Path()); }
  std::vector<CRequest> Queued() const {
    std::vector<CRequest> all;
    queue_.Snapshot(all);
    return all;
  }

  testsupport::TempDir dir_;
  testsupport::CCapturedLog log_;
  CReversalQueue queue_{JournalPath(), log_.Writer()};
};

TEST_F(TimeoutReversalTest, ACopyOfTheRequestBecomesTheNextAttemptAndIsLogged) {
  ASSERT_TRUE(AddTimeoutReversal(queue_, ApprovedSaleRecord("4111111111111111"),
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
  EXPECT_EQ(first.SequenceId, 1);  // an id of this queue
  EXPECT_EQ(first.Reply, HostReply{});
  // The rest is the request's own.
  EXPECT_EQ(first.ClientName, "LANE-1");
  EXPECT_EQ(first.ResultCode, ResultCode::kInvalidCommandFormat);

  // A reversal of that reversal keeps the transaction's own tran code.
  ASSERT_TRUE(AddTimeoutReversal(queue_, first, std::string(ReversalReason::kPreviousReversalFailed)));
  queued = Queued();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[1].OriginalTranCode, TranCode::kSale);
  EXPECT_EQ(queued[1].ReversalAttempts, 2);
  EXPECT_EQ(queued[1].SequenceId, 2);

  // Short and missing account numbers.
  ASSERT_TRUE(AddTimeoutReversal(queue_, ApprovedSaleRecord("123"), "4021"));
  ASSERT_TRUE(AddTimeoutReversal(queue_, ApprovedSaleRecord(""), "4021"));

  const std::string log = log_.Text();
  for (const char* line : {
           "Adding Reversal (Attempt# 1) for this Transaction Acct:XXX...1111 PurchAmt:12.34 -- because 4013\r\n",
           "Adding Reversal (Attempt# 2) for this Transaction Acct:XXX...1111 PurchAmt:12.34 -- because "
           "PreviousReversalFailed\r\n",
           "Adding Reversal (Attempt# 1) for this Transaction Acct:XXX...123 PurchAmt:12.34 -- because 4021\r\n",
           "Adding Reversal (Attempt# 1) for this Transaction Acct:XXX... PurchAmt:12.34 -- because 4021\r\n",
       }) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\nin:\n" << log;
  }
}

TEST_F(TimeoutReversalTest, ATranCodeWithoutAReversalMessageIsNotQueuedButLogged) {
  for (const TranCode code : {TranCode::kBalance, TranCode::kBatchClose, TranCode::kEmvTimeoutReversal}) {
    CRequest request = ApprovedSaleRecord("4111111111111111");
    request.TranCode = code;
    EXPECT_FALSE(AddTimeoutReversal(queue_, request, "4013"));
  }
  EXPECT_EQ(queue_.GetOwedCount(), 0);
  EXPECT_FALSE(std::filesystem::exists(JournalPath()));
  const std::string log = log_.Text();
  EXPECT_NE(log.find("No Reversal possible for this Transaction Acct:XXX...1111 PurchAmt:12.34 TranCode:10 -- "
                     "because 4013"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Adding Reversal"), std::string::npos);
}

TEST_F(TimeoutReversalTest, TheJournalHoldsEveryOwedReversalUntilItIsFinished) {
  ASSERT_TRUE(AddTimeoutReversal(queue_, ApprovedSaleRecord("4111111111111111"), "4013"));
  CRequest second = ApprovedSaleRecord("5500000000000004");
  second.ReversalAttempts = 2;
  second.OriginalTranCode = TranCode::kFsaSale;
  second.TranCode = TranCode::kTimeoutReversal;
  ASSERT_TRUE(AddTimeoutReversal(queue_, second, "PreviousReversalFailed"));
  struct stat status {};
  ASSERT_EQ(::stat(JournalPath().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  // Taken by the worker: still owed, and so still journalled.
  std::vector<CReversalQueue::CTaken> taken;
  queue_.TakeAll(taken);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(queue_.GetCount(), 0);
  EXPECT_EQ(queue_.GetOwedCount(), 2);
  {
    CReversalQueue reloaded(JournalPath(), log_.Writer());
    EXPECT_EQ(reloaded.Load(), CReversalJournal::LoadOutcome::kLoaded);
    std::vector<CRequest> back;
    reloaded.Snapshot(back);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].AcctNo, "4111111111111111");
    EXPECT_EQ(back[0].ReversalAttempts, 1);
    EXPECT_EQ(back[0].OriginalTranCode, TranCode::kSale);
    EXPECT_EQ(back[1].ReversalAttempts, 3);
    EXPECT_EQ(back[1].OriginalTranCode, TranCode::kFsaSale);
  }

  // Handed back, it is queued again at its old place.
  queue_.Requeue(taken[0].JournalId);
  std::vector<CRequest> queued;
  queue_.Snapshot(queued);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].AcctNo, "4111111111111111");

  ASSERT_TRUE(queue_.Finish(taken[0].JournalId));
  ASSERT_TRUE(queue_.Finish(taken[1].JournalId));
  EXPECT_EQ(queue_.GetOwedCount(), 0);
  CReversalQueue reloaded(JournalPath(), log_.Writer());
  reloaded.Load();
  EXPECT_EQ(reloaded.GetOwedCount(), 0);
  EXPECT_NE(log_.Text().find("Reloaded 2 Reversal(s) owed from " + JournalPath()), std::string::npos);
}

TEST_F(TimeoutReversalTest, AFailedJournalWriteIsLoggedAndTheReversalStillQueued) {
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
    std::filesystem::remove(JournalPath());
    const size_t logged = log_.Count("Reversal journal could not be written: ");
    testsupport::CFaultyFileSystem files;
    CReversalQueue queue(JournalPath(), log_.Writer(), files);
    files.FailOn(c.call, c.code, CReversalJournal::kFileName);
    // Queued in memory but not held by the journal: the caller is told so
    // (it keeps the sale's in-flight entry open).
    EXPECT_FALSE(AddTimeoutReversal(queue, ApprovedSaleRecord("4111111111111111"), "4013"));
    EXPECT_EQ(queue.GetCount(), 1);
    EXPECT_EQ(log_.Count("Reversal journal could not be written: "), logged + 1);
    EXPECT_FALSE(std::filesystem::exists(JournalPath()));

    // The next change writes the whole owed set again.
    CRequest another = ApprovedSaleRecord("5500000000000004");
    EXPECT_TRUE(queue.Add(another));
    CReversalQueue reloaded(JournalPath(), log_.Writer());
    reloaded.Load();
    EXPECT_EQ(reloaded.GetCount(), 2);
  }
}

TEST_F(TimeoutReversalTest, AReversalLoadedFromTheJournalSendsTheSameMessage) {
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
    const std::string path = work / (std::string(c.name) + ".journal");
    CRequest request;
    request.SetRequest(lane.Message(WithFS(c.request) + c.raw));
    ASSERT_EQ(request.EnvelopeMode, CRequest::kModeProcess) << request.ResultCode;
    CReversalQueue before(path, nullptr);
    ASSERT_TRUE(AddTimeoutReversal(before, request, "4021"));
    CReversalQueue after(path, nullptr);
    after.Load();

    std::vector<CRequest> inMemory;
    std::vector<CRequest> reloaded;
    before.Snapshot(inMemory);
    after.Snapshot(reloaded);
    ASSERT_EQ(inMemory.size(), 1u);
    ASSERT_EQ(reloaded.size(), 1u);
    inMemory[0].SequenceId = reloaded[0].SequenceId = 77;
    ASSERT_TRUE(inMemory[0].BuildHostRequest());
    ASSERT_TRUE(reloaded[0].BuildHostRequest());
    EXPECT_EQ(Visible(reloaded[0].Reply.ProcessorRequest), Visible(inMemory[0].Reply.ProcessorRequest));
    EXPECT_EQ(reloaded[0].ResponseKind, inMemory[0].ResponseKind);

    const std::string journal = testsupport::ReadWholeFile(path);
    for (const char* secret : {"0123456789ABCDEF", "FFFF9876543210E00001", "=2512", "CVVData", "1 Main"})
      EXPECT_EQ(journal.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
