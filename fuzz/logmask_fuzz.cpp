// libFuzzer target over MaskLaneTextForLog, the one mask of every log line
// that carries a lane's text, followed by the writer's last defence
// (MaskCardNumbers, MaskPinBlocks), as such a line reaches the file.
//
// Checks on every input: no control character that EscapeForLog writes as a
// visible code survives, and the text grows by at most one character per CR
// or LF and three per other such character; and, for inputs without any
// (where the masked copy keeps the input's length), every character that
// changed became 'X'; after every sensitive key wherever it stands (its name
// in any case, with blanks or punctuation but '=' anywhere in it or before
// its '='),
// up to the next FS, "</" or the next sensitive key, no letter or digit is
// left of a value hidden whole (ExpDate, CVVData, PINBlock, PINBlk), at most
// four of an account number and five of a track 2 (its separator letter); a frame the host could not
// decrypt shows nothing after its mode character but control characters and
// 'X'; and after the last defence no card number (13 to 19 digits in whole
// groups with a single blank or dash between them, passing the check digit),
// no account number before a track separator and no PIN block value after a
// PIN block's name is left.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/LogMask.h"
#include "fuzz/FuzzSupport.h"
#include "support/LogScan.h"

namespace {

using fuzzsupport::Fail;

struct CKey {
  std::string_view name;  // lower case, without blanks or punctuation
  size_t mostVisible;     // letters and digits its value may keep
};

// Track 2 keeps the last four of the number and a chip track's separator
// letter; track 1 its first seven characters and the last four of the
// number; the derived key its first six; EMV data its items without card data.
const CKey kKeys[] = {{"track2", 5},  {"track1", 11},  {"acctno", 4},    {"expdate", 0},       {"cvvdata", 0},
                      {"pinblock", 0}, {"pinblk", 0}, {"dervdkey", 6}, {"emvdata", SIZE_MAX}};

bool IsBlankOrPunctuation(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return c == ' ' || c == '\t' || (byte > 0x20 && byte < 0x7F && !std::isalnum(byte));
}

bool IsEscaped(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte == 0x7F) return true;
  return byte < 0x20 && std::string_view("\t\x02\x03\x11\x12\x1C\x1E\x1F").find(c) == std::string_view::npos;
}

// Where `name`, spelled with blanks or punctuation but '=' anywhere in it,
// ends when it starts at `at` (its first character there), or npos.
size_t NameEndAt(std::string_view text, size_t at, std::string_view name) {
  size_t i = at;
  for (size_t k = 0; k < name.size(); ++k) {
    if (k > 0) {
      while (i < text.size() && text[i] != '=' && IsBlankOrPunctuation(text[i])) ++i;
    }
    if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != name[k]) {
      return std::string_view::npos;
    }
    ++i;
  }
  return i;
}

// Where the value of a sensitive key whose name starts at `at` begins, or 0.
size_t ValueStartAt(std::string_view text, size_t at, const CKey& key) {
  size_t after = NameEndAt(text, at, key.name);
  if (after == std::string_view::npos) return 0;
  while (after < text.size() && text[after] != '=' && IsBlankOrPunctuation(text[after])) ++after;
  return after < text.size() && text[after] == '=' ? after + 1 : 0;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The card data the last defence must leave no trace of, looked for by
// brute force over every run of digit groups.
void CheckLastDefence(const std::string& line) {
  for (size_t at = 0; at < line.size();) {
    if (!IsDigit(line[at]) || (at > 0 && IsDigit(line[at - 1]))) {
      ++at;
      continue;
    }
    std::vector<std::pair<size_t, size_t>> groups;  // [start, end) of each group of the run
    size_t end = at;
    for (;;) {
      const size_t start = end;
      while (end < line.size() && IsDigit(line[end])) ++end;
      groups.emplace_back(start, end);
      if (end + 1 < line.size() && (line[end] == ' ' || line[end] == '-') && IsDigit(line[end + 1])) {
        ++end;
        continue;
      }
      break;
    }
    for (size_t i = 0; i < groups.size(); ++i) {
      std::string digits;
      for (size_t j = i; j < groups.size(); ++j) {
        digits += line.substr(groups[j].first, groups[j].second - groups[j].first);
        if (digits.size() > 19) break;
        if (digits.size() >= 13 && testsupport::PassesCheckDigit(digits)) Fail("a card number left in the line");
      }
    }
    const size_t last = groups.back().second - groups.back().first;
    if (last >= 12 && last <= 19 && end < line.size()) {
      const char separator = line[end];
      const bool digitAfter = end + 1 < line.size() && IsDigit(line[end + 1]);
      if (separator == '^' || ((separator == '=' || separator == 'D' || separator == 'd') && digitAfter)) {
        Fail("a track's account number left in the line");
      }
    }
    at = end;
  }
  for (size_t at = 0; at < line.size(); ++at) {
    for (std::string_view name : {std::string_view("pinblock"), std::string_view("pinblk")}) {
      size_t value = NameEndAt(line, at, name);
      if (value == std::string_view::npos) continue;
      const size_t separators = value;
      while (value < line.size() && (line[value] == ' ' || line[value] == '=' || line[value] == ':')) ++value;
      if (value == separators) continue;
      size_t end = value;
      bool digit = false;
      for (; end < line.size() && std::isalnum(static_cast<unsigned char>(line[end])); ++end) {
        digit = digit || IsDigit(line[end]);
      }
      if (digit && line.substr(value, end - value).find_first_not_of('X') != std::string::npos) {
        Fail("a PIN block left in the line");
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string logged = MaskLaneTextForLog(input);
  size_t breaks = 0;
  size_t others = 0;
  for (char c : input) {
    breaks += c == '\r' || c == '\n';
    others += IsEscaped(c) && c != '\r' && c != '\n';
  }
  if (std::ranges::any_of(logged, IsEscaped)) Fail("a control character in the logged copy");
  if (logged.size() < input.size() || logged.size() > input.size() + breaks + 3 * others) Fail("length");

  if (breaks + others == 0) {
    for (size_t i = 0; i < input.size(); ++i) {
      if (logged[i] != input[i] && logged[i] != 'X') Fail("changed to something other than X");
    }

    // Every sensitive key of the input, in order: name start, value start, key.
    struct CFound {
      size_t name;
      size_t value;
      const CKey* key;
    };
    std::vector<CFound> found;
    for (size_t at = 0; at < input.size(); ++at) {
      for (const CKey& key : kKeys) {
        if (const size_t value = ValueStartAt(input, at, key)) {
          found.push_back({at, value, &key});
          at = value - 1;
          break;
        }
      }
    }
    for (size_t k = 0; k < found.size(); ++k) {
      size_t end = std::min({logged.find('\x1C', found[k].value), logged.find("</", found[k].value), logged.size()});
      if (k + 1 < found.size()) end = std::min(end, std::max(found[k].value, found[k + 1].name));
      size_t visible = 0;
      for (size_t i = found[k].value; i < end; ++i) {
        visible += std::isalnum(static_cast<unsigned char>(logged[i])) && logged[i] != 'X';
      }
      if (visible > found[k].key->mostVisible) Fail("a sensitive value left visible");
    }

    const size_t fs = input.find('\x1C');
    if (fs != std::string_view::npos && fs + 1 < input.size() && input[fs + 1] != '0' &&
        input.find('\x02', fs + 1) != std::string_view::npos) {
      for (size_t i = fs + 2; i < logged.size(); ++i) {
        if (static_cast<unsigned char>(logged[i]) >= 0x20 && logged[i] != 'X') Fail("an undecrypted frame shown");
      }
    }
  }

  MaskCardNumbers(logged);
  MaskPinBlocks(logged);
  CheckLastDefence(logged);
  return 0;
}
