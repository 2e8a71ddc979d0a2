#include "processor/provisioning/ProvisioningEndpoints.h"

namespace {

// The maker's provisioning servers. These two names must be set to the
// servers the maker publishes before the host is put into service; the
// values here are reserved names that resolve nowhere.
constexpr const char* kPrimaryProvisioningHost = "primary.provisioning.invalid";
constexpr const char* kSecondaryProvisioningHost = "secondary.provisioning.invalid";

}  // namespace

std::string PrimaryProvisioningServer() { return kPrimaryProvisioningHost; }

std::string SecondaryProvisioningServer() { return kSecondaryProvisioningHost; }
