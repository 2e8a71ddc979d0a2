#include "core/CardDataDecryption.h"

#include <bit>
#include <cstring>
#include <string>

#include "core/CryptoSecrets.h"
#include "core/CryptoService.h"
#include "platform/CryptoProvider.h"

namespace {

constexpr uint8_t kKeyVariant[16] = {0xC0, 0xC0, 0xC0, 0xC0, 0, 0, 0, 0, 0xC0, 0xC0, 0xC0, 0xC0, 0, 0, 0, 0};
constexpr uint32_t kHighestCounterBit = 0x100000;
constexpr size_t kMaxBlockHexDigits = 200;

// A key or data buffer that is cleansed when it goes out of scope.
template <size_t Size>
struct CSecretBytes {
  uint8_t bytes[Size] = {};
  ~CSecretBytes() { platform::Cleanse(bytes, Size); }
  uint8_t* data() { return bytes; }
  uint8_t& operator[](size_t i) { return bytes[i]; }
};

int RegisterOfBit(uint32_t bit) { return 20 - std::countr_zero(bit); }

// The built-in base derivation key: the XOR of the two decoded key texts.
void BuildBaseDerivationKey(uint8_t bdk[16]) {
  CSecretBytes<100> first;
  CSecretBytes<100> second;
  std::string firstText = MaskSelect(FirstBdkText().text, FirstBdkText().mask);
  std::string secondText = MaskSelect(SecondBdkText().text, SecondBdkText().mask);
  int count = 0;
  if (firstText.size() <= 200) TranslateHexStringToByteArray(count, first.data(), firstText);
  if (secondText.size() <= 200) TranslateHexStringToByteArray(count, second.data(), secondText);
  for (int i = 0; i < 16; ++i) bdk[i] = first[i] ^ second[i];
  platform::Cleanse(firstText.data(), firstText.size());
  platform::Cleanse(secondText.data(), secondText.size());
}

}  // namespace

// ---- block routines ------------------------------------------------------------

bool DesEncryptBlock(uint8_t block[8], const uint8_t key[8]) { return platform::DesEncryptBlock(block, key) == 0; }

bool TdesEncryptBlock(uint8_t block[8], const uint8_t key[16]) {
  return platform::TdesEncryptBlock(block, key) == 0;
}

bool TdesDecryptBlock(uint8_t block[8], const uint8_t key[16]) {
  return platform::TdesDecryptBlock(block, key) == 0;
}

bool TdesCbcDecrypt(uint8_t* data, const uint8_t key[16], const uint8_t iv[8], size_t length) {
  size_t whole = length / 8 * 8;
  if (whole == 0) return true;
  return platform::TdesCbcDecrypt(data, whole, key, iv) == 0;
}

// ---- DUKPT ---------------------------------------------------------------------

uint32_t KsnCounter(const uint8_t ksn[10]) {
  return (static_cast<uint32_t>(ksn[7] & 0x1F) << 16) | (static_cast<uint32_t>(ksn[8]) << 8) | ksn[9];
}

bool DukptDeriveIpek(const uint8_t ksn[10], const uint8_t bdk[16], uint8_t ipek[16]) {
  uint8_t masked[8];
  std::memcpy(masked, ksn, 8);
  masked[7] &= 0xE0;
  CSecretBytes<16> variant;
  for (int i = 0; i < 16; ++i) variant[i] = bdk[i] ^ kKeyVariant[i];
  CSecretBytes<16> result;
  std::memcpy(result.data(), masked, 8);
  std::memcpy(result.data() + 8, masked, 8);
  bool ok = TdesEncryptBlock(result.data(), bdk) && TdesEncryptBlock(result.data() + 8, variant.data());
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

CDukptFutureKeys::CDukptFutureKeys() : registers_{}, ksnRegister_{} {}

CDukptFutureKeys::~CDukptFutureKeys() {
  platform::Cleanse(registers_, sizeof registers_);
  platform::Cleanse(ksnRegister_, sizeof ksnRegister_);
}

void CDukptFutureKeys::StoreKey(int index, const uint8_t key[16]) {
  uint8_t check = 0;
  for (int i = 0; i < 16; ++i) {
    registers_[index][i] = key[i];
    check ^= key[i];
  }
  registers_[index][16] = check;
}

void CDukptFutureKeys::EraseKey(int index) {
  std::memset(registers_[index], 0, 16);
  registers_[index][16] = 0xFF;
}

void CDukptFutureKeys::SetKsnCounter(uint32_t counter) {
  ksnRegister_[7] = static_cast<uint8_t>((ksnRegister_[7] & 0xE0) | ((counter >> 16) & 0x1F));
  ksnRegister_[8] = static_cast<uint8_t>(counter >> 8);
  ksnRegister_[9] = static_cast<uint8_t>(counter);
}

bool CDukptFutureKeys::GenerateKey(const uint8_t cryptoRegister1[8], const uint8_t key[16], uint8_t newKey[16]) {
  CSecretBytes<8> right;  // Crypto Register-2: under the key
  CSecretBytes<8> left;   // Crypto Register-1: under the key's variant
  CSecretBytes<16> variant;
  for (int i = 0; i < 16; ++i) variant[i] = key[i] ^ kKeyVariant[i];
  for (int i = 0; i < 8; ++i) {
    right[i] = cryptoRegister1[i] ^ key[8 + i];
    left[i] = cryptoRegister1[i] ^ variant[8 + i];
  }
  if (!DesEncryptBlock(right.data(), key) || !DesEncryptBlock(left.data(), variant.data())) return false;
  for (int i = 0; i < 8; ++i) {
    newKey[i] = left[i] ^ variant[8 + i];
    newKey[8 + i] = right[i] ^ key[8 + i];
  }
  return true;
}

bool CDukptFutureKeys::LoadInitialKey(const uint8_t ipek[16], const uint8_t ksn[10]) {
  std::memset(registers_, 0, sizeof registers_);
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
  CSecretBytes<16> newKey;
  for (; shift != 0; shift >>= 1) {
    uint8_t cryptoRegister1[8];
    std::memcpy(cryptoRegister1, ksnRegister_ + 2, 8);
    cryptoRegister1[5] |= static_cast<uint8_t>(shift >> 16);
    cryptoRegister1[6] |= static_cast<uint8_t>(shift >> 8);
    cryptoRegister1[7] |= static_cast<uint8_t>(shift);
    if (!GenerateKey(cryptoRegister1, registers_[current], newKey.data())) return false;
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
  CSecretBytes<16> variant;
  std::memcpy(variant.data(), registers_[current], 16);
  variant[5] ^= 0xFF;
  variant[13] ^= 0xFF;
  CSecretBytes<16> result;
  std::memcpy(result.data(), variant.data(), 16);
  if (!TdesEncryptBlock(result.data(), variant.data()) || !TdesEncryptBlock(result.data() + 8, variant.data())) {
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
  std::lock_guard<std::mutex> hold(lock_);
  if (ksnHex.size() != 20) {
    resultCode = kCardDataBadKsn;
    return false;
  }
  uint8_t ksn[10];
  CHexConverter converter;
  for (int i = 0; i < 10; ++i) ksn[i] = converter.HexPairToByte(ksnHex[2 * i], ksnHex[2 * i + 1]);

  if (blockHex.size() > kMaxBlockHexDigits || blockHex.size() % 2 != 0) {
    resultCode = kCardDataBadBlock;
    return false;
  }
  CSecretBytes<100> block;
  const size_t count = blockHex.size() / 2;
  for (size_t i = 0; i < count; ++i) block[i] = converter.HexPairToByte(blockHex[2 * i], blockHex[2 * i + 1]);

  if (KsnCounter(ksn) == 0) {
    resultCode = kCardDataBadKsn;
    return false;
  }
  CSecretBytes<16> bdk;
  if (injectedBdk_) {
    std::memcpy(bdk.data(), injectedBdk_->data(), 16);
  } else {
    BuildBaseDerivationKey(bdk.data());
  }
  CSecretBytes<16> ipek;
  CSecretBytes<16> dataKey;
  const uint8_t zeroIv[8] = {};
  if (!DukptDeriveIpek(ksn, bdk.data(), ipek.data()) || !DukptDeriveWorkingKey(ipek.data(), ksn, dataKey.data()) ||
      !TdesCbcDecrypt(block.data(), dataKey.data(), zeroIv, count)) {
    // Only a failing cipher library gets here.
    resultCode = kCardDataBadBlock;
    return false;
  }
  plainText.assign(reinterpret_cast<const char*>(block.data()), count);
  return true;
}
