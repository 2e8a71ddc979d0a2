#pragma once
// The three lane requests the lane session answers itself, without the
// processor and without the in-flight queue: the server version (tran code
// ServerVersion, 900), the parameter query (GetQuillonParms, 901) and the EMV
// offline decline (EMVOfflineDeclinedSale, 160).
//
// Each returns the whole lane frame to send: an RStream document (the
// CmdResponse element with the request's envelope header as UserTraceData,
// then the body of the request kind) encrypted under the lane's session key,
// framed with flag "2". When the encryption fails (no session key, a key text
// of odd length, the crypto service fails) the frame is instead the plain
// (flag "0") document of result 4020 "Internal Server Error! Could Not Encrypt
// Response CALL PROVIDER." with the same trace data, and the body is dropped.
//
// Threads: stateless; any thread. They neither log nor send.

#include <string>

class CParamSet;
class CRequest;

// 500000 "Success" "RZ 5.10" with the ServerVersion block.
std::string BuildServerVersionResponse(const CRequest& request);

// 500001 "Success" "Success" with the payment types that merchant parameter
// 17 (EMV SUPPORT) of `params` enables: 1 Credit, 2 Credit,Debit, else None.
std::string BuildParamsResponse(const CRequest& request, const CParamSet& params);

// 500000 "Success" "RZ 5.10" with the built-in EMV terminal parameters of the
// scheme whose RID begins the request's EMVAppID (first 10 characters); no
// parameters for a RID the tables do not hold.
std::string BuildOfflineDeclineResponse(const CRequest& request);
