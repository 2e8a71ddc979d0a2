#include "transaction/AcqRefData.h"

#include <iterator>
#include <vector>

#include "core/TextRoutines.h"

namespace {

constexpr size_t kPosDataCodeLength = 12;
constexpr size_t kCardFlagsLength = 6;

}  // namespace

CAcqRefData CAcqRefData::Parse(std::string_view text) {
  CAcqRefData data;
  std::string* const parts[] = {&data.ProcessorData, &data.SentPosDataCode, &data.AvsResult, &data.CvvResult,
                                &data.SentCardFlags};
  const std::vector<std::string> fields = SplitFields(text, "|");
  for (size_t i = 0; i < fields.size() && i < std::size(parts); ++i) *parts[i] = fields[i];
  return data;
}

std::string CAcqRefData::Format() const {
  return ProcessorData + "|" + SentPosDataCode + "|" + AvsResult + "|" + CvvResult + "|" + SentCardFlags;
}

bool CAcqRefData::Empty() const { return *this == CAcqRefData(); }

bool CAcqRefData::HasFullFlags() const {
  return SentPosDataCode.size() == kPosDataCodeLength && SentCardFlags.size() == kCardFlagsLength;
}
