#include "platform/SystemError.h"

#include <openssl/err.h>

#include <cstring>

namespace platform {

namespace {

struct CodeText {
  uint32_t code;
  const char* text;
};

constexpr CodeText kCryptoTexts[] = {
    {NTE_BAD_UID, "Bad UID."},
    {NTE_BAD_KEY, "Bad Key."},
    {NTE_BAD_DATA, "Bad Data."},
    {NTE_BAD_ALGID, "Invalid algorithm specified."},
    {NTE_BAD_KEY_STATE, "Key not valid for use in specified state."},
    {NTE_NO_KEY, "Key does not exist."},
    {NTE_EXISTS, "Object already exists."},
    {NTE_BAD_KEYSET, "Keyset does not exist"},
    {NTE_FAIL, "An internal error occurred."},
};

}  // namespace

std::string SystemErrorText(uint32_t code) {
  if (code == 0) return "";
  if (code < 4096) {
    char buffer[256];
    // GNU strerror_r returns a pointer that may or may not be buffer.
    const char* text = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
    return text ? std::string(text) : std::string();
  }
  for (const CodeText& entry : kCryptoTexts) {
    if (entry.code == code) return entry.text;
  }
  if ((code & 0xFFFF0000u) == 0x80090000u) return "";
  const char* reason = ERR_reason_error_string(code);
  return reason ? std::string(reason) : std::string();
}

uint32_t TakeOpenSslError() {
  unsigned long first = ERR_get_error();
  ERR_clear_error();
  return static_cast<uint32_t>(first);
}

}  // namespace platform
