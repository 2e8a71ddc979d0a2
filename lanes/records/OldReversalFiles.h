#pragma once
// The two files in which the host before the reversal ledger kept its
// reversal state, read once by the ledger's first start to carry what they
// owe into it (CReversalLedger::Load), and then removed:
//  - "ReversalJournal.dat": the reversals owed. A first line
//    "ReversalJournal 1", then per reversal a line "Reversal", its kept-field
//    lines (KeptFields.h, card fields in clear) and a line "Check=<hash>".
//  - "InFlightRecord.dat": the requests with the processor. A first line
//    "InFlightRecord 1", then entries "Open <id>" with kept-field lines and
//    "Settled <id>", each followed by "Check=<hash>".
// An entry that fails its check or does not parse is damaged; the others are
// read. A text that does not start with the file's first line counts as one
// damaged entry at least.
//
// Threads: pure functions.

#include <cstddef>
#include <string_view>
#include <vector>

#include "transaction/Request.h"

// The reversals of an old journal, in order (state kQueued).
void DecodeOldJournal(std::string_view text, std::vector<CRequest>& records, size_t& damagedEntries);

// The requests an old in-flight record shows still open, in id order.
void DecodeOldInFlightRecord(std::string_view text, std::vector<CRequest>& open, size_t& damagedEntries);
