#pragma once
// One complete merchant configuration: the 25 numbered merchant parameters and
// the format version of their stored text. Defines the parameters (name, type,
// bounds, default), turns a configuration into its stored text and back, and
// writes the readable dump that goes to the daily log at start-up.
//
// Stored text: "3;" followed by "<value>;" for each number 0..24 the set holds.
// Values never contain ';' (a downloaded block has every ';' turned into ',').
//
// A plain value: no locks; one thread at a time. Copies are cheap (see
// CParamSet) and may be read on different threads. The process-wide
// configuration lives in TheParameterStore, which hands out copies of this
// class.

#include <string>
#include <vector>

#include "parameters/ParamTypes.h"

// Numbers of the merchant parameters (PARM_FIRST 0 .. PARM_LAST 24).
namespace paramnumbers {
inline constexpr int kNumParms = 0;
inline constexpr int kAcquirerBin = 1;
inline constexpr int kMerchantId = 2;
inline constexpr int kDisableHostDuplicateCheck = 3;
inline constexpr int kMerchantCategory = 4;
inline constexpr int kUsePassword = 5;
inline constexpr int kPassword = 6;  // secret: never shown in the dump or the log
inline constexpr int kUseSecondaryHostFirst = 7;
inline constexpr int kNoConnectOnStartup = 8;
inline constexpr int kVerifySslCertificate = 9;
inline constexpr int kTrayWhenMinimized = 10;
inline constexpr int kTrustedDbConnection = 11;
inline constexpr int kTransportMethod = 12;
inline constexpr int kModemComPort = 13;
inline constexpr int kDialPrefix = 14;
inline constexpr int kAuthorizationPhone = 15;
inline constexpr int kIpConnectTimeout = 16;
inline constexpr int kEmvSupport = 17;
inline constexpr int kEmvCvm = 18;
inline constexpr int kPartnerName = 19;
inline constexpr int kMultipleMerchantIds = 20;
inline constexpr int kAdditionalMerchantIds = 21;
inline constexpr int kNumberOfLanes = 22;
inline constexpr int kLaneSpecial = 23;
inline constexpr int kLaneIds = 24;
}  // namespace paramnumbers

// What a load found wrong in a stored text of version "3". A text the store
// wrote itself holds each of the 25 values, each closed by ';' and accepted by
// its type, and nothing after them; anything else is damage (a file cut short,
// flipped bits, a hand edit). The report names parameter numbers only, never
// a value.
struct CStoredTextDamage {
  std::vector<int> Missing;  // numbers without a field of their own
  std::vector<int> Refused;  // numbers whose field its type refuses
  int CutShort = -1;         // the number whose field lacks its closing ';' (-1: none)
  size_t ExtraFields = 0;    // fields after the 25 values

  bool Any() const { return !Missing.empty() || !Refused.empty() || CutShort >= 0 || ExtraFields > 0; }
  // True when parameter `number` was not taken as stored: missing, refused
  // (it has its default) or cut short (it may be a part of the stored value).
  bool Touches(int number) const;
  // For the log, e.g. "parameter 11 cut short, parameters 12 to 24 missing,
  // parameters 3 and 9 unreadable, 2 fields too many"; "" when there is none.
  std::string Describe() const;
};

class CParamSettings {
 public:
  static constexpr const char* kVersion = "3";

  // No parameters, version "3".
  CParamSettings();
  virtual ~CParamSettings() = default;
  CParamSettings(const CParamSettings&) = default;
  CParamSettings& operator=(const CParamSettings&) = default;

  // Version "3" and exactly the 25 defined parameters at their defaults.
  // Always true.
  bool BuildDefaults();

  // A copy of the parameters (sharing their entries until either changes, so
  // it costs a reference count).
  CParamSet GetParamSet() const { return parameters_; }

  // Replaces every parameter with a copy of the given set; the version stays.
  // Always true.
  bool SetParamSet(const CParamSet& parameters);

  std::string GetVersion() const { return version_; }

  // The stored text: version, ';', then each present value of 0..24 and ';'.
  std::string Serialise() const;

  // "Param Settings:\n", "Ver=3\n", then one line per present number:
  // "No.<n> <name>.<code>.<min>.<max>.<value>\n". The password (parameter 6)
  // shows as one '*' per character.
  std::string Dump() const;

  // Rebuilds the settings from a stored text. The settings first take the
  // defaults, then every stored value its type accepts. False when the text
  // has no version or another version than "3" (the settings then hold the
  // defaults); a single refused value is not a failure.
  bool Load(const std::string& storedText);
  // The same, and `damage` says what was wrong with a text of version "3"
  // (it is left empty for a text of another version).
  bool Load(const std::string& storedText, CStoredTextDamage& damage);

 private:
  CParamSet parameters_;
  std::string version_;
};
