#pragma once
// Socket and resolver failures as the Windows Sockets error numbers that the
// host's log lines and connection error codes carry (10054 for a reset
// connection, 11001 for an unknown host name, ...). The socket layer
// (platform/Socket.h, platform/Resolver.h) turns every errno and resolver
// code into one of these numbers, through the one table in SocketError.cpp,
// at the moment the system call fails; nothing above platform/ sees errno.
//
// All functions are thread-safe.

#include <string>

namespace platform {

constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEPFNOSUPPORT = 10046;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAENAMETOOLONG = 10063;
constexpr int WSAEHOSTDOWN = 10064;
constexpr int WSAEHOSTUNREACH = 10065;
// A system call failed in a way none of the numbers above names.
constexpr int WSASYSCALLFAILURE = 10107;
// Resolver results.
constexpr int WSAHOST_NOT_FOUND = 11001;  // no such host name
constexpr int WSATRY_AGAIN = 11002;       // the name server did not answer in time
constexpr int WSANO_RECOVERY = 11003;     // the name server refused or failed
constexpr int WSANO_DATA = 11004;         // the name exists but has no IPv4 address

// The number of an errno value (EPIPE, the send after a reset, counts as
// WSAECONNRESET; ENOMEM as WSAENOBUFS; ENFILE as WSAEMFILE; EAGAIN as
// WSAEWOULDBLOCK); WSASYSCALLFAILURE for a value the table lacks; 0 for 0.
int SocketErrorOfErrno(int error);

// The number of a getaddrinfo result. `savedErrno` is errno as the failed
// call left it, read only for EAI_SYSTEM. 0 for 0.
int SocketErrorOfResolver(int result, int savedErrno);

// The text of one of the numbers above, for a log line ("Connection reset by
// peer"); "" for a number the table does not hold.
std::string SocketErrorText(int socketError);

}  // namespace platform
