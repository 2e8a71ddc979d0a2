#pragma once
// Owning handles for the OpenSSL objects of the TLS engine and of the
// certificates the tests and simulators make: std::unique_ptr with the
// object's own free function.

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace platform {

template <auto FreeFunction>
struct CTlsFree {
  template <typename T>
  void operator()(T* object) const {
    FreeFunction(object);
  }
};

using SslCtxPtr = std::unique_ptr<SSL_CTX, CTlsFree<&SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, CTlsFree<&SSL_free>>;
using SslSessionPtr = std::unique_ptr<SSL_SESSION, CTlsFree<&SSL_SESSION_free>>;
using X509Ptr = std::unique_ptr<X509, CTlsFree<&X509_free>>;
using X509ExtensionPtr = std::unique_ptr<X509_EXTENSION, CTlsFree<&X509_EXTENSION_free>>;
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, CTlsFree<&GENERAL_NAMES_free>>;
using TlsKeyPtr = std::unique_ptr<EVP_PKEY, CTlsFree<&EVP_PKEY_free>>;
using TlsBioPtr = std::unique_ptr<BIO, CTlsFree<&BIO_free>>;

}  // namespace platform
