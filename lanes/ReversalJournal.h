#pragma once
// CReversalJournal: the file in the working folder that keeps every timeout
// reversal the host still owes the processor, so that a stop, a crash or a
// power cut loses none: a customer must never stay charged for a sale the
// lane did not see approved because the host went down before it reversed it.
//
// The file ("ReversalJournal.dat", mode 0600) is replaced as a whole, through
// platform/File's WriteAtomically, each time the set of owed reversals
// changes; it holds the old set or the new one at every moment. Of each
// reversal record it keeps only what the reversal's processor message, its
// log lines and its error response are built from (KeptFields.h): of the
// card, the account number, the expiry date, the card type and the account
// part of the track (before its '='); never a PIN block, derived key, CVV,
// track discretionary data, EMV data, address, session key or the request
// text.
//
// Format: a first line "ReversalJournal 1", then per reversal a line
// "Reversal", one "Name=value" line per kept field (bytes below 0x20, 0x7F and
// '%' written as %XX), and a line "Check=" with the FNV-1a 64 hash (16 upper-case
// hex digits) of the entry's lines before it. An entry that fails its check or
// does not parse is damaged; the others still load.
//
// Threads: not thread-safe; CReversalQueue serialises every call.

#include <cstddef>
#include <string>
#include <vector>

#include "platform/File.h"
#include "transaction/Request.h"

class CReversalJournal {
 public:
  static constexpr const char* kFileName = "ReversalJournal.dat";
  static constexpr uint32_t kFileMode = 0600;
  static constexpr size_t kMaxFileBytes = 16u << 20;

  enum class LoadOutcome {
    kLoaded,      // the file was read and every entry in it loaded
    kMissing,     // there is no file: nothing is owed
    kDamaged,     // parts of it did not load; the file was kept aside, the good entries loaded
    kUnreadable,  // it could not be read at all; the file was kept aside when possible
  };
  struct CLoadResult {
    LoadOutcome Outcome = LoadOutcome::kMissing;
    std::vector<CRequest> Records;  // in the order they were journalled, state kQueued
    size_t DamagedEntries = 0;
    std::string KeptAs;             // where the damaged or unreadable file went ("" when it stayed)
    std::string FailureText;        // the read or keep-aside failure, for the log
  };

  // `path`: the journal file (JournalPath of the working folder).
  CReversalJournal(std::string path, platform::IFileSystem& files);

  static std::string JournalPath(const std::string& workingFolder);

  // Start-up: removes temporary files an interrupted write left behind, then
  // reads the file. A damaged or unreadable file is renamed to "<path>.damaged"
  // ("<path>.damaged2", ... when that name is taken) so nothing is lost.
  CLoadResult Load();

  // Replaces the file with exactly these records (kept fields only); the file
  // is synced before this returns.
  platform::CFileResult Store(const std::vector<CRequest>& records);

  const std::string& Path() const { return path_; }

  // The text of the file for these records, and back. Decode returns the
  // entries that load (state kQueued) and counts the damaged ones; false when
  // the text is not a journal at all (then every entry counts as damaged).
  static std::string Encode(const std::vector<CRequest>& records);
  static bool Decode(const std::string& text, std::vector<CRequest>& records, size_t& damagedEntries);

 private:
  bool KeepAside(std::string& keptAs, std::string& failureText);

  const std::string path_;
  platform::IFileSystem& files_;
};
