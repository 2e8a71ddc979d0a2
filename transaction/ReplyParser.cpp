// The processor reply parser's entry point: reads the reply into the record,
// then leaves the finished lane frame in ResponseText.

#include <string>

#include "core/LogWriter.h"
#include "transaction/ReplyReader.h"
#include "transaction/Request.h"

void CRequest::ParseHostResponse() {
  if (!ReadHostReply(*this)) {
    // A reply we cannot tell how to read: the lane gets the error document
    // itself, whatever envelope mode the record was processed in.
    LogLine(GetLogWriter(), "Reply of sequence %d has response kind %d, which cannot be read", SequenceId,
            ResponseKindNumber(ResponseKind));
    ResultCode = ResultCode::kUnreadableReply;
    EnvelopeMode = kModeAnswer;
    BuildErrorResponse();
    return;
  }
  BuildResponse(std::string());
}
