#pragma once
// The RStream document of a processed request: the CmdResponse element, then
// the TranResponse body of a transaction or the Admin body of an Admin
// request (AdminResponses.h). Built from the record as it stands; nothing is
// changed in it.
//
// Threads: functions of the record; any thread may call them.

#include "transaction/LibraryStep.h"

#include <string>

class CRequest;

// The whole document: the XML declaration, <RStream>, CmdResponse (origin
// "Processor", code 0, status Approved/Declined or Success/Error by the reply
// flags), the body, </RStream>.
std::string BuildResponseXml(const CRequest& request);

// The TranResponse body: the card masked, the reply's fields with the lane's
// AuthCode and RefNo standing in for blank ones where the tran code takes
// them, trailing blanks cut from AuthCode and AVSResult, the amounts.
std::string BuildTranResponseXml(const CRequest& request);

// "Checking" for AccountType "20", "Savings" for "10", else "".
std::string AccountSelectionText(const CRequest& request);
