#include "parameters/ParamTypes.h"

#include <atomic>
#include <utility>

#include "core/ProtocolConstants.h"
#include "core/TextRoutines.h"

namespace {

bool IsPrintableByte(unsigned char c) { return c >= 0x20 && c <= 0x7F; }

template <typename Predicate>
bool EveryByte(const std::string& value, Predicate accepted) {
  for (char c : value) {
    if (!accepted(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

CParamType::CParamType(std::string typeCode, int minLength, int maxLength)
    : typeCode_(std::move(typeCode)), minLength_(minLength), maxLength_(maxLength) {
  lengthChecked_ = typeCode_ == ParamDataType::kNumeric || typeCode_ == ParamDataType::kLettersAndDigits ||
                   typeCode_ == ParamDataType::kPrintable;
}

std::string CParamType::DefaultValue() const {
  if (typeCode_ == ParamDataType::kNumeric || typeCode_ == ParamDataType::kLettersAndDigits) {
    return std::string(minLength_ > 0 ? static_cast<size_t>(minLength_) : 1, '0');
  }
  if (typeCode_ == ParamDataType::kPrintable) {
    return minLength_ > 0 ? std::string(static_cast<size_t>(minLength_), '0') : std::string();
  }
  if (typeCode_ == ParamDataType::kYesNo) return "N";
  return "";
}

bool CParamType::Validate(const std::string& value) const {
  if (typeCode_ == ParamDataType::kYesNo) return value == "Y" || value == "N";
  if (!lengthChecked_) return false;  // "INV" and every unknown code

  // Compare in 64 bits: a value can be longer than any int.
  const long long length = static_cast<long long>(value.size());
  if (length < minLength_ || length > maxLength_) return false;

  if (typeCode_ == ParamDataType::kNumeric) return EveryByte(value, IsDigitByte);
  if (typeCode_ == ParamDataType::kLettersAndDigits) return EveryByte(value, IsLetterOrDigitByte);
  return EveryByte(value, IsPrintableByte);  // AN2
}

bool CParamType::SameAs(const CParamType& other) const {
  return typeCode_ == other.typeCode_ && minLength_ == other.minLength_ &&
         maxLength_ == other.maxLength_ && lengthChecked_ == other.lengthChecked_;
}

CParamEntry::CParamEntry(CParamType type, std::string name, std::string value)
    : type_(std::move(type)), name_(std::move(name)), value_(std::move(value)) {}

bool CParamEntry::SetValue(const std::string& value) {
  if (!IsValidValue(value)) return false;
  value_ = value;
  return true;
}

CParamEntry& CParamSet::Entry(int n) { return OwnEntries()[n]; }

CParamSet::Entries& CParamSet::OwnEntries() {
  if (!entries_) {
    entries_ = std::make_shared<Entries>();
  } else if (entries_.use_count() != 1) {
    entries_ = std::make_shared<Entries>(*entries_);
  } else {
    // The last other owner may have let go on another thread just now, after
    // reading the entries: its release of the count is ordered before our
    // writes only through an acquire here.
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  return *entries_;
}

std::string CParamSet::ValueOf(int n) const {
  const CParamEntry* entry = Find(n);
  return entry ? entry->GetValue() : std::string();
}

const CParamEntry* CParamSet::Find(int n) const {
  if (!entries_) return nullptr;
  auto it = entries_->find(n);
  return it == entries_->end() ? nullptr : &it->second;
}

bool CParamSet::Equals(const CParamSet& other) const {
  if (entries_ == other.entries_) return true;
  if (Count() != other.Count()) return false;
  if (Count() == 0) return true;
  for (const auto& [number, mine] : *entries_) {
    const CParamEntry* theirs = other.Find(number);
    if (theirs == nullptr) return false;
    if (!mine.GetType().SameAs(theirs->GetType())) return false;
    if (mine.GetName() != theirs->GetName()) return false;
    if (mine.GetValue() != theirs->GetValue()) return false;
  }
  return true;
}
