#include "References.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdint>
#include <latch>
#include <thread>
#include <vector>

#include "BenchFigures.h"
#include "platform/Event.h"
#include "platform/OpenSslHandles.h"
#include "platform/Socket.h"
#include "platform/TlsHandles.h"
#include "testca/TestCertificateAuthority.h"

namespace benchreference {

namespace {

using Clock = std::chrono::steady_clock;
using benchfigures::ThreadCpuSeconds;
using platform::EvpPkeyCtxPtr;
using platform::EvpPkeyPtr;

constexpr int kRsaBits = 1024;
constexpr size_t kWrappedKeyBytes = 16;
// The longest wait for a connection, a handshake message or a close.
constexpr uint32_t kTlsIoTimeoutMs = 5000;
constexpr int kListenBacklog = 128;

std::string OpenSslText(const char* what) {
  std::string text = what;
  char buffer[256];
  while (const unsigned long code = ERR_get_error()) {
    ERR_error_string_n(code, buffer, sizeof buffer);
    text += std::string("; ") + buffer;
  }
  return text;
}

// ---- RSA ------------------------------------------------------------------

struct CRsaWork {
  EvpPkeyPtr key;
  std::vector<uint8_t> plain;    // the 16-byte key
  std::vector<uint8_t> wrapped;  // under the RSA key, PKCS#1 v1.5
};

bool MakeRsaWork(CRsaWork& work, std::string& error) {
  EvpPkeyCtxPtr generator(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* made = nullptr;
  if (!generator || EVP_PKEY_keygen_init(generator.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(generator.get(), kRsaBits) != 1 ||
      EVP_PKEY_generate(generator.get(), &made) != 1) {
    error = OpenSslText("RSA key generation failed");
    return false;
  }
  work.key.reset(made);
  work.plain.assign(kWrappedKeyBytes, 0);
  if (RAND_bytes(work.plain.data(), static_cast<int>(work.plain.size())) != 1) {
    error = OpenSslText("no random bytes");
    return false;
  }
  EvpPkeyCtxPtr encryption(EVP_PKEY_CTX_new_from_pkey(nullptr, work.key.get(), nullptr));
  size_t length = 0;
  if (!encryption || EVP_PKEY_encrypt_init(encryption.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(encryption.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_encrypt(encryption.get(), nullptr, &length, work.plain.data(), work.plain.size()) != 1) {
    error = OpenSslText("RSA encryption failed");
    return false;
  }
  work.wrapped.assign(length, 0);
  if (EVP_PKEY_encrypt(encryption.get(), work.wrapped.data(), &length, work.plain.data(), work.plain.size()) != 1) {
    error = OpenSslText("RSA encryption failed");
    return false;
  }
  work.wrapped.resize(length);
  return true;
}

// A decryption context over a copy of the key of its own, so that threads
// share nothing (the blinding state of an RSA key belongs to one thread).
EvpPkeyCtxPtr DecryptionContext(EVP_PKEY* key) {
  EvpPkeyPtr copy(EVP_PKEY_dup(key));
  if (!copy) return nullptr;
  unsigned int implicitRejection = 0;
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_uint("implicit-rejection", &implicitRejection),
                               OSSL_PARAM_construct_end()};
  EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_from_pkey(nullptr, copy.get(), nullptr));
  if (!context || EVP_PKEY_decrypt_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_params(context.get(), params) != 1) {
    return nullptr;
  }
  return context;
}

struct CRsaRun {
  bool ok = true;
  uint64_t operations = 0;
  double cpuSeconds = 0;
  Clock::time_point start;
  Clock::time_point end;
};

// Decrypts the wrapped key again and again for `time` after `start` lets go.
void RunRsa(CRsaWork& work, std::chrono::milliseconds time, std::latch& start, CRsaRun& run) {
  EvpPkeyCtxPtr context = DecryptionContext(work.key.get());
  start.arrive_and_wait();
  if (!context) {
    run.ok = false;
    return;
  }
  std::vector<uint8_t> plain(work.wrapped.size());
  const double cpu = ThreadCpuSeconds();
  run.start = Clock::now();
  const Clock::time_point deadline = run.start + time;
  do {
    size_t length = plain.size();
    if (EVP_PKEY_decrypt(context.get(), plain.data(), &length, work.wrapped.data(), work.wrapped.size()) != 1 ||
        length != work.plain.size() || !std::equal(work.plain.begin(), work.plain.end(), plain.begin())) {
      run.ok = false;
      break;
    }
    ++run.operations;
    run.end = Clock::now();
  } while (run.end < deadline);
  run.cpuSeconds = ThreadCpuSeconds() - cpu;
}

// `threads` runs at once; false when one failed.
bool RunRsaThreads(CRsaWork& work, unsigned threads, std::chrono::milliseconds time, std::vector<CRsaRun>& runs) {
  runs.assign(threads, CRsaRun());
  std::latch start(threads);
  {
    std::vector<std::jthread> running;
    for (unsigned i = 0; i < threads; ++i) {
      running.emplace_back([&, i] { RunRsa(work, time, start, runs[i]); });
    }
  }
  return std::all_of(runs.begin(), runs.end(), [](const CRsaRun& run) { return run.ok && run.operations > 0; });
}

// ---- TLS ------------------------------------------------------------------

bool LoadServerIdentity(SSL_CTX* ctx, std::string& error) {
  testca::CTestCertificateAuthority ca;
  testca::CIssuedCertificate identity;
  if (!ca.IsReady() || !ca.Make(testca::TestCertificate::kSelfSigned, identity)) {
    error = "the test certificate could not be made";
    return false;
  }
  platform::BioPtr certificateBio(BIO_new_mem_buf(identity.certificatePem.data(),
                                                  static_cast<int>(identity.certificatePem.size())));
  platform::BioPtr keyBio(BIO_new_mem_buf(identity.privateKeyPem.data(),
                                          static_cast<int>(identity.privateKeyPem.size())));
  platform::X509Ptr certificate(certificateBio ? PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr)
                                               : nullptr);
  EvpPkeyPtr key(keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!certificate || !key || SSL_CTX_use_certificate(ctx, certificate.get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx, key.get()) != 1) {
    error = OpenSslText("the server certificate could not be loaded");
    return false;
  }
  return true;
}

platform::SslCtxPtr TlsContext(const SSL_METHOD* method) {
  platform::SslCtxPtr ctx(SSL_CTX_new(method));
  if (ctx && (SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1 ||
              SSL_CTX_set_max_proto_version(ctx.get(), TLS1_2_VERSION) != 1)) {
    ctx.reset();
  }
  return ctx;
}

struct CTlsSide {
  bool ok = true;
  std::string error;
  uint64_t connections = 0;  // after the first (full) one
  double cpuSeconds = 0;     // over those connections
  Clock::time_point start;
  Clock::time_point end;
};

// The server of one pair: every connection until `stop`; the first one is
// the client's full handshake and is not counted.
void ServeTls(platform::CSocket& listener, SSL_CTX* ctx, platform::CEvent& stop, CTlsSide& side) {
  bool first = true;
  double cpu = 0;
  for (;;) {
    platform::CSocket accepted;
    platform::CSocketAddress peer;
    const platform::AcceptResult result = platform::Accept(listener, &stop, accepted, peer);
    if (result == platform::AcceptResult::kStopped) break;
    if (result == platform::AcceptResult::kRetry) continue;
    if (result != platform::AcceptResult::kAccepted) {
      side.ok = false;
      side.error = "accept failed: " + std::to_string(listener.LastError());
      break;
    }
    accepted.SetNoDelay(true);
    accepted.SetReceiveTimeout(kTlsIoTimeoutMs);
    platform::SslPtr ssl(SSL_new(ctx));
    if (ssl && SSL_set_fd(ssl.get(), accepted.Fd()) == 1 && SSL_accept(ssl.get()) == 1) {
      char ignored[64];
      SSL_read(ssl.get(), ignored, sizeof ignored);  // the client's close_notify
      SSL_shutdown(ssl.get());
      if (!first) ++side.connections;
    }
    ERR_clear_error();
    if (first) cpu = ThreadCpuSeconds();
    first = false;
  }
  side.cpuSeconds = ThreadCpuSeconds() - cpu;
}

// One connection of a client: connect, handshake (offering `session` when
// given), close_notify, close. False with the reason in side.error.
bool ConnectOnce(SSL_CTX* ctx, uint16_t port, SSL_SESSION* session, platform::SslSessionPtr* kept, CTlsSide& side) {
  platform::CSocket socket;
  if (platform::Connect({platform::kLoopbackAddress, port}, kTlsIoTimeoutMs, nullptr, socket) !=
      platform::ConnectResult::kConnected) {
    side.error = "connect failed: " + std::to_string(socket.LastError());
    return false;
  }
  socket.SetNoDelay(true);
  socket.SetReceiveTimeout(kTlsIoTimeoutMs);
  platform::SslPtr ssl(SSL_new(ctx));
  if (!ssl || SSL_set_tlsext_host_name(ssl.get(), "localhost") != 1 ||
      (session != nullptr && SSL_set_session(ssl.get(), session) != 1) || SSL_set_fd(ssl.get(), socket.Fd()) != 1 ||
      SSL_connect(ssl.get()) != 1) {
    side.error = OpenSslText("the TLS handshake failed");
    return false;
  }
  if (session != nullptr && SSL_session_reused(ssl.get()) != 1) {
    side.error = "the session was not resumed";
    return false;
  }
  if (kept != nullptr) kept->reset(SSL_get1_session(ssl.get()));
  SSL_shutdown(ssl.get());  // close_notify: the session stays resumable
  return true;
}

// The client of one pair: one full handshake, then resumed ones for `time`
// once `start` lets go.
void RunTlsClient(SSL_CTX* ctx, uint16_t port, std::chrono::milliseconds time, std::latch& start, CTlsSide& side) {
  platform::SslSessionPtr session;
  side.ok = ConnectOnce(ctx, port, nullptr, &session, side) && session != nullptr;
  start.arrive_and_wait();
  if (!side.ok) return;
  const double cpu = ThreadCpuSeconds();
  side.start = Clock::now();
  const Clock::time_point deadline = side.start + time;
  do {
    if (!ConnectOnce(ctx, port, session.get(), nullptr, side)) {
      side.ok = false;
      break;
    }
    ++side.connections;
    side.end = Clock::now();
  } while (side.end < deadline);
  side.cpuSeconds = ThreadCpuSeconds() - cpu;
}

double WallSeconds(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double>(end - start).count();
}

// One run's figures of every pair together.
struct CTlsRun {
  double handshakesPerSecond = 0;
  double clientCpuUsPerConnection = 0;
  double serverCpuUsPerConnection = 0;
};

// `pairs` pairs, each on a listener of its own, for `time`; false with the
// reason in `error` when one failed or nothing was resumed.
bool RunTlsPairs(SSL_CTX* serverCtx, SSL_CTX* clientCtx, unsigned pairs, std::chrono::milliseconds time, CTlsRun& run,
                 std::string& error) {
  std::vector<platform::CSocket> listeners(pairs);
  for (platform::CSocket& listener : listeners) {
    if (platform::Listen({platform::kLoopbackAddress, 0}, kListenBacklog, listener) !=
        platform::ListenStep::kListening) {
      error = "listen failed: " + std::to_string(listener.LastError());
      return false;
    }
  }
  std::vector<CTlsSide> clients(pairs);
  std::vector<CTlsSide> servers(pairs);
  platform::CEvent stop(true, false);
  std::latch start(pairs);
  {
    std::vector<std::jthread> serving;
    for (unsigned i = 0; i < pairs; ++i) {
      serving.emplace_back([&, i] { ServeTls(listeners[i], serverCtx, stop, servers[i]); });
    }
    {
      std::vector<std::jthread> connecting;
      for (unsigned i = 0; i < pairs; ++i) {
        const uint16_t port = listeners[i].LocalAddress().port;
        connecting.emplace_back([&, i, port] { RunTlsClient(clientCtx, port, time, start, clients[i]); });
      }
    }
    stop.Set();
  }

  uint64_t connections = 0;
  uint64_t served = 0;
  double clientCpu = 0;
  double serverCpu = 0;
  Clock::time_point first = clients[0].start;
  Clock::time_point last = clients[0].end;
  for (unsigned i = 0; i < pairs; ++i) {
    if (!clients[i].ok || !servers[i].ok) {
      error = !clients[i].ok ? clients[i].error : servers[i].error;
      return false;
    }
    connections += clients[i].connections;
    served += servers[i].connections;
    clientCpu += clients[i].cpuSeconds;
    serverCpu += servers[i].cpuSeconds;
    first = std::min(first, clients[i].start);
    last = std::max(last, clients[i].end);
  }
  if (connections == 0 || served == 0) {
    error = "no connection was made";
    return false;
  }
  run.handshakesPerSecond = static_cast<double>(connections) / WallSeconds(first, last);
  run.clientCpuUsPerConnection = 1e6 * clientCpu / static_cast<double>(connections);
  run.serverCpuUsPerConnection = 1e6 * serverCpu / static_cast<double>(served);
  return true;
}

}  // namespace

CSpread SpreadOf(std::vector<double> values) {
  CSpread spread;
  if (values.empty()) return spread;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  spread.median = values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
  spread.least = values.front();
  spread.most = values.back();
  return spread;
}

CRsaReference MeasureRsaPrivate(unsigned threads, CReferenceRuns runs) {
  CRsaReference reference;
  reference.threads = std::max(1u, threads);
  reference.runs = std::max(1u, runs.runs);
  CRsaWork work;
  if (!MakeRsaWork(work, reference.error)) return reference;

  std::vector<double> alone;
  std::vector<double> rates;
  std::vector<double> loaded;
  // The first run warms the machine up and is not counted.
  for (unsigned run = 0; run <= reference.runs; ++run) {
    std::vector<CRsaRun> single;
    std::vector<CRsaRun> all;
    if (!RunRsaThreads(work, 1, runs.time, single) || !RunRsaThreads(work, reference.threads, runs.time, all)) {
      reference.error = "an RSA decryption failed";
      return reference;
    }
    if (run == 0) continue;
    alone.push_back(1e6 * single[0].cpuSeconds / static_cast<double>(single[0].operations));
    uint64_t operations = 0;
    double cpuSeconds = 0;
    Clock::time_point first = all[0].start;
    Clock::time_point last = all[0].end;
    for (const CRsaRun& one : all) {
      operations += one.operations;
      cpuSeconds += one.cpuSeconds;
      first = std::min(first, one.start);
      last = std::max(last, one.end);
    }
    rates.push_back(static_cast<double>(operations) / WallSeconds(first, last));
    loaded.push_back(1e6 * cpuSeconds / static_cast<double>(operations));
  }
  reference.cpuUsPerOperation = SpreadOf(alone);
  reference.operationsPerSecond = SpreadOf(rates);
  reference.loadedCpuUsPerOperation = SpreadOf(loaded);
  reference.ok = true;
  return reference;
}

CTlsReference MeasureResumedTls(unsigned pairs, CReferenceRuns runs) {
  CTlsReference reference;
  reference.pairs = std::max(1u, pairs);
  reference.runs = std::max(1u, runs.runs);
  platform::SslCtxPtr serverCtx = TlsContext(TLS_server_method());
  platform::SslCtxPtr clientCtx = TlsContext(TLS_client_method());
  if (!serverCtx || !clientCtx) {
    reference.error = OpenSslText("no TLS context");
    return reference;
  }
  if (!LoadServerIdentity(serverCtx.get(), reference.error)) return reference;
  SSL_CTX_set_verify(clientCtx.get(), SSL_VERIFY_NONE, nullptr);

  std::vector<double> rates;
  std::vector<double> clientCpu;
  std::vector<double> serverCpu;
  // The first run warms the machine up and is not counted.
  for (unsigned run = 0; run <= reference.runs; ++run) {
    CTlsRun one;
    if (!RunTlsPairs(serverCtx.get(), clientCtx.get(), reference.pairs, runs.time, one, reference.error)) {
      return reference;
    }
    if (run == 0) continue;
    rates.push_back(one.handshakesPerSecond);
    clientCpu.push_back(one.clientCpuUsPerConnection);
    serverCpu.push_back(one.serverCpuUsPerConnection);
  }
  reference.handshakesPerSecond = SpreadOf(rates);
  reference.clientCpuUsPerConnection = SpreadOf(clientCpu);
  reference.serverCpuUsPerConnection = SpreadOf(serverCpu);
  reference.ok = true;
  return reference;
}

}  // namespace benchreference
