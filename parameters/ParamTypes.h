#pragma once
// The values that describe merchant parameters:
//  - CParamType: a data type (type code and value length bounds) that yields its
//    default value and decides whether a value text is acceptable;
//  - CParamEntry: one parameter (name, value, type);
//  - CParamSet: the parameters of one configuration, keyed by number 0..24.
//
// Plain values: no locks, no persistence, copied by value everywhere. An object
// is used by one thread at a time; readers in other threads work on their own
// copy (see CParameterStore::GetParameters).

#include <map>
#include <memory>
#include <string>

// Type codes (ParamDataType in core/ProtocolConstants.h):
//   NS1 '0'..'9'; YN1 exactly "Y" or "N"; AN1 ASCII letters and digits;
//   AN2 bytes 0x20..0x7F. "INV" marks the type of an empty entry, which
//   accepts nothing. Codes are compared as exact, case-sensitive texts.
class CParamType {
 public:
  static constexpr const char* kInvalidCode = "INV";

  // Stores the code and bounds as given; length bounds apply to NS1, AN1 and
  // AN2 only.
  explicit CParamType(std::string typeCode = kInvalidCode, int minLength = 0,
                      int maxLength = 0);
  virtual ~CParamType() = default;
  CParamType(const CParamType&) = default;
  CParamType& operator=(const CParamType&) = default;

  const std::string& GetTypeCode() const { return typeCode_; }
  int GetMinLength() const { return minLength_; }
  int GetMaxLength() const { return maxLength_; }
  bool IsLengthChecked() const { return lengthChecked_; }

  // NS1/AN1: '0' repeated MinLength times, at least once; AN2: '0' repeated
  // MinLength times (may be ""); YN1: "N"; any other code: "".
  std::string DefaultValue() const;

  // Whether this type accepts the value (length in bytes, then each byte).
  bool Validate(const std::string& value) const;

  // Same code, bounds and length flag.
  bool SameAs(const CParamType& other) const;

 private:
  std::string typeCode_;
  int minLength_;
  int maxLength_;
  bool lengthChecked_;
};

class CParamEntry {
 public:
  // Stores copies as given; only SetValue validates.
  explicit CParamEntry(CParamType type = CParamType(), std::string name = "",
                       std::string value = "");
  virtual ~CParamEntry() = default;
  CParamEntry(const CParamEntry&) = default;
  CParamEntry& operator=(const CParamEntry&) = default;

  const std::string& GetName() const { return name_; }
  const std::string& GetValue() const { return value_; }
  const CParamType& GetType() const { return type_; }

  bool IsValidValue(const std::string& value) const { return type_.Validate(value); }

  // Takes the value when the type accepts it; false leaves the value unchanged.
  bool SetValue(const std::string& value);

 private:
  CParamType type_;
  std::string name_;
  std::string value_;
};

// A copy is a copy in meaning (changing one never changes another) but costs
// only a reference count: copies share their entries until one of them is
// changed, which then takes a private copy first (copy on write). Shared
// entries are never changed, so copies may be read on different threads.
class CParamSet {
 public:
  CParamSet() = default;
  virtual ~CParamSet() = default;
  CParamSet(const CParamSet&) = default;
  CParamSet& operator=(const CParamSet&) = default;

  // The entry of number n, inserting an empty entry first when n is absent.
  // The reference is valid until the set is changed, copied or destroyed (a
  // write through it after a copy would reach the copy as well).
  CParamEntry& Entry(int n);

  // The value of number n, or "" when the set does not hold n. Never inserts.
  std::string ValueOf(int n) const;

  // The entry of number n, or nullptr when absent; valid as Entry's.
  const CParamEntry* Find(int n) const;

  bool Contains(int n) const { return Find(n) != nullptr; }
  size_t Count() const { return entries_ ? entries_->size() : 0; }
  void Clear() { entries_.reset(); }

  // Same numbers, and for each number the same type code, bounds, length flag,
  // name and value. Two empty sets are equal.
  bool Equals(const CParamSet& other) const;

 private:
  using Entries = std::map<int, CParamEntry>;

  // The entries, made private to this set first when a copy shares them.
  Entries& OwnEntries();

  std::shared_ptr<Entries> entries_;  // null: no entries
};
