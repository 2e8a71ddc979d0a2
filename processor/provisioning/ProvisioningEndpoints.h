#pragma once
// The provisioning service's production servers: the only place their names
// live. The setup dialog's download builds its client from them; tests and
// the provisioning simulator hand in their own (127.0.0.1 and a simulator's
// port) through the client's settings.
//
// Threads: plain values, made on each call; any thread.

#include <string>

// The service's port in production.
constexpr int kProvisioningPort = 443;

// The host names of the service's primary and secondary server, both on
// kProvisioningPort.
std::string PrimaryProvisioningServer();
std::string SecondaryProvisioningServer();
