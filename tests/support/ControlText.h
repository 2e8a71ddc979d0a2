#pragma once
// The protocol's control characters (core/ProtocolConstants.h) as texts of
// one character, for building frames, requests and processor messages in
// tests: "TranCode=Sale" + kFS + "Purchase=1.00". Test-only, header-only.

#include <string>

#include "core/ProtocolConstants.h"

namespace testsupport {

inline const std::string kSTX(1, ControlChar::kSTX);
inline const std::string kETX(1, ControlChar::kETX);
inline const std::string kENQ(1, ControlChar::kENQ);
inline const std::string kACK(1, ControlChar::kACK);
inline const std::string kNAK(1, ControlChar::kNAK);
inline const std::string kDC1(1, ControlChar::kDC1);
inline const std::string kDC2(1, ControlChar::kDC2);
inline const std::string kFS(1, ControlChar::kFS);
inline const std::string kRS(1, ControlChar::kRS);
inline const std::string kUS(1, ControlChar::kUS);

}  // namespace testsupport
