#include "emv/EmvParamReport.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "core/LogWriter.h"
#include "core/TextRoutines.h"
#include "emv/EmvTables.h"

namespace {

constexpr char kCrLf[] = "\r\n";
constexpr int kTitleWidth = 40;

std::string SchemeTitle(const std::string& rid) {
  if (rid == VisaRid) return "CARD ASSOCIATION: VISA";
  if (rid == MasterCardRid) return "CARD ASSOCIATION: MASTERCARD";
  if (rid == AmexRid) return "CARD ASSOCIATION: AMERICAN EXPRESS";
  if (rid == DiscoverRid) return "CARD ASSOCIATION: DISCOVER";
  return "CARD ASSOCIATION: JCB";
}

std::string KeyBlock(const CCaPublicKeyRecord& key) {
  const std::string& modulus = key.Modulus;
  const int length = static_cast<int>(modulus.size());
  std::string block;
  block += "RID: " + SpaceHexPairs(key.Rid, true);
  block += "KEY INDEX: " + SpaceHexPairs(key.KeyIndex, true);
  block += std::string("KEY MODULUS") + kCrLf;
  block += SpaceHexPairs(SafeMid(modulus, 0, 16), true);
  block += SpaceHexPairs(SafeMid(modulus, 16, 16), true);
  block += std::string("---") + kCrLf;
  block += SpaceHexPairs(SafeMid(modulus, length > 16 ? length - 16 : 0, 16), true);
  block += "KEY EXPONENT: " + SpaceHexPairs(key.Exponent, true);
  block += "HASH VALUE: " + SpaceHexPairs(key.CheckValue, true);
  block += kCrLf;
  return block;
}

std::string ParameterBlock(const CAidParameterRecord& record) {
  struct Line {
    const char* label;
    std::string value;
  };
  const Line lines[] = {
      {"Terminal Capabilities: ", record.TerminalCapabilities},
      {"Additional Capabilities: ", record.AdditionalCapabilities},
      {"Threshold Value RS: ", FormatSignedAmount(record.RSThreshold)},
      {"Target Percent RS: ", record.TargetRSPercent},
      {"Maximum Target Percent RS: ", record.MaxTargetRSPercent},
      {"Default DDOL: ", record.DefaultDDOL},
      {"Default TDOL: ", record.DefaultTDOL},
      {"Application ID: ", record.AidList},
      {"Chip Offline Floor Limit: ", FormatSignedAmount(record.FloorLimit)},
      {"Fallback Indicator: ", record.FallBackIndicator},
      {"TAC Denial: ", record.TACDenial},
      {"TAC Online: ", record.TACOnline},
      {"TAC Default: ", record.TACDefault},
      {"Ctls Terminal Capabilities: ", record.CtlsTerminalCapabilities},
      {"Ctls Additional Capabilities: ", record.CtlsAdditionalCapabilities},
      {"Ctls Application ID: ", record.CtlsAidList},
      {"Ctls Chip Offline Floor Limit: ", FormatSignedAmount(record.CtlsFloorLimit)},
      {"CtlsTranLimit: ", FormatSignedAmount(record.CtlsTranLimit)},
      {"CtlsCVMLimit: ", FormatSignedAmount(record.CtlsCVMLimit)},
      {"Ctls TAC Denial: ", record.CtlsTACDenial},
      {"Ctls TAC Online: ", record.CtlsTACOnline},
      {"Ctls TAC Default: ", record.CtlsTACDefault},
  };
  std::string block;
  for (const Line& line : lines) block += line.label + line.value + kCrLf;
  block += kCrLf;
  return block;
}

}  // namespace

std::string CenterText(const std::string& text, int width, bool lineEnd) {
  const int size = static_cast<int>(text.size());
  const int spare = width - size;
  std::string centred;
  if (spare > 0) centred.assign(static_cast<size_t>((spare + 1) / 2), ' ');
  centred += text;
  const size_t target = width > 0 ? static_cast<size_t>(width) : 0;
  centred.resize(target, ' ');
  if (lineEnd) centred += kCrLf;
  return centred;
}

std::string SpaceHexPairs(const std::string& text, bool lineEnd) {
  std::string spaced;
  spaced.reserve(text.size() + text.size() / 2 + 2);
  for (size_t i = 0; i < text.size(); ++i) {
    spaced += text[i];
    if (i % 2 == 1) spaced += ' ';
  }
  spaced.erase(spaced.find_last_not_of(' ') + 1);
  if (lineEnd) spaced += kCrLf;
  return spaced;
}

// The report's amounts follow the same rule as every other amount text.
std::string FormatSignedAmount(const std::string& amount) { return NormalizeAmount(amount); }

std::string BuildEmvParamReportText(const std::string& merchantId,
                                    const CEmvParameterLists& parameters,
                                    const platform::CCalendarTime& localNow) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "DATE: %02d/%02d/%04d  TIME: %02d:%02d:%02d", localNow.month,
                localNow.day, localNow.year, localNow.hour, localNow.minute, localNow.second);

  std::string report;
  report += CenterText("EMV PARAMETERS", kTitleWidth, true);
  report += kCrLf;
  report += "MERCHANT ID: " + merchantId + kCrLf;
  report += std::string(stamp) + kCrLf;
  for (const std::string& rid : SchemeRids()) {
    report += kCrLf;
    report += CenterText(SchemeTitle(rid), kTitleWidth, true);
    report += kCrLf;
    for (const CCaPublicKeyRecord& key : parameters.CaKeys) {
      if (key.Rid == rid) report += KeyBlock(key);
    }
    for (const CAidParameterRecord& record : parameters.AidRecords) {
      if (record.EMVParamsRid == rid) report += ParameterBlock(record);
    }
  }
  return report;
}

std::string EmvParamReportPath(const std::string& folder, const std::string& merchantId) {
  std::string name = merchantId;
  std::ranges::replace_if(
      name,
      [](char c) {
        return !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigitByte(c) || c == '-' || c == '_');
      },
      '_');
  return folder + "/EMVParam_" + name + ".log";
}

void StoreEmvParamReport(const CEmvReportPlace& place, const std::string& merchantId, const std::string& report) {
  const platform::CFileResult folder =
      platform::EnsureFolder(place.files, place.folder, kEmvParamReportFolderMode);
  // A file in the folder's place counts as the folder: the report then cannot
  // be created, which goes without a log line.
  if (!folder.Ok() && folder.Code != EEXIST) {
    LogLine(place.log, "error at CreateDirectory: %d(%s)\n", static_cast<int>(folder.Code),
            place.folder.c_str());
    return;
  }
  const std::string path = EmvParamReportPath(place.folder, merchantId);
  const platform::CFileResult written =
      platform::WriteAtomically(place.files, path, report, kEmvParamReportFileMode);
  if (written.Ok() || written.FailedStep == platform::CFileResult::Step::kCreate) return;
  LogLine(place.log, "Exception Writing File %d(%s)", static_cast<int>(written.Code),
          path.c_str());
}

void WriteEmvParamReport(const CEmvReportPlace& place, const std::string& merchantId,
                         const CEmvParameterLists& parameters) {
  const std::string report =
      BuildEmvParamReportText(merchantId, parameters, platform::ToLocalCalendarTime(place.clock.Now()));
  StoreEmvParamReport(place, merchantId, report);
}
