#include "core/HexText.h"

#include <climits>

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
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  if (count == 0 || bytes == nullptr) return text;
  text.resize(static_cast<size_t>(count) * 2);
  for (uint32_t i = 0; i < count; ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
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
