// libFuzzer target over PeerTextForLog, the one helper for every log line that
// carries a peer's text, followed by the writer's last defence
// (MaskCardNumbers, MaskPinBlocks), as such a line reaches the file.
//
// Checks on every input:
//  - No character survives that EscapeForLog writes as a visible code: a
//    control character but TAB and the lane protocol's own, DEL, a byte 0x80
//    to 0x9F outside well-formed UTF-8, a C1 character written in UTF-8 (the
//    UTF-8 is read here by its table of byte ranges, not as the mask reads
//    it).
//  - A text of at most kMostPeerTextLogged bytes grows by at most one
//    character per CR or LF and three per other byte that may be escaped; a
//    longer one ends in "{cut: N bytes in all}" with its length N, after at
//    least kMostPeerTextLogged - 3 of its bytes.
//  - For inputs without a backslash and not cut, the logged copy with its
//    escapes read back (the input as masked) keeps the input's length; every
//    character that changed became 'X'; after every sensitive key wherever it
//    stands (its name in any case, with blanks or punctuation but '='
//    anywhere in it or before its '='; a name of fewer than five letters
//    only where it begins a word; the longest name that starts at a place),
//    up to the end of its value (after an '=': the next FS, CR or LF, or the
//    closing tag of an element opened before the key, followed by blanks and
//    a line's end, never any other "</"; after a blank or ':', the word that
//    follows, when it holds a digit) or the next sensitive key, no letter or
//    digit is left of a value hidden whole (the expiry, security code and PIN
//    names), at most four of an account number and five of a track 2 (its
//    separator letter); and a frame the host could not decrypt shows nothing
//    after its mode character but control characters and 'X'.
//  - No card data is left, looked for by brute force (the writer's own rules
//    after its last defence, the others before it):
//    no 13 to 19 digits in whole groups that pass the check digit, groups
//    joined by a single blank or dash, or, between groups of at least three
//    digits, by blanks or tabs, one of "-./_,:+", or one of these with blanks
//    or tabs before or after it; no stretch of 13 to 19 digits that passes
//    inside a run of more than 19 (but one between two hex letters, inside
//    hex text); no account number before a track separator; no EMV card
//    number or track 2 data in raw TLV (5A or 57, its length, and the
//    digits); and no PIN block value after a PIN block's name. The peer's separators, glued digits and TLV
//    are masked before the text is escaped, so they are looked for with the
//    escapes' hex digits taken out (in inputs without a backslash, where
//    every code in the line is an escape's).

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/LogMask.h"
#include "fuzz/FuzzSupport.h"
#include "support/LogScan.h"

namespace {

using fuzzsupport::Fail;

constexpr size_t npos = std::string_view::npos;

struct CKey {
  std::string_view name;  // lower case, without blanks or punctuation
  size_t mostVisible;     // letters and digits its value may keep
};

// Track 2 keeps the last four of the number and a chip track's separator
// letter; track 1 its first seven characters and the last four of the
// number; the derived key its first six; EMV data its items without card data.
const CKey kKeys[] = {
    {"track2", 5},     {"track1", 11},         {"acctno", 4},   {"expdate", 0}, {"exp", 0},     {"expiry", 0},
    {"expirydate", 0}, {"expiration", 0},      {"cvvdata", 0},  {"cvv", 0},     {"cvv2", 0},    {"cvc", 0},
    {"cvc2", 0},       {"cid", 0},             {"pin", 0},      {"pinblock", 0}, {"pinblk", 0}, {"dervdkey", 6},
    {"emvdata", SIZE_MAX}, {"expirationdate", 0}, {"securitycode", 0},
};

bool IsAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool IsLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsBlankOrPunctuation(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return IsBlank(c) || (byte > 0x20 && byte < 0x7F && !IsAlnum(c));
}

bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7F'; }

bool IsEscapedAscii(char c) {
  return IsControl(c) && std::string_view("\t\x02\x03\x11\x12\x1C\x1E\x1F").find(c) == npos;
}

// The length of the well-formed UTF-8 character at `at`, by the table of
// byte ranges of RFC 3629; 0 when none starts there.
size_t WellFormedLength(std::string_view text, size_t at) {
  struct CRow {
    unsigned char lead[2];
    unsigned char second[2];
    size_t length;
  };
  static constexpr CRow kRows[] = {
      {{0xC2, 0xDF}, {0x80, 0xBF}, 2}, {{0xE0, 0xE0}, {0xA0, 0xBF}, 3}, {{0xE1, 0xEC}, {0x80, 0xBF}, 3},
      {{0xED, 0xED}, {0x80, 0x9F}, 3}, {{0xEE, 0xEF}, {0x80, 0xBF}, 3}, {{0xF0, 0xF0}, {0x90, 0xBF}, 4},
      {{0xF1, 0xF3}, {0x80, 0xBF}, 4}, {{0xF4, 0xF4}, {0x80, 0x8F}, 4},
  };
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  for (const CRow& row : kRows) {
    if (byte(at) < row.lead[0] || byte(at) > row.lead[1]) continue;
    if (at + row.length > text.size() || byte(at + 1) < row.second[0] || byte(at + 1) > row.second[1]) return 0;
    for (size_t i = 2; i < row.length; ++i) {
      if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    }
    return row.length;
  }
  return 0;
}

// Whether the text holds a character EscapeForLog writes as a visible code.
bool HoldsEscaped(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      if (IsEscapedAscii(text[at])) return true;
      ++at;
      continue;
    }
    const size_t length = WellFormedLength(text, at);
    if (length == 0) {
      if (byte <= 0x9F) return true;
      ++at;
      continue;
    }
    if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F) return true;
    at += length;
  }
  return false;
}

// Where `name`, spelled with blanks or punctuation but '=' anywhere in it,
// ends when it starts at `at` (its first character there), or npos.
size_t NameEndAt(std::string_view text, size_t at, std::string_view name) {
  size_t i = at;
  for (size_t k = 0; k < name.size(); ++k) {
    if (k > 0) {
      while (i < text.size() && text[i] != '=' && IsBlankOrPunctuation(text[i])) ++i;
    }
    if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != name[k]) return npos;
    ++i;
  }
  return i;
}

// A short name's place: no letter before it, or a capital after a small one.
bool BeginsAWord(std::string_view text, size_t at) {
  if (at == 0 || !IsLetter(text[at - 1])) return true;
  return std::isupper(static_cast<unsigned char>(text[at])) && std::islower(static_cast<unsigned char>(text[at - 1]));
}

size_t WordEnd(std::string_view text, size_t at) {
  while (at < text.size() && !IsBlank(text[at]) && !IsControl(text[at]) && text[at] != '<') ++at;
  return at;
}

struct CFound {
  size_t name;
  size_t nameEnd;
  size_t value;
  bool word;
  const CKey* key;
};

// The sensitive key whose name starts at `at`: of the names that stand there
// as a key, the one that ends farthest.
std::optional<CFound> KeyAt(std::string_view text, size_t at) {
  std::optional<CFound> best;
  for (const CKey& key : kKeys) {
    if (key.name.size() < 5 && !BeginsAWord(text, at)) continue;
    const size_t end = NameEndAt(text, at, key.name);
    if (end == npos || (end < text.size() && IsAlnum(text[end]))) continue;
    size_t value = end;
    bool spaced = false;
    for (; value < text.size() && text[value] != '=' && IsBlankOrPunctuation(text[value]); ++value) {
      spaced = spaced || IsBlank(text[value]) || text[value] == ':';
    }
    CFound found{at, end, 0, false, &key};
    if (value < text.size() && text[value] == '=') {
      found.value = value + 1;
    } else if (spaced && value < text.size() && IsAlnum(text[value])) {
      const std::string_view word = text.substr(value, WordEnd(text, value) - value);
      if (std::ranges::none_of(word, IsDigit)) continue;
      found.value = value;
      found.word = true;
    } else {
      continue;
    }
    if (!best || found.nameEnd > best->nameEnd) best = found;
  }
  return best;
}

bool EndsAField(char c) { return c == '\x1C' || c == '\r' || c == '\n'; }

// The name of an opening tag ("<Name>", the name starting with a letter) at
// `at`, or "".
std::string_view OpeningTag(std::string_view text, size_t at) {
  if (text[at] != '<' || at + 1 >= text.size() || !IsLetter(text[at + 1])) return {};
  size_t i = at + 1;
  while (i < text.size() && IsAlnum(text[i])) ++i;
  if (i >= text.size() || text[i] != '>') return {};
  return text.substr(at + 1, i - at - 1);
}

// Whether a closing tag that ends the field starts at `at`: "</", the name
// of an element opened before the key, '>', blanks, then the end, a line end
// or an FS. The mask takes the last element opened before the key that the
// values before it left whole; any one opened before it can only let the
// value run farther.
bool ClosesTheField(std::string_view text, size_t at, const std::set<std::string_view>& opened) {
  if (text.substr(at, 2) != "</") return false;
  size_t i = at + 2;
  while (i < text.size() && IsAlnum(text[i])) ++i;
  if (i >= text.size() || text[i] != '>' || opened.count(text.substr(at + 2, i - at - 2)) == 0) return false;
  ++i;
  while (i < text.size() && IsBlank(text[i])) ++i;
  return i == text.size() || EndsAField(text[i]);
}

// `masked` is the input as masked, before it was escaped.
void CheckKeys(std::string_view input, std::string_view masked) {
  // Names may overlap ("exp date xpDate=" holds two): a key whose name starts
  // before the last one's value leaves that one no value.
  std::vector<CFound> found;
  for (size_t at = 0; at < input.size(); ++at) {
    if (const std::optional<CFound> key = KeyAt(input, at)) found.push_back(*key);
  }
  // The elements opened before a key, in the input or as masking left them.
  std::set<std::string_view> opened;
  size_t lookedAt = 0;
  for (size_t k = 0; k < found.size(); ++k) {
    for (; lookedAt < found[k].name; ++lookedAt) {
      for (std::string_view text : {input, masked}) {
        if (const std::string_view tag = OpeningTag(text, lookedAt); !tag.empty()) opened.insert(tag);
      }
    }
    size_t end = found[k].value;
    if (found[k].word) {
      end = WordEnd(input, end);
    } else {
      while (end < input.size() && !EndsAField(input[end]) && !ClosesTheField(input, end, opened)) ++end;
    }
    if (k + 1 < found.size()) end = std::min(end, std::max(found[k].value, found[k + 1].name));
    size_t visible = 0;
    for (size_t i = found[k].value; i < end; ++i) visible += IsAlnum(masked[i]) && masked[i] != 'X';
    if (visible > found[k].key->mostVisible) Fail("a sensitive value left visible");
  }
}

bool PassesLuhn(const std::string& digits) { return testsupport::PassesCheckDigit(digits); }

// Whether the separator between two digit groups joins them: a single blank
// or dash any groups; blanks or tabs, one of "-./_,:+", or one of these with
// blanks or tabs before or after it, groups of three digits or more.
bool Joins(std::string_view separator, size_t before, size_t after) {
  if (separator == " " || separator == "-") return true;
  const auto blanks = [&](size_t i) {
    while (i < separator.size() && IsBlank(separator[i])) ++i;
    return i;
  };
  size_t i = blanks(0);
  if (i < separator.size() && std::string_view("-./_,:+").find(separator[i]) != npos) i = blanks(i + 1);
  return i == separator.size() && before >= 3 && after >= 3;
}

// The logged copy of an input without a backslash, where every backslash
// begins an escape, with each escape read back: the input as masked.
std::string Unescaped(std::string_view logged) {
  std::string text;
  for (size_t at = 0; at < logged.size(); ++at) {
    if (logged[at] != '\\' || at + 1 >= logged.size()) {
      text += logged[at];
    } else if (logged[at + 1] == 'r' || logged[at + 1] == 'n') {
      text += logged[at + 1] == 'r' ? '\r' : '\n';
      ++at;
    } else if (logged[at + 1] == 'x' && at + 3 < logged.size()) {
      const auto hex = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
      text += static_cast<char>(hex(logged[at + 2]) * 16 + hex(logged[at + 3]));
      at += 3;
    } else {
      Fail("an escape the log does not write");
    }
  }
  return text;
}

// The line with the hex digits of every "\\xHH" code made letters.
std::string WithoutEscapeCodes(std::string line) {
  for (size_t at = 0; at + 1 < line.size(); ++at) {
    if (line[at] != '\\') continue;
    if (line[at + 1] == 'x' && at + 3 < line.size()) line[at + 2] = line[at + 3] = 'z';
    at += line[at + 1] == 'x' ? 3 : 1;
  }
  return line;
}

// With `spread`, the peer's separators and glued digits too; otherwise the
// writer's last defence alone.
void CheckCardNumbers(const std::string& line, bool spread) {
  struct CGroup {
    size_t start, end;
  };
  std::vector<CGroup> groups;
  for (size_t at = 0; at < line.size();) {
    if (!IsDigit(line[at])) {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < line.size() && IsDigit(line[end])) ++end;
    groups.push_back({at, end});
    at = end;
  }
  for (size_t i = 0; i < groups.size(); ++i) {
    std::string digits;
    for (size_t j = i; j < groups.size(); ++j) {
      if (j > i) {
        const std::string_view separator(line.data() + groups[j - 1].end, groups[j].start - groups[j - 1].end);
        const size_t before = groups[j - 1].end - groups[j - 1].start;
        const size_t after = groups[j].end - groups[j].start;
        if (spread ? !Joins(separator, before, after) : separator != " " && separator != "-") break;
      }
      digits += line.substr(groups[j].start, groups[j].end - groups[j].start);
      if (digits.size() > 19) break;
      if (digits.size() >= 13 && PassesLuhn(digits)) Fail("a card number left in the line");
    }
    const std::string run = line.substr(groups[i].start, groups[i].end - groups[i].start);
    const auto hexLetter = [&](size_t at) {
      return at < line.size() && std::isxdigit(static_cast<unsigned char>(line[at])) && !IsDigit(line[at]);
    };
    const bool insideHex = groups[i].start > 0 && hexLetter(groups[i].start - 1) && hexLetter(groups[i].end);
    if (spread && run.size() > 19 && !insideHex) {
      for (size_t from = 0; from < run.size(); ++from) {
        for (size_t length = 13; length <= 19 && from + length <= run.size(); ++length) {
          if (PassesLuhn(run.substr(from, length))) Fail("a card number glued to other digits left in the line");
        }
      }
    }
  }
}

void CheckTracks(const std::string& line) {
  for (size_t at = 0; at < line.size();) {
    if (!IsDigit(line[at]) || (at > 0 && IsDigit(line[at - 1]))) {
      ++at;
      continue;
    }
    size_t end = at;
    size_t last = at;
    for (;;) {
      last = end;
      while (end < line.size() && IsDigit(line[end])) ++end;
      if (end + 1 < line.size() && (line[end] == ' ' || line[end] == '-') && IsDigit(line[end + 1])) {
        ++end;
        continue;
      }
      break;
    }
    const size_t length = end - last;
    if (length >= 12 && length <= 19 && end < line.size()) {
      const char separator = line[end];
      const bool digitAfter = end + 1 < line.size() && IsDigit(line[end + 1]);
      if (separator == '^' || ((separator == '=' || separator == 'D' || separator == 'd') && digitAfter)) {
        Fail("a track's account number left in the line");
      }
    }
    at = end;
  }
}

size_t Hex(char c) {
  return IsDigit(c) ? static_cast<size_t>(c - '0') : static_cast<size_t>(std::tolower(c) - 'a' + 10);
}

void CheckTlv(const std::string& line) {
  for (size_t at = 0; at + 4 < line.size(); ++at) {
    const char tag = line[at + 1];
    if (line[at] != '5' || (tag != 'A' && tag != 'a' && tag != '7')) continue;
    if (!std::isxdigit(static_cast<unsigned char>(line[at + 2])) ||
        !std::isxdigit(static_cast<unsigned char>(line[at + 3]))) {
      continue;
    }
    const size_t bytes = Hex(line[at + 2]) * 16 + Hex(line[at + 3]);
    const size_t value = at + 4;
    size_t end = value;
    while (end < line.size() && end - value < 2 * bytes && std::isxdigit(static_cast<unsigned char>(line[end]))) ++end;
    size_t digits = 0;
    while (value + digits < end && IsDigit(line[value + digits])) ++digits;
    if (tag != '7' && bytes >= 6 && bytes <= 10 && digits >= 12) Fail("an EMV card number left in the line");
    const bool separator = value + digits < end && std::tolower(line[value + digits]) == 'd';
    if (tag == '7' && bytes >= 8 && bytes <= 19 && digits >= 12 && digits <= 19 && separator) {
      Fail("EMV track 2 data left in the line");
    }
  }
}

void CheckPinBlocks(const std::string& line) {
  for (size_t at = 0; at < line.size(); ++at) {
    for (std::string_view name : {std::string_view("pinblock"), std::string_view("pinblk")}) {
      size_t value = NameEndAt(line, at, name);
      if (value == npos) continue;
      const size_t separators = value;
      while (value < line.size() && (line[value] == ' ' || line[value] == '=' || line[value] == ':')) ++value;
      if (value == separators) continue;
      size_t end = value;
      bool digit = false;
      for (; end < line.size() && IsAlnum(line[end]); ++end) digit = digit || IsDigit(line[end]);
      if (digit && line.substr(value, end - value).find_first_not_of('X') != std::string::npos) {
        Fail("a PIN block left in the line");
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string logged = PeerTextForLog(input);
  if (HoldsEscaped(logged)) Fail("a control character in the logged copy");

  if (input.size() > kMostPeerTextLogged) {
    const std::string cut = "{cut: " + std::to_string(input.size()) + " bytes in all}";
    if (!logged.ends_with(cut)) Fail("a cut text without its length");
    const size_t kept = logged.size() - cut.size();
    if (kept + 3 < kMostPeerTextLogged || kept > 4 * kMostPeerTextLogged) Fail("cut at the wrong length");
  } else {
    size_t breaks = 0;
    size_t others = 0;
    for (char c : input) {
      breaks += c == '\r' || c == '\n';
      others += (IsEscapedAscii(c) && c != '\r' && c != '\n') || static_cast<unsigned char>(c) >= 0x80;
    }
    if (logged.size() < input.size() || logged.size() > input.size() + breaks + 3 * others) Fail("length");
    const bool ascii = std::ranges::all_of(input, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!HoldsEscaped(input) && ascii && logged.size() != input.size()) Fail("length of a text with nothing to escape");
    // Place by place, with the escapes read back (a mask may also leave part
    // of a UTF-8 character, which is then escaped): unsure when the input's
    // own backslashes stand among them.
    if (input.find('\\') == npos) {
      const std::string masked = Unescaped(logged);
      if (masked.size() != input.size()) Fail("the masked text's length");
      for (size_t i = 0; i < input.size(); ++i) {
        if (masked[i] != input[i] && masked[i] != 'X') Fail("changed to something other than X");
      }
      CheckKeys(input, masked);
      const size_t fs = input.find('\x1C');
      if (fs != npos && fs + 1 < input.size() && input[fs + 1] != '0' && input.find('\x02', fs + 1) != npos) {
        for (size_t i = fs + 2; i < masked.size(); ++i) {
          if (static_cast<unsigned char>(masked[i]) >= 0x20 && masked[i] != 'X') Fail("an undecrypted frame shown");
        }
      }
    }
  }

  // The peer's own shapes are masked before the text is escaped, and an
  // escape's hex digits may stand beside the peer's digits: they are looked
  // for with the escapes' codes taken out, which the input's own backslashes
  // would make unsure.
  if (input.find('\\') == npos) {
    const std::string shown = WithoutEscapeCodes(logged);
    CheckCardNumbers(shown, true);
    CheckTlv(shown);
  }
  // The writer's last defence over the escaped line.
  MaskCardNumbers(logged);
  MaskPinBlocks(logged);
  CheckCardNumbers(logged, false);
  CheckTracks(logged);
  CheckPinBlocks(logged);
  return 0;
}
