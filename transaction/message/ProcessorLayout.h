#pragma once
// The layout that every processor message shares: the header segments, card
// class and qualifier of segment 3, the common body fields, and the processor
// tran type each builder sends under, which reversals repeat.
//
// Threads: functions of the record and the parameter snapshot they are
// given; any thread may call them.

#include "transaction/LibraryStep.h"

#include <string>

#include "message/ProcessorFields.h"
#include "transaction/TranCodes.h"

class CParamSet;
class CRequest;

// Segment 1, FS, segment 2, FS and "D1C": the start of every message. With
// `merchantIdPadded` MerchantID is blank-padded or cut to exactly 15
// characters (debit and EBT reversals).
std::string ProcessorMessageHeader(const CRequest& request, const CParamSet& params, bool merchantIdPadded = false);

// Card class of credit and EMV messages: "91" JCB, "40" with level-2 data, "30".
std::string CreditCardClass(const CRequest& request);
// Card class of debit and EBT messages: AccountType; when that is not two
// characters, "98" Foodstamp, "96" Cash, else "00".
std::string DebitCardClass(const CRequest& request);
// "5" when parameter 3 is "Y", else "1" with Duplicate=Override, else "0".
std::string TransactionQualifier(const CRequest& request, const CParamSet& params);

// AcctNo, FS, the expiry as YYMM (two field positions).
std::string PanAndExpiry(const CRequest& request);
// The first 9 characters of Zip (padded to 9 when the request was parsed) and
// the first 20 of Address when ZipPresent; else "".
std::string AvsData(const CRequest& request);
// First 6 characters of OriginalDate + first 6 of OriginalTime.
std::string OriginalDateTimeField(const CRequest& request);

// CashBack when `tranType` is the one that carries cash back ("09"), else "".
std::string CashBackUnder(const CRequest& request, const std::string& tranType);

// The processor tran type under which the message builder of `tranCode`
// sends this record ("" for a tran code without a message builder); a
// reversal repeats the type of the message it reverses, except that the
// debit and EBT reversal of tran codes 20 to 22 sends "00".
std::string ProcessorTranTypeOf(const CRequest& request, TranCode tranCode);
// Processor tran type and card class (4 characters) of the transaction that
// AcqRefData refers to: the first four of its sent card flags when it has all
// six, else derived as the builder of `originalTranCode` derives them (an
// unknown code counts as a sale).
std::string ReferencedTypeAndCardClass(const CRequest& request, TranCode originalTranCode);
// The POS data code that transaction was sent with: its sent POS data code
// when that has 12 characters, else one built now.
std::string ReferencedPosDataCode(const CRequest& request, const CParamSet& params,
                                  CardEntry entry = CardEntry::kAsRead);
