#include "transaction/EmvParameterRecords.h"

void CAidParameterRecord::Clear() { *this = CAidParameterRecord(); }
