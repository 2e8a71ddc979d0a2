#pragma once
// The configuration check before every start of the host's services, the
// windowed program's and the headless host's alike: the services never start
// on merchant parameters that were never set up, nor under a merchant whose
// identity did not load from the parameter file.
//
// Threads: any thread; the store is read through its own snapshots.

#include <string>

#include "parameters/ParameterStore.h"

inline constexpr const char* kConfigurationNotSetText = "Configuration not Set! - Use Setup | Merchant Parameters";
inline constexpr const char* kConfigurationUnreadableText =
    "Problem reading Configuration File - Use Setup | Merchant Parameters";

// "" when the services may start on the settings in force; otherwise the
// text the owner shows (or logs) as it ends the start:
//  - kConfigurationUnreadableText: the merchant's identity (the acquirer BIN
//    and the merchant ID, parameters 1 and 2) was not taken from the stored
//    text (missing, refused or cut short), so the host would sell under a
//    default merchant. Any other damaged value has its default and the
//    start goes on (the load has logged the damage);
//  - kConfigurationNotSetText: the settings are the defaults (a stored text
//    of another version loads as the defaults).
std::string ConfigurationProblem(const CParameterStore& store);
