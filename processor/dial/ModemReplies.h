#pragma once
// What the host reads in the modem's replies, apart from the port that reads
// them (CSerialPort): a reply line, the dial-in's prompt, and the replies that
// mean OK or "send it again". Each taker adds bytes to what the caller has
// collected so far and says how many it used, so the caller keeps the rest for
// its next read: no byte is lost or read twice, however the reads cut them.
//
// Stateless functions; any thread.

#include "processor/InternalHeader.h"

#include <cstddef>
#include <string>
#include <string_view>

// Adds bytes to `line` up to the line feed that ends a non-empty line:
// carriage returns are dropped and a line feed that would end an empty line is
// skipped. Returns how many bytes were used (that line feed included); `ended`
// tells whether the line ended, else every byte was used.
size_t TakeLineBytes(std::string_view bytes, std::string& line, bool& ended);

// Adds bytes to `text` up to a blank that follows a '?' (the blank is used but
// not added; the '?' may have come in an earlier read). Returns as
// TakeLineBytes.
size_t TakePromptBytes(std::string_view bytes, std::string& text, bool& ended);

// The bytes with the top bit of each cleared, as a 7-bit line carries them.
std::string SevenBitText(std::string_view bytes);

// A reply that holds "OK" or "0\r" (the word or the numeric form).
bool HoldsOkReply(std::string_view reply);
// An AT command's reply that holds "\r\nOK\r\n" or "0\r".
bool HoldsAtOkReply(std::string_view reply);
// An AT command's reply that asks for the command again: "PARITY ERROR",
// "COMMAND ERROR", "124\r" or "125\r".
bool AsksForAtRetry(std::string_view reply);
