#pragma once
// The copy of a lane's request text that goes to the log ("Request ->[...]"),
// with its card data masked.
//
// The text is meant to be a list of key=value fields separated by FS, but a
// lane's text is logged before the host has judged it, so the masking trusts
// none of that: a sensitive key is found wherever its name stands (at the
// start of a field, inside another field's value, in a text without any FS),
// in any mix of upper and lower case, with blanks allowed between the name
// and its '='. "pinblock =C0FFEE", " PINBlock=..." and "FleetPINBlock=..."
// are all a PIN block's key.
//
// A value starts right after the '=' and runs to the first FS, CR or LF, or to
// where the next sensitive key's name begins, whichever comes first (so
// "expdate=1230cvvdata=123" is two values); blanks at its end, and, when the
// next key ends it, the separators before that key (anything but letters and
// digits), are not part of it. Masking replaces a character by 'X' and keeps
// the value's length:
//   Track2    all but the '=' characters and the four characters before the
//             first '=' (the last four before the value's end when it has none)
//   Track1    all from the eighth character on, but the four characters
//             before the first '^' from there and that '^' (the last four
//             when no '^' follows)
//   AcctNo    all but the last four characters
//   ExpDate, CVVData, PINBlock   the whole value
//   DervdKey  all but the first six characters
//   EMVData   the values of the items 5A, 57, 56, 5F24, 5F20, 9F1F and 9F6B
//             (tag letters in either case), keeping the tags, ':' and '|';
//             the whole value when it does not split into tag:value items
// A lane frame the host could not decrypt (the text after the first FS starts
// with a mode other than the clear-text "0" and an STX follows) keeps its
// header, its FS and its mode character; every other character that is not a
// control character becomes 'X', as its session key and payload are nobody's
// to read.
// Last, CR and LF become the two characters "\r" and "\n", so a lane's text
// can never start a line of its own in the log.
//
// Stateless; any thread.

#include <string>
#include <string_view>

std::string MaskRequestForLog(std::string_view requestText);
