#include "core/HexText.h"

#include <array>
#include <climits>
#include <cstring>

namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

}  // namespace

uint8_t CHexConverter::HexPairToByte(char high, char low) const {
  return static_cast<uint8_t>(HexDigitValue(high) * 16 + HexDigitValue(low));
}

std::string BytesToHex(uint32_t count, const uint8_t* bytes) {
  // Both digits of every byte value, looked up at once.
  static constexpr std::array<char, 512> kPairs = [] {
    constexpr char kDigits[] = "0123456789ABCDEF";
    std::array<char, 512> pairs{};
    for (size_t value = 0; value < 256; ++value) {
      pairs[2 * value] = kDigits[value >> 4];
      pairs[2 * value + 1] = kDigits[value & 0x0F];
    }
    return pairs;
  }();
  std::string text;
  if (count == 0 || bytes == nullptr) return text;
  text.resize(static_cast<size_t>(count) * 2);
  char* out = text.data();
  for (const uint8_t* end = bytes + count; bytes != end; ++bytes, out += 2) {
    std::memcpy(out, &kPairs[2 * static_cast<size_t>(*bytes)], 2);
  }
  return text;
}

void DecodeHexPairs(std::string_view hex, uint8_t* out) {
  const CHexConverter converter;
  for (size_t i = 0; i < hex.size() / 2; ++i) out[i] = converter.HexPairToByte(hex[2 * i], hex[2 * i + 1]);
}

bool TranslateHexStringToByteArray(int& count, uint8_t* bytes, std::string_view hexText) {
  count = 0;
  const std::string_view text = hexText.substr(0, hexText.find('\0'));
  if (text.size() % 2 != 0 || text.size() / 2 > static_cast<size_t>(INT_MAX)) return false;
  DecodeHexPairs(text, bytes);
  count = static_cast<int>(text.size() / 2);
  return true;
}
