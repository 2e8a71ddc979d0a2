// The lane's crypto against the host's: the login keys every lane holds must
// be the host's ClientKeyA and ClientKeyB, and the lane's strict hex reader
// refuses what a lane must not accept.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/CryptoService.h"
#include "lanesim/LaneCrypto.h"
#include "support/RequestCryptoSupport.h"

namespace {

using lanesim::CLaneCrypto;
using lanesim::LoginKey;
using Bytes = std::vector<uint8_t>;

TEST(LaneCrypto, LoginKeysAreTheHosts) {
  ASSERT_TRUE(requesttest::StartCryptoServiceOnce());
  const struct {
    LoginKey key;
    bool (CCryptoService::*hostCipher)(uint8_t*, uint32_t*, uint32_t);
  } cases[] = {{LoginKey::kA, &CCryptoService::ClientCipherA}, {LoginKey::kB, &CCryptoService::ClientCipherB}};
  Bytes data;
  ASSERT_TRUE(CLaneCrypto::RandomBytes(16, data));
  for (const auto& c : cases) {
    Bytes lane = data;
    ASSERT_TRUE(CLaneCrypto::LoginTransform(c.key, lane));
    Bytes host = data;
    uint32_t length = static_cast<uint32_t>(host.size());
    ASSERT_TRUE((TheCryptoService.*c.hostCipher)(host.data(), &length, length));
    EXPECT_EQ(lane, host);
    EXPECT_NE(lane, data);
    ASSERT_TRUE(CLaneCrypto::LoginTransform(c.key, lane));
    EXPECT_EQ(lane, data) << "the key stream starts afresh at every call";
  }
  Bytes a = data, b = data;
  CLaneCrypto::LoginTransform(LoginKey::kA, a);
  CLaneCrypto::LoginTransform(LoginKey::kB, b);
  EXPECT_NE(a, b);
}

TEST(LaneCrypto, RepliesOpenUnderTheKeyTheRequestWentUnder) {
  CLaneCrypto lane;
  const Bytes first = lane.MessageKey();
  const std::string hex = lane.EncryptToHex("<?xml reply");
  lane.NewMessageKey();
  ASSERT_NE(lane.MessageKey(), first);
  std::string plain;
  ASSERT_TRUE(CLaneCrypto::DecryptHexWith(first, hex, plain));
  EXPECT_EQ(plain, "<?xml reply");
  ASSERT_TRUE(lane.DecryptHex(hex, plain));
  EXPECT_NE(plain, "<?xml reply");
}

TEST(LaneCrypto, HexIsReadStrictly) {
  const struct {
    std::string hex;
    bool ok;
    Bytes bytes;
  } cases[] = {
      {"", true, {}},
      {"00FFa0", true, {0x00, 0xFF, 0xA0}},
      {"0", false, {}},
      {"0G", false, {}},
      {"0 ", false, {}},
  };
  for (const auto& c : cases) {
    Bytes bytes;
    EXPECT_EQ(CLaneCrypto::FromHex(c.hex, bytes), c.ok) << c.hex;
    if (c.ok) {
      EXPECT_EQ(bytes, c.bytes);
    }
  }
  EXPECT_EQ(CLaneCrypto::ToHex({0x00, 0x9A, 0xFF}), "009AFF");
}

TEST(LaneCrypto, PublicKeyTextMustBeAWholeBlob) {
  ASSERT_TRUE(requesttest::StartCryptoServiceOnce());
  const std::string good = TheCryptoService.PublicKeyText();
  CLaneCrypto lane;
  ASSERT_TRUE(lane.LoadPublicKeyText(good));
  EXPECT_EQ(lane.ModulusBytes(), 128u);
  EXPECT_FALSE(lane.KeyBlob().empty());

  std::string shortened = good;
  shortened.erase(shortened.size() - 3, 2);
  std::string zeroBits = good;
  zeroBits.replace(1 + 24, 8, "00000000");
  for (const std::string& bad : {std::string(), good.substr(1), shortened, zeroBits}) {
    EXPECT_FALSE(lane.LoadPublicKeyText(bad));
    EXPECT_FALSE(lane.HasHostKey());
    EXPECT_TRUE(lane.KeyBlob().empty());
  }
}

}  // namespace
