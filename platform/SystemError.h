#pragma once
// Error codes of the layer beneath, in one numbering:
//  - 1..4095: errno values;
//  - 0x8009xxxx: the key-store and crypto codes the crypto service branches on
//    (the numbers are the long-established Windows ones, kept so that code and
//    log lines read the same);
//  - anything else: an OpenSSL error code from its error queue.
// All functions are thread-safe.

#include <cstdint>
#include <string>

namespace platform {

constexpr uint32_t NTE_BAD_UID = 0x80090001u;
constexpr uint32_t NTE_BAD_KEY = 0x80090003u;
constexpr uint32_t NTE_BAD_DATA = 0x80090005u;
constexpr uint32_t NTE_BAD_ALGID = 0x80090008u;
constexpr uint32_t NTE_BAD_KEY_STATE = 0x8009000Bu;
constexpr uint32_t NTE_NO_KEY = 0x8009000Du;
constexpr uint32_t NTE_BAD_KEYSET = 0x80090016u;
constexpr uint32_t NTE_EXISTS = 0x8009000Fu;
constexpr uint32_t NTE_FAIL = 0x80090020u;

// The text of an error code, or "" when there is none.
std::string SystemErrorText(uint32_t code);

// Takes the oldest error from OpenSSL's thread-local queue and clears the rest;
// returns 0 when the queue is empty.
uint32_t TakeOpenSslError();

}  // namespace platform
