#pragma once
// The text of the reversal ledger ("ReversalLedger.dat", ReversalLedger.h) and
// its replay: what the file says of each transaction the host sent, as a pure
// function of its bytes.
//
// The file is a sequence of entries. Each entry is a first line naming its
// kind and the transaction's id, perhaps some field lines, and a check line
// "Check=<16 hex digits>" (EntryCheckText of the entry's lines before it):
//
//   ReversalLedger 2 <last id>   the header: ids up to <last id> were given out
//   Open <id>                    the request may go to the processor: when
//     Time=<local time>          it was written, the last four digits of its
//     Last4=<digits>             account number, its kept fields (KeptFields.h),
//     <kept fields>              the card fields sealed apart (below)
//     Card=<hex>
//   Approved <id> [<amount>]     the processor approved it (before its lane
//                                could have the answer); the amount approved
//                                when it is not the amount asked (a partial
//                                approval)
//   Settled <id>                 nothing is owed for it
//   Owed <id> <n>                reversal attempt n is owed; the reversal
//     Time=, Last4=, <kept fields>, Card=<hex>   record's, as for Open
//   Sending <id> <n>             attempt n may be reaching the processor
//   Unsent <id> <n>              ... it did not go out after all
//   Done <id>                    the reversal was answered
//   Abandoned <id> <n>           attempt n failed and was the last
//   Carried <file> <hash>        the file of the host before the ledger,
//                                whose text has that check (EntryCheckText),
//                                is carried into this ledger already
//
// Version 1 files (header "ReversalLedger 1", written before the approved
// amount, the Time and Last4 lines and the Carried entry) read the same way.
//
// Ids are unique across runs: each file's header carries the last id given
// out, and a new id is one more than the highest id the file shows.
//
// Card fields: the account number (up to any '='), expiry date, track
// account and the lane's envelope header are sealed with AES-256-GCM under
// the ledger's data key (platform/DataKey.h), the transaction's id as
// associated data, so a sealed blob read under another id or key does not
// open. An entry whose check holds but whose card fields do not open (no key,
// or another key) still says what its plain fields say: it counts with its
// card fields missing (CTransactionFacts), so whoever reads it can tell what
// cannot be used.
//
// Replay reads every entry in order and keeps, per id, the facts the entries
// state; what is owed follows from the facts alone, whatever order the
// entries of one transaction were written in (a reversal owed outweighs a
// settle, the latest attempt owed outweighs an earlier one, an attempt is
// reaching the processor while it has more Sending than Unsent lines). An
// entry that fails its check or does not parse is damaged; the others count.
// An entry cut short at the end of the file (no check line, or no line end)
// is a torn tail: the host stopped while writing it, and what it said never
// took effect. Zero bytes are space no write has reached: the writer keeps
// them ahead of its data (LedgerWriter.h), and after a power cut a write may
// be missing while a later one is there. A run of them ends the text before
// it (an entry it cuts short is torn, as at the end), and the text after it
// starts afresh.
//
// Threads: pure functions; any thread.

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "platform/DataKey.h"
#include "transaction/Request.h"

namespace ledger {

enum class EntryKind { kHeader, kOpen, kApproved, kSettled, kOwed, kSending, kUnsent, kDone, kAbandoned };

// What the entries of one file say of one transaction.
struct CTransactionFacts {
  bool Opened = false;
  CRequest Open;            // its kept fields (state kQueued), when Opened
  bool Approved = false;
  std::string ApprovedAmount;  // cents, when the approval named one
  bool Settled = false;
  int OwedAttempt = 0;      // the latest reversal attempt owed (0: none)
  CRequest Owed;            // that attempt's reversal record
  // Sending and Unsent lines by attempt.
  std::map<int, std::pair<int, int>> Marks;
  bool Done = false;
  bool Abandoned = false;
  // The card fields of Open, of Owed, did not open: the record holds its
  // plain fields only.
  bool OpenCardsMissing = false;
  bool OwedCardsMissing = false;
  // Of its latest Open or Owed entry: when it was written, the account's
  // last four digits ("" in a version 1 file).
  std::string Time;
  std::string Last4;
};

// Where a transaction stands by its facts.
enum class Standing {
  kOpen,      // with the processor, or answered and not yet settled
  kOwed,      // a reversal attempt is owed
  kClosed,    // settled, reversed, or given up
  kOrphan,    // only marks: the entries that would make it whole are damaged
};
Standing StandingOf(const CTransactionFacts& facts);
// The latest attempt owed may have reached the processor with its outcome
// lost: it has more Sending lines than Unsent ones.
bool AttemptMayBeOut(const CTransactionFacts& facts);

struct CReplay {
  std::map<uint64_t, CTransactionFacts> Transactions;
  uint64_t LastId = 0;          // the highest id the header or an entry shows
  size_t DamagedEntries = 0;    // runs of unreadable lines and entries failing their check
  size_t SealedEntries = 0;     // Open and Owed entries that count
  size_t SealFailures = 0;      // of them: card fields that did not open under the key
  std::set<std::string> Carried;  // "<file> <hash>" of each Carried entry
  bool HeaderFound = false;
  bool TornTail = false;
};

// The header line entry; the file starts with it.
std::string HeaderEntry(uint64_t lastId);
// An Open or Owed entry of `record`, written at `time` (a local time text);
// false when the card fields could not be sealed (no key, or the cipher
// failed).
bool RecordEntry(EntryKind kind, uint64_t id, int attempt, const CRequest& record, std::string_view time,
                 const platform::CDataKey& key, std::string& entry);
// A mark: Approved, Settled, Done (attempt ignored), Sending, Unsent,
// Abandoned.
std::string MarkEntry(EntryKind kind, uint64_t id, int attempt = 0);
// Approved with the amount approved (cents; "" for none).
std::string ApprovedEntry(uint64_t id, const std::string& amount);
// Carried: the file `name` whose text has the check `hash`.
std::string CarriedEntry(std::string_view name, std::string_view hash);

// Reads `text` as a ledger; every entry it can read counts.
CReplay Replay(std::string_view text, const platform::CDataKey& key);

}  // namespace ledger
