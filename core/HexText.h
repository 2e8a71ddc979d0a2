#pragma once
// The hex routines the whole system uses: BytesToHex writes, and one decoder
// reads, with one rule for every reader: '0'-'9' count 0-9, 'A'-'F' count
// 10-15 and every other character, lower-case letters included, counts 0.
// Nothing is refused for its characters; only TranslateHexStringToByteArray
// refuses an odd length.
//
// Stateless; any thread.

#include <cstdint>
#include <string>
#include <string_view>

// Two upper-case hex digits per byte, high nibble first; "" for a count of 0.
std::string BytesToHex(uint32_t count, const uint8_t* bytes);

// The decoder: out[i] = CHexConverter::HexPairToByte(hex[2i], hex[2i+1]) for
// each whole pair of hex (a last odd character is not read). out holds at
// least hex.size() / 2 bytes.
void DecodeHexPairs(std::string_view hex, uint8_t* out);

// Decodes the hex text up to its first NUL into bytes, which must hold at
// least half as many bytes as the text has characters. False, count 0 and
// nothing written for an odd number of characters; otherwise
// DecodeHexPairs and count = characters / 2.
bool TranslateHexStringToByteArray(int& count, uint8_t* bytes, std::string_view hexText);

// Stateless; create one on the stack where hex is decoded.
class CHexConverter {
 public:
  virtual ~CHexConverter() = default;
  // high * 16 + low, by the rule above.
  uint8_t HexPairToByte(char high, char low) const;
};
