// libFuzzer target over the lane message key blob: the SIMPLEBLOB a lane
// wraps its RC4 key in, imported by the crypto service
// (CCryptoService::DecryptWithPeerKey and EncryptWithPeerKey over
// CExchangeKeyPair::ImportSimpleBlob).
//
// The crypto service runs on a key container made for the run. The first
// input byte picks the road (its value modulo 3) and, in bits 2 to 5, which
// header field of the blob to spoil (0: none); the rest is
//  0: the blob itself;
//  1: the RSA block inside the blob (its first byte is forced to 0 so that
//     it stays below the modulus), wrapped without any padding of RSA's own,
//     so the fuzzer writes the PKCS#1 v1.5 layout itself;
//  2: the key bytes, wrapped properly by the lane's side.
// Checked: a blob is accepted exactly when its header is right, its block
// follows the PKCS#1 v1.5 encryption layout (00 02, at least eight non-zero
// padding bytes, a 00) and the key inside is 5 to 16 bytes long; an accepted
// blob decrypts and encrypts exactly as the lane's RC4 under that key does,
// the same through the blob and through the key it gave; a refused blob
// leaves the outputs alone.


#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/CryptoService.h"
#include "fuzz/FuzzSupport.h"
#include "lanesim/LaneCrypto.h"
#include "platform/CryptoProvider.h"

namespace {

using Bytes = std::vector<uint8_t>;

using fuzzsupport::Fail;

lanesim::CLaneCrypto& Lane() {
  static lanesim::CLaneCrypto* lane = [] {
    fuzzsupport::QuietLog();
    TheCryptoService.SetKeyFolder(fuzzsupport::ScratchFolder("keyblobfuzz"));
    if (!TheCryptoService.Start(nullptr)) Fail("crypto service did not start");
    auto* made = new lanesim::CLaneCrypto();
    if (!made->LoadPublicKeyText(TheCryptoService.PublicKeyText())) Fail("public key text");
    return made;
  }();
  return *lane;
}

// The key a PKCS#1 v1.5 encryption block carries, or nothing when the block
// does not follow the layout.
std::optional<Bytes> KeyInBlock(const Bytes& block) {
  if (block.size() < 11 || block[0] != 0x00 || block[1] != 0x02) return std::nullopt;
  size_t separator = 2;
  while (separator < block.size() && block[separator] != 0x00) ++separator;
  if (separator == block.size() || separator - 2 < 8) return std::nullopt;
  return Bytes(block.begin() + static_cast<long>(separator) + 1, block.end());
}

// Spoils one header field of the blob: 1-4 the four first bytes, 5 the key
// algorithm, 6 the exchange algorithm, 7 one byte too many, 8 one too few.
void Spoil(Bytes& blob, int field) {
  if (blob.size() < 12) return;
  if (field >= 1 && field <= 4) blob[static_cast<size_t>(field - 1)] ^= 0x40;
  if (field == 5) blob[5] ^= 0x01;  // RC4 (0x6801) becomes 0x6901
  if (field == 6) blob[9] ^= 0x01;
  if (field == 7) blob.push_back(0);
  if (field == 8) blob.pop_back();
}

const std::string kMessage = "TStream=Transaction\x1CTranCode=Sale\x1C";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lanesim::CLaneCrypto& lane = Lane();
  if (size < 1) return 0;
  const int road = data[0] % 3;
  const int spoiled = (data[0] >> 2) & 0x0F;
  const Bytes rest(data + 1, data + size);

  Bytes blob;
  std::optional<Bytes> key;  // what an accepted blob must carry
  if (road == 0) {
    blob = rest;
  } else if (road == 1) {
    Bytes block(lane.ModulusBytes(), 0);
    std::copy_n(rest.begin(), std::min(rest.size(), block.size() - 1), block.begin() + 1);
    blob = lane.WrapBlock(block);
    if (blob.empty()) Fail("block not wrapped");
    key = KeyInBlock(block);
  } else {
    key = Bytes(rest.begin(), rest.begin() + static_cast<long>(std::min<size_t>(rest.size(), 100)));
    blob = lane.WrapKey(*key);
    if (blob.empty()) {
      if (!key->empty()) Fail("key not wrapped");
      return 0;  // RSA may refuse to wrap nothing at all
    }
  }
  if (key && (key->size() < platform::kMinRc4KeyBytes || key->size() > platform::kMaxRc4KeyBytes)) key.reset();
  if (road != 0 && spoiled >= 1 && spoiled <= 8) {
    Spoil(blob, spoiled);
    key.reset();
  }

  lane.SetMessageKey(key ? *key : Bytes(16, 0x5A));
  const std::string sentHex = lane.EncryptToHex(kMessage);
  std::string plain = "untouched";
  platform::CSessionKey messageKey;
  const bool decrypted = TheCryptoService.DecryptWithPeerKey(blob.data(), static_cast<uint32_t>(blob.size()),
                                                             sentHex, plain, messageKey);
  std::string encryptedHex = "untouched";
  const bool encrypted =
      TheCryptoService.EncryptWithPeerKey(blob.data(), static_cast<uint32_t>(blob.size()), encryptedHex, kMessage);
  if (decrypted != encrypted) Fail("decryption and encryption judge the blob differently");
  if (road == 0) {
    // Whatever a raw blob is, an accepted one carries a usable key.
    if (decrypted && messageKey.Empty()) Fail("accepted without a key");
    if (!decrypted && (plain != "untouched" || !messageKey.Empty() || encryptedHex != "untouched")) {
      Fail("a refused blob changed the outputs");
    }
    return 0;
  }
  if (decrypted != key.has_value()) Fail(decrypted ? "a faulty blob was accepted" : "a good blob was refused");
  if (!decrypted) {
    if (plain != "untouched" || !messageKey.Empty() || encryptedHex != "untouched") Fail("refusal changed outputs");
    return 0;
  }
  if (plain != kMessage) Fail("decrypted text differs from the lane's");
  if (encryptedHex != sentHex) Fail("encryption differs from the lane's");
  std::string again;
  if (!TheCryptoService.EncryptWithMessageKey(messageKey, again, kMessage) || again != sentHex) {
    Fail("the key from the blob encrypts differently");
  }
  return 0;
}
