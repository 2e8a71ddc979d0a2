#include "lanes/ReversalJournal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/FaultyFileSystem.h"
#include "support/FileText.h"
#include "support/TempDir.h"
#include "support/TransactionPrinters.h"

namespace {

using Outcome = CReversalJournal::LoadOutcome;

// A reversal record as AddTimeoutReversal leaves it, with every secret a lane
// request can carry still in it.
CRequest FullReversal(const std::string& acctNo) {
  CRequest r;
  r.TranCode = TranCode::kTimeoutReversal;
  r.OriginalTranCode = TranCode::kDebitSale;
  r.TranCodeText = "TimeoutReversal";
  r.ReversalAttempts = 2;
  r.EnvelopeMode = CRequest::kModeProcess;
  r.State = RequestState::kQueued;
  r.EnvelopeHeader = "T1\r\n%41=";  // lane text: control bytes, a per cent sign, '='
  r.ClientName = "LANE-3";
  r.MerchantID = "123456789012";
  r.CardType = "DEBIT";
  r.AcctNo = acctNo;
  r.ExpDate = "1225";
  r.Track2 = acctNo + "=25121010000000000";
  r.AcqRefData = CAcqRefData::Parse("aY12345 6789|212100702000|Y|M|003000");
  r.Amounts.Authorize = "3200";
  r.Amounts.Purchase = "10.00";
  r.Amounts.CashBack = "2000";
  r.Amounts.AccountType = "20";
  r.Amounts.Swiped = true;
  r.Amounts.Level2Present = true;
  // Never to be journalled.
  r.PINBlock = "PINBLOCKSECRET01";
  r.DervdKey = "DERIVEDKEYSECRET";
  r.CVVData = "CVVSECRET";
  r.Address = "ADDRESSSECRET";
  r.Zip = "ZIPSECRET";
  r.Amounts.EMVData = "EMVDATASECRET";
  r.RequestText = "REQUESTTEXTSECRET";
  r.SessionKeyHex = "SESSIONKEYSECRET";
  r.ResponseText = "RESPONSESECRET";
  return r;
}

TEST(ReversalJournalTest, KeepsWhatTheReversalNeedsAndNothingMore) {
  const CRequest original = FullReversal("4111111111111111");
  const std::string text = CReversalJournal::Encode({original});
  for (const char* secret : {"PINBLOCKSECRET01", "DERIVEDKEYSECRET", "CVVSECRET", "ADDRESSSECRET", "ZIPSECRET",
                             "EMVDATASECRET", "REQUESTTEXTSECRET", "SESSIONKEYSECRET", "RESPONSESECRET",
                             "=25121010000000000"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }

  std::vector<CRequest> loaded;
  size_t damaged = 99;
  ASSERT_TRUE(CReversalJournal::Decode(text, loaded, damaged));
  EXPECT_EQ(damaged, 0u);
  ASSERT_EQ(loaded.size(), 1u);
  const CRequest& back = loaded[0];
  EXPECT_EQ(back.TranCode, TranCode::kTimeoutReversal);
  EXPECT_EQ(back.OriginalTranCode, TranCode::kDebitSale);
  EXPECT_EQ(back.ReversalAttempts, 2);
  EXPECT_EQ(back.State, RequestState::kQueued);
  EXPECT_EQ(back.EnvelopeHeader, original.EnvelopeHeader);
  EXPECT_EQ(back.AcqRefData, original.AcqRefData);
  EXPECT_EQ(back.Track2, "4111111111111111");  // the account part only
  EXPECT_EQ(back.Amounts.CashBack, "2000");
  EXPECT_TRUE(back.Amounts.Swiped);
  EXPECT_TRUE(back.Amounts.Level2Present);
  EXPECT_FALSE(back.Amounts.Contactless);
  EXPECT_EQ(back.PINBlock, "");
  EXPECT_EQ(back.RequestText, "");
}

class ReversalJournalFileTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_ / CReversalJournal::kFileName; }
  void WriteJournal(const std::string& text) const { std::ofstream(Path(), std::ios::binary) << text; }

  testsupport::TempDir dir_;
};

TEST_F(ReversalJournalFileTest, AStoredJournalLoadsWithItsModeAndWithoutLeftovers) {
  CReversalJournal journal(Path(), platform::DefaultFileSystem());
  EXPECT_EQ(journal.Load().Outcome, Outcome::kMissing);

  ASSERT_TRUE(journal.Store({FullReversal("4111111111111111"), FullReversal("5500000000000004")}).Ok());
  struct stat status {};
  ASSERT_EQ(::stat(Path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  // A temporary file left by a write that a crash cut short carries card data.
  std::ofstream(Path() + ".Ab12Cd") << "half a journal";
  const CReversalJournal::CLoadResult loaded = journal.Load();
  EXPECT_EQ(loaded.Outcome, Outcome::kLoaded);
  ASSERT_EQ(loaded.Records.size(), 2u);
  EXPECT_EQ(loaded.Records[1].AcctNo, "5500000000000004");
  EXPECT_FALSE(std::filesystem::exists(Path() + ".Ab12Cd"));
}

TEST_F(ReversalJournalFileTest, ADamagedJournalIsKeptAsideAndItsGoodEntriesLoad) {
  const std::string good = CReversalJournal::Encode(
      {FullReversal("4111111111111111"), FullReversal("5500000000000004"), FullReversal("6011000000000004")});
  std::string flipped = good;
  flipped[flipped.find("5500000000000004")] = '6';
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> accounts;
    size_t damaged;
  } cases[] = {
      {"a changed byte", flipped, {"4111111111111111", "6011000000000004"}, 1},
      {"cut short", good.substr(0, good.size() - 30), {"4111111111111111", "5500000000000004"}, 1},
      {"cut inside an entry", good.substr(0, good.find("6011000000000004")), {"4111111111111111", "5500000000000004"}, 1},
      {"not a journal", "garbage\n", {}, 1},
      {"empty", "", {}, 1},
  };
  int kept = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteJournal(c.text);
    CReversalJournal journal(Path(), platform::DefaultFileSystem());
    const CReversalJournal::CLoadResult loaded = journal.Load();
    EXPECT_EQ(loaded.Outcome, Outcome::kDamaged);
    EXPECT_EQ(loaded.DamagedEntries, c.damaged);
    std::vector<std::string> accounts;
    for (const CRequest& r : loaded.Records) accounts.push_back(r.AcctNo);
    EXPECT_EQ(accounts, c.accounts);
    // Kept under a new name each time; an earlier damaged journal stays.
    ++kept;
    const std::string keptAs = Path() + ".damaged" + (kept == 1 ? "" : std::to_string(kept));
    EXPECT_EQ(loaded.KeptAs, keptAs);
    EXPECT_EQ(testsupport::ReadWholeFile(keptAs), c.text);
    EXPECT_FALSE(std::filesystem::exists(Path()));
  }
}

TEST_F(ReversalJournalFileTest, AJournalThatCannotBeReadIsKeptAside) {
  WriteJournal(CReversalJournal::Encode({FullReversal("4111111111111111")}));
  testsupport::CFaultyFileSystem files;
  files.FailOn(testsupport::FileCall::kRead, EIO, CReversalJournal::kFileName);
  CReversalJournal journal(Path(), files);
  const CReversalJournal::CLoadResult loaded = journal.Load();
  EXPECT_EQ(loaded.Outcome, Outcome::kUnreadable);
  EXPECT_TRUE(loaded.Records.empty());
  EXPECT_NE(loaded.FailureText.find("Input/output error"), std::string::npos) << loaded.FailureText;
  EXPECT_EQ(loaded.KeptAs, Path() + ".damaged");
  EXPECT_TRUE(std::filesystem::exists(Path() + ".damaged"));
}

}  // namespace
