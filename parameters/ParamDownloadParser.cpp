#include "parameters/ParamDownloadParser.h"

#include <algorithm>
#include <set>

#include "core/ProtocolConstants.h"
#include "core/TextRoutines.h"
#include "parameters/ParamSettings.h"
#include "parameters/ParameterStore.h"

namespace {

constexpr char kRecordSeparator = ControlChar::kFS;
constexpr char kSubFieldSeparator = '|';
const std::string kChallengeReplyKey = "500";
const std::string kServerErrorKey = "510";

KeyValueMap CollectRecords(std::string block) {
  std::ranges::replace(block, ';', ',');
  return SplitKeyValues(kRecordSeparator, block);
}

std::string SubField(const std::string& value, unsigned number) {
  TokenMap fields;
  SplitToMap(kSubFieldSeparator, value, fields);
  return TokenAt(fields, number);
}

// A record's whole value as it may appear in an error text: for the password
// everything after the fourth '|' (the value and anything that follows it)
// becomes asterisks.
std::string ShowableValue(int number, const std::string& value) {
  if (number != paramnumbers::kPassword) return value;
  size_t position = 0;
  for (int separators = 0; separators < 4; ++separators) {
    position = value.find(kSubFieldSeparator, position);
    if (position == std::string::npos) return value;  // no value sub-field
    ++position;
  }
  return value.substr(0, position) + std::string(value.size() - position, '*');
}

}  // namespace

bool CParamDownloadParser::Parse(const std::string& block, CParamSet& output) {
  output.Clear();
  // A private copy: no lock is held while the records are checked.
  const CParamSet definitions = TheParameterStore.GetParameters().GetParamSet();
  return Parse(block, output, definitions);
}

bool CParamDownloadParser::Parse(const std::string& block, CParamSet& output,
                                 const CParamSet& definitions) {
  output.Clear();
  KeyValueMap records = CollectRecords(block);

  const std::string challenge = ValueOrEmpty(records, kChallengeReplyKey);
  if (!challenge.empty()) {
    challengeReply_ = SubField(challenge, 5);
    records.erase(kChallengeReplyKey);
  }
  const std::string serverError = ValueOrEmpty(records, kServerErrorKey);
  if (!serverError.empty()) {
    serverError_ = SubField(serverError, 5);
    records.erase(kServerErrorKey);
    if (!serverError_.empty()) return false;
  }

  const int expected = PARM_LAST - PARM_FIRST + 1;
  if (records.size() != static_cast<size_t>(expected)) {
    errorText_ = FormatText("Expected %d Parms Got %d", expected, static_cast<int>(records.size()));
    return false;
  }

  CParamSet received;
  std::set<int> seen;
  for (const auto& [key, value] : records) {
    const int n = LeadingDecimal<int>(key);
    const CParamEntry* definition = definitions.Find(n);
    if (n < PARM_FIRST || n > PARM_LAST || definition == nullptr) {
      errorText_ = FormatText("Parm#: %d is out of bounds.", n);
      return false;
    }
    // Two keys such as "1" and "01" name the same parameter; with 25 records
    // another parameter would then be missing.
    if (!seen.insert(n).second) {
      errorText_ = FormatText("Parm#: %d is duplicated.", n);
      return false;
    }
    const CParamType& type = definition->GetType();
    TokenMap fields;
    SplitToMap(kSubFieldSeparator, value, fields);
    const std::string typeCode = TokenAt(fields, 2);
    const std::string minLength = TokenAt(fields, 3);
    const std::string maxLength = TokenAt(fields, 4);
    const std::string newValue = TokenAt(fields, 5);

    if (typeCode != type.GetTypeCode()) {
      errorText_ = FormatText("Parm#: %d [%s] Receive Data Type: [%s] is incorrect expecting: [%s].", n,
                              definition->GetName().c_str(), typeCode.c_str(), type.GetTypeCode().c_str());
      return false;
    }
    if (LeadingDecimal<int>(minLength) != type.GetMinLength()) {
      errorText_ = FormatText("Parm#: %d MinLen %s is incorrect [%d].", n, minLength.c_str(), type.GetMinLength());
      return false;
    }
    if (LeadingDecimal<int>(maxLength) != type.GetMaxLength()) {
      errorText_ = FormatText("Parm#: %d MaxLen %s is incorrect [%d].", n, maxLength.c_str(), type.GetMaxLength());
      return false;
    }
    if (!type.Validate(newValue)) {
      errorText_ = FormatText("Parm#: %d failed to Validate (1) [%s]", n, ShowableValue(n, value).c_str());
      return false;
    }
    received.Entry(n) = CParamEntry(type, definition->GetName(), newValue);

    if (n == paramnumbers::kMerchantCategory) {
      const int category = LeadingDecimal<int>(newValue);
      if (category < 0 || category > 3) {
        errorText_ = FormatText("Parm#: %d failed to Validate (2) [%s]", n, value.c_str());
        return false;
      }
    }
    if (n == paramnumbers::kTransportMethod) {
      const int method = LeadingDecimal<int>(newValue);
      if (method < 0 || method > 2) {
        errorText_ = FormatText("Parm#: %d failed to Validate (3) [%s]", n, value.c_str());
        return false;
      }
    }
  }

  output = received;
  return true;
}
