#pragma once
// What the daily log may show of a text that came from outside the host: the
// masks that keep card data out of it, and the escaping that keeps a peer's
// text inside its own line.
//
// MaskLaneTextForLog is the one mask for every line that carries a lane's
// text: the request as it arrived ("Request ->[...]"), every frame sent to a
// lane (the lane's envelope header comes back in it) and the "Response Built"
// document. A lane's text is logged before the host has judged it, so the
// mask trusts none of its structure:
//  - A sensitive key is found wherever its name stands (at the start of a
//    field, inside another field's value, in a text without any FS). Its name
//    is compared without case, blanks or punctuation (any but '='), and
//    blanks or punctuation but '=' may stand between it and its '=':
//    "pinblock =C0FFEE",
//    " PIN Block=...", "Pin.Block=...", "PIN_BLOCK=..." and "FleetPINBlock=..."
//    are all a PIN block's key.
//  - A value starts right after the '=' and runs to the first FS, CR or LF,
//    to the first "</" (the end of the document element that carries it), or
//    to where the next sensitive key's name begins, whichever comes first (so
//    "expdate=1230cvvdata=123" is two values); blanks at its end, and, when the
//    next key ends it, the separators before that key (anything but letters
//    and digits), are not part of it. Masking replaces a character by 'X' and
//    keeps the value's length:
//      Track2    all but the '=' characters, the first track separator ('=',
//                'D' or 'd') and the four characters before it (the last four
//                before the value's end when it has none)
//      Track1    all from the eighth character on, but the four characters
//                before the first '^' from there and that '^' (the last four
//                when no '^' follows)
//      AcctNo    all but the last four characters
//      ExpDate, CVVData, PINBlock (or PINBlk)   the whole value
//      DervdKey  all but the first six characters
//      EMVData   the values of the items 5A, 57, 56, 5F24, 5F20, 9F1F and 9F6B
//                (tag letters in either case), keeping the tags, ':' and '|';
//                the whole value when it does not split into tag:value items
//  - A lane frame the host could not decrypt (the text after the first FS
//    starts with a mode other than the clear-text "0" and an STX follows)
//    keeps its header, its FS and its mode character; every other character
//    that is not a control character becomes 'X', as its session key and
//    payload are nobody's to read.
//  - Last, the text is escaped (EscapeForLog).
// Card numbers, tracks and PIN blocks that stand in a text without a key are
// left to the writer's last defence below, which every line goes through.
//
// EscapeForLog: every control character but TAB and the lane protocol's own
// (STX, ETX, DC1, DC2, FS, RS, US, which the log writer's cutting rules look
// for), and DEL, becomes a visible code: CR "\r", LF "\n", any other "\x" and
// its two upper-case hex digits (ESC is "\x1B"). A text escaped so holds no
// line break and no terminal control, so one log line stays one event whatever
// a peer sends. Every text from a peer goes to the log through it.
//
// The writer's last defence, applied to every line it writes (LogWriter.h):
// MaskCardNumbers replaces by 'X' every digit but the last four of a card
// number: 13 to 19 digits, in one run or in groups with a single blank or
// dash between them ("4111 1111 1111 1111", "4111-1111-1111-1111"), whose last
// digit is the Luhn check digit of the others; a group is never split (no
// digit right before or after the number). It also masks track data: a run of
// 12 to 19 digits followed by a track 2 separator ('=', 'D' or 'd') and a
// digit keeps only its last four digits and the separator, and the digits
// after the separator are masked up to the first other character; one followed
// by '^' is a track 1 account number: it keeps its last four digits and the
// '^', and the name after it, the next '^' and the expiry, service code and
// discretionary data after that are masked up to the first character that is
// not a letter or digit (the name up to 26 characters when no second '^'
// follows). Runs keep their length, and 'X' is the mask the callers' own
// masking writes.
// MaskPinBlocks masks the value after any spelling of a PIN block's name
// ("PINBlock", "pin block", "PIN_BLOCK", "Pin.Block", "PINBLK", ... compared as
// the key names above): after the name, blanks and punctuation (at least one
// of them a blank, '=' or ':'), the run of letters and digits that follows
// becomes 'X' when it holds a digit.
//
// Stateless; any thread.

#include <string>
#include <string_view>

std::string MaskLaneTextForLog(std::string_view text);
std::string EscapeForLog(std::string_view text);
void MaskCardNumbers(std::string& line);
void MaskPinBlocks(std::string& line);
