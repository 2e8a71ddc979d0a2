#pragma once
// CAcqRefData: what the host tells a lane about a credit transaction so that
// the lane can name it again in a later void, capture, adjustment or EMV
// reversal. On the wire it is five parts joined by '|':
//   1 the processor's own reference data (field 11 of its reply),
//   2 the POS data code the host sent (12 characters),
//   3 the AVS result and 4 the CVV result of the reply,
//   5 the six characters of segment 3 after "D1C" that the host sent
//     (processor tran type, card class, qualifier, route character).
// Lanes carry blanks as '_'; the request parser and the response writer turn
// them round, so both functions here see blanks.
//
// A plain value; any thread may use its own instance.

#include <string>
#include <string_view>

class CAcqRefData {
 public:
  // The parts of `text` split at '|': a missing part is empty, parts after
  // the fifth are ignored.
  static CAcqRefData Parse(std::string_view text);

  // The five parts joined by '|': always four separators.
  std::string Format() const;

  // True when every part is empty (the lane sent none, or sent only '|').
  bool Empty() const;

  // True when it names the transaction in full: a sent POS data code of 12
  // and sent card flags of 6 characters.
  bool HasFullFlags() const;

  std::string ProcessorData;
  std::string SentPosDataCode;
  std::string AvsResult;
  std::string CvvResult;
  std::string SentCardFlags;

  bool operator==(const CAcqRefData&) const = default;
};
