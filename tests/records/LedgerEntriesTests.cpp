// The reversal ledger's text: entries written and replayed, card fields
// sealed (and, under another key or none, missing but their plain fields
// read), damage, torn tails and holes a power cut leaves, the files of the
// version before read alike, and what each run of entries leaves owed
// whatever order they were written in.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/HexText.h"
#include "lanes/records/KeptFields.h"
#include "lanes/records/LedgerEntries.h"
#include "platform/DataKey.h"
#include "platform/SecretBytes.h"
#include "support/ReversalTestSupport.h"

namespace {

using ledger::EntryKind;
using ledger::Standing;

platform::CDataKey MakeKey(uint8_t fill) {
  return platform::CDataKey(platform::CSecretBytes(std::string(platform::CDataKey::kKeyBytes, static_cast<char>(fill))));
}

// A keyed sale whose account number came with its track (the lane's AcctNo
// may carry "=" and the discretionary data after it).
CRequest SaleWithTrackInAccount() {
  CRequest sale = testsupport::ApprovedSaleRecord("4761739001010010=29121011000012345678");
  sale.Track2 = "4761739001010010=29121011000012345678";
  sale.InvoiceNo = "INV7";
  return sale;
}

constexpr const char* kTime = "2025-03-15 14:30:22";

std::string Entry(EntryKind kind, uint64_t id, int attempt, const CRequest& record, const platform::CDataKey& key) {
  std::string text;
  EXPECT_TRUE(ledger::RecordEntry(kind, id, attempt, record, kTime, key, text));
  return text;
}

TEST(LedgerEntriesTest, RecordsComeBackWithTheirCardFieldsSealedAtRest) {
  const platform::CDataKey key = MakeKey(0x11);
  CRequest sale = SaleWithTrackInAccount();
  sale.EnvelopeHeader = "LANE7 4761739001010010";  // a lane may put anything in its trace text
  const std::string text = ledger::HeaderEntry(0) + Entry(EntryKind::kOpen, 7, 0, sale, key);

  // Neither the number, nor the expiry, nor the track's tail, nor the
  // envelope header is in clear; the last four digits are.
  for (const char* clear : {"4761739001010010", "29121011000012345678", "ExpDate=", "=2912", "LANE7"}) {
    EXPECT_EQ(text.find(clear), std::string::npos) << clear << " in\n" << text;
  }
  EXPECT_NE(text.find("\nLast4=0010\n"), std::string::npos) << text;
  const ledger::CReplay replay = ledger::Replay(text, key);
  EXPECT_EQ(replay.DamagedEntries, 0u);
  EXPECT_TRUE(replay.HeaderFound);
  EXPECT_EQ(replay.LastId, 7u);
  ASSERT_EQ(replay.Transactions.count(7), 1u);
  const ledger::CTransactionFacts& facts = replay.Transactions.at(7);
  ASSERT_TRUE(facts.Opened);
  // The account number up to its '=', the track only its account part.
  EXPECT_EQ(facts.Open.AcctNo, "4761739001010010");
  EXPECT_EQ(facts.Open.Track2, "4761739001010010");
  EXPECT_EQ(facts.Open.ExpDate, "1225");
  EXPECT_EQ(facts.Open.InvoiceNo, "INV7");
  EXPECT_EQ(facts.Open.Amounts.Purchase, "12.34");
  EXPECT_EQ(facts.Open.TranCode, TranCode::kSale);
  EXPECT_EQ(facts.Open.EnvelopeHeader, "LANE7 4761739001010010");
  EXPECT_EQ(facts.Time, kTime);
  EXPECT_EQ(facts.Last4, "0010");
  EXPECT_FALSE(facts.OpenCardsMissing);
}

TEST(LedgerEntriesTest, SealedFieldsOpenOnlyUnderTheirKeyAndTheirId) {
  const platform::CDataKey key = MakeKey(0x11);
  const CRequest sale = SaleWithTrackInAccount();
  const std::string good = Entry(EntryKind::kOpen, 3, 0, sale, key);

  // Another key, or none: its card fields are missing, its plain fields
  // still say what the transaction was.
  for (const platform::CDataKey& wrong : {MakeKey(0x22), platform::CDataKey()}) {
    ledger::CReplay other = ledger::Replay(good, wrong);
    EXPECT_EQ(other.DamagedEntries, 0u);
    EXPECT_EQ(other.SealedEntries, 1u);
    EXPECT_EQ(other.SealFailures, 1u);
    ASSERT_EQ(other.Transactions.count(3), 1u);
    const ledger::CTransactionFacts& facts = other.Transactions.at(3);
    EXPECT_TRUE(facts.OpenCardsMissing);
    EXPECT_EQ(facts.Open.InvoiceNo, "INV7");
    EXPECT_EQ(facts.Open.AcctNo, "");
    EXPECT_EQ(facts.Last4, "0010");
    EXPECT_EQ(ledger::StandingOf(facts), Standing::kOpen);
  }

  // The same entry under another id (its check made good again): the blob
  // was sealed for id 3, so it does not open as id 4.
  std::string moved = good.substr(0, good.rfind("Check="));
  moved.replace(0, std::string("Open 3").size(), "Open 4");
  moved = moved + "Check=" + EntryCheckText(moved) + "\n";
  ledger::CReplay replay = ledger::Replay(moved, key);
  EXPECT_EQ(replay.SealFailures, 1u);
  EXPECT_TRUE(replay.Transactions.at(4).OpenCardsMissing);

  // Without a key nothing can be sealed.
  std::string entry;
  EXPECT_FALSE(ledger::RecordEntry(EntryKind::kOpen, 5, 0, sale, kTime, platform::CDataKey(), entry));
}

TEST(LedgerEntriesTest, DamageCountsOnceAndTheOtherEntriesStill) {
  const platform::CDataKey key = MakeKey(0x11);
  const CRequest sale = SaleWithTrackInAccount();
  std::string text = ledger::HeaderEntry(0) + Entry(EntryKind::kOpen, 1, 0, sale, key) +
                     Entry(EntryKind::kOpen, 2, 0, sale, key) + ledger::MarkEntry(EntryKind::kSettled, 1);
  // A changed byte inside the second entry's fields.
  const size_t second = text.find("Open 2");
  text[text.find("InvoiceNo=INV7", second) + 10] = 'X';
  // And a run of garbage lines.
  text += "garbage\nmore garbage\n";
  text += ledger::MarkEntry(EntryKind::kApproved, 2);
  // Entries whose fields are not of their kind: an Owed entry that is not
  // the reversal of the attempt it names, an Open entry of a reversal.
  text += Entry(EntryKind::kOwed, 1, 2, testsupport::ReversalRecordOf(sale, 1), key);
  text += Entry(EntryKind::kOwed, 1, 1, sale, key);
  text += Entry(EntryKind::kOpen, 3, 0, testsupport::ReversalRecordOf(sale, 1), key);

  const ledger::CReplay replay = ledger::Replay(text, key);
  EXPECT_EQ(replay.DamagedEntries, 5u);
  EXPECT_EQ(replay.Transactions.count(3), 0u);
  EXPECT_EQ(replay.SealFailures, 0u);
  EXPECT_FALSE(replay.TornTail);
  EXPECT_EQ(ledger::StandingOf(replay.Transactions.at(1)), Standing::kClosed);
  // Only a mark is left of the second: an orphan, whose fields are gone.
  EXPECT_EQ(ledger::StandingOf(replay.Transactions.at(2)), Standing::kOrphan);
}

TEST(LedgerEntriesTest, AnEntryCutShortAtTheEndIsATornTailNotDamage) {
  const platform::CDataKey key = MakeKey(0x11);
  const CRequest sale = SaleWithTrackInAccount();
  const std::string whole = ledger::HeaderEntry(0) + Entry(EntryKind::kOpen, 1, 0, sale, key);
  const std::string last = Entry(EntryKind::kOwed, 1, 1, testsupport::ReversalRecordOf(sale, 1), key);
  // Also where the writer's zero bytes follow the cut.
  for (const std::string& free : {std::string(), std::string(300, '\0')}) {
    for (size_t cut = 1; cut < last.size(); ++cut) {
      const ledger::CReplay replay = ledger::Replay(whole + last.substr(0, cut) + free, key);
      ASSERT_EQ(replay.DamagedEntries, 0u) << "cut at " << cut;
      ASSERT_TRUE(replay.TornTail) << "cut at " << cut;
      // What the cut entry would have said never took effect.
      ASSERT_EQ(ledger::StandingOf(replay.Transactions.at(1)), Standing::kOpen) << "cut at " << cut;
    }
  }
  EXPECT_EQ(ledger::StandingOf(ledger::Replay(whole + last, key).Transactions.at(1)), Standing::kOwed);
}

// Zero bytes are space no write reached: the writer's free space after the
// data, or, after a power cut, a write that never landed before one that
// did. The text after them starts afresh; what does not start an entry there
// is damage.
TEST(LedgerEntriesTest, ZeroBytesAreSpaceNoWriteReached) {
  const platform::CDataKey key = MakeKey(0x11);
  const CRequest sale = SaleWithTrackInAccount();
  const std::string first = ledger::HeaderEntry(0) + Entry(EntryKind::kOpen, 1, 0, sale, key);
  const std::string settled = ledger::MarkEntry(EntryKind::kSettled, 1);
  const std::string second = Entry(EntryKind::kOpen, 2, 0, sale, key);
  const struct {
    const char* name;
    std::string text;
    size_t damaged;
    bool torn;
    Standing standing;
  } cases[] = {
      {"free space after the data", first + settled + std::string(4096, '\0'), 0, false, Standing::kClosed},
      {"a write missing before one that landed", first + std::string(300, '\0') + settled, 0, false, Standing::kClosed},
      {"a write torn before one that landed", first + second.substr(0, 40) + std::string(200, '\0') + settled, 0, true,
       Standing::kClosed},
      {"text after the hole that starts no entry", first + std::string(16, '\0') + "\n" + settled, 1, false,
       Standing::kClosed},
      {"a hole inside the last entry", first + settled.substr(0, 5) + std::string(9, '\0') + settled.substr(14), 1,
       true, Standing::kOpen},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ledger::CReplay replay = ledger::Replay(c.text, key);
    EXPECT_EQ(replay.DamagedEntries, c.damaged);
    EXPECT_EQ(replay.TornTail, c.torn);
    EXPECT_EQ(replay.Transactions.count(2), 0u);
    EXPECT_EQ(ledger::StandingOf(replay.Transactions.at(1)), c.standing);
  }
}

// What a file of the version before says, this one reads alike: the header
// "ReversalLedger 1", no Time or Last4 lines, the envelope header in clear
// beside the sealed fields.
TEST(LedgerEntriesTest, AFileOfTheVersionBeforeReadsAlike) {
  const platform::CDataKey key = MakeKey(0x11);
  CRequest sale = SaleWithTrackInAccount();
  sale.EnvelopeHeader = "TRACE9";
  const auto withCheck = [](std::string entry) { return entry + "Check=" + EntryCheckText(entry) + "\n"; };
  std::string sealed;
  ASSERT_EQ(key.Seal("AcctNo=4761739001010010\nExpDate=1225\nTrack2=4761739001010010\n", "5", sealed), 0u);
  std::string plain = EncodeKeptFields(sale, KeptFieldSet::kPlain) + "EnvelopeHeader=TRACE9\n";
  const std::string text = withCheck("ReversalLedger 1 5\n") +
                           withCheck("Open 5\n" + plain + "Card=" +
                                     BytesToHex(sealed.size(), reinterpret_cast<const uint8_t*>(sealed.data())) + "\n") +
                           withCheck("Approved 5\n");
  const ledger::CReplay replay = ledger::Replay(text, key);
  EXPECT_EQ(replay.DamagedEntries, 0u);
  EXPECT_TRUE(replay.HeaderFound);
  const ledger::CTransactionFacts& facts = replay.Transactions.at(5);
  EXPECT_EQ(facts.Open.AcctNo, "4761739001010010");
  EXPECT_EQ(facts.Open.ExpDate, "1225");
  EXPECT_EQ(facts.Open.EnvelopeHeader, "TRACE9");
  EXPECT_TRUE(facts.Approved);
  EXPECT_EQ(facts.ApprovedAmount, "");
  EXPECT_EQ(facts.Time, "");
  // This version's own header and the entries new to it.
  const ledger::CReplay own = ledger::Replay(ledger::HeaderEntry(9) + ledger::ApprovedEntry(5, "0750") +
                                                 ledger::CarriedEntry("ReversalJournal.dat", "0123456789ABCDEF"),
                                             key);
  EXPECT_EQ(own.DamagedEntries, 0u);
  EXPECT_EQ(own.LastId, 9u);
  EXPECT_EQ(own.Transactions.at(5).ApprovedAmount, "0750");
  EXPECT_EQ(own.Carried, std::set<std::string>{"ReversalJournal.dat 0123456789ABCDEF"});
}

// Runs of entries for one transaction, and where each leaves it: in the order
// written and in the reverse order alike (a group commit or a rewrite may
// put a transaction's lines in another order, or say one twice).
struct CStandingCase {
  const char* name;
  std::vector<std::string> entries;  // "Open", "Approved", "Settled", "Owed 1", "Sending 1", ...
  Standing standing;
  int owedAttempt;
  bool attemptMayBeOut;
};

class LedgerStandingTest : public ::testing::TestWithParam<CStandingCase> {};

std::string EntryOf(const std::string& word, const platform::CDataKey& key) {
  const CRequest sale = SaleWithTrackInAccount();
  const size_t space = word.find(' ');
  const int attempt = space == std::string::npos ? 0 : std::stoi(word.substr(space + 1));
  const std::string kind = word.substr(0, space);
  if (kind == "Open") return Entry(EntryKind::kOpen, 9, 0, sale, key);
  if (kind == "Owed") return Entry(EntryKind::kOwed, 9, attempt, testsupport::ReversalRecordOf(sale, attempt), key);
  const std::vector<std::pair<std::string, EntryKind>> marks = {
      {"Approved", EntryKind::kApproved}, {"Settled", EntryKind::kSettled},   {"Sending", EntryKind::kSending},
      {"Unsent", EntryKind::kUnsent},     {"Done", EntryKind::kDone},         {"Abandoned", EntryKind::kAbandoned}};
  for (const auto& [name, mark] : marks) {
    if (kind == name) return ledger::MarkEntry(mark, 9, attempt);
  }
  ADD_FAILURE() << "no entry " << word;
  return {};
}

TEST_P(LedgerStandingTest, FollowsFromTheFactsAlone) {
  const CStandingCase& c = GetParam();
  const platform::CDataKey key = MakeKey(0x11);
  std::vector<std::string> orders[2] = {c.entries, c.entries};
  std::reverse(orders[1].begin(), orders[1].end());
  for (const std::vector<std::string>& order : orders) {
    std::string text = ledger::HeaderEntry(0);
    for (const std::string& word : order) text += EntryOf(word, key);
    const ledger::CReplay replay = ledger::Replay(text, key);
    ASSERT_EQ(replay.DamagedEntries, 0u);
    const ledger::CTransactionFacts& facts = replay.Transactions.at(9);
    EXPECT_EQ(ledger::StandingOf(facts), c.standing);
    EXPECT_EQ(facts.OwedAttempt, c.owedAttempt);
    EXPECT_EQ(ledger::AttemptMayBeOut(facts), c.attemptMayBeOut);
    if (c.owedAttempt > 0) {
      EXPECT_EQ(facts.Owed.ReversalAttempts, c.owedAttempt);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, LedgerStandingTest,
    ::testing::Values(
        CStandingCase{"open", {"Open"}, Standing::kOpen, 0, false},
        CStandingCase{"approved", {"Open", "Approved"}, Standing::kOpen, 0, false},
        CStandingCase{"settled", {"Open", "Settled"}, Standing::kClosed, 0, false},
        CStandingCase{"said_twice", {"Open", "Open", "Settled", "Settled"}, Standing::kClosed, 0, false},
        CStandingCase{"owed_outweighs_settled", {"Open", "Owed 1", "Settled"}, Standing::kOwed, 1, false},
        CStandingCase{"latest_attempt", {"Open", "Owed 1", "Sending 1", "Owed 2"}, Standing::kOwed, 2, false},
        CStandingCase{"attempt_out", {"Owed 1", "Sending 1"}, Standing::kOwed, 1, true},
        CStandingCase{"attempt_back", {"Owed 1", "Sending 1", "Unsent 1"}, Standing::kOwed, 1, false},
        CStandingCase{"old_marks_ignored", {"Owed 2", "Sending 1"}, Standing::kOwed, 2, false},
        CStandingCase{"done", {"Open", "Owed 1", "Sending 1", "Done"}, Standing::kClosed, 1, true},
        CStandingCase{"abandoned", {"Owed 3", "Sending 3", "Abandoned 3"}, Standing::kClosed, 3, true},
        CStandingCase{"marks_only", {"Approved", "Settled"}, Standing::kClosed, 0, false},
        CStandingCase{"orphan", {"Approved"}, Standing::kOrphan, 0, false}),
    [](const ::testing::TestParamInfo<CStandingCase>& info) { return std::string(info.param.name); });

}  // namespace
