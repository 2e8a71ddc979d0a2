#pragma once
// The credit message bodies that the EMV messages reuse. Each appends
// segment 3 after "D1C" and its body fields to message.Text (which holds the
// header) and sets message.Kind; BuildCreditMessage (ProcessorMessage.h)
// writes the header and chooses the body of a credit tran code.
//
// Threads: functions of their arguments; any thread may call them.

#include "transaction/LibraryStep.h"

#include <string>

#include "message/ProcessorMessage.h"

class CParamSet;
class CRequest;

void AppendReturnBody(CProcessorMessage& message, const CRequest& request, const CParamSet& params);
// `posDataCode` may be empty: a code built now (as for a keyed card) is sent.
void AppendVoidBody(CProcessorMessage& message, const CRequest& request, const CParamSet& params,
                    const std::string& posDataCode);
void AppendPreAuthBody(CProcessorMessage& message, const CRequest& request, const CParamSet& params);
void AppendAdjustBody(CProcessorMessage& message, const CRequest& request, const CParamSet& params);
