#pragma once
// The setup dialog the program's Setup command opens: CSetupParametersDialog
// over the program objects. It shows the merchant parameters in force, its
// Lane Setup edits `lanesFile` (the program's "LanesInfo.dat"), and each press
// of "Load New Parameters" downloads through one provisioning client (a
// CProvisioningDownloader) on the program's TLS credential and crypto
// service, storing into the program's parameter store, and logs each attempt
// and its outcome in the program's log. The client's reads
// wait on the program's HostStopEvent, so a stop of the host ends a download
// under way; while the services are stopped the dialog clears the event for
// the download (SetupDialog.h). The host lists name the host selector's two
// gateway hosts.
//
// Threads: the user-interface thread. `objects` and `lanesFile` must outlive
// the dialog; `provisioning` is copied (the production servers unless a test
// gives its own).

#include <memory>

#include "app/LanesFileAccess.h"
#include "app/SetupDialog.h"
#include "processor/provisioning/ProvisioningClient.h"

class CProgramObjects;

std::unique_ptr<CSetupParametersDialog> MakeProgramSetupDialog(CProgramObjects& objects,
                                                               ILanesFile& lanesFile,
                                                               CProvisioningSettings provisioning = {});
