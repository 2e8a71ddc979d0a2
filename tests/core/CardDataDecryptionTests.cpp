#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <string>
#include <vector>

#include "core/CardDataDecryption.h"
#include "core/CryptoService.h"
#include "platform/CryptoProvider.h"
#include "support/DukptReference.h"

namespace {

// The test key and reader of the public DUKPT standard.
const char kTestBdk[] = "0123456789ABCDEFFEDCBA9876543210";
const char kTestKsnBase[] = "FFFF9876543210E";  // plus five hex digits of counter

using Bytes = std::vector<uint8_t>;

Bytes FromHex(const std::string& hex) {
  Bytes bytes(hex.size() / 2);
  int count = 0;
  EXPECT_TRUE(TranslateHexStringToByteArray(count, bytes.data(), hex));
  return bytes;
}

std::string Hex(const uint8_t* bytes, size_t count) { return BytesToHex(static_cast<uint32_t>(count), bytes); }
std::string Hex(const Bytes& bytes) { return Hex(bytes.data(), bytes.size()); }

std::string KsnHex(uint32_t counter) {
  // The counter's top bit is the last bit of the hex digit 'E' (1110).
  char tail[8];
  std::snprintf(tail, sizeof tail, "%05X", counter & 0xFFFFF);
  std::string ksn = std::string(kTestKsnBase, 14);
  ksn += "0123456789ABCDEF"[0xE | ((counter >> 20) & 1)];
  ksn += tail;
  return ksn;
}

using testsupport::EncryptTdesCbc;
using testsupport::ReferenceCurrentKey;
using testsupport::ReferenceDataKey;
using testsupport::ReferencePinKey;

Bytes DataKeyFor(uint32_t counter) {
  Bytes ksn = FromHex(KsnHex(counter));
  Bytes ipek(16);
  EXPECT_TRUE(DukptDeriveIpek(ksn.data(), FromHex(kTestBdk).data(), ipek.data()));
  return ReferenceDataKey(ReferenceCurrentKey(ipek, ksn));
}

TEST(Dukpt, InitialKeyAndReferenceMatchThePublishedAnswers) {
  Bytes bdk = FromHex(kTestBdk);
  Bytes ksn = FromHex("FFFF9876543210E00001");
  Bytes ipek(16);
  ASSERT_TRUE(DukptDeriveIpek(ksn.data(), bdk.data(), ipek.data()));
  EXPECT_EQ(Hex(ipek), "6AC292FAA1315B4D858AB3A3D7D5933A");

  // The PIN keys of the standard's test reader check the reference walk itself.
  struct {
    uint32_t counter;
    const char* pinKey;
  } const cases[] = {
      {1, "042666B49184CF5C68DE9628D0397B36"},
      {2, "C46551CEF9FD244FAA9AD834130D3B38"},
      {3, "0DF3D9422ACA561A47676D07AD6BAD05"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.counter);
    EXPECT_EQ(Hex(ReferencePinKey(ReferenceCurrentKey(ipek, FromHex(KsnHex(c.counter))))), c.pinKey);
  }
}

TEST(Dukpt, FutureKeyReplayGivesTheStandardDataKey) {
  Bytes bdk = FromHex(kTestBdk);
  const uint32_t counters[] = {1,        2,        3,        0x10,     0x1F, 0x400, 0x100000,
                               0x1FF800 /* ten top bits */, 0x0003FF /* ten low bits */, 0x155554};
  for (uint32_t counter : counters) {
    SCOPED_TRACE(counter);
    ASSERT_LE(std::popcount(counter), 10);
    Bytes ksn = FromHex(KsnHex(counter));
    const Bytes original = ksn;
    Bytes ipek(16), dataKey(16);
    ASSERT_TRUE(DukptDeriveIpek(ksn.data(), bdk.data(), ipek.data()));
    ASSERT_TRUE(DukptDeriveWorkingKey(ipek.data(), ksn.data(), dataKey.data()));
    EXPECT_EQ(Hex(dataKey), Hex(ReferenceDataKey(ReferenceCurrentKey(ipek, original))));
    EXPECT_EQ(ksn, original) << "the KSN buffer must come back as it went in";
  }
}

TEST(Dukpt, CounterOfMoreThanTenBitsUsesItsNineHighestAndLowestBits) {
  Bytes bdk = FromHex(kTestBdk);
  const uint32_t counter = 0x1FFC01;  // eleven top bits and bit 0: twelve one-bits
  const uint32_t reached = 0x1FF001;  // nine highest and the lowest
  Bytes ksn = FromHex(KsnHex(counter));
  Bytes ipek(16), dataKey(16);
  ASSERT_TRUE(DukptDeriveIpek(ksn.data(), bdk.data(), ipek.data()));
  ASSERT_TRUE(DukptDeriveWorkingKey(ipek.data(), ksn.data(), dataKey.data()));
  EXPECT_EQ(Hex(dataKey), Hex(DataKeyFor(reached)));
}

class CardDataTest : public ::testing::Test {
 protected:
  void SetUp() override { service_.SetBaseDerivationKey(FromHex(kTestBdk).data()); }

  std::string EncryptedTrackHex(uint32_t counter, const std::string& track) {
    Bytes plain(track.begin(), track.end());
    plain.resize((plain.size() + 7) / 8 * 8, 0);
    return Hex(EncryptTdesCbc(DataKeyFor(counter), plain));
  }

  CCryptoService service_;
};

TEST_F(CardDataTest, EncryptedTrackDecryptsBack) {
  const std::string track = "%B4111111111111111^TEST/CARD^2512101?;4111111111111111=25121010000000000000?";
  for (uint32_t counter : {1u, 7u, 0x1FF800u}) {
    SCOPED_TRACE(counter);
    std::string plain = "untouched";
    int code = 1000;
    ASSERT_TRUE(service_.DecryptCardData(EncryptedTrackHex(counter, track), KsnHex(counter), plain, code));
    EXPECT_EQ(code, 1000) << "the result code is left alone on success";
    ASSERT_EQ(plain.size(), (track.size() + 7) / 8 * 8) << "padding NULs are kept";
    EXPECT_EQ(plain.substr(0, track.size()), track);
    EXPECT_EQ(plain.find_first_not_of('\0', track.size()), std::string::npos);
  }
}

TEST_F(CardDataTest, ResultCodesInCheckOrder) {
  const std::string goodKsn = KsnHex(5);
  const std::string zeroCounterKsn = KsnHex(0);
  const std::string goodBlock(32, 'A');
  struct {
    const char* what;
    std::string block;
    std::string ksn;
    int code;  // 0: accepted
  } const cases[] = {
      {"19-character KSN", goodBlock, goodKsn.substr(0, 19), 100255},
      {"21-character KSN", goodBlock, goodKsn + "0", 100255},
      {"short KSN beats a bad block", std::string(201, 'A'), goodKsn.substr(0, 19), 100255},
      {"zero counter with a bad block", std::string(202, 'A'), zeroCounterKsn, 100254},
      {"zero counter with a good block", goodBlock, zeroCounterKsn, 100255},
      {"201 digits", std::string(201, 'A'), goodKsn, 100254},
      {"202 digits", std::string(202, 'A'), goodKsn, 100254},
      {"199 digits", std::string(199, 'A'), goodKsn, 100254},
      {"200 digits", std::string(200, 'A'), goodKsn, 0},
      {"empty block", "", goodKsn, 0},
      {"lower-case KSN is not refused", goodBlock, "ffff9876543210e00005", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string plain = "untouched";
    int code = 1000;
    bool ok = service_.DecryptCardData(c.block, c.ksn, plain, code);
    if (c.code == 0) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(code, 1000);
      EXPECT_EQ(plain.size(), c.block.size() / 2);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(code, c.code);
      EXPECT_EQ(plain, "untouched");
    }
  }
}

TEST_F(CardDataTest, TrailingPartialBlockIsReturnedAsItArrived) {
  const std::string track = ";4111111111111111=2512?";  // 23 bytes -> 24 with padding
  std::string hex = EncryptedTrackHex(3, track).substr(0, 32) + "DEADBEEF";  // 16 bytes + 4 raw
  std::string plain;
  int code = 0;
  ASSERT_TRUE(service_.DecryptCardData(hex, KsnHex(3), plain, code));
  ASSERT_EQ(plain.size(), 20u);
  EXPECT_EQ(plain.substr(0, 16), track.substr(0, 16));
  EXPECT_EQ(Hex(reinterpret_cast<const uint8_t*>(plain.data()) + 16, 4), "DEADBEEF");
}

TEST(CardDataBuiltInKey, IsFixedAndIsNotTheTestKey) {
  // The built-in key is the one the readers were loaded from: a block
  // decrypts the same way every time and to known bytes, and not as it does
  // under the public test key.
  CCryptoService service;
  CCryptoService withTestKey;
  withTestKey.SetBaseDerivationKey(FromHex(kTestBdk).data());
  const std::string block = "00112233445566778899AABBCCDDEEFF";
  std::string first, second, testKey;
  int code = 0;
  ASSERT_TRUE(service.DecryptCardData(block, KsnHex(9), first, code));
  ASSERT_TRUE(service.DecryptCardData(block, KsnHex(9), second, code));
  ASSERT_TRUE(withTestKey.DecryptCardData(block, KsnHex(9), testKey, code));
  EXPECT_EQ(first, second);
  EXPECT_EQ(Hex(reinterpret_cast<const uint8_t*>(first.data()), first.size()), "7A71051D4C5E6679F832FBA088B3CCD4")
      << "fixed by the key texts: a change here breaks every card reader in the field";
  EXPECT_NE(first, testKey);
  withTestKey.SetBaseDerivationKey(nullptr);
  ASSERT_TRUE(withTestKey.DecryptCardData(block, KsnHex(9), testKey, code));
  EXPECT_EQ(first, testKey);
}

}  // namespace
