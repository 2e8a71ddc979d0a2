#include "core/LogMask.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/HexText.h"
#include "core/ProtocolConstants.h"
#include "core/TextRoutines.h"

namespace {

constexpr char kMask = kMaskCharacter;
constexpr size_t kKeptPanDigits = 4;
constexpr size_t npos = std::string_view::npos;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsSmallLetter(char c) { return c >= 'a' && c <= 'z'; }

bool IsCapital(char c) { return c >= 'A' && c <= 'Z'; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Printable ASCII that is neither a letter, a digit nor a blank.
bool IsPunctuation(char c) { return c > ' ' && c < '\x7F' && !IsLetterOrDigitByte(c); }

// Whether the character may stand inside a name, or between a name and its
// '=': blanks and punctuation, but never an '=' (a value starts after one).
bool IsSpelling(char c) { return IsBlank(c) || (IsPunctuation(c) && c != '='); }

// Where `name` (lower-case letters and digits) ends just before `end`,
// compared without case, blanks or punctuation: any of them but '=' may stand
// between its characters and after it. The position of its first character,
// or npos when it does not stand there.
size_t NameStartBefore(std::string_view text, size_t end, std::string_view name) {
  size_t at = end;
  for (size_t k = name.size(); k-- > 0;) {
    while (at > 0 && IsSpelling(text[at - 1])) --at;
    if (at == 0 || Lower(text[at - 1]) != name[k]) return std::string_view::npos;
    --at;
  }
  return at;
}

// ---------------------------------------------------------------------------
// The sensitive keys of a peer's text

constexpr size_t kTrack1KeptStart = 7;
constexpr size_t kDervdKeyKeptStart = 6;
constexpr char kTrack1Separator = '^';
constexpr char kEmvItemSeparator = '|';
constexpr char kEmvTagSeparator = ':';
constexpr char kClearTextMode = '0';

// The EMV items that hold card data: PAN, track 2 equivalent, track 1
// equivalent, expiry date, cardholder name, track 1 discretionary data and
// the contactless track 2 data.
constexpr std::array<std::string_view, 7> kSecretEmvTags = {"5A", "57", "56", "5F24", "5F20", "9F1F", "9F6B"};

bool IsTrack2Separator(char c) { return c == '=' || c == 'D' || c == 'd'; }

void MaskRange(std::span<char> value, size_t from, size_t to) {
  to = std::min(to, value.size());
  for (size_t i = from; i < to; ++i) value[i] = kMask;
}

// Masks all but [keepFrom, keepTo) from `from` on.
void MaskAllBut(std::span<char> value, size_t from, size_t keepFrom, size_t keepTo) {
  MaskRange(value, from, std::max(from, keepFrom));
  MaskRange(value, std::max(from, keepTo), value.size());
}

size_t LastFourStart(size_t end) { return end > kKeptPanDigits ? end - kKeptPanDigits : 0; }

void MaskTrack2(std::span<char> value) {
  const auto separator = std::ranges::find_if(value, IsTrack2Separator);
  const size_t e = static_cast<size_t>(separator - value.begin());
  for (size_t i = 0; i < value.size(); ++i) {
    const bool kept = value[i] == '=' || i == e || (i >= LastFourStart(e) && i < e);
    if (!kept) value[i] = kMask;
  }
}

void MaskTrack1(std::span<char> value) {
  if (value.size() <= kTrack1KeptStart) return;
  const std::string_view text(value.data(), value.size());
  const size_t caret = text.find(kTrack1Separator, kTrack1KeptStart);
  if (caret == std::string_view::npos) {
    MaskAllBut(value, kTrack1KeptStart, LastFourStart(value.size()), value.size());
  } else {
    MaskAllBut(value, kTrack1KeptStart, LastFourStart(caret), caret + 1);
  }
}

bool IsSecretEmvTag(std::string_view tag) {
  const std::string upper = UpperCased(std::string(tag));
  return std::ranges::find(kSecretEmvTags, upper) != kSecretEmvTags.end();
}

void MaskEmvData(std::span<char> value) {
  const std::string_view text(value.data(), value.size());
  // First pass: every item must be tag:value, or nothing is left visible.
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find(kEmvItemSeparator, start), text.size());
    if (end > start && text.substr(start, end - start).find(kEmvTagSeparator) == std::string_view::npos) {
      MaskRange(value, 0, value.size());
      return;
    }
    start = end + 1;
  }
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find(kEmvItemSeparator, start), text.size());
    const size_t colon = text.find(kEmvTagSeparator, start);
    if (colon < end && IsSecretEmvTag(text.substr(start, colon - start))) MaskRange(value, colon + 1, end);
    start = end + 1;
  }
}

void MaskWhole(std::span<char> value) { MaskRange(value, 0, value.size()); }

struct CMaskRule {
  std::string_view name;  // lower case, without blanks or punctuation
  void (*mask)(std::span<char>);
};

// No name is the end of another, so at most one ends at any place.
const CMaskRule kRules[] = {
    {"track2", MaskTrack2},
    {"track1", MaskTrack1},
    {"acctno", [](std::span<char> v) { MaskRange(v, 0, LastFourStart(v.size())); }},
    {"expdate", MaskWhole},
    {"exp", MaskWhole},
    {"expiry", MaskWhole},
    {"expirydate", MaskWhole},
    {"expiration", MaskWhole},
    {"expirationdate", MaskWhole},
    {"cvvdata", MaskWhole},
    {"cvv", MaskWhole},
    {"cvv2", MaskWhole},
    {"cvc", MaskWhole},
    {"cvc2", MaskWhole},
    {"cid", MaskWhole},
    {"securitycode", MaskWhole},
    {"pin", MaskWhole},
    {"pinblock", MaskWhole},
    {"pinblk", MaskWhole},
    {"dervdkey", [](std::span<char> v) { MaskRange(v, kDervdKeyKeptStart, v.size()); }},
    {"emvdata", MaskEmvData},
};

// Whether a rule's name ends in the character (lower case): a word that ends
// in any other is passed over at once.
const std::array<bool, 256> kLastOfAName = [] {
  std::array<bool, 256> table{};
  for (const CMaskRule& rule : kRules) table[static_cast<unsigned char>(rule.name.back())] = true;
  return table;
}();

// Names shorter than this count only where they begin a word.
constexpr size_t kShortestNameInWords = 5;

// Whether a name that starts at `start` begins a word: no letter right before
// it, or a capital right after a small letter ("CardCVV").
bool BeginsAWord(std::string_view text, size_t start) {
  const char before = start > 0 ? text[start - 1] : ' ';
  if (!IsSmallLetter(before) && !IsCapital(before)) return true;
  return IsCapital(text[start]) && IsSmallLetter(before);
}

bool EndsAField(char c) { return c == ControlChar::kFS || c == '\r' || c == '\n'; }

bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7F'; }

// A value written as one word ends at a blank, a control character or a '<'.
bool EndsAWord(char c) { return IsBlank(c) || IsControl(c) || c == '<'; }

// Where the word that starts at `start` ends, looked for up to `limit` at
// most.
size_t WordEnd(std::string_view text, size_t start, size_t limit) {
  size_t end = start;
  while (end < limit && !EndsAWord(text[end])) ++end;
  return end;
}

// Whether a word holds a digit, for words looked at from left to right: a
// word looked at from a place inside the stretch the last look read has that
// look's answer, so no character is read twice ("cvv:cvv:cvv:...1").
class CWordDigits {
 public:
  explicit CWordDigits(std::string_view text) : text_(text) {}

  // REQUIRES: `start` is not before the start of the last call.
  bool HoldsADigit(size_t start) {
    if (!looked_ || start > lookedTo_) {
      looked_ = true;
      lookedTo_ = start;
      while (lookedTo_ < text_.size() && !EndsAWord(text_[lookedTo_]) && !IsDigitByte(text_[lookedTo_])) {
        ++lookedTo_;
      }
      digit_ = lookedTo_ < text_.size() && IsDigitByte(text_[lookedTo_]);
    }
    return digit_;
  }

 private:
  std::string_view text_;
  bool looked_ = false;
  size_t lookedTo_ = 0;  // the digit or the word's end the last look stopped at
  bool digit_ = false;
};

// A sensitive key found in the text: where its name starts and where its
// value starts (just after the '=', or the word after a blank or ':').
struct CKeyAt {
  size_t nameStart;
  size_t valueStart;
  bool word;  // the value is one word, not the rest of the field
  const CMaskRule* rule;
};

// Every key in the text, in order. Each place where a word ends and blanks or
// punctuation follow is looked at once, for a rule's name ending there.
std::vector<CKeyAt> FindKeys(std::string_view text) {
  std::vector<CKeyAt> keys;
  CWordDigits words(text);
  for (size_t end = 1; end < text.size(); ++end) {
    if (IsLetterOrDigitByte(text[end]) || !kLastOfAName[static_cast<unsigned char>(Lower(text[end - 1]))]) continue;
    size_t value = end;
    bool spaced = false;
    for (; value < text.size() && IsSpelling(text[value]); ++value) {
      spaced = spaced || IsBlank(text[value]) || text[value] == ':';
    }
    const bool equals = value < text.size() && text[value] == '=';
    const bool word = !equals && spaced && value < text.size() && IsLetterOrDigitByte(text[value]);
    if (!equals && !word) continue;
    if (word && !words.HoldsADigit(value)) continue;
    for (const CMaskRule& rule : kRules) {
      if (rule.name.back() != Lower(text[end - 1])) continue;
      const size_t start = NameStartBefore(text, end, rule.name);
      if (start == npos || (rule.name.size() < kShortestNameInWords && !BeginsAWord(text, start))) continue;
      // A shorter name that begins a longer one ("Exp" of "Exp Date=1229")
      // is found first, at the same start: the longer one, found next, leaves
      // it no value.
      keys.push_back({start, equals ? value + 1 : value, word, &rule});
      break;
    }
  }
  return keys;
}

// The name of the opening tag ("<Name>") that starts at `at`, or "" when
// none does.
std::string_view OpeningTagName(std::string_view text, size_t at) {
  const size_t name = at + 1;
  size_t i = name;
  while (i < text.size() && IsLetterOrDigitByte(text[i])) ++i;
  if (i == name || i >= text.size() || text[i] != '>' || IsDigitByte(text[name])) return {};
  return text.substr(name, i - name);
}

// Whether the closing tag that ends the field starts at `at`: "</", the name
// of the element the field stands in, '>', then blanks and the end of the
// text, a line end or an FS, as the host writes every element that carries a
// peer's text. Any other "</", the closing tag of another element and one
// with more after it on its line, is part of the value: a peer may write them
// into it as it likes ("</4711", "</a><b>4711").
bool ClosesTheField(std::string_view text, size_t at, std::string_view element) {
  if (element.empty() || text.compare(at, 2, "</") != 0 || text.compare(at + 2, element.size(), element) != 0) {
    return false;
  }
  size_t i = at + 2 + element.size();
  if (i >= text.size() || text[i] != '>') return false;
  for (++i; i < text.size() && IsBlank(text[i]); ++i) {
  }
  return i == text.size() || EndsAField(text[i]);
}

// Where the value after an '=' that starts at `start` ends, at the latest:
// the first FS, CR or LF, or the closing tag that ends its field; looked for
// up to `limit` at most.
size_t FieldEnd(std::string_view text, size_t start, size_t limit, std::string_view element) {
  size_t end = start;
  while (end < limit && !EndsAField(text[end]) && !(text[end] == '<' && ClosesTheField(text, end, element))) ++end;
  return end;
}

void MaskFields(std::string& masked) {
  const std::vector<CKeyAt> keys = FindKeys(masked);
  // The element a key stands in: the last opening tag before its name (the
  // values before it masked already, so a tag a peer wrote into one of them
  // counts no more).
  std::string_view element;
  size_t lookedAt = 0;
  for (size_t k = 0; k < keys.size(); ++k) {
    for (; lookedAt < keys[k].nameStart; ++lookedAt) {
      if (masked[lookedAt] != '<') continue;
      if (const std::string_view name = OpeningTagName(masked, lookedAt); !name.empty()) element = name;
    }
    const size_t start = keys[k].valueStart;
    // The next key's name ends the value at the latest, so no character is
    // looked at for the end of more than one value. A name starts with a
    // letter, where no field or word ends: a value that reaches it was cut.
    const bool last = k + 1 == keys.size();
    const size_t limit = last ? masked.size() : std::max(start, keys[k + 1].nameStart);
    size_t end = keys[k].word ? WordEnd(masked, start, limit) : FieldEnd(masked, start, limit, element);
    const bool trimmed = keys[k].word || (!last && end == limit);
    while (end > start && (IsBlank(masked[end - 1]) || (trimmed && !IsLetterOrDigitByte(masked[end - 1])))) --end;
    keys[k].rule->mask(std::span<char>(masked.data() + start, end - start));
  }
}

// Where the payload of a frame the host could not decrypt starts (after its
// header, its first FS and its mode character, when that mode is not clear
// text and an STX follows), or npos when the text is no such frame.
size_t UndecryptedPayload(std::string_view text) {
  const size_t fs = text.find(ControlChar::kFS);
  if (fs == npos || fs + 1 >= text.size() || text[fs + 1] == kClearTextMode) return npos;
  return text.find(ControlChar::kSTX, fs + 1) == npos ? npos : fs + 2;
}

// Whether EscapeForLog writes the ASCII byte as a visible code.
constexpr bool IsEscapedByte(unsigned char byte) {
  if (byte == 0x7F) return true;
  if (byte >= 0x20) return false;
  switch (static_cast<char>(byte)) {
    case '\t':
    case ControlChar::kSTX:
    case ControlChar::kETX:
    case ControlChar::kDC1:
    case ControlChar::kDC2:
    case ControlChar::kFS:
    case ControlChar::kRS:
    case ControlChar::kUS:
      return false;
    default:
      return true;
  }
}

// How EscapeForLog takes a byte: kept, escaped, or the start of a character
// of more bytes (or a byte outside UTF-8) to look at.
enum class ByteClass : uint8_t { kKept, kEscaped, kHigh };

// Every line a peer sends passes here, most of them long and with nothing to
// escape: one look-up a byte.
constexpr std::array<ByteClass, 256> kByteClasses = [] {
  std::array<ByteClass, 256> table{};
  for (size_t byte = 0; byte < table.size(); ++byte) {
    table[byte] = byte >= 0x80                                        ? ByteClass::kHigh
                  : IsEscapedByte(static_cast<unsigned char>(byte)) ? ByteClass::kEscaped
                                                                    : ByteClass::kKept;
  }
  return table;
}();

constexpr unsigned char kLastC1 = 0x9F;
constexpr unsigned char kC1Lead = 0xC2;

// The first character at or after `from` that EscapeForLog writes as codes,
// and in `count` its bytes (a C1 character in UTF-8 has two); npos when none.
size_t FindEscaped(std::string_view text, size_t from, size_t& count) {
  for (size_t at = from; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    const ByteClass kind = kByteClasses[byte];
    if (kind == ByteClass::kKept) {
      ++at;
      continue;
    }
    count = 1;
    if (kind == ByteClass::kEscaped) return at;
    const size_t length = Utf8SequenceLength(text, at);
    if (length == 0 && byte <= kLastC1) return at;
    if (length == 2 && byte == kC1Lead && static_cast<unsigned char>(text[at + 1]) <= kLastC1) {
      count = 2;
      return at;
    }
    at += std::max<size_t>(length, 1);
  }
  return npos;
}

// The text with every character FindEscaped finds written as codes; the
// first of them is at `at` and has `count` bytes.
std::string EscapedFrom(std::string_view text, size_t at, size_t count) {
  std::string escaped;
  escaped.reserve(text.size() + 16);
  size_t from = 0;  // the start of the run of bytes kept as they are
  for (; at != npos; at = FindEscaped(text, from, count)) {
    escaped.append(text, from, at - from);
    for (size_t i = at; i < at + count; ++i) {
      if (text[i] == '\r') {
        escaped += "\\r";
      } else if (text[i] == '\n') {
        escaped += "\\n";
      } else {
        const auto byte = static_cast<uint8_t>(text[i]);
        escaped += "\\x" + BytesToHex(1, &byte);
      }
    }
    from = at + count;
  }
  escaped.append(text, from, npos);
  return escaped;
}

// Where to cut `text` to at most `most` bytes without splitting a UTF-8
// character. REQUIRES: most < text.size().
size_t CutPoint(std::string_view text, size_t most) {
  for (size_t back = 1; back <= 3 && back <= most; ++back) {
    if (Utf8SequenceLength(text, most - back) > back) return most - back;
  }
  return most;
}

}  // namespace

std::string EscapeForLog(std::string_view text) {
  size_t count = 0;
  const size_t first = FindEscaped(text, 0, count);
  return first == npos ? std::string(text) : EscapedFrom(text, first, count);
}

std::string PeerTextForLog(std::string_view text) {
  // An undecrypted payload shows only its control characters: the masks look
  // at the rest alone.
  const size_t payload = UndecryptedPayload(text);
  std::string masked(text.substr(0, payload));
  MaskFields(masked);
  MaskCardDataInPeerText(masked);
  if (payload != npos) {
    masked.resize(text.size());
    std::ranges::transform(text.substr(payload), masked.begin() + static_cast<std::ptrdiff_t>(payload),
                           [](char c) { return static_cast<unsigned char>(c) < 0x20 ? c : kMask; });
  }
  std::string cut;
  if (masked.size() > kMostPeerTextLogged) {
    // The cut may leave part of a longer run of digits that is a number of
    // its own: the end is looked at again.
    masked.resize(CutPoint(masked, kMostPeerTextLogged));
    MaskCardDataInPeerText(masked);
    cut = "{cut: " + std::to_string(text.size()) + " bytes in all}";
  }
  size_t count = 0;
  const size_t first = FindEscaped(masked, 0, count);
  if (first != npos) masked = EscapedFrom(masked, first, count);
  masked += cut;
  return masked;
}

void MaskPinBlocks(std::string& line) {
  // Both names end in 'k': each 'k' is looked at, most lines have few.
  for (size_t at = 0; at < line.size(); ++at) {
    if (Lower(line[at]) != 'k') continue;
    const size_t nameEnd = at + 1;
    if (NameStartBefore(line, nameEnd, "pinblock") == std::string_view::npos &&
        NameStartBefore(line, nameEnd, "pinblk") == std::string_view::npos) {
      continue;
    }
    // Blanks and punctuation after the name, at least one of them a blank,
    // '=' or ':', then the value.
    bool separated = false;
    size_t value = nameEnd;
    for (; value < line.size() && (IsBlank(line[value]) || IsPunctuation(line[value])); ++value) {
      separated = separated || line[value] == ' ' || line[value] == '=' || line[value] == ':';
    }
    size_t end = value;
    bool digit = false;
    for (; end < line.size() && IsLetterOrDigitByte(line[end]); ++end) digit = digit || IsDigitByte(line[end]);
    if (separated && digit) {
      std::fill(line.begin() + static_cast<std::ptrdiff_t>(value), line.begin() + static_cast<std::ptrdiff_t>(end),
                kMask);
    }
    at = value > at ? value - 1 : at;
  }
}
