#pragma once
// Owning handles for OpenSSL objects: std::unique_ptr with the object's own
// free function, so every handle the program holds is released on every path.
// A handle that holds key material (EVP_PKEY, EVP_PKEY_CTX, EVP_CIPHER_CTX)
// is cleansed by its free function.

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/param_build.h>
#include <openssl/provider.h>

#include <memory>

namespace platform {

template <auto FreeFunction>
struct COpenSslFree {
  template <typename T>
  void operator()(T* object) const {
    FreeFunction(object);
  }
};

using OsslLibCtxPtr = std::unique_ptr<OSSL_LIB_CTX, COpenSslFree<&OSSL_LIB_CTX_free>>;
using OsslProviderPtr = std::unique_ptr<OSSL_PROVIDER, COpenSslFree<&OSSL_PROVIDER_unload>>;
using EvpCipherPtr = std::unique_ptr<EVP_CIPHER, COpenSslFree<&EVP_CIPHER_free>>;
using EvpCipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, COpenSslFree<&EVP_CIPHER_CTX_free>>;
using EvpMdPtr = std::unique_ptr<EVP_MD, COpenSslFree<&EVP_MD_free>>;
using EvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, COpenSslFree<&EVP_MD_CTX_free>>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, COpenSslFree<&EVP_PKEY_free>>;
using EvpPkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, COpenSslFree<&EVP_PKEY_CTX_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, COpenSslFree<&BN_free>>;
using BioPtr = std::unique_ptr<BIO, COpenSslFree<&BIO_free>>;
using OsslParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, COpenSslFree<&OSSL_PARAM_BLD_free>>;
using OsslParamPtr = std::unique_ptr<OSSL_PARAM, COpenSslFree<&OSSL_PARAM_free>>;

}  // namespace platform
