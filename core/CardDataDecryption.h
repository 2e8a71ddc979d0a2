#pragma once
// DUKPT (ANSI X9.24-1) key derivation and the triple-DES routines behind
// CCryptoService::DecryptCardData, which decrypts the blocks that secure card
// readers send in place of track data.
//
// The host replays the reader's own future-key procedure: it loads the
// initial key into 21 future-key registers and runs the key updates that lead
// to the KSN's counter. Nothing is kept between calls; every key lives in a
// buffer that cleanses itself. The DES and triple-DES blocks are the
// platform's (platform/CryptoProvider.h).
//
// Threads: the functions keep no state of their own and may run on any
// number of threads at once.
// Results: false only when the cipher library fails (its legacy provider
// missing, say); outputs are then unspecified.

#include <cstddef>
#include <cstdint>

#include "platform/SecretBytes.h"

// Result codes of DecryptCardData.
constexpr int kCardDataBadBlock = 100254;
constexpr int kCardDataBadKsn = 100255;

// The counter of a 10-byte KSN: its rightmost 21 bits.
uint32_t KsnCounter(const uint8_t ksn[10]);

// The initial key of the reader that the KSN names, from the base derivation key.
bool DukptDeriveIpek(const uint8_t ksn[10], const uint8_t bdk[16], uint8_t ipek[16]);

// The data-encryption key (request or both ways) for the KSN's counter. The
// KSN buffer is used as a register and holds the KSN as it came in on return.
// For a counter of more than ten one-bits, which no reader issues, the key is
// that of the counter made of its nine highest one-bits and its lowest one.
bool DukptDeriveWorkingKey(const uint8_t ipek[16], uint8_t ksn[10], uint8_t dataKey[16]);

// The reader-side state that DukptDeriveWorkingKey keeps on its stack.
class CDukptFutureKeys {
 public:
  static constexpr int kRegisters = 21;
  CDukptFutureKeys();
  CDukptFutureKeys(const CDukptFutureKeys&) = delete;
  CDukptFutureKeys& operator=(const CDukptFutureKeys&) = delete;

  // Fills the registers from the initial key; the counter becomes 1.
  bool LoadInitialKey(const uint8_t ipek[16], const uint8_t ksn[10]);
  // The data key of counter c, then the key update that follows it. c must
  // be reachable: each of its requests' registers filled by an earlier step.
  bool RequestKey(uint32_t c, uint8_t dataKey[16]);
  const uint8_t* KsnRegister() const { return ksnRegister_; }

  static constexpr size_t kRegisterBytes = 17;

 private:
  // The non-reversible key generation: a new key from Crypto Register-1 and a key.
  static bool GenerateKey(const uint8_t cryptoRegister1[8], const uint8_t key[16], uint8_t newKey[16]);
  bool FillFutureKeys(uint32_t shift, int current);
  bool NewKey(uint32_t bit, int current);
  uint8_t* Register(int index) { return registers_.data() + static_cast<size_t>(index) * kRegisterBytes; }
  void StoreKey(int index, const uint8_t key[16]);
  void EraseKey(int index);
  void SetKsnCounter(uint32_t counter);

  uint32_t counter_ = 0;
  // kRegisters registers of 16 key bytes and a check byte (XOR of the key).
  platform::CSecretBytes registers_;
  uint8_t ksnRegister_[10];
};
