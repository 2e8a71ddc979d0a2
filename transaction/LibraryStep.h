#pragma once
// Included first by every header of request/, message/, reply/, response/
// and emv/: those are the transaction library's own steps, compiled only by
// the library and its tests (which define HOST_TRANSACTION_STEPS). Other
// subsystems go through CRequest and the other public headers of transaction/.

#ifndef HOST_TRANSACTION_STEPS
#error "a step of the transaction library: other subsystems include its public headers, transaction/*.h"
#endif
