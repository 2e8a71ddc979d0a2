#pragma once
// The EMV parameters that the host hands to lanes on an EMV parameter
// download, built into the program: the schemes' certification-authority
// public keys and one set of terminal parameters per scheme.
//
// Stateless; any thread may call. Every function returns values the caller owns.

#include "transaction/LibraryStep.h"

#include <string>
#include <vector>

#include "transaction/EmvParameterRecords.h"

// Registered application provider ids of the five schemes, in the order in
// which the host walks them (download body, report).
inline constexpr char VisaRid[] = "A000000003";
inline constexpr char MasterCardRid[] = "A000000004";
inline constexpr char AmexRid[] = "A000000025";
inline constexpr char DiscoverRid[] = "A000000152";
inline constexpr char JcbRid[] = "A000000065";

// The five RIDs in walking order.
std::vector<std::string> SchemeRids();

// The fifteen built-in CA public keys, three per scheme in scheme order; every
// one is offered to lanes.
std::vector<CCaPublicKeyRecord> BuiltInCaKeys();

// Terminal capabilities for a value of merchant parameter 18 ("EMV CVM"),
// read as a decimal number: 1 "E028C8", 2 "E008C8", anything else "E0F8C8".
std::string TerminalCapabilitiesFor(const std::string& cvmSetting);

// Fills `record` (cleared first) with the built-in parameters of the scheme
// whose RID equals `rid` exactly, using `capabilities` for both capability
// fields. Returns false and leaves the record untouched when no scheme matches.
bool FillBuiltInAidParameters(CAidParameterRecord& record, const std::string& rid,
                              const std::string& capabilities);

// What an EMV parameter download hands a lane: the fifteen CA keys and the
// terminal parameters of the five schemes in walking order, both capability
// fields set to `capabilities`.
CEmvParameterLists BuiltInEmvParameters(const std::string& capabilities);
