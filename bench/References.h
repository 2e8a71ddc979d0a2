#pragma once
// What this machine itself does with OpenSSL, measured in the run of a load
// benchmark just before its load, so that the host's figures can be judged
// on any machine as ratios to them:
//
//  - MeasureRsaPrivate: RSA-1024 private operations, each a PKCS#1 v1.5
//    decryption of a 16-byte key (what unwrapping a lane's key blob costs).
//    First one thread alone for a while: the CPU of one operation; then
//    `threads` threads at once, each with its own copy of one key made here
//    and its own context, for `time`: operations per second in all.
//  - MeasureResumedTls: resumed TLS 1.2 handshakes. `pairs` client threads,
//    each with a server thread of its own on a loopback port (one server
//    context, a self-signed certificate of the test CA). Each client makes
//    one full handshake and keeps its session, then for `time` connects,
//    resumes that session, sends close_notify and closes, again and again;
//    its server accepts, answers, reads the close_notify, sends its own and
//    closes. Handshakes per second in all, and the CPU of the client threads
//    (and of the server threads) per connection.
//
// Neither touches the host's code. Both block the calling thread while they
// run, start their own threads and join them before they return. A result
// with ok false carries the reason in `error` (an OpenSSL or socket failure,
// or a connection that did not resume); its figures are then not to be used.

#include <chrono>
#include <string>

namespace benchreference {

struct CRsaReference {
  bool ok = false;
  std::string error;
  unsigned threads = 0;
  double operationsPerSecond = 0;        // every thread together
  double cpuUsPerOperation = 0;          // one thread running alone
  double loadedCpuUsPerOperation = 0;    // thread CPU per operation with every thread running
};

struct CTlsReference {
  bool ok = false;
  std::string error;
  unsigned pairs = 0;
  double handshakesPerSecond = 0;        // every pair together
  double clientCpuUsPerConnection = 0;   // the client threads' CPU over their connections
  double serverCpuUsPerConnection = 0;   // the same for the server threads
};

CRsaReference MeasureRsaPrivate(unsigned threads, std::chrono::milliseconds time);
CTlsReference MeasureResumedTls(unsigned pairs, std::chrono::milliseconds time);

}  // namespace benchreference
