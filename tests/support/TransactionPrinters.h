#pragma once
// Tran codes, result codes, request states and response kinds shown by their
// numbers in test failure messages and SCOPED_TRACE. Test-only, header-only.

#include <ostream>

#include "transaction/RequestState.h"
#include "transaction/ResponseKind.h"
#include "transaction/ResultCodes.h"
#include "transaction/TranCodes.h"

inline std::ostream& operator<<(std::ostream& out, TranCode code) { return out << TranCodeNumber(code); }
inline std::ostream& operator<<(std::ostream& out, ResultCode code) { return out << ResultCodeNumber(code); }
inline std::ostream& operator<<(std::ostream& out, RequestState state) { return out << RequestStateNumber(state); }
inline std::ostream& operator<<(std::ostream& out, ResponseKind kind) { return out << ResponseKindNumber(kind); }
