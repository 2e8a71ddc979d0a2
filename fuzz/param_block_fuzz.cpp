// libFuzzer target over CParamDownloadParser::Parse, the reading of a
// parameter block from the provisioning service, checked against the default
// definitions.
//
// The input is the block. Checked: a refused block leaves the output empty
// and says why (an error text or the service's error); an accepted one holds
// the 25 parameters under their definitions' names and types, each a value
// its type accepts, and its stored text fits the store and loads back to the
// same parameters; the error text never depends on the characters of the
// password (parameter 6), only on its length: the block is parsed a second
// time with every letter and digit of the password's value changed, and the
// error text must stay the same.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/ProtocolConstants.h"
#include "core/TextRoutines.h"
#include "fuzz/FuzzSupport.h"
#include "parameters/ParamDownloadParser.h"
#include "parameters/ParamSettings.h"
#include "parameters/ParameterStore.h"

namespace {

using fuzzsupport::Fail;

const CParamSet& Definitions() {
  static const CParamSet* definitions = [] {
    CParamSettings settings;
    settings.BuildDefaults();
    return new CParamSet(settings.GetParamSet());
  }();
  return *definitions;
}

// Another letter or digit of the same kind ('A' -> 'B', 'z' -> 'a', '9' -> '0').
char Rotated(char c) {
  if (c >= '0' && c <= '9') return c == '9' ? '0' : static_cast<char>(c + 1);
  if (c >= 'A' && c <= 'Z') return c == 'Z' ? 'A' : static_cast<char>(c + 1);
  if (c >= 'a' && c <= 'z') return c == 'z' ? 'a' : static_cast<char>(c + 1);
  return c;
}

// The block with the letters and digits of the password's value (everything
// after the fourth '|' of a record whose key reads as 6) rotated.
std::string WithOtherPassword(const std::string& block) {
  std::string out;
  for (const std::string& record : SplitFields(block, std::string(1, ControlChar::kFS))) {
    std::string changed = record;
    const size_t equals = record.find('=');
    if (equals != std::string::npos &&
        LeadingDecimal<int>(std::string_view(record).substr(0, equals)) == paramnumbers::kPassword) {
      size_t at = equals;
      for (int bars = 0; bars < 4 && at != std::string::npos; ++bars) at = record.find('|', at + 1);
      if (at != std::string::npos) {
        for (size_t i = at + 1; i < changed.size(); ++i) changed[i] = Rotated(changed[i]);
      }
    }
    out += changed;
    out += ControlChar::kFS;
  }
  // SplitFields drops what follows the last separator only when it is empty,
  // so the block's own ending decides whether the last FS belongs.
  if (!block.empty() && block.back() != ControlChar::kFS) out.pop_back();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string block(reinterpret_cast<const char*>(data), size);
  const CParamSet& definitions = Definitions();

  CParamDownloadParser parser;
  CParamSet output;
  output.Entry(3).SetValue("Y");  // Parse must empty what it is handed
  const bool ok = parser.Parse(block, output, definitions);

  CParamDownloadParser other;
  CParamSet otherOutput;
  const bool otherOk = other.Parse(WithOtherPassword(block), otherOutput, definitions);
  if (otherOk != ok || other.GetErrorText() != parser.GetErrorText() ||
      other.GetServerError() != parser.GetServerError()) {
    Fail("the outcome depends on the password's characters");
  }

  if (!ok) {
    if (output.Count() != 0) Fail("a refused block left parameters");
    if (parser.GetErrorText().empty() && parser.GetServerError().empty()) Fail("refused without a reason");
    return 0;
  }
  if (!parser.GetErrorText().empty() || !parser.GetServerError().empty()) Fail("accepted with an error");
  if (output.Count() != static_cast<size_t>(PARM_LAST - PARM_FIRST + 1)) Fail("not 25 parameters");
  for (int n = PARM_FIRST; n <= PARM_LAST; ++n) {
    const CParamEntry* entry = output.Find(n);
    const CParamEntry* definition = definitions.Find(n);
    if (entry == nullptr) Fail("a parameter is missing");
    if (!entry->GetType().SameAs(definition->GetType()) || entry->GetName() != definition->GetName()) {
      Fail("a parameter lost its definition");
    }
    if (!entry->IsValidValue(entry->GetValue())) Fail("a value its type refuses");
  }

  CParamSettings settings;
  settings.BuildDefaults();
  settings.SetParamSet(output);
  const std::string stored = settings.Serialise();
  if (stored.size() > CParameterStore::kMaxStoredLength) Fail("stored text too long for the store");
  CParamSettings loaded;
  if (!loaded.Load(stored) || !loaded.GetParamSet().Equals(output)) Fail("stored text does not load back");
  return 0;
}
