#include "transaction/EmvParameterRecords.h"

void CAidParameterRecord::Clear() { *this = CAidParameterRecord(); }

const std::array<CAidRecordField, 23> kAidFieldsForLanes = {{
    {"EMVParamsRid", &CAidParameterRecord::EMVParamsRid},
    {"AidList", &CAidParameterRecord::AidList},
    {"FloorLimit", &CAidParameterRecord::FloorLimit},
    {"RSThreshold", &CAidParameterRecord::RSThreshold},
    {"TargetRSPercent", &CAidParameterRecord::TargetRSPercent},
    {"MaxTargetRSPercent", &CAidParameterRecord::MaxTargetRSPercent},
    {"FallBackIndicator", &CAidParameterRecord::FallBackIndicator},
    {"TACDefault", &CAidParameterRecord::TACDefault},
    {"TACDenial", &CAidParameterRecord::TACDenial},
    {"TACOnline", &CAidParameterRecord::TACOnline},
    {"DefaultDDOL", &CAidParameterRecord::DefaultDDOL},
    {"DefaultTDOL", &CAidParameterRecord::DefaultTDOL},
    {"TerminalCapabilities", &CAidParameterRecord::TerminalCapabilities},
    {"AdditionalCapabilities", &CAidParameterRecord::AdditionalCapabilities},
    {"CtlsAidList", &CAidParameterRecord::CtlsAidList},
    {"CtlsFloorLimit", &CAidParameterRecord::CtlsFloorLimit},
    {"CtlsTranLimit", &CAidParameterRecord::CtlsTranLimit},
    {"CtlsCVMLimit", &CAidParameterRecord::CtlsCVMLimit},
    {"CtlsTACDefault", &CAidParameterRecord::CtlsTACDefault},
    {"CtlsTACDenial", &CAidParameterRecord::CtlsTACDenial},
    {"CtlsTACOnline", &CAidParameterRecord::CtlsTACOnline},
    {"CtlsTerminalCapabilities", &CAidParameterRecord::CtlsTerminalCapabilities},
    {"CtlsAdditionalCapabilities", &CAidParameterRecord::CtlsAdditionalCapabilities},
}};
