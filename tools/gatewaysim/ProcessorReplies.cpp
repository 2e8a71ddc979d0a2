#include "gatewaysim/ProcessorReplies.h"

#include <cstdio>
#include <vector>

#include "core/ProtocolConstants.h"
#include "core/TextRoutines.h"

namespace gatewaysim {

namespace {

constexpr const char* kApprovedCode = "000";
constexpr const char* kDeclinedCode = "005";
constexpr const char* kPartialCode = "010";

// Segment 3 of a debit or EBT reversal carries twelve '0' after the route.
constexpr size_t kPlainSegmentThreeLength = 9;

bool IsDebitOrEbtClass(const std::string& cardClass) {
  return cardClass == AccountType::kUnselected || cardClass == AccountType::kSavings ||
         cardClass == AccountType::kChecking || cardClass == AccountType::kEbtCash ||
         cardClass == AccountType::kEbtFoodstamp;
}

// Body fields are numbered from 1 after segment 3. The amount follows the
// card: a swiped track takes one field, a keyed number (digits only) is
// followed by its expiry, and a debit or EBT reversal sends only the
// account-number part of the track.
std::string AmountOf(const std::vector<std::string>& fields, bool debitReversal) {
  constexpr size_t kFirstBodyField = 3;  // 0-based index of body field 1
  auto body = [&fields](size_t n) {
    const size_t at = kFirstBodyField + n - 1;
    return at < fields.size() ? fields[at] : std::string();
  };
  if (debitReversal) return body(3);
  return IsDigitText(body(2)) ? body(4) : body(3);
}

std::string Join(const std::vector<std::string>& fields) {
  std::string text;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) text += ControlChar::kFS;
    text += fields[i];
  }
  text += ControlChar::kETX;
  return text;
}

// YYMMDDhhmmss in local time.
std::string DateTimeText(platform::TimePoint when) {
  const platform::CCalendarTime t = platform::ToLocalCalendarTime(when);
  char text[16];
  std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02d", t.year % 100, t.month, t.day, t.hour, t.minute,
                t.second);
  return text;
}

}  // namespace

bool ReadProcessorRequest(const std::string& payload, CProcessorRequestView& view) {
  const std::vector<std::string> fields = SplitFields(payload, std::string(1, ControlChar::kFS));
  if (fields.size() < 3) return false;
  const std::string& segment1 = fields[0];
  const std::string& segment3 = fields[2];
  if (segment1.rfind(ProcessorHeader::kMessageStart, 0) != 0 ||
      segment3.rfind(ProcessorHeader::kSegmentThreeStart, 0) != 0 || segment3.size() < kPlainSegmentThreeLength) {
    return false;
  }
  view = CProcessorRequestView();
  view.sequence = segment1.substr(ProcessorHeader::kMessageStart.size(), 6);
  view.tranType = segment3.substr(3, 2);
  view.cardClass = segment3.substr(5, 2);
  view.qualifier = segment3.substr(7, 1);
  if (view.tranType == ProcessorTranType::kBatchClose || view.tranType == ProcessorTranType::kBatchSummary) {
    view.layout = ReplyLayout::kBatch;
    return true;
  }
  if (view.qualifier == TranQualifier::kReversal) {
    view.layout = ReplyLayout::kReversal;
  } else if (IsDebitOrEbtClass(view.cardClass)) {
    view.layout = ReplyLayout::kDebitEbt;
  }
  view.amount = AmountOf(fields, segment3.size() > kPlainSegmentThreeLength);
  return true;
}

std::string BuildProcessorReply(const CProcessorRequestView& request, const CReplyChoice& choice,
                                platform::TimePoint when) {
  const bool declined = choice.outcome == ReplyOutcome::kDecline;
  const bool partial = choice.outcome == ReplyOutcome::kPartialApproval;
  const std::string text = !choice.text.empty() ? choice.text : declined ? "DECLINE" : "APPROVAL";
  const std::string approved = declined ? "" : partial ? choice.approvedAmount : request.amount;
  const std::string dateTime = DateTimeText(when);
  // The processor's reference is all digits (a lane voids by it): the date
  // and the request's sequence.
  const std::string refNo = dateTime.substr(0, 6) + request.sequence;
  const char* const code = declined ? kDeclinedCode : partial ? kPartialCode : kApprovedCode;

  switch (request.layout) {
    case ReplyLayout::kCredit: {
      std::vector<std::string> fields(15);
      fields[0] = request.sequence;
      fields[1] = text;
      fields[3] = refNo;
      fields[5] = dateTime + code;
      fields[6] = declined ? "" : "Y";
      fields[7] = declined ? "" : "SA" + LastChars(request.sequence, 4);
      fields[8] = approved;
      fields[10] = "AQ" + request.sequence;
      fields[12] = declined ? "" : "M";
      return Join(fields);
    }
    case ReplyLayout::kDebitEbt: {
      std::vector<std::string> fields(21);
      fields[0] = request.sequence;
      fields[1] = text;
      fields[3] = refNo;
      fields[5] = dateTime + code;
      fields[6] = approved;
      fields[19] = declined ? "" : "12345";
      fields[20] = declined ? "" : "12345";
      return Join(fields);
    }
    case ReplyLayout::kBatch: {
      const std::string words = !choice.text.empty() ? choice.text : declined ? "BATCH DECLINED" : "BATCH CLOSED";
      std::vector<std::string> fields(14);
      fields[0] = request.sequence;
      fields[1] = (declined ? kDeclinedCode : kApprovedCode) + dateTime + words;
      fields[2] = "0001";
      fields[3] = "0";
      return Join(fields);
    }
    case ReplyLayout::kReversal:
      return Join({request.sequence, text, dateTime + (declined ? kDeclinedCode : kApprovedCode)});
  }
  return "";
}

std::string BuildDialReplyText(const CProcessorRequestView& request, const CReplyChoice& choice,
                               platform::TimePoint when) {
  std::string reply = BuildProcessorReply(request, choice, when);
  if (!reply.empty() && reply.back() == ControlChar::kETX) reply.pop_back();
  return reply;
}

}  // namespace gatewaysim
