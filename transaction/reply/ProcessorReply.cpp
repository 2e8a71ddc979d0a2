#include "reply/ProcessorReply.h"

#include <algorithm>
#include <string>

#include "core/LogWriter.h"
#include "core/ProtocolConstants.h"
#include "core/TextRoutines.h"
#include "transaction/Request.h"

namespace {

constexpr char kReplySeparators[] = {ControlChar::kFS, ControlChar::kETX};

}  // namespace

CProcessorReplyFields::CProcessorReplyFields(const std::string& reply)
    : fields_(SplitFields(reply, std::string_view(kReplySeparators, sizeof kReplySeparators))) {}

bool CProcessorReplyFields::Has(unsigned number) const { return number >= 1 && number <= fields_.size(); }

std::string CProcessorReplyFields::At(unsigned number) const {
  return Has(number) ? fields_[number - 1] : std::string();
}

std::string ReplaceControlChars(std::string text, char replacement) {
  std::ranges::replace_if(
      text, [](char c) { return static_cast<signed char>(c) < 32; }, replacement);
  return text;
}

std::string WithoutLeadingZeros(const std::string& text) {
  size_t first = text.find_first_not_of('0');
  return first == std::string::npos ? std::string() : text.substr(first);
}

bool SameCentsAmount(const std::string& a, const std::string& b) {
  if (!IsDigitText(a) || !IsDigitText(b)) return a == b;
  return WithoutLeadingZeros(a) == WithoutLeadingZeros(b);
}

namespace {

const std::string kPartialApprovalText = "PARTIAL AP";
const std::string kNoExchangeText = "SUCCESS";

// The response code: the last three characters of a date-time-code field.
std::string ResponseCodeOf(const std::string& dateTimeCode) { return LastChars(dateTimeCode, 3); }

// Date YYMMDD at characters 1 to 6 becomes MMDD20YY; time hhmmss is characters
// 7 to 12. A short field gives the characters it has at those places; a field
// without a date gives no date at all.
void SetTranDateTime(HostReply& reply, const std::string& dateTimeCode) {
  reply.TranTime = SafeMid(dateTimeCode, 6, 6);
  if (dateTimeCode.empty()) {
    reply.TranDate.clear();
    return;
  }
  reply.TranDate = SafeMid(dateTimeCode, 2, 2) + SafeMid(dateTimeCode, 4, 2) + "20" + SafeMid(dateTimeCode, 0, 2);
}

// A partial approval: approved and captured. The approved amount replaces
// Authorize when it differs in value; when the reply carries no usable amount
// the requested amount stays, still marked as a partial approval, so the lane
// never sees an empty amount.
void ApplyPartialApproval(CRequest& request, const std::string& approvedAmount, CLogWriter* log) {
  request.Reply.Approved = true;
  request.Reply.Captured = true;
  if (!IsDigitText(approvedAmount)) {
    request.Reply.TextResponse = kPartialApprovalText;
    LogLine(log, "Partial approval of sequence %d carries no approved amount; the requested amount stays",
            request.SequenceId);
    return;
  }
  if (SameCentsAmount(request.Amounts.Authorize, approvedAmount)) return;
  request.Reply.TextResponse = kPartialApprovalText;
  std::string value = WithoutLeadingZeros(approvedAmount);
  request.Amounts.Authorize = value.empty() ? "0" : value;
}

// The balance section of an approved credit balance inquiry, in the reply's
// reference data from the 'k' to the next lower-case letter: pieces of 20
// characters (account type 2, amount type 2, currency 3, sign 1, amount 12).
// A piece of amount type 02 (05 too for AMEX) with sign "C" gives
// AdditionalBalance; the last such piece wins.
void ReadBalanceSection(CRequest& request) {
  const std::string& data = request.Reply.AcqRefData;
  const size_t k = data.find('k');
  if (k == std::string::npos) return;
  // The section ends at the next lower-case letter, or with the text.
  const size_t end = std::min(data.find_first_of("abcdefghijklmnopqrstuvwxyz", k + 1), data.size());
  std::string section = data.substr(k + 1, end - k - 1);
  if (section.empty()) return;
  if (section.size() > 40) section.erase(0, 40);
  while (!section.empty()) {
    const std::string piece = section.substr(0, 20);
    section.erase(0, piece.size());
    const std::string amountType = SafeMid(piece, 2, 2);
    const bool balanceType = amountType == "02" || (amountType == "05" && request.CardType == CardBrand::kAmex);
    if (balanceType && SafeMid(piece, 7, 1) == "C") {
      request.Reply.AdditionalBalance = WithoutLeadingZeros(SafeMidToEnd(piece, 12));
    }
  }
}

// Kind 0. Returns true when the reply approves the transaction.
bool ReadCreditReply(CRequest& request, const CProcessorReplyFields& fields, CLogWriter* log) {
  HostReply& reply = request.Reply;
  if (fields.Has(2)) reply.TextResponse = fields.At(2);
  reply.RefNo = fields.At(4);
  const std::string dateTimeCode = fields.At(6);
  SetTranDateTime(reply, dateTimeCode);
  reply.AVSResult = fields.At(7);
  if (fields.Has(8)) reply.AuthCode = fields.At(8);
  const std::string approvedAmount = fields.At(9);
  reply.CVVResult = fields.At(13);
  reply.EMVResult = fields.At(15);
  reply.AcqRefData = CAcqRefData{fields.At(11), request.Amounts.SentPosDataCode, reply.AVSResult, reply.CVVResult,
                                 request.Amounts.SentCardFlags}
                         .Format();

  const std::string code = ResponseCodeOf(dateTimeCode);
  const TranCode tranCode = request.TranCode;
  const bool partialAllowed = request.Amounts.PartialAuthAllowed;
  if (code == "000") {
    reply.Approved = true;
    if (tranCode == TranCode::kBalance) {
      ReadBalanceSection(request);
    } else {
      reply.Captured = true;
    }
    return true;
  }
  if ((code == "0NC" || code == "0NE") && tranCode != TranCode::kSale && tranCode != TranCode::kAdjust &&
      tranCode != TranCode::kFsaSale && !partialAllowed) {
    reply.Approved = true;
    return true;
  }
  if ((tranCode == TranCode::kFsaSale || partialAllowed) && code == "010") {
    ApplyPartialApproval(request, approvedAmount, log);
    return true;
  }
  return false;
}

// Kinds 1 and 3.
bool ReadDebitEbtReply(CRequest& request, const CProcessorReplyFields& fields, CLogWriter* log) {
  HostReply& reply = request.Reply;
  if (fields.Has(2)) reply.TextResponse = fields.At(2);
  reply.RefNo = fields.At(4);
  const std::string dateTimeCode = fields.At(6);
  SetTranDateTime(reply, dateTimeCode);
  const std::string approvedAmount = fields.At(7);
  const std::string balance = fields.At(request.CardType == PaymentKind::kFoodstamp ? 20 : 21);
  if (!balance.empty()) reply.Balance = NormalizeAmount(WithoutLeadingZeros(balance));

  const std::string code = ResponseCodeOf(dateTimeCode);
  if (code == "000" || code == "0P1") {
    reply.Approved = true;
    reply.Captured = true;
    return true;
  }
  if (request.Amounts.PartialAuthAllowed && code == "010") {
    ApplyPartialApproval(request, approvedAmount, log);
    return true;
  }
  return false;
}

// Kinds 4 and 5: field 2 is the response code, the date YYMMDD, the time
// hhmmss and then the response text.
bool ReadBatchReply(CRequest& request, const CProcessorReplyFields& fields) {
  HostReply& reply = request.Reply;
  const std::string status = fields.At(2);
  const std::string code = SafeMid(status, 0, 3);
  reply.AdminTranDate = SafeMid(status, 3, 6);
  reply.AdminTranTime = SafeMid(status, 9, 6);
  if (status.size() >= 15) reply.AdminText = SafeMidToEnd(status, 15);
  if (fields.Has(3)) reply.BatchNo = fields.At(3);
  if (fields.Has(4)) reply.BatchItemCount = fields.At(4);
  if (reply.BatchItemCount.empty()) reply.BatchItemCount = "0";
  if (!fields.At(5).empty()) reply.NetBatchTotal = NormalizeAmount(fields.At(5));
  reply.CreditPurchaseCount = IntToText(LeadingDecimal<int>(fields.At(6)));
  reply.CreditPurchaseAmount = NormalizeAmount(fields.At(7));
  reply.CreditReturnCount = IntToText(LeadingDecimal<int>(fields.At(8)));
  reply.CreditReturnAmount = NormalizeAmount(fields.At(9));
  reply.DebitPurchaseCount = IntToText(LeadingDecimal<int>(fields.At(10)));
  reply.DebitPurchaseAmount = NormalizeAmount(fields.At(11));
  reply.DebitReturnCount = IntToText(LeadingDecimal<int>(fields.At(12)));
  reply.DebitReturnAmount = NormalizeAmount(fields.At(13));
  if (fields.Has(14)) reply.ControlNo = TrimTrailingWhiteSpace(fields.At(14));
  if (code == "000") {
    reply.AdminSuccess = true;
    return true;
  }
  return false;
}

// Kind 6: the date stays YYMMDD.
bool ReadReversalReply(CRequest& request, const CProcessorReplyFields& fields) {
  HostReply& reply = request.Reply;
  if (fields.Has(2)) reply.TextResponse = fields.At(2);
  const std::string dateTimeCode = fields.At(3);
  reply.TranTime = SafeMid(dateTimeCode, 6, 6);
  reply.TranDate = SafeMid(dateTimeCode, 0, 6);
  const std::string code = ResponseCodeOf(dateTimeCode);
  if (code == "000" || code == "006") {
    reply.Approved = true;
    reply.Captured = true;
    return true;
  }
  return false;
}

}  // namespace

bool ReadProcessorReply(CRequest& request, CLogWriter* log) {
  HostReply& reply = request.Reply;
  reply.Approved = false;
  reply.Captured = false;
  reply.AdminSuccess = false;

  if (request.ResponseKind == ResponseKind::kNoExchange) {
    reply.AdminText = kNoExchangeText;
    reply.AdminSuccess = true;
    return true;
  }

  const CProcessorReplyFields fields(reply.ProcessorReply);
  bool approved = false;
  bool admin = false;
  switch (request.ResponseKind) {
    case ResponseKind::kCredit:
      approved = ReadCreditReply(request, fields, log);
      break;
    case ResponseKind::kDebit:
    case ResponseKind::kEbt:
      approved = ReadDebitEbtReply(request, fields, log);
      break;
    case ResponseKind::kBatchSummary:
    case ResponseKind::kBatchClose:
      admin = true;
      approved = ReadBatchReply(request, fields);
      break;
    case ResponseKind::kVoidOrReversal:
      approved = ReadReversalReply(request, fields);
      break;
    default:
      return false;
  }

  std::string& text = admin ? reply.AdminText : reply.TextResponse;
  if (!approved && text.empty()) text = ReplaceControlChars(reply.ProcessorReply, '_');
  text = TrimTrailingWhiteSpace(text);
  return true;
}
