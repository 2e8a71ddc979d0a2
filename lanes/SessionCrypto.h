#pragma once
// What a lane session needs of the crypto service: the random challenge, the
// public key text of the greeting, and the two lane-login ciphers. A seam, so
// that tests can make any of them fail; CSessionCryptoService passes each
// call to a CCryptoService.
//
// Threads: the methods are called from every session thread at once; an
// implementation is thread-safe (CCryptoService is).

#include <cstdint>
#include <string>

class CCryptoService;

class ISessionCrypto {
 public:
  virtual ~ISessionCrypto() = default;
  // Fills buffer[0 .. length) with random bytes; false when the generator failed.
  virtual bool GenRandom(uint32_t length, uint8_t* buffer) = 0;
  // DC1, the host's public key as upper-case hex, DC2.
  virtual std::string PublicKeyText() = 0;
  // The lane-login cipher in place over *length bytes of a buffer of
  // bufferSize: the first key, or the second when `secondKey` is set. The
  // key stream starts afresh at every call. False when the cipher failed.
  virtual bool ClientCipher(bool secondKey, uint8_t* data, uint32_t* length, uint32_t bufferSize) = 0;
};

// The production implementation over the process's crypto service, which
// must outlive it.
class CSessionCryptoService : public ISessionCrypto {
 public:
  explicit CSessionCryptoService(CCryptoService& service) : service_(service) {}
  bool GenRandom(uint32_t length, uint8_t* buffer) override;
  std::string PublicKeyText() override;
  bool ClientCipher(bool secondKey, uint8_t* data, uint32_t* length, uint32_t bufferSize) override;

 private:
  CCryptoService& service_;
};
