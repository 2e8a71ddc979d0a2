#include "parameters/ParamSettings.h"

#include <algorithm>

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
  CStoredTextDamage damage;
  return Load(storedText, damage);
}

bool CParamSettings::Load(const std::string& storedText, CStoredTextDamage& damage) {
  damage = CStoredTextDamage();
  TokenMap tokens;
  SplitToMap(';', storedText, tokens);
  const std::string version = TokenAt(tokens, 1);

  BuildDefaults();
  if (version != version_) return false;

  // Token 1 is the version, tokens 2..26 the values of 0..24.
  constexpr unsigned kLastValueToken = PARM_LAST + 2;
  const unsigned count = static_cast<unsigned>(tokens.size());
  const bool lastClosed = storedText.back() == ';';
  for (int n = PARM_FIRST; n <= PARM_LAST; ++n) {
    const unsigned token = static_cast<unsigned>(n + 2);
    // A refused value leaves the parameter at its default.
    const bool taken = parameters_.Entry(n).SetValue(TokenAt(tokens, token));
    if (token > count) {
      damage.Missing.push_back(n);
    } else if (token == count && !lastClosed) {
      damage.CutShort = n;
    } else if (!taken) {
      damage.Refused.push_back(n);
    }
  }
  if (count > kLastValueToken) damage.ExtraFields = count - kLastValueToken;
  return true;
}

namespace {

// "parameter 9", "parameters 3 and 9", "parameters 12 to 24", "parameters 1,
// 3 and 5 to 7": the numbers, ascending, with runs of three or more as ranges.
std::string NumbersText(const std::vector<int>& numbers) {
  std::vector<std::string> parts;
  for (size_t i = 0; i < numbers.size();) {
    size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    if (j >= i + 2) {
      parts.push_back(IntToText(numbers[i]) + " to " + IntToText(numbers[j]));
    } else {
      for (size_t k = i; k <= j; ++k) parts.push_back(IntToText(numbers[k]));
    }
    i = j + 1;
  }
  std::string text = parts.size() == 1 && numbers.size() == 1 ? "parameter " : "parameters ";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += i + 1 == parts.size() ? " and " : ", ";
    text += parts[i];
  }
  return text;
}

}  // namespace

bool CStoredTextDamage::Touches(int number) const {
  return CutShort == number || std::ranges::find(Missing, number) != Missing.end() ||
         std::ranges::find(Refused, number) != Refused.end();
}

std::string CStoredTextDamage::Describe() const {
  std::vector<std::string> parts;
  if (CutShort >= 0) parts.push_back("parameter " + IntToText(CutShort) + " cut short");
  if (!Missing.empty()) parts.push_back(NumbersText(Missing) + " missing");
  if (!Refused.empty()) parts.push_back(NumbersText(Refused) + " unreadable");
  if (ExtraFields == 1) parts.push_back("1 field too many");
  if (ExtraFields > 1) parts.push_back(IntToText(static_cast<int>(ExtraFields)) + " fields too many");
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) text += (i > 0 ? ", " : "") + parts[i];
  return text;
}
