#pragma once
// What this machine itself does with OpenSSL, measured in the run of a load
// benchmark just before its load, so that the host's figures can be judged
// on any machine as ratios to them:
//
//  - MeasureRsaPrivate: RSA-1024 private operations, each a PKCS#1 v1.5
//    decryption of a 16-byte key (what unwrapping a lane's key blob costs).
//    Each run is one thread alone for a while (the CPU of one operation),
//    then `threads` threads at once, each with its own copy of one key made
//    here and its own context (operations per second in all, and the CPU of
//    one operation with every thread running).
//  - MeasureResumedTls: resumed TLS 1.2 handshakes. `pairs` client threads,
//    each with a server thread of its own on a loopback port (one server
//    context, a self-signed certificate of the test CA). In each run every
//    client makes one full handshake and keeps its session, then for the
//    run's time connects, resumes that session, sends close_notify and
//    closes, again and again; its server accepts, answers, reads the
//    close_notify, sends its own and closes. Handshakes per second in all,
//    and the CPU of the client threads (and of the server threads) per
//    connection.
//
// One reading can land on a moment when the machine is busy with something
// else, so each figure is the median of several short runs made after a
// warm-up run that is not counted, with the least and the most of them.
//
// Neither touches the host's code. Both block the calling thread while they
// run, start their own threads and join them before they return. A result
// with ok false carries the reason in `error` (an OpenSSL or socket failure,
// or a connection that did not resume); its figures are then not to be used.

#include <chrono>
#include <string>
#include <vector>

namespace benchreference {

// How a reference is measured: `runs` runs of `time` each, after one more
// that warms the machine up and is not counted.
struct CReferenceRuns {
  unsigned runs = 7;
  std::chrono::milliseconds time{300};
};

// One figure over the counted runs.
struct CSpread {
  double median = 0;
  double least = 0;
  double most = 0;
  // (most - least) / median in percent; 0 without runs.
  double SpreadPercent() const { return median > 0 ? 100.0 * (most - least) / median : 0.0; }
};

// The median (of an even count, the mean of the middle two), the least and
// the most of `values`; all 0 when there are none.
CSpread SpreadOf(std::vector<double> values);

struct CRsaReference {
  bool ok = false;
  std::string error;
  unsigned threads = 0;
  unsigned runs = 0;
  CSpread operationsPerSecond;       // every thread together
  CSpread cpuUsPerOperation;         // one thread running alone
  CSpread loadedCpuUsPerOperation;   // thread CPU per operation with every thread running
};

struct CTlsReference {
  bool ok = false;
  std::string error;
  unsigned pairs = 0;
  unsigned runs = 0;
  CSpread handshakesPerSecond;       // every pair together
  CSpread clientCpuUsPerConnection;  // the client threads' CPU over their connections
  CSpread serverCpuUsPerConnection;  // the same for the server threads
};

CRsaReference MeasureRsaPrivate(unsigned threads, CReferenceRuns runs = {});
CTlsReference MeasureResumedTls(unsigned pairs, CReferenceRuns runs = {});

}  // namespace benchreference
