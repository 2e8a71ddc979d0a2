#pragma once
// The Admin bodies of lane responses: batch totals for BatchSummary and
// BatchClose, and the EMV parameters of an EMV parameter download.
//
// Threads: functions of their arguments; any thread may call them.

#include "transaction/LibraryStep.h"

#include <string>

class CParamSet;
class CRequest;
struct CEmvReportPlace;

// True for the Admin request whose answer carries the EMV parameters: an
// Admin record of response kind kNoExchange that is not a batch request.
bool AnswersWithEmvParameters(const CRequest& request);

// What answering an EMV parameter download does before its body is built:
// Reply.EmvParameters gets the built-in keys and terminal parameters (the
// capabilities from parameter 18 of `params`), and their report is written
// to `report` (failures are logged only).
void LoadEmvParameterDownload(CRequest& request, const CParamSet& params, const CEmvReportPlace& report);

// The Admin body after the CmdResponse element: batch totals for tran codes
// 14 and 15, else for the EMV parameter download the lists in
// Reply.EmvParameters, else the header lines.
std::string BuildAdminResponseXml(const CRequest& request);
