#pragma once
// Owning handles for the OpenSSL objects of the TLS engine and of the
// certificates the tests and simulators make: std::unique_ptr with the
// object's own free function. Keys and BIOs are platform/OpenSslHandles.h's.

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "platform/OpenSslHandles.h"

namespace platform {

using SslCtxPtr = std::unique_ptr<SSL_CTX, COpenSslFree<&SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, COpenSslFree<&SSL_free>>;
using SslSessionPtr = std::unique_ptr<SSL_SESSION, COpenSslFree<&SSL_SESSION_free>>;
using X509Ptr = std::unique_ptr<X509, COpenSslFree<&X509_free>>;
using X509ExtensionPtr = std::unique_ptr<X509_EXTENSION, COpenSslFree<&X509_EXTENSION_free>>;
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, COpenSslFree<&GENERAL_NAMES_free>>;

}  // namespace platform
