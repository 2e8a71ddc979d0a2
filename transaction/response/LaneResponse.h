#pragma once
// The response frame a lane receives for a request, and what building it
// needs besides the record. CRequest::ParseHostResponse and
// CRequest::BuildErrorResponse fetch the services once and hand them here.
//
// Threads: each call works on the caller's record; the services are
// thread-safe.

#include "transaction/LibraryStep.h"

#include <string>

#include "emv/EmvParamReport.h"

class CCryptoService;
class CLogWriter;
class CParameterStore;
class CRequest;

struct CLaneResponseServices {
  CCryptoService& crypto;              // encrypts the response under the lane's session key
  const CParameterStore& parameters;   // read once, by an EMV parameter download only
  CEmvReportPlace report;              // where the EMV parameter report goes
  CLogWriter* log;                     // the built response and an unreadable reply (null: nowhere)
};

// Builds the lane frame into ResponseText and returns it, by EnvelopeMode:
// 2 frames `document` plain; 0 ignores `document` and sends the record's
// RStream document encrypted under the session key (an EMV parameter download
// first loads its lists and writes their report), after logging it as
// "Response Built [...] for <client>" (a reversal's as an operator line, an
// EMV parameter download's within its lane's budget: LogWriter.h); when
// encryption fails it sends the plain 4020 error frame and leaves the record
// in mode 2. Any other mode leaves ResponseText as it was.
std::string FinishLaneResponse(CRequest& request, const std::string& document,
                               const CLaneResponseServices& services);

// CRequest::BuildEncryptFailedFrame: the plain 4020 frame that tells the
// lane its answer could not be encrypted.
std::string EncryptFailedFrame(const CRequest& request);

// CRequest::ParseHostResponse with the given services: the processor's reply
// read into the record (ProcessorReply.h), then the lane frame.
void ParseHostResponseWith(CRequest& request, const CLaneResponseServices& services);

// CRequest::BuildErrorResponse with the given services (ErrorResponses.cpp).
std::string AnswerWithError(CRequest& request, const CLaneResponseServices& services);
