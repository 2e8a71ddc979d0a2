#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include "platform/SecretBytes.h"

namespace {

using platform::CSecretBytes;

const uint8_t kKey[] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

TEST(SecretBytes, CopiesAreValuesOfTheirOwnAndMovesLeaveTheSourceEmpty) {
  CSecretBytes original(kKey, sizeof kKey);
  CSecretBytes copy = original;
  ASSERT_EQ(copy.size(), sizeof kKey);
  EXPECT_NE(copy.data(), original.data()) << "a copy has bytes of its own";
  copy[0] = 0xFF;
  EXPECT_EQ(original[0], 0x01);
  EXPECT_FALSE(copy == original);

  CSecretBytes assigned(3);
  assigned = original;
  EXPECT_TRUE(assigned == original);

  CSecretBytes moved = std::move(original);
  EXPECT_EQ(moved.size(), sizeof kKey);
  EXPECT_TRUE(original.empty()) << "a moved-from buffer holds nothing";
  EXPECT_TRUE(original == CSecretBytes());
}

TEST(SecretBytes, ResizeKeepsTheFrontAndZeroesWhatIsNew) {
  CSecretBytes bytes(kKey, sizeof kKey);
  bytes.Resize(3);
  EXPECT_EQ(bytes.View(), std::string("\x01\x23\x45", 3));
  bytes.Resize(5);
  EXPECT_EQ(bytes.View(), std::string("\x01\x23\x45\x00\x00", 5));
  bytes.Clear();
  EXPECT_TRUE(bytes.empty());
  EXPECT_TRUE(CSecretBytes(0).empty());
  EXPECT_TRUE(CSecretBytes(nullptr, 4).empty()) << "no bytes to copy";
}

TEST(SecretBytes, TakeFromLeavesNothingOfTheSecretInTheString) {
  std::string text = "-----BEGIN PRIVATE KEY----- a container text longer than any inline buffer";
  const std::string expected = text;
  const char* buffer = text.data();
  const size_t length = text.size();

  CSecretBytes taken = CSecretBytes::TakeFrom(text);
  EXPECT_EQ(taken.View(), expected);
  EXPECT_TRUE(text.empty());
  ASSERT_EQ(text.data(), buffer) << "the string kept its buffer, so it can be inspected";
  EXPECT_TRUE(std::all_of(buffer, buffer + length, [](char c) { return c == '\0'; }));
}

}  // namespace
