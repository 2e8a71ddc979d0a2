#pragma once
// The kept fields of a request: what a timeout reversal's processor message,
// its log lines and its error response are built from, and nothing more. Of
// the card: the account number (up to any '='), the expiry date, the card
// type and the account part of the track (before its '='); never a PIN
// block, derived key, CVV, track discretionary data, EMV data, address,
// session key or the request text. The reversal ledger (ReversalLedger.h)
// stores requests in this form, with the card fields (account number, expiry,
// track account, and the envelope header, the lane's own trace text, which
// may hold anything) sealed apart from the rest.
//
// Text form: one "Name=value\n" line per field, in a fixed order; bytes below
// 0x20, 0x7F and '%' in a value are written as %XX, so a line never holds a
// line break. An entry of a file that holds such lines ends with a check line
// (EntryCheckText, the FNV-1a 64 hash of the entry's lines before it as 16
// upper-case hex digits).
//
// Threads: pure functions; any thread.

#include <string>
#include <string_view>

#include "platform/File.h"
#include "transaction/Request.h"

// Which of the kept fields: all, the card fields only, or all but them.
enum class KeptFieldSet { kAll, kCard, kPlain };

// The kept fields of `record` in `set`, one line each.
std::string EncodeKeptFields(const CRequest& record, KeptFieldSet set = KeptFieldSet::kAll);

// Reads lines written by EncodeKeptFields into a fresh record (state
// kQueued). False when a line is not one of them or a value does not parse.
bool DecodeKeptFields(std::string_view lines, CRequest& record);
// The same into `record` as it stands (the fields the lines name are set).
bool DecodeKeptFieldsInto(std::string_view lines, CRequest& record);

// The check of an entry's text.
std::string EntryCheckText(std::string_view entry);

// Keeps a copy of a damaged file aside: writes `content` (its bytes as read)
// to "<path>.damaged" ("<path>.damaged2", ... when that name is taken)
// through CreateExclusively, mode 0600, so that nothing in it is lost whatever
// is written to `path` after; the file itself stays. False with
// `failureText` set when the copy is not in place and durable.
bool KeepDamagedCopy(platform::IFileSystem& files, const std::string& path, std::string_view content,
                     std::string& keptAs, std::string& failureText);

// The path of the file `name` in the working folder (the bare name for ".").
std::string FileInFolder(const std::string& workingFolder, const char* name);
