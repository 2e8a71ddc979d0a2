// libFuzzer target over MaskRequestForLog, the masking of the "Request ->"
// log line.
//
// Checks on every input: no CR or LF survives; the text grows by at most one
// character per CR or LF; and, for inputs without CR and LF (where the masked
// copy keeps the input's length), every character that changed became 'X',
// and in every field whose key always hides its whole value (ExpDate,
// CVVData, PINBlock) or all but four characters (AcctNo) no more is left.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "lanes/RequestLogMask.h"

namespace {

using fuzzsupport::Fail;

size_t Visible(std::string_view value) {
  size_t visible = 0;
  for (char c : value) visible += c != 'X';
  return visible;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string logged = MaskRequestForLog(input);
  size_t breaks = 0;
  for (char c : input) breaks += c == '\r' || c == '\n';
  if (logged.find_first_of("\r\n") != std::string::npos) Fail("line break in the logged copy");
  // A CR or LF inside a masked value became 'X' and needs no escape.
  if (logged.size() < input.size() || logged.size() > input.size() + breaks) Fail("length");
  if (breaks != 0) return 0;

  for (size_t i = 0; i < input.size(); ++i) {
    if (logged[i] != input[i] && logged[i] != 'X') Fail("changed to something other than X");
  }
  for (size_t start = 0; start <= logged.size();) {
    size_t end = logged.find('\x1C', start);
    if (end == std::string::npos) end = logged.size();
    const std::string_view field = std::string_view(logged).substr(start, end - start);
    for (std::string_view key : {"ExpDate=", "CVVData=", "PINBlock="}) {
      if (field.starts_with(key) && Visible(field.substr(key.size())) != 0) Fail("value left visible");
    }
    if (field.starts_with("AcctNo=") && Visible(field.substr(7)) > 4) Fail("account number left visible");
    start = end + 1;
  }
  return 0;
}
