#pragma once
// The processor's reply to a request, read into its record: the numbered
// reply fields, the approval flags (Approved, Captured, AdminSuccess) and the
// reply fields the response builders read, chosen by the record's
// ResponseKind and refined by its tran code, CardType and PartialAuthAllowed.
// CRequest::ParseHostResponse reads the reply with ReadProcessorReply and then
// builds the lane response.
//
// A processor reply is one text of fields separated by FS (0x1C) or ETX (0x03);
// each separator closes the field before it. Field 1 is the text before the
// first separator. Two separators in a row close an empty field, which keeps its
// number; text after the last separator is one more field only when it is not
// empty. A number the reply does not reach is absent; an absent field leaves
// the record's value as it was, a present one (even empty) replaces it.
//
// Threads: runs on the thread that holds the record; touches nothing shared.
// The field type is a value; the text routines are stateless.

#include "transaction/LibraryStep.h"

#include <string>
#include <vector>

class CLogWriter;
class CRequest;

// Clears the three approval flags, then reads Reply.ProcessorReply by the
// response kind: credit (0), debit (1), EBT (3), batch (4, 5), void or
// reversal (6); kind 7 (no processor exchange) reads nothing and succeeds with
// AdminText "SUCCESS". A partial approval may replace Amounts.Authorize by the
// approved amount. Returns false, having written nothing but the cleared flags,
// for a response kind it cannot tell. A partial approval without a usable
// amount is logged to `log` (null: nowhere).
bool ReadProcessorReply(CRequest& request, CLogWriter* log);

// The numbered fields of one processor reply.
class CProcessorReplyFields {
 public:
  explicit CProcessorReplyFields(const std::string& reply);

  // True when the reply reaches field `number` (counted from 1).
  bool Has(unsigned number) const;
  // A copy of field `number`, or "" when it is absent.
  std::string At(unsigned number) const;
  unsigned Count() const { return static_cast<unsigned>(fields_.size()); }

 private:
  std::vector<std::string> fields_;
};

// A copy of `text` in which every byte below 0x20 or at 0x80 and above (a
// signed char below 32) is replaced by `replacement`.
std::string ReplaceControlChars(std::string text, char replacement);

// `text` from its first byte other than '0'; "" when it holds only zeros.
std::string WithoutLeadingZeros(const std::string& text);

// Compares two cents amounts that are digit texts (IsDigitText) by value: "0500" and "500"
// are the same amount. Texts of any length are compared without overflow.
// Texts that are not both digit texts compare equal only when identical.
bool SameCentsAmount(const std::string& a, const std::string& b);
