#pragma once
// The copy of a lane's request text that goes to the log ("Request ->[...]"),
// with its card data masked.
//
// The text is a list of key=value fields separated by FS. A key counts only
// where a field begins (at the start of the text or right after an FS), so
// "FleetPINBlock=" is not "PINBlock="; every field that carries a key is
// masked, however often the key comes and whatever other keys are present.
// A value runs to the next FS or to the end of the text. Masking replaces a
// character by 'X' and keeps the value's length:
//   Track2=   all but the '=' characters and the four characters before the
//             first '=' (the last four before the value's end when it has none)
//   Track1=   all from the eighth character on, but the four characters
//             before the first '^' from there and that '^' (the last four
//             when no '^' follows)
//   AcctNo=   all but the last four characters
//   ExpDate=, CVVData=, PINBlock=   the whole value
//   DervdKey= all but the first six characters
//   EMVData=  the values of the items 5A, 57, 56, 5F24, 5F20, 9F1F and 9F6B
//             (tag letters in either case), keeping the tags, ':' and '|';
//             the whole value when it does not split into tag:value items
// Last, CR and LF become the two characters "\r" and "\n", so a lane's text
// can never start a line of its own in the log.
//
// Stateless; any thread.

#include <string>
#include <string_view>

std::string MaskRequestForLog(std::string_view requestText);
