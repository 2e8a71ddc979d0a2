#include "parameters/ParamSettings.h"

#include "core/ProtocolConstants.h"
#include "core/TextRoutines.h"

namespace {

struct ParamDefinition {
  int number;
  const char* name;
  std::string_view typeCode;
  int minLength;
  int maxLength;
  const char* defaultValue;
};

// The processor's dial-up authorisation number.
constexpr const char* kAuthorizationPhoneDefault = "18005550142";

constexpr ParamDefinition kDefinitions[] = {
    {0, "NUMPARMS", ParamDataType::kNumeric, 1, 2, "24"},
    {1, "ACQUIRER BIN", ParamDataType::kNumeric, 6, 6, "000000"},
    {2, "MERCHANT ID", ParamDataType::kNumeric, 1, 16, "0"},
    {3, "DISABLE HOST DUPLICATE CHECK", ParamDataType::kYesNo, 0, 0, "N"},
    {4, "MERCHANT CATEGORY", ParamDataType::kNumeric, 1, 2, "0"},
    {5, "USE TEVU CLIENT/SERVER PASSWORD", ParamDataType::kYesNo, 0, 0, "N"},
    {6, "TEVU CLIENT/SERVER PASSWORD", ParamDataType::kPrintable, 0, 12, ""},
    {7, "USE SECONDARY HOST URL FIRST", ParamDataType::kYesNo, 0, 0, "N"},
    {8, "DO NOT CONNECT TO HOST ON STARTUP", ParamDataType::kYesNo, 0, 0, "N"},
    {9, "VERIFY SSL CERTIFICATE", ParamDataType::kYesNo, 0, 0, "Y"},
    {10, "GO TO SYSTEM TRAY WHEN MINIMIZED", ParamDataType::kYesNo, 0, 0, "N"},
    {11, "USE TRUSTED DB CONNECTION", ParamDataType::kYesNo, 0, 0, "N"},
    {12, "TRANSPORT METHOD", ParamDataType::kNumeric, 1, 2, "0"},
    {13, "MODEM COM PORT", ParamDataType::kNumeric, 1, 3, "1"},
    {14, "DIAL PREFIX", ParamDataType::kPrintable, 0, 24, ""},
    {15, "AUTHORIZATION PHONE NUMBER", ParamDataType::kNumeric, 1, 11, kAuthorizationPhoneDefault},
    {16, "IP CONNECT TIMEOUT", ParamDataType::kNumeric, 1, 2, "3"},
    {17, "EMV SUPPORT", ParamDataType::kNumeric, 1, 1, "0"},
    {18, "EMV CVM", ParamDataType::kNumeric, 1, 1, "0"},
    {19, "PARTNER NAME", ParamDataType::kPrintable, 1, 40, " "},
    {20, "PARM USE MULTIPLE MERCHANT IDS_20", ParamDataType::kYesNo, 0, 0, "N"},
    {21, "NUMBER OF ADDITIONAL MERCHANT IDS", ParamDataType::kNumeric, 1, 2, "0"},
    {22, "NUMBER OF LANES", ParamDataType::kNumeric, 1, 2, "1"},
    {23, "LANE SPECIAL", ParamDataType::kLettersAndDigits, 2, 6, "00"},
    {24, "LANE IDS", ParamDataType::kPrintable, 1, 300, "0"},
};
static_assert(sizeof(kDefinitions) / sizeof(kDefinitions[0]) == PARM_LAST - PARM_FIRST + 1);

}  // namespace

CParamSettings::CParamSettings() : version_(kVersion) {}

bool CParamSettings::BuildDefaults() {
  version_ = std::string(kVersion);  // (not from the literal: g++ 12 -Wrestrict false alarm)
  parameters_.Clear();
  for (const ParamDefinition& d : kDefinitions) {
    parameters_.Entry(d.number) =
        CParamEntry(CParamType(std::string(d.typeCode), d.minLength, d.maxLength), d.name, d.defaultValue);
  }
  return true;
}

bool CParamSettings::SetParamSet(const CParamSet& parameters) {
  parameters_ = parameters;
  return true;
}

std::string CParamSettings::Serialise() const {
  std::string text = version_ + ";";
  for (int n = PARM_FIRST; n <= PARM_LAST; ++n) {
    const CParamEntry* entry = parameters_.Find(n);
    if (entry == nullptr) continue;
    text += entry->GetValue();
    text += ';';
  }
  return text;
}

std::string CParamSettings::Dump() const {
  std::string text = "Param Settings:\n";
  text += "Ver=" + version_ + "\n";
  for (int n = PARM_FIRST; n <= PARM_LAST; ++n) {
    const CParamEntry* entry = parameters_.Find(n);
    if (entry == nullptr) continue;
    const CParamType& type = entry->GetType();
    const std::string value = n == paramnumbers::kPassword
                                  ? std::string(entry->GetValue().size(), '*')
                                  : entry->GetValue();
    text += "No." + IntToText(n) + " " + entry->GetName() + "." + type.GetTypeCode() +
            "." + IntToText(type.GetMinLength()) + "." +
            IntToText(type.GetMaxLength()) + "." + value + "\n";
  }
  return text;
}

bool CParamSettings::Load(const std::string& storedText) {
  TokenMap tokens;
  SplitToMap(';', storedText, tokens);
  const std::string version = TokenAt(tokens, 1);

  BuildDefaults();
  if (version != version_) return false;

  for (int n = PARM_FIRST; n <= PARM_LAST; ++n) {
    // A refused value leaves the parameter at its default.
    parameters_.Entry(n).SetValue(TokenAt(tokens, static_cast<unsigned>(n + 2)));
  }
  return true;
}
