// A decrypted lane request: its field map, the fields every request shares,
// the decryption of an encrypted swipe, and the hand-over to the family parser.

#include "request/RequestParser.h"

#include <algorithm>

#include "core/CryptoService.h"
#include "core/ProtocolConstants.h"
#include "core/TextRoutines.h"
#include "parameters/ParamSettings.h"
#include "transaction/Request.h"

using namespace requestrules;

namespace {

constexpr size_t kMaxMerchantId = 22;
constexpr size_t kOperatorIdLength = 20;
constexpr size_t kMemoLength = 40;
constexpr size_t kInvoiceLength = 10;
constexpr size_t kRefNoLength = 16;

bool AnyValueHasControlByte(const RequestFieldMap& fields) {
  return std::ranges::any_of(fields, [](const auto& field) { return HasControlByte(field.second); });
}

// The track between the first ';' and the first '?' after it, with every ';'
// removed. False when there is none, or when it holds anything but printable
// ASCII: a wrong key or a damaged block must not become a track.
bool TrackFromDecryptedCardData(const std::string& plain, std::string& track) {
  const size_t start = plain.find(';');
  if (start == std::string::npos) return false;
  const size_t end = plain.find('?', start + 1);
  if (end == std::string::npos) return false;
  std::string span = plain.substr(start + 1, end - start - 1);
  std::erase(span, ';');
  if (!IsPrintableAscii(span)) return false;
  track = span;
  return true;
}

// The common fields and the family parser; returns at the first fault.
void ParseFields(CRequest& request, const CParamSet& params, CCryptoService& crypto) {
  RequestAmounts& amounts = request.Amounts;
  amounts.Swiped = amounts.ZipPresent = amounts.DuplicateOverride = amounts.CvvPresent = false;
  amounts.Level2Present = amounts.Contactless = amounts.PartialAuthAllowed = false;
  request.ResultCode = ResultCode::kInvalidCommandFormat;

  RequestFieldMap fields = SplitKeyValues(ControlChar::kFS, request.RequestText);
  // A control byte in a value would break the processor message and the dial
  // framing further on.
  if (AnyValueHasControlByte(fields)) return;

  std::string value;
  if (!FindField(fields, StreamName::kTStream, value)) {
    request.ResultCode = ResultCode::kTStreamMissing;
    return;
  }
  if (value != StreamName::kTransaction && value != StreamName::kAdmin) {
    request.ResultCode = ResultCode::kInvalidTStream;
    return;
  }
  request.TStream = value;

  if (!FindField(fields, FieldName::kMerchantID, value)) {
    request.ResultCode = ResultCode::kMerchantIdMissing;
    return;
  }
  request.MerchantID = value;
  if (params.ValueOf(paramnumbers::kMultipleMerchantIds) == "Y") {
    if (request.MerchantID.empty() || request.MerchantID.size() > kMaxMerchantId) {
      request.ResultCode = ResultCode::kInvalidMerchantId;
      return;
    }
  } else {
    request.MerchantID = params.ValueOf(paramnumbers::kMerchantId);
  }

  if (FindField(fields, FieldName::kOperatorID, value)) request.OperatorID = FirstChars(value, kOperatorIdLength);
  FindField(fields, FieldName::kOriginalDate, amounts.OriginalDate);
  FindField(fields, FieldName::kOriginalTime, amounts.OriginalTime);
  if (FindField(fields, FieldName::kMemo, value)) request.Memo = FirstChars(value, kMemoLength);

  amounts.DuplicateOverride = FindField(fields, FieldName::kDuplicate, value) && value == FieldValue::kOverride;
  if (FindField(fields, FieldName::kAcqRefData, value)) {
    std::ranges::replace(value, '_', ' ');
    request.AcqRefData = CAcqRefData::Parse(value);
  }
  amounts.Contactless =
      FindField(fields, FieldName::kAccountSource, value) && value == AccountSourceValue::kContactless;
  amounts.PartialAuthAllowed = FindField(fields, FieldName::kPartialAuth, value) && value == FieldValue::kAllow;

  if (!FindField(fields, FieldName::kClientID, request.ClientID)) {
    request.ResultCode = ResultCode::kClientUpgradeRequired;
    return;
  }

  std::string tranType;
  if (request.TStream != StreamName::kAdmin && !FindField(fields, FieldName::kTranType, tranType)) {
    request.ResultCode = ResultCode::kInvalidTranType;
    return;
  }
  if (request.TStream == StreamName::kAdmin) {
    ParseAdminRequest(request, fields);
    return;
  }

  if (!FindField(fields, FieldName::kInvoiceNo, value)) {
    request.ResultCode = ResultCode::kInvoiceMissing;
    return;
  }
  request.InvoiceNo = LastChars(value, kInvoiceLength);
  if (!FindField(fields, FieldName::kRefNo, value)) {
    request.ResultCode = ResultCode::kReferenceMissing;
    return;
  }
  request.RefNo = LastChars(value, kRefNoLength);

  if (FindField(fields, EncryptedSwipe::kEncryptedFormat, value)) {
    if (value != EncryptedSwipe::kUniMagIIVyr && value != EncryptedSwipe::kUniMagSecureMagVyr) {
      request.ResultCode = ResultCode::kInvalidEncryptedFormat;
      return;
    }
    std::string block, keySerial;
    if (!FindField(fields, EncryptedSwipe::kEncryptedBlock, block)) {
      request.ResultCode = ResultCode::kInvalidEncryptedBlock;
      return;
    }
    if (!FindField(fields, EncryptedSwipe::kEncryptedKey, keySerial)) {
      request.ResultCode = ResultCode::kInvalidEncryptedKey;
      return;
    }
    // Card data sent in clear beside an encrypted block is never used.
    for (std::string_view key : {FieldName::kAcctNo, FieldName::kExpDate, FieldName::kTrack2}) {
      fields.erase(std::string(key));
    }
    std::string plain;
    int code = ResultCodeNumber(request.ResultCode);
    if (!crypto.DecryptCardData(block, keySerial, plain, code)) {
      request.ResultCode = static_cast<ResultCode>(code);
      return;
    }
    std::string track;
    if (TrackFromDecryptedCardData(plain, track)) fields.insert_or_assign(std::string(FieldName::kTrack2), track);
  }

  if (tranType == TranTypeValue::kCredit) {
    ParseCreditRequest(request, fields, params);
  } else if (tranType == TranTypeValue::kEMVCredit) {
    if (ParseEmvFields(request, fields)) ParseEmvRequest(request, fields);
  } else if (tranType == TranTypeValue::kDebit) {
    ParseDebitRequest(request, fields);
  } else if (tranType == TranTypeValue::kEBT) {
    ParseEbtRequest(request, fields);
  } else {
    request.ResultCode = ResultCode::kInvalidTranType;
  }
}

}  // namespace

void ParseRequest(CRequest& request, const CParamSet& params, CCryptoService& crypto) {
  ParseFields(request, params, crypto);
  // The processor messages send these upper-case; the response echoes the
  // invoice as sent to the processor.
  request.InvoiceNo = UpperCased(request.InvoiceNo);
  request.CustomerCode = UpperCased(request.CustomerCode);
}
