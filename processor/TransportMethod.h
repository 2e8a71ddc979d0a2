#pragma once
// How requests travel to the processor, by merchant parameter 12 "TRANSPORT
// METHOD": its value read as a decimal number; 1 and 2 are the dial methods,
// and every other value (absent, empty, not a number, 3, ...) is IP only.
//
// Pure; any thread.

class CParamSet;

enum class TransportMethod {
  kIpOnly = 0,
  kIpWithDialBackup = 1,  // IP first; the dial link when the connect fails or a call is up
  kDialOnly = 2,
};

TransportMethod TransportMethodOf(const CParamSet& params);
