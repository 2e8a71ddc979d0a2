// libFuzzer target over the key container file: CKeyContainer::Acquire
// opening an existing container and reading the RSA exchange pair in it.
//
// The first input byte picks the road. Bit 0 clear: the rest is the file as
// it stands. Bit 0 set: the rest edits a well-formed container holding a
// fixed test pair (made at start from primes derived from fixed texts, so a
// finding replays): two bytes give an offset into the pair's DER form, then
// bits 1-2 say what the remaining bytes do there (0 overwrite, 1 insert,
// 2 cut the DER there, 3 overwrite and cut behind), bit 3 picks the
// traditional RSA form in place of PKCS#8, bit 4 drops the magic line and
// bit 5 appends the bytes after the PEM block as well.
// Checked: a container opens (code 0) or is damaged (NTE_BAD_KEY_STATE),
// never anything else; the magic line alone opens with no pair; without the
// magic line it never opens; the unedited pair opens; and a pair that opens
// works: its public key blob is well-formed and a lane's key wrapped under it
// imports back to the same key.

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/HexText.h"
#include "fuzz/FuzzSupport.h"
#include "lanesim/LaneCrypto.h"
#include "platform/CryptoProvider.h"
#include "platform/KeyContainer.h"
#include "platform/OpenSslHandles.h"
#include "platform/SystemError.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr char kMagic[] = "KEY CONTAINER 1\n";
constexpr char kName[] = "fuzzcontainer";

using fuzzsupport::Fail;

struct OpenSslFreeBytes {
  void operator()(unsigned char* bytes) const { OPENSSL_free(bytes); }
};
using Pkcs8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, platform::COpenSslFree<&PKCS8_PRIV_KEY_INFO_free>>;
using BnCtxPtr = std::unique_ptr<BN_CTX, platform::COpenSslFree<&BN_CTX_free>>;

// The first prime at or above the SHA-256 of `seed` with its two top bits set,
// such that p - 1 is prime to e.
platform::BignumPtr PrimeFrom(const std::string& seed, const BIGNUM* e, BN_CTX* context) {
  unsigned char digest[32];
  unsigned int length = 0;
  if (EVP_Digest(seed.data(), seed.size(), digest, &length, EVP_sha256(), nullptr) != 1) Fail("digest");
  digest[0] |= 0xC0;
  digest[31] |= 0x01;
  platform::BignumPtr p(BN_bin2bn(digest, static_cast<int>(length), nullptr));
  platform::BignumPtr pMinusOne(BN_new());
  platform::BignumPtr gcd(BN_new());
  for (;;) {
    BN_sub(pMinusOne.get(), p.get(), BN_value_one());
    BN_gcd(gcd.get(), pMinusOne.get(), e, context);
    if (BN_is_one(gcd.get()) && BN_check_prime(p.get(), context, nullptr) == 1) return p;
    BN_add_word(p.get(), 2);
  }
}

// The fixed test pair: 512 bits, which the container accepts as well as the
// 1,024 bits it makes, and which keeps the key check of every input cheap.
platform::EvpPkeyPtr TestPair() {
  BnCtxPtr context(BN_CTX_new());
  platform::BignumPtr e(BN_new());
  BN_set_word(e.get(), 65537);
  platform::BignumPtr p = PrimeFrom("key container fuzz: first prime", e.get(), context.get());
  platform::BignumPtr q = PrimeFrom("key container fuzz: second prime", e.get(), context.get());
  platform::BignumPtr n(BN_new()), p1(BN_new()), q1(BN_new()), phi(BN_new()), gcd(BN_new()), lcm(BN_new());
  platform::BignumPtr d(BN_new()), dp(BN_new()), dq(BN_new()), qinv(BN_new());
  BN_mul(n.get(), p.get(), q.get(), context.get());
  BN_sub(p1.get(), p.get(), BN_value_one());
  BN_sub(q1.get(), q.get(), BN_value_one());
  BN_mul(phi.get(), p1.get(), q1.get(), context.get());
  BN_gcd(gcd.get(), p1.get(), q1.get(), context.get());
  BN_div(lcm.get(), nullptr, phi.get(), gcd.get(), context.get());
  if (BN_mod_inverse(d.get(), e.get(), lcm.get(), context.get()) == nullptr) Fail("private exponent");
  BN_mod(dp.get(), d.get(), p1.get(), context.get());
  BN_mod(dq.get(), d.get(), q1.get(), context.get());
  if (BN_mod_inverse(qinv.get(), q.get(), p.get(), context.get()) == nullptr) Fail("coefficient");

  platform::OsslParamBldPtr build(OSSL_PARAM_BLD_new());
  OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get());
  OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get());
  OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_D, d.get());
  OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, p.get());
  OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, q.get());
  OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get());
  OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get());
  OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv.get());
  platform::OsslParamPtr params(OSSL_PARAM_BLD_to_param(build.get()));
  platform::EvpPkeyCtxPtr maker(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* made = nullptr;
  if (!params || !maker || EVP_PKEY_fromdata_init(maker.get()) != 1 ||
      EVP_PKEY_fromdata(maker.get(), &made, EVP_PKEY_KEYPAIR, params.get()) != 1) {
    Fail("test pair");
  }
  return platform::EvpPkeyPtr(made);
}

struct TestDer {
  Bytes pkcs8;
  Bytes traditional;
};

const TestDer& Der() {
  static const TestDer* der = [] {
    platform::EvpPkeyPtr pair = TestPair();
    auto* made = new TestDer();
    Pkcs8Ptr info(EVP_PKEY2PKCS8(pair.get()));
    unsigned char* out = nullptr;
    int length = info ? i2d_PKCS8_PRIV_KEY_INFO(info.get(), &out) : -1;
    std::unique_ptr<unsigned char, OpenSslFreeBytes> owned(out);
    if (length <= 0) Fail("PKCS#8 form");
    made->pkcs8.assign(out, out + length);
    out = nullptr;
    length = i2d_PrivateKey(pair.get(), &out);
    owned.reset(out);
    if (length <= 0) Fail("traditional form");
    made->traditional.assign(out, out + length);
    return made;
  }();
  return *der;
}

std::string Pem(const char* label, const Bytes& der) {
  if (der.empty()) return std::string("-----BEGIN ") + label + "-----\n-----END " + label + "-----\n";
  platform::BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio(bio.get(), label, "", der.data(), static_cast<long>(der.size())) <= 0) Fail("PEM");
  char* text = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &text);
  return std::string(text, static_cast<size_t>(size));
}

// The container text of the edit road, and whether it is the pair unedited.
std::string EditedContainer(uint8_t how, const Bytes& rest, bool& unedited) {
  const bool traditional = how & 0x08;
  Bytes der = traditional ? Der().traditional : Der().pkcs8;
  const size_t offset = rest.size() >= 2 ? (static_cast<size_t>(rest[0]) << 8 | rest[1]) % (der.size() + 1) : 0;
  const Bytes bytes(rest.begin() + std::min<long>(2, static_cast<long>(rest.size())), rest.end());
  const int op = (how >> 1) & 3;
  const Bytes original = der;
  if (op == 0 || op == 3) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (offset + i < der.size()) {
        der[offset + i] = bytes[i];
      } else {
        der.push_back(bytes[i]);
      }
    }
    if (op == 3) der.resize(std::min(der.size(), offset + bytes.size()));
  } else if (op == 1) {
    der.insert(der.begin() + static_cast<long>(offset), bytes.begin(), bytes.end());
  } else {
    der.resize(offset);
  }
  std::string text = (how & 0x10) ? "" : kMagic;
  text += Pem(traditional ? "RSA PRIVATE KEY" : "PRIVATE KEY", der);
  if (how & 0x20) text.append(bytes.begin(), bytes.end());
  unedited = der == original && (how & 0x30) == 0;
  return text;
}

const std::string& Folder() { return fuzzsupport::ScratchFolder("keycontainerfuzz"); }
std::string ContainerPath() { return Folder() + "/" + kName; }

// A lane's key wrapped under the pair's public half must import back.
void CheckPairWorks(const platform::CExchangeKeyPair& pair) {
  Bytes blob;
  if (pair.ExportPublicKeyBlob(blob) != 0) Fail("public key blob not exported");
  lanesim::CLaneCrypto lane;
  if (!lane.LoadPublicKeyText('\x11' + BytesToHex(static_cast<uint32_t>(blob.size()), blob.data()) + '\x12')) {
    Fail("public key blob malformed");
  }
  const Bytes key = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
  lane.SetMessageKey(key);
  if (lane.KeyBlob().empty()) Fail("lane could not wrap its key");
  platform::CSessionKey imported;
  if (pair.ImportSimpleBlob(lane.KeyBlob().data(), lane.KeyBlob().size(), imported) != 0) {
    Fail("an opened pair refuses a lane's key");
  }
  if (!(imported == platform::CSessionKey(key.data(), key.size()))) Fail("imported key differs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    Folder();
    Der();
    return true;
  }();
  (void)ready;
  if (size < 1) return 0;
  const Bytes rest(data + 1, data + size);
  bool unedited = false;
  const std::string text =
      (data[0] & 1) ? EditedContainer(data[0], rest, unedited) : std::string(rest.begin(), rest.end());
  fuzzsupport::WriteWholeFile(ContainerPath(), text);

  std::unique_ptr<platform::CKeyContainer> container;
  const uint32_t code = platform::CKeyContainer::Acquire(Folder(), kName, 0, container);
  if (code != 0 && code != platform::NTE_BAD_KEY_STATE) Fail("neither opened nor damaged");
  if ((code == 0) != (container != nullptr)) Fail("container and code disagree");
  const bool hasMagic = text.compare(0, sizeof kMagic - 1, kMagic) == 0;
  if (!hasMagic && code == 0) Fail("opened without the magic line");
  if (text == kMagic && code != 0) Fail("the empty container did not open");
  if (unedited && code != 0) Fail("the unedited pair did not open");
  if (code != 0) return 0;

  std::shared_ptr<const platform::CExchangeKeyPair> pair;
  const uint32_t keyCode = container->GetExchangeKey(pair);
  if (text == kMagic) {
    if (keyCode != platform::NTE_NO_KEY || pair) Fail("a pair in the empty container");
    return 0;
  }
  if (keyCode != 0 || !pair) Fail("opened without its pair");
  CheckPairWorks(*pair);
  return 0;
}
