// A decrypted lane request: its field map, the fields every request shares,
// the decryption of an encrypted swipe, and the hand-over to the family parser.

#include <algorithm>

#include "core/CryptoService.h"
#include "core/ProtocolConstants.h"
#include "core/TextRoutines.h"
#include "parameters/ParameterStore.h"
#include "transaction/Request.h"
#include "transaction/RequestFieldRules.h"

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

}  // namespace

std::string CRequest::GetRequestText() const { return RequestText; }

void CRequest::ParseRequest() {
  Amounts.Swiped = Amounts.ZipPresent = Amounts.DuplicateOverride = Amounts.CvvPresent = false;
  Amounts.Level2Present = Amounts.Contactless = Amounts.PartialAuthAllowed = false;
  ResultCode = ResultCode::kInvalidCommandFormat;

  RequestFieldMap fields = SplitKeyValues(ControlChar::kFS, RequestText);
  // A control byte in a value would break the processor message and the dial
  // framing further on.
  if (AnyValueHasControlByte(fields)) return;

  std::string value;
  if (!FindField(fields, StreamName::kTStream, value)) {
    ResultCode = ResultCode::kTStreamMissing;
    return;
  }
  if (value != StreamName::kTransaction && value != StreamName::kAdmin) {
    ResultCode = ResultCode::kInvalidTStream;
    return;
  }
  TStream = value;

  if (!FindField(fields, FieldName::kMerchantID, value)) {
    ResultCode = ResultCode::kMerchantIdMissing;
    return;
  }
  MerchantID = value;
  const CParamSet params = TheParameterStore.GetParameters().GetParamSet();
  if (params.ValueOf(paramnumbers::kMultipleMerchantIds) == "Y") {
    if (MerchantID.empty() || MerchantID.size() > kMaxMerchantId) {
      ResultCode = ResultCode::kInvalidMerchantId;
      return;
    }
  } else {
    MerchantID = params.ValueOf(paramnumbers::kMerchantId);
  }

  if (FindField(fields, FieldName::kOperatorID, value)) OperatorID = FirstChars(value, kOperatorIdLength);
  FindField(fields, FieldName::kOriginalDate, Amounts.OriginalDate);
  FindField(fields, FieldName::kOriginalTime, Amounts.OriginalTime);
  if (FindField(fields, FieldName::kMemo, value)) Memo = FirstChars(value, kMemoLength);

  Amounts.DuplicateOverride = FindField(fields, FieldName::kDuplicate, value) && value == FieldValue::kOverride;
  if (FindField(fields, FieldName::kAcqRefData, value)) {
    std::ranges::replace(value, '_', ' ');
    AcqRefData = CAcqRefData::Parse(value);
  }
  Amounts.Contactless =
      FindField(fields, FieldName::kAccountSource, value) && value == AccountSourceValue::kContactless;
  Amounts.PartialAuthAllowed = FindField(fields, FieldName::kPartialAuth, value) && value == FieldValue::kAllow;

  if (!FindField(fields, FieldName::kClientID, ClientID)) {
    ResultCode = ResultCode::kClientUpgradeRequired;
    return;
  }

  std::string tranType;
  if (TStream != StreamName::kAdmin && !FindField(fields, FieldName::kTranType, tranType)) {
    ResultCode = ResultCode::kInvalidTranType;
    return;
  }
  if (TStream == StreamName::kAdmin) {
    ParseAdminRequest(fields);
    return;
  }

  if (!FindField(fields, FieldName::kInvoiceNo, value)) {
    ResultCode = ResultCode::kInvoiceMissing;
    return;
  }
  InvoiceNo = LastChars(value, kInvoiceLength);
  if (!FindField(fields, FieldName::kRefNo, value)) {
    ResultCode = ResultCode::kReferenceMissing;
    return;
  }
  RefNo = LastChars(value, kRefNoLength);

  if (FindField(fields, EncryptedSwipe::kEncryptedFormat, value)) {
    if (value != EncryptedSwipe::kUniMagIIVyr && value != EncryptedSwipe::kUniMagSecureMagVyr) {
      ResultCode = ResultCode::kInvalidEncryptedFormat;
      return;
    }
    std::string block, keySerial;
    if (!FindField(fields, EncryptedSwipe::kEncryptedBlock, block)) {
      ResultCode = ResultCode::kInvalidEncryptedBlock;
      return;
    }
    if (!FindField(fields, EncryptedSwipe::kEncryptedKey, keySerial)) {
      ResultCode = ResultCode::kInvalidEncryptedKey;
      return;
    }
    // Card data sent in clear beside an encrypted block is never used.
    for (std::string_view key : {FieldName::kAcctNo, FieldName::kExpDate, FieldName::kTrack2}) {
      fields.erase(std::string(key));
    }
    std::string plain;
    int code = ResultCodeNumber(ResultCode);
    if (!TheCryptoService.DecryptCardData(block, keySerial, plain, code)) {
      ResultCode = static_cast<::ResultCode>(code);
      return;
    }
    std::string track;
    if (TrackFromDecryptedCardData(plain, track)) fields.insert_or_assign(std::string(FieldName::kTrack2), track);
  }

  if (tranType == TranTypeValue::kCredit) {
    ParseCreditRequest(fields);
  } else if (tranType == TranTypeValue::kEMVCredit) {
    if (ParseEmvFields(fields)) ParseEmvRequest(fields);
  } else if (tranType == TranTypeValue::kDebit) {
    ParseDebitRequest(fields);
  } else if (tranType == TranTypeValue::kEBT) {
    ParseEbtRequest(fields);
  } else {
    ResultCode = ResultCode::kInvalidTranType;
  }
}
