#include "core/CardDataDecryption.h"

#include <bit>
#include <cstring>
#include <string>

#include "core/CryptoSecrets.h"
#include "core/CryptoService.h"
#include "core/HexText.h"
#include "platform/CryptoProvider.h"

namespace {

using platform::CSecretBytes;

constexpr uint8_t kKeyVariant[16] = {0xC0, 0xC0, 0xC0, 0xC0, 0, 0, 0, 0, 0xC0, 0xC0, 0xC0, 0xC0, 0, 0, 0, 0};
constexpr uint32_t kHighestCounterBit = 0x100000;
constexpr size_t kMaxBlockHexDigits = 200;
constexpr size_t kBlockBufferBytes = kMaxBlockHexDigits / 2;

int RegisterOfBit(uint32_t bit) { return 20 - std::countr_zero(bit); }

// The built-in base derivation key: the XOR of the two decoded key texts.
CSecretBytes BuildBaseDerivationKey() {
  CSecretBytes first(kBlockBufferBytes);
  CSecretBytes second(kBlockBufferBytes);
  const CSecretBytes firstText = SelectSecret(FirstBdkText());
  const CSecretBytes secondText = SelectSecret(SecondBdkText());
  int count = 0;
  if (firstText.size() <= kMaxBlockHexDigits) TranslateHexStringToByteArray(count, first.data(), firstText.View());
  if (secondText.size() <= kMaxBlockHexDigits) TranslateHexStringToByteArray(count, second.data(), secondText.View());
  CSecretBytes bdk(16);
  for (size_t i = 0; i < bdk.size(); ++i) bdk[i] = first[i] ^ second[i];
  return bdk;
}

}  // namespace

// ---- DUKPT ---------------------------------------------------------------------

uint32_t KsnCounter(const uint8_t ksn[10]) {
  return (static_cast<uint32_t>(ksn[7] & 0x1F) << 16) | (static_cast<uint32_t>(ksn[8]) << 8) | ksn[9];
}

bool DukptDeriveIpek(const uint8_t ksn[10], const uint8_t bdk[16], uint8_t ipek[16]) {
  uint8_t masked[8];
  std::memcpy(masked, ksn, 8);
  masked[7] &= 0xE0;
  CSecretBytes variant(16);
  for (int i = 0; i < 16; ++i) variant[i] = bdk[i] ^ kKeyVariant[i];
  CSecretBytes result(16);
  std::memcpy(result.data(), masked, 8);
  std::memcpy(result.data() + 8, masked, 8);
  const bool ok = platform::TdesEncryptBlock(result.data(), bdk) == 0 &&
                  platform::TdesEncryptBlock(result.data() + 8, variant.data()) == 0;
  std::memcpy(ipek, result.data(), 16);
  return ok;
}

bool DukptDeriveWorkingKey(const uint8_t ipek[16], uint8_t ksn[10], uint8_t dataKey[16]) {
  const uint32_t target = KsnCounter(ksn);
  if (target == 0) return false;
  uint8_t original[10];
  std::memcpy(original, ksn, 10);
  ksn[7] &= 0xE0;
  ksn[8] = 0;
  ksn[9] = 0;

  CDukptFutureKeys futureKeys;
  bool ok = futureKeys.LoadInitialKey(ipek, ksn);
  uint32_t counter = 0;
  for (uint32_t bit = kHighestCounterBit; ok && bit != 0; bit >>= 1) {
    if ((target & bit) == 0) continue;
    counter |= bit;
    ok = futureKeys.RequestKey(counter, dataKey);
  }
  std::memcpy(ksn, original, 10);
  return ok;
}

CDukptFutureKeys::CDukptFutureKeys() : registers_(kRegisters * kRegisterBytes), ksnRegister_{} {}

void CDukptFutureKeys::StoreKey(int index, const uint8_t key[16]) {
  uint8_t* reg = Register(index);
  uint8_t check = 0;
  for (int i = 0; i < 16; ++i) {
    reg[i] = key[i];
    check ^= key[i];
  }
  reg[16] = check;
}

void CDukptFutureKeys::EraseKey(int index) {
  uint8_t* reg = Register(index);
  std::memset(reg, 0, 16);
  reg[16] = 0xFF;
}

void CDukptFutureKeys::SetKsnCounter(uint32_t counter) {
  ksnRegister_[7] = static_cast<uint8_t>((ksnRegister_[7] & 0xE0) | ((counter >> 16) & 0x1F));
  ksnRegister_[8] = static_cast<uint8_t>(counter >> 8);
  ksnRegister_[9] = static_cast<uint8_t>(counter);
}

bool CDukptFutureKeys::GenerateKey(const uint8_t cryptoRegister1[8], const uint8_t key[16], uint8_t newKey[16]) {
  CSecretBytes right(8);  // Crypto Register-2: under the key
  CSecretBytes left(8);   // Crypto Register-1: under the key's variant
  CSecretBytes variant(16);
  for (int i = 0; i < 16; ++i) variant[i] = key[i] ^ kKeyVariant[i];
  for (int i = 0; i < 8; ++i) {
    right[i] = cryptoRegister1[i] ^ key[8 + i];
    left[i] = cryptoRegister1[i] ^ variant[8 + i];
  }
  if (platform::DesEncryptBlock(right.data(), key) != 0 || platform::DesEncryptBlock(left.data(), variant.data()) != 0) {
    return false;
  }
  for (int i = 0; i < 8; ++i) {
    newKey[i] = left[i] ^ variant[8 + i];
    newKey[8 + i] = right[i] ^ key[8 + i];
  }
  return true;
}

bool CDukptFutureKeys::LoadInitialKey(const uint8_t ipek[16], const uint8_t ksn[10]) {
  std::memset(registers_.data(), 0, registers_.size());
  StoreKey(kRegisters - 1, ipek);
  std::memcpy(ksnRegister_, ksn, 10);
  counter_ = 0;
  SetKsnCounter(0);
  if (!FillFutureKeys(kHighestCounterBit, kRegisters - 1)) return false;
  counter_ = 1;
  SetKsnCounter(1);
  return true;
}

bool CDukptFutureKeys::FillFutureKeys(uint32_t shift, int current) {
  CSecretBytes newKey(16);
  for (; shift != 0; shift >>= 1) {
    uint8_t cryptoRegister1[8];
    std::memcpy(cryptoRegister1, ksnRegister_ + 2, 8);
    cryptoRegister1[5] |= static_cast<uint8_t>(shift >> 16);
    cryptoRegister1[6] |= static_cast<uint8_t>(shift >> 8);
    cryptoRegister1[7] |= static_cast<uint8_t>(shift);
    if (!GenerateKey(cryptoRegister1, Register(current), newKey.data())) return false;
    StoreKey(RegisterOfBit(shift), newKey.data());
  }
  return true;
}

bool CDukptFutureKeys::RequestKey(uint32_t c, uint8_t dataKey[16]) {
  c &= 0x1FFFFF;
  if (c == 0) return false;
  const uint32_t bit = c & (~c + 1);
  const int current = RegisterOfBit(bit);
  counter_ = c;
  SetKsnCounter(c);

  // The data variant, then each half encrypted under the whole variant key.
  CSecretBytes variant(Register(current), 16);
  variant[5] ^= 0xFF;
  variant[13] ^= 0xFF;
  CSecretBytes result(16);
  std::memcpy(result.data(), variant.data(), 16);
  if (platform::TdesEncryptBlock(result.data(), variant.data()) != 0 ||
      platform::TdesEncryptBlock(result.data() + 8, variant.data()) != 0) {
    return false;
  }
  std::memcpy(dataKey, result.data(), 16);
  return NewKey(bit, current);
}

bool CDukptFutureKeys::NewKey(uint32_t bit, int current) {
  if (std::popcount(counter_) >= 10) {
    EraseKey(current);
    counter_ += bit;
  } else {
    if (!FillFutureKeys(bit >> 1, current)) return false;
    EraseKey(current);
    counter_ += 1;
  }
  SetKsnCounter(counter_);
  return true;
}

// ---- CCryptoService::DecryptCardData ---------------------------------------------

bool CCryptoService::DecryptCardData(const std::string& blockHex, const std::string& ksnHex, std::string& plainText,
                                     int& resultCode) {
  if (ksnHex.size() != 20) {
    resultCode = kCardDataBadKsn;
    return false;
  }
  uint8_t ksn[10];
  DecodeHexPairs(ksnHex, ksn);

  if (blockHex.size() > kMaxBlockHexDigits || blockHex.size() % 2 != 0) {
    resultCode = kCardDataBadBlock;
    return false;
  }
  CSecretBytes block(kBlockBufferBytes);
  const size_t count = blockHex.size() / 2;
  DecodeHexPairs(blockHex, block.data());

  if (KsnCounter(ksn) == 0) {
    resultCode = kCardDataBadKsn;
    return false;
  }
  const std::shared_ptr<const CSecretBytes> injected = InjectedBdk();
  const CSecretBytes bdk = injected ? *injected : BuildBaseDerivationKey();
  CSecretBytes ipek(16);
  CSecretBytes dataKey(16);
  const uint8_t zeroIv[8] = {};
  // Bytes after the last whole block stay as they arrived.
  if (!DukptDeriveIpek(ksn, bdk.data(), ipek.data()) || !DukptDeriveWorkingKey(ipek.data(), ksn, dataKey.data()) ||
      platform::TdesCbcDecrypt(block.data(), count / 8 * 8, dataKey.data(), zeroIv) != 0) {
    // Only a failing cipher library gets here.
    resultCode = kCardDataBadBlock;
    return false;
  }
  plainText.assign(block.View().substr(0, count));
  return true;
}
