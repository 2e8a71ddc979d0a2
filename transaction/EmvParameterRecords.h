#pragma once
// The EMV parameters a lane needs for chip cards: certification-authority
// public keys, one terminal parameter record per payment scheme, and the two
// ordered lists of them that every request record carries in its reply.
//
// All three types are plain values: owned texts only, copied field by field,
// nothing shared between a copy and its source. They hold no lock; a record and
// its lists are used by one thread at a time and travel between threads only
// as copies, like the request that holds them.

#include <array>
#include <string>
#include <vector>

// One scheme's certification-authority public key. Every field is hex text
// (upper-case digits, two per byte) except ExpiryDate (DDMMYY).
class CCaPublicKeyRecord {
 public:
  std::string Rid;         // registered application provider id, 10 hex characters
  std::string KeyIndex;    // CA public key index, 2 hex characters
  std::string Modulus;     // 288, 352 or 496 hex characters
  std::string Exponent;    // "03" for every built-in key
  std::string CheckValue;  // SHA-1 of Rid, KeyIndex, Modulus and Exponent bytes, 40 hex characters
  std::string ExpiryDate;  // DDMMYY

  bool operator==(const CCaPublicKeyRecord&) const = default;
};

// The terminal parameters of one scheme. The name of each field is also the
// XML element that carries it to the lane, except OperationalControl, which is
// carried and copied with the record but written to no response or report.
// A new record has every field empty.
class CAidParameterRecord {
 public:
  // Empties all 24 fields, OperationalControl included.
  void Clear();

  std::string EMVParamsRid;
  std::string AidList;
  std::string FloorLimit;
  std::string RSThreshold;
  std::string TargetRSPercent;
  std::string MaxTargetRSPercent;
  std::string FallBackIndicator;
  std::string TACDefault;
  std::string TACDenial;
  std::string TACOnline;
  std::string DefaultDDOL;
  std::string DefaultTDOL;
  std::string TerminalCapabilities;
  std::string AdditionalCapabilities;
  std::string OperationalControl;
  std::string CtlsAidList;
  std::string CtlsFloorLimit;
  std::string CtlsTranLimit;
  std::string CtlsCVMLimit;
  std::string CtlsTACDefault;
  std::string CtlsTACDenial;
  std::string CtlsTACOnline;
  std::string CtlsTerminalCapabilities;
  std::string CtlsAdditionalCapabilities;

  bool operator==(const CAidParameterRecord&) const = default;
};

// A field of CAidParameterRecord that lanes receive, and the name of the
// element that carries it.
struct CAidRecordField {
  const char* name;
  std::string CAidParameterRecord::*member;
};

// The 23 fields lanes receive, in record order: every field but
// OperationalControl.
extern const std::array<CAidRecordField, 23> kAidFieldsForLanes;

// The EMV parameters of one request: both lists keep insertion order and own
// copies of their elements. Both are empty after construction and stay empty
// until an EMV parameter download response fills them (clear, then append).
class CEmvParameterLists {
 public:
  std::vector<CCaPublicKeyRecord> CaKeys;
  std::vector<CAidParameterRecord> AidRecords;

  bool operator==(const CEmvParameterLists&) const = default;
};
