#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/HexText.h"
#include "support/VisibleBytes.h"

namespace {

using testsupport::Visible;
using Bytes = std::vector<uint8_t>;

TEST(HexRoutines, EncodeAndDecode) {
  const uint8_t bytes[] = {0x00, 0xAB, 0xFF};
  EXPECT_EQ(BytesToHex(3, bytes), "00ABFF");
  EXPECT_EQ(BytesToHex(0, bytes), "");

  struct {
    std::string text;
    bool ok;
    Bytes bytes;
  } const cases[] = {
      {"00ABFF", true, {0x00, 0xAB, 0xFF}},
      {"00abff", true, {0x00, 0x00, 0x00}},  // lower case counts 0
      {"G1Z9", true, {0x01, 0x09}},
      {"", true, {}},
      {"00A", false, {}},
      {std::string("00AB\0FF", 7), true, {0x00, 0xAB}},   // up to the first NUL
      {std::string("00A\0BFF", 7), false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Visible(c.text));
    uint8_t out[8];
    std::memset(out, 0xEE, sizeof out);
    int count = 99;
    EXPECT_EQ(TranslateHexStringToByteArray(count, out, c.text), c.ok);
    EXPECT_EQ(count, static_cast<int>(c.bytes.size()));
    EXPECT_EQ(Bytes(out, out + count), c.bytes);
    if (!c.ok) {
      EXPECT_EQ(out[0], 0xEE) << "nothing written";
    }
  }

  // The decoder itself reads whole pairs only and refuses nothing.
  uint8_t out[3] = {0xEE, 0xEE, 0xEE};
  DecodeHexPairs("a1FFz", out);
  EXPECT_EQ(Bytes(out, out + 3), (Bytes{0x01, 0xFF, 0xEE}));

  CHexConverter converter;
  EXPECT_EQ(converter.HexPairToByte('G', '1'), 0x01);
  EXPECT_EQ(converter.HexPairToByte('F', 'F'), 0xFF);
  EXPECT_EQ(converter.HexPairToByte('f', 'F'), 0x0F);
}

}  // namespace
