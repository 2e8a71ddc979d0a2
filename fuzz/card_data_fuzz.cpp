// libFuzzer target over CCryptoService::DecryptCardData, the decryption of
// a secure card reader's block under its DUKPT data key (a test base
// derivation key in place of the built-in one).
//
// The first input byte picks the road. Even: the next ten bytes are the KSN
// and the rest the block, both sent as upper-case hex. Odd: the rest is two
// texts split at the first '|', the block's and the KSN's, passed exactly as
// they are (any characters, any lengths). Checked against a reference walk
// of the key derivation written independently of the host's future-key
// replay (tests/support/DukptReference.h), with the texts decoded by the
// documented rule (a character other than '0'-'9' and 'A'-'F' counts 0):
//  - the result codes, in their order: KSN not 20 characters or counter 0
//    100255, block over 200 characters or of odd length 100254;
//  - on success the text has one byte per hex pair, each whole 8-byte block
//    encrypts back to the sent block under the reference data key, the bytes
//    after the last whole block are those sent, the result code is untouched;
//  - a counter of more than ten one-bits is served with the key of its nine
//    highest one-bits and its lowest one.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/CardDataDecryption.h"
#include "core/CryptoService.h"
#include "core/HexText.h"
#include "fuzz/FuzzSupport.h"
#include "support/DukptReference.h"

namespace {

using testsupport::DukptBytes;

const uint8_t kTestBdk[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                              0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
constexpr int kUntouched = 424242;

using fuzzsupport::Fail;

int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

DukptBytes Decoded(const std::string& hex) {
  DukptBytes bytes(hex.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(Nibble(hex[2 * i]) * 16 + Nibble(hex[2 * i + 1]));
  return bytes;
}

// The counter whose key the host uses: beyond ten one-bits, the nine highest
// and the lowest.
uint32_t ServedCounter(uint32_t counter) {
  if (std::popcount(counter) <= 10) return counter;
  uint32_t served = counter & (~counter + 1);
  uint32_t rest = counter;
  for (int kept = 0; kept < 9; ++kept) {
    const uint32_t top = std::bit_floor(rest);
    served |= top;
    rest &= ~top;
  }
  return served;
}

DukptBytes ReferenceDataKeyOf(DukptBytes ksn) {
  DukptBytes ipek(16);
  if (!DukptDeriveIpek(ksn.data(), kTestBdk, ipek.data())) Fail("initial key");
  const uint32_t served = ServedCounter(KsnCounter(ksn.data()));
  ksn[7] = static_cast<uint8_t>((ksn[7] & 0xE0) | (served >> 16));
  ksn[8] = static_cast<uint8_t>(served >> 8);
  ksn[9] = static_cast<uint8_t>(served);
  DukptBytes key = testsupport::ReferenceDataKey(testsupport::ReferenceCurrentKey(ipek, ksn));
  if (key.size() != 16) Fail("reference key");
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CCryptoService* service = [] {
    auto* made = new CCryptoService();
    made->SetBaseDerivationKey(kTestBdk);
    return made;
  }();
  if (size < 1) return 0;
  std::string blockHex, ksnHex;
  if ((data[0] & 1) == 0) {
    if (size < 11) return 0;
    ksnHex = BytesToHex(10, data + 1);
    blockHex = BytesToHex(static_cast<uint32_t>(size - 11), data + 11);
  } else {
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t bar = rest.find('|');
    blockHex = rest.substr(0, bar);
    ksnHex = bar == std::string::npos ? std::string() : rest.substr(bar + 1);
  }

  std::string plain = "untouched";
  int code = kUntouched;
  const bool ok = service->DecryptCardData(blockHex, ksnHex, plain, code);
  const DukptBytes ksn = Decoded(ksnHex);
  int expected = 0;
  if (ksnHex.size() != 20) {
    expected = kCardDataBadKsn;
  } else if (blockHex.size() > 200 || blockHex.size() % 2 != 0) {
    expected = kCardDataBadBlock;
  } else if (KsnCounter(ksn.data()) == 0) {
    expected = kCardDataBadKsn;
  }
  if (expected != 0) {
    if (ok || code != expected || plain != "untouched") Fail("refusal");
    return 0;
  }
  if (!ok || code != kUntouched) Fail("a well-formed block was refused");

  const DukptBytes sent = Decoded(blockHex);
  if (plain.size() != sent.size()) Fail("not one byte per hex pair");
  const size_t whole = sent.size() / 8 * 8;
  const DukptBytes encrypted =
      testsupport::EncryptTdesCbc(ReferenceDataKeyOf(ksn), DukptBytes(plain.begin(), plain.begin() + whole));
  if (encrypted.size() != whole || !std::equal(encrypted.begin(), encrypted.end(), sent.begin())) {
    Fail("the text does not encrypt back under the reference key");
  }
  const DukptBytes got(plain.begin(), plain.end());
  if (!std::equal(sent.begin() + whole, sent.end(), got.begin() + whole)) Fail("trailing bytes changed");
  return 0;
}
