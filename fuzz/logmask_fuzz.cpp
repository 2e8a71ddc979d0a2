// libFuzzer target over MaskRequestForLog, the masking of the "Request ->"
// log line.
//
// Checks on every input: no CR or LF survives; the text grows by at most one
// character per CR or LF; and, for inputs without CR and LF (where the masked
// copy keeps the input's length), every character that changed became 'X';
// after every sensitive key wherever it stands (its name in any case, blanks,
// '='), up to the next FS or the next sensitive key, no letter or digit is
// left of a value hidden whole (ExpDate, CVVData, PINBlock) and at most four
// of an account number or a track 2; and a frame the host could not decrypt
// shows nothing after its mode character but control characters and 'X'.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "lanes/RequestLogMask.h"

namespace {

using fuzzsupport::Fail;

struct CKey {
  std::string_view name;
  size_t mostVisible;  // letters and digits its value may keep
};

// Track 1 keeps its first seven characters and the last four of the number;
// the derived key its first six; EMV data its items without card data.
const CKey kKeys[] = {{"track2", 4},  {"track1", 11},   {"acctno", 4},       {"expdate", 0},
                      {"cvvdata", 0}, {"pinblock", 0}, {"dervdkey", 6}, {"emvdata", SIZE_MAX}};

// Where the value of a sensitive key whose name starts at `at` begins, or 0.
size_t ValueStartAt(std::string_view text, size_t at, const CKey& key) {
  if (text.size() - at <= key.name.size()) return 0;
  for (size_t i = 0; i < key.name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != key.name[i]) return 0;
  }
  size_t after = at + key.name.size();
  while (after < text.size() && (text[after] == ' ' || text[after] == '\t')) ++after;
  return after < text.size() && text[after] == '=' ? after + 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string logged = MaskRequestForLog(input);
  size_t breaks = 0;
  for (char c : input) breaks += c == '\r' || c == '\n';
  if (logged.find_first_of("\r\n") != std::string::npos) Fail("line break in the logged copy");
  if (logged.size() < input.size() || logged.size() > input.size() + breaks) Fail("length");
  if (breaks != 0) return 0;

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
    size_t end = std::min(logged.find('\x1C', found[k].value), logged.size());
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
  return 0;
}
