#pragma once
// What the daily log may show of a text that came from outside the host: the
// masks that keep card data out of it, the escaping that keeps a peer's text
// inside its own line, and the cut that keeps one line from holding a peer's
// megabytes.
//
// PeerTextForLog is the one helper for every text a peer sent, or a text the
// host built around one, that a log line carries: a lane's request as it
// arrived ("Request ->[...]"), every frame sent to a lane (the lane's envelope
// header comes back in it), the "Response Built" document, the gateway's
// status text and the link's error texts, the modem's answers, the
// provisioning service's error text and the lane fields the host's own lines
// quote. In order, it masks, cuts and escapes:
//  - Sensitive keys, wherever their names stand (at the start of a field,
//    inside another field's value, in a text without any FS, in a memo or a
//    status text). A name is compared without case, blanks or punctuation
//    (any but '='): "pinblock =C0FFEE", " PIN Block=...", "Pin.Block=...",
//    "PIN_BLOCK=...", "FleetPINBlock=..." and "Security Code=..." are all
//    spelled as their keys. A name of fewer than five characters ("CVV",
//    "CID", "PIN", "Exp") counts only where it begins a word: no letter
//    right before it, unless it starts with a capital after a small letter
//    ("CardCVV"); so "Basic ID" is no "CID" and "Spin" no "PIN".
//    After the name, blanks or punctuation; when an '=' stands among them,
//    the value starts right after it and runs to the first FS, CR or LF or to
//    the closing tag that ends the field: "</Name>" of the element the key
//    stands in (the last opening tag "<Name>" before it), then blanks and the
//    end of the text, a line end or an FS, as the host writes an element that
//    carries a peer's text; never to any other "</" ("CVVData=</4711",
//    "CVVData=</a><b>4711" are masked to their field's end); otherwise,
//    when a blank or ':' stands among them ("cvv 325", "CVV2: 322",
//    "exp date 12/29"), the value is the word that follows, up to a blank, a
//    control character or '<', and counts only when it holds a digit. Either
//    value also ends where the next sensitive key's name begins (so
//    "expdate=1230cvvdata=123" is two values); blanks at its end, and, when
//    the next key ends it or it is a word, the characters other than letters
//    and digits before its end, are not part of it. Masking replaces a
//    character by 'X' and keeps the value's length:
//      Track2    all but the '=' characters, the first track separator ('=',
//                'D' or 'd') and the four characters before it (the last four
//                before the value's end when it has none)
//      Track1    all from the eighth character on, but the four characters
//                before the first '^' from there and that '^' (the last four
//                when no '^' follows)
//      AcctNo    all but the last four characters
//      ExpDate, Exp, Expiry, ExpiryDate, Expiration, ExpirationDate, CVVData,
//      CVV, CVV2, CVC, CVC2, CID, SecurityCode, PIN, PINBlock, PINBlk
//                the whole value
//      DervdKey  all but the first six characters
//      EMVData   the values of the items 5A, 57, 56, 5F24, 5F20, 9F1F and 9F6B
//                (tag letters in either case), keeping the tags, ':' and '|';
//                the whole value when it does not split into tag:value items
//  - A lane frame the host could not decrypt (the text after the first FS
//    starts with a mode other than the clear-text "0" and an STX follows)
//    keeps its header, its FS and its mode character; every other character
//    that is not a control character becomes 'X', as its session key and
//    payload are nobody's to read.
//  - Card data by its shape (MaskCardDataInPeerText, CardNumberMask.h): card
//    numbers as the writer's last defence finds them, numbers spread by other
//    separators or glued to other digits, the tracks that follow any of them,
//    and EMV card data in raw TLV.
//  - A text longer than kMostPeerTextLogged bytes is cut there (never inside a
//    UTF-8 character), after it was masked whole, and "{cut: N bytes in all}"
//    follows it with the text's whole length N; what is kept is looked at
//    for card data by its shape again, as the cut may have split a run of
//    digits.
//  - Last, the text is escaped (EscapeForLog).
// So the masked text keeps its length; only the escaping and the cut change
// it.
//
// EscapeForLog: every control character but TAB and the lane protocol's own
// (STX, ETX, DC1, DC2, FS, RS, US, which the log writer's cutting rules look
// for), DEL, and the C1 controls, becomes a visible code: CR "\r", LF "\n",
// any other "\x" and its two upper-case hex digits (ESC is "\x1B"). A C1
// control is a byte 0x80 to 0x9F that is not part of well-formed UTF-8 (0x9B
// is a terminal's CSI) or a C1 character U+0080 to U+009F written in UTF-8,
// whose two bytes are both written so ("\xC2\x9B"); other UTF-8 and other
// bytes stay as they are. A text escaped so holds no line break and no
// terminal control, so one log line stays one event whatever a peer sends.
//
// The writer's last defence, applied to every line it writes (LogWriter.h):
// MaskCardNumbers (CardNumberMask.h), and MaskPinBlocks, which masks the value
// after any spelling of a PIN block's name ("PINBlock", "pin block",
// "PIN_BLOCK", "Pin.Block", "PINBLK", ... compared as the key names above):
// after the name, blanks and punctuation (at least one of them a blank, '='
// or ':'), the run of letters and digits that follows becomes 'X' when it
// holds a digit.
//
// Stateless; any thread.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/CardNumberMask.h"

// Real peer texts stay whole: a lane's whole request with its EMV data (about
// 2 KB at most), its frames, the gateway's and the provisioning service's
// status texts (a few dozen characters), a memo (40). Among the documents the
// host builds around a lane's fields only the EMV parameter download (about
// 14 KB of the host's own tables, which PARAM_LOADS keeps whole) is longer.
inline constexpr size_t kMostPeerTextLogged = 4096;

std::string PeerTextForLog(std::string_view text);
std::string EscapeForLog(std::string_view text);
void MaskPinBlocks(std::string& line);
