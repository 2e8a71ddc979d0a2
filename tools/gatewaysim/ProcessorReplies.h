#pragma once
// What the gateway simulator reads from a processor request and the
// processor replies it writes back: the FS-separated reply texts the host's
// reply parser reads, for the four kinds of reply (credit; debit and EBT;
// batch; reversal), approved, declined or partially approved.
//
// Stateless; any thread.

#include <string>

#include "platform/Clock.h"

namespace gatewaysim {

// How the processor answers a request, told by segment 3 of the request.
enum class ReplyLayout {
  kCredit,    // credit and EMV messages
  kDebitEbt,  // debit (account types 00, 10, 20) and EBT (96, 98)
  kBatch,     // batch summary and batch close
  kReversal,  // voids by reference and timeout reversals (qualifier 3)
};

// The parts of a processor request the simulator decides by.
struct CProcessorRequestView {
  std::string sequence;   // the six digits after "*02"
  std::string tranType;   // the two characters after "D1C"
  std::string cardClass;  // the two characters after those
  std::string qualifier;  // one character
  ReplyLayout layout = ReplyLayout::kCredit;
  // The amount field as sent (cents text); empty for a batch message or when
  // the message is too short to hold one.
  std::string amount;
};

// False when the text is not a processor request ("*02", FS, segment 2, FS,
// "D1C" and at least seven more characters).
bool ReadProcessorRequest(const std::string& payload, CProcessorRequestView& view);

enum class ReplyOutcome {
  kApprove,
  kDecline,
  kPartialApproval,  // response code 010 with the approved amount
};

struct CReplyChoice {
  ReplyOutcome outcome = ReplyOutcome::kApprove;
  std::string approvedAmount;  // cents text, for kPartialApproval
  std::string text;            // the response text; empty: "APPROVAL" or "DECLINE"
};

// The processor's reply to the request, dated `when` (local time).
std::string BuildProcessorReply(const CProcessorRequestView& request, const CReplyChoice& choice,
                                platform::TimePoint when);
// The same reply as the dial-in sends it between STX and ETX: without the ETX
// that ends it, which the frame adds.
std::string BuildDialReplyText(const CProcessorRequestView& request, const CReplyChoice& choice,
                               platform::TimePoint when);

}  // namespace gatewaysim
