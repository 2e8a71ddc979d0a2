#pragma once
// The lane request parsers: the fields every decrypted request shares, then
// the family parser its TranType names. CRequest::SetRequest calls
// ParseRequest with the crypto service and the one snapshot of the merchant
// parameters it fetched; the family parsers read no other source.
//
// Each parser fills the record as it goes and returns at the first fault with
// its result code in ResultCode (TranCode stays kNone); on success it sets
// TranCode, TranCodeText and CardType and leaves ResultCode as it found it.
// Sources: RequestParser.cpp (common fields), CreditRequestParser.cpp,
// DebitEbtRequestParser.cpp, EmvRequestParser.cpp, AdminRequestParser.cpp.
//
// Threads: each call works on the caller's record only.

#include "transaction/LibraryStep.h"

#include "request/RequestFieldRules.h"

class CCryptoService;
class CParamSet;
class CRequest;

// Parses request.RequestText (FS-separated key=value fields): the common
// fields, an encrypted swipe (decrypted with `crypto`), then the family of
// TranType. The merchant id and the merchant category come from `params`.
// Normalises what the processor messages send: InvoiceNo and CustomerCode are
// stored upper-case.
void ParseRequest(CRequest& request, const CParamSet& params, CCryptoService& crypto);

bool ParseCreditRequest(CRequest& request, const RequestFieldMap& fields, const CParamSet& params);
bool ParseDebitRequest(CRequest& request, const RequestFieldMap& fields);
bool ParseEbtRequest(CRequest& request, const RequestFieldMap& fields);
// The EMV fields every EMV request carries (EMVEntrySource required), then
// the EMV request proper.
bool ParseEmvFields(CRequest& request, const RequestFieldMap& fields);
bool ParseEmvRequest(CRequest& request, const RequestFieldMap& fields);
bool ParseAdminRequest(CRequest& request, const RequestFieldMap& fields);
