#include "platform/SystemError.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

std::string Hex(uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", code);
  return text;
}

TEST(SystemErrorTest, TextsOfErrnoAndKeyStoreCodes) {
  const struct {
    uint32_t code;
    const char* text;
  } cases[] = {
      {0, ""},
      {ENOENT, "No such file or directory"},
      {EACCES, "Permission denied"},
      {platform::NTE_BAD_KEYSET, "Keyset does not exist"},
      {platform::NTE_BAD_KEY_STATE, "Key not valid for use in specified state."},
      {platform::NTE_NO_KEY, "Key does not exist."},
      {platform::NTE_BAD_DATA, "Bad Data."},
      {0x8009FFF0u, ""},  // a key-store code without a text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.code));
    EXPECT_EQ(platform::SystemErrorText(c.code), c.text);
  }
}

TEST(SystemErrorTest, OpenSslErrorIsTakenOldestFirstAndTheQueueCleared) {
  ERR_clear_error();
  EXPECT_EQ(platform::TakeOpenSslError(), 0u);

  ERR_raise(ERR_LIB_EVP, EVP_R_UNSUPPORTED_ALGORITHM);
  ERR_raise(ERR_LIB_EVP, EVP_R_BAD_DECRYPT);
  const uint32_t code = platform::TakeOpenSslError();
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(platform::SystemErrorText(code), "unsupported algorithm") << Hex(code);
}

}  // namespace
