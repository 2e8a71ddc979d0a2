// The reversal ledger's text: entries written and replayed, card fields
// sealed, damage and torn tails, and what each run of entries leaves owed
// whatever order they were written in.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

// The reversal record of attempt `attempt` of `sale`.
CRequest ReversalOf(CRequest sale, int attempt) {
  sale.OriginalTranCode = sale.TranCode;
  sale.TranCode = TranCode::kTimeoutReversal;
  sale.ReversalAttempts = attempt;
  return sale;
}

std::string Entry(EntryKind kind, uint64_t id, int attempt, const CRequest& record, const platform::CDataKey& key) {
  std::string text;
  EXPECT_TRUE(ledger::RecordEntry(kind, id, attempt, record, key, text));
  return text;
}

TEST(LedgerEntriesTest, RecordsComeBackWithTheirCardFieldsSealedAtRest) {
  const platform::CDataKey key = MakeKey(0x11);
  const CRequest sale = SaleWithTrackInAccount();
  const std::string text = ledger::HeaderEntry(0) + Entry(EntryKind::kOpen, 7, 0, sale, key);

  // Neither the number, nor the expiry, nor the track's tail is in clear.
  for (const char* clear : {"4761739001010010", "29121011000012345678", "ExpDate=1225", "=2912"}) {
    EXPECT_EQ(text.find(clear), std::string::npos) << clear << " in\n" << text;
  }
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
}

TEST(LedgerEntriesTest, SealedFieldsOpenOnlyUnderTheirKeyAndTheirId) {
  const platform::CDataKey key = MakeKey(0x11);
  const CRequest sale = SaleWithTrackInAccount();
  const std::string good = Entry(EntryKind::kOpen, 3, 0, sale, key);

  // Another key: the entry is damaged, and counted as sealed under another key.
  ledger::CReplay other = ledger::Replay(good, MakeKey(0x22));
  EXPECT_EQ(other.DamagedEntries, 1u);
  EXPECT_EQ(other.SealFailures, 1u);
  EXPECT_TRUE(other.Transactions.empty());

  // The same entry under another id (its check made good again): the blob
  // was sealed for id 3, so it does not open as id 4.
  std::string moved = good.substr(0, good.rfind("Check="));
  moved.replace(0, std::string("Open 3").size(), "Open 4");
  moved = moved + "Check=" + EntryCheckText(moved) + "\n";
  ledger::CReplay replay = ledger::Replay(moved, key);
  EXPECT_EQ(replay.SealFailures, 1u);
  EXPECT_TRUE(replay.Transactions.empty());

  // Without a key nothing can be sealed.
  std::string entry;
  EXPECT_FALSE(ledger::RecordEntry(EntryKind::kOpen, 5, 0, sale, platform::CDataKey(), entry));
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
  text += Entry(EntryKind::kOwed, 1, 2, ReversalOf(sale, 1), key);
  text += Entry(EntryKind::kOwed, 1, 1, sale, key);
  text += Entry(EntryKind::kOpen, 3, 0, ReversalOf(sale, 1), key);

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
  const std::string last = Entry(EntryKind::kOwed, 1, 1, ReversalOf(sale, 1), key);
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

TEST(LedgerEntriesTest, ZeroBytesAfterTheLastEntryAreFreeSpaceAndAnywhereElseDamage) {
  const platform::CDataKey key = MakeKey(0x11);
  const CRequest sale = SaleWithTrackInAccount();
  const std::string first = ledger::HeaderEntry(0) + Entry(EntryKind::kOpen, 1, 0, sale, key);
  const std::string settled = ledger::MarkEntry(EntryKind::kSettled, 1);

  const ledger::CReplay free = ledger::Replay(first + settled + std::string(4096, '\0'), key);
  EXPECT_EQ(free.DamagedEntries, 0u);
  EXPECT_FALSE(free.TornTail);
  EXPECT_EQ(ledger::StandingOf(free.Transactions.at(1)), Standing::kClosed);

  // Zero bytes between entries are not free space: damage, and what follows still counts.
  const ledger::CReplay hole = ledger::Replay(first + std::string(16, '\0') + "\n" + settled + std::string(64, '\0'), key);
  EXPECT_EQ(hole.DamagedEntries, 1u);
  EXPECT_FALSE(hole.TornTail);
  EXPECT_EQ(ledger::StandingOf(hole.Transactions.at(1)), Standing::kClosed);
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
  if (kind == "Owed") return Entry(EntryKind::kOwed, 9, attempt, ReversalOf(sale, attempt), key);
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
