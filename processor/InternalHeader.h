#pragma once
// Included first by every header of processor/'s sub-folders that only its
// own folder uses (dial/DialFrame.h, dial/ModemReplies.h): those are compiled
// only by the processor library and its tests (which define
// HOST_PROCESSOR_INTERNALS), and included as "dial/DialFrame.h". Other
// subsystems go through the public headers ("processor/dial/DialBackupLink.h").

#ifndef HOST_PROCESSOR_INTERNALS
#error "an internal header of the processor library: other subsystems include its public headers, processor/**/*.h"
#endif
