#include "transaction/Request.h"

CRequest::CRequest() : TranCodeText(TranCodeName(::TranCode::kNone)) {}

std::string CRequest::TranCodeName(::TranCode tranCode) { return std::string(TranCodeRow(tranCode).name); }

std::string CRequest::GetClientName() const { return ClientName; }

std::string CRequest::GetResponse() const { return ResponseText; }
