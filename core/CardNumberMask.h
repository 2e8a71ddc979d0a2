#pragma once
// Card data found by its shape alone, wherever it stands in a text the log is
// to show. The masks that go by a key's name, the escaping of a peer's text
// and the one helper every peer's text goes through are in LogMask.h.
//
// MaskCardNumbers is the log writer's last defence, applied to every line it
// writes (LogWriter.h). It replaces by 'X' every digit but the last four of a
// card number: 13 to 19 digits, in one run or in groups with a single blank
// or dash between them ("4111 1111 1111 1111", "4111-1111-1111-1111"), whose
// last digit is the Luhn check digit of the others; a group is never split (no
// digit right before or after the number). It also masks track data: a run of
// 12 to 19 digits followed by a track 2 separator ('=', 'D' or 'd') and a
// digit keeps only its last four digits and the separator, and the digits
// after the separator are masked up to the first other character; one followed
// by '^' is a track 1 account number: it keeps its last four digits and the
// '^', and the name after it, the next '^' and the expiry, service code and
// discretionary data after that are masked up to the first character that is
// not a letter or digit (the name up to 26 characters when no second '^'
// follows). It must stay cheap: the host's own lines (times, amounts,
// invoices, sequence ids) pass here too, and a run of up to 12 digits with no
// group after it is passed over at once.
//
// MaskCardDataInPeerText masks, in a text a lane, the gateway, the modem or
// the provisioning service sent, the card numbers MaskCardNumbers finds (the
// writer's last defence still runs over the line after it, for the tracks
// whose account number does not pass the check digit) and the forms a
// person or a lane program writes card data in besides:
//  - EMV card data in raw TLV, in any field: the tag 5A (the card number)
//    with its length (two hex digits, 06 to 0A bytes) and a value that starts
//    with at least 12 digits, or the tag 57 (track 2 equivalent data) with
//    its length (08 to 13 bytes) and a value of 12 to 19 digits, a 'D' and
//    the rest; tags and hex digits in either case. The value, up to its
//    length or the end of its hex digits, keeps only the last four digits of
//    the number (and the 57's 'D'); the tag and length stay.
//  - Numbers spread by other separators: groups of at least three digits
//    joined by blanks (spaces or tabs: "  ", "\t"), by one of '-', '.', '/',
//    '_', ',', ':', '+', or by one of these with blanks before or after it
//    (" - ", " . ") count as one run, beside the single blank or dash
//    (between groups of any length) of MaskCardNumbers; in a run, from each group the longest number
//    of whole groups that passes the check digit is masked, as above.
//    Amounts (their cents), times, dates and the items of an EMV list
//    ("9F02:000000001000") hold groups of one or two digits at these
//    separators, so they never join a run.
//  - Numbers glued to other digits: in a run of more than 19 digits, which
//    cannot be one card number, every stretch of 13 to 19 digits that passes
//    the check digit keeps only its last four ("20261213" and the number
//    written without a blank). So such a run is nearly always masked in part;
//    a run of 13 to 19 digits is judged whole, never in parts, so that a
//    16-digit reference number or a 14-digit time stamp is masked only when
//    it passes the check digit itself, as before. A run with a hex letter
//    ('A' to 'F', either case) right before and right after it stands inside
//    hex text (a key blob, a modulus, a cryptogram), whose long runs of
//    digits are no card data; card data in hex is found by its EMV tag.
//  - A number found at the end of its run and followed by a track separator
//    and a digit, or by '^', has its track's tail masked too.
// What is masked is looked at again until nothing more is: masked digits end
// the groups they stood in.
//
// Both keep the text's length and write 'X' (kMaskCharacter), the mask the
// callers' own masking writes. Stateless; any thread.

#include <string>

inline constexpr char kMaskCharacter = 'X';

void MaskCardNumbers(std::string& line);
void MaskCardDataInPeerText(std::string& text);
