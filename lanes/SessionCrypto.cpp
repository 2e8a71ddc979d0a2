#include "lanes/SessionCrypto.h"

#include "core/CryptoService.h"

bool CSessionCryptoService::GenRandom(uint32_t length, uint8_t* buffer) { return service_.GenRandom(length, buffer); }

std::string CSessionCryptoService::PublicKeyText() { return service_.PublicKeyText(); }

bool CSessionCryptoService::ClientCipher(bool secondKey, uint8_t* data, uint32_t* length, uint32_t bufferSize) {
  return secondKey ? service_.ClientCipherB(data, length, bufferSize)
                   : service_.ClientCipherA(data, length, bufferSize);
}
