#include "transaction/ResultCodes.h"

#include "core/CodeTextTable.h"

namespace {

using enum ResultCode;

// The texts are what lanes display and match on; keep them byte for byte,
// spelling included.
constexpr CodeText<ResultCode> kResultTexts[] = {
    {kCardTypeNotAccepted, "Card Type Not Accepted"},
    {kGeneralFailure, "General Failure."},
    {kInvalidCommandFormat, "Invalid Command Format."},
    {kInsufficientFields, "Insufficient Fields "},
    {kApiNotInitialized, "GlobalAdvantage API Not Initialized."},
    {kTimeout, "Timeout on Response"},
    {kUserAbort, "User Abort."},
    {kEmptyCommand, "Empty command string."},
    {kReplyTooShort, "GlobalAdvantage Response Length Error(too short)."},
    {kUnreadableReply, "Unable to parse response from GlobalAdvantage(Tran Type not distinguishable)."},
    {kWeakEncryption, "Weak Encryption Request NOT supported."},
    {kClearText, "Clear Text Request NOT supported."},
    {kOldClient, "Old Client NOT Supported"},
    {kUnrecognizedFormat, "Unrecognized Request Format."},
    {kDecryptFailed, "Error occured while decrypting request."},
    {kCheckDigit, "Invalid Check Digit. Check Acct Number."},
    {kMerchantIdMissing, "Merchant ID Missing."},
    {kTStreamMissing, "TStream Type Missing."},
    {kEncryptFailed, "Internal Server Error! Could Not Encrypt Response CALL PROVIDER."},
    {kRestaurantOnly, "Merchant Category MUST BE restaurant to process this request."},
    {kInvoiceMissing, "Invoice Number Missing."},
    {kReferenceMissing, "Reference Number Missing."},
    {kWorkerStartFailed, "Internal Server Error - Auth Thread Failed to Start Retry Trans/Restart Quillon!"},
    {kShuttingDown, "Quillon is Being Requested to ShutDown Restart Quillon!"},
    {kMicrIdRequired, "Data MUST BE MICR ID."},
    {kCategoryNotSupported, "Merchant Category does not support this Transaction!"},
    {kMajorCardsOnly, "Only Major Credit Cards Accepted."},
    {kPort9000Only, "This TranType MUST BE sent to Port 9000."},
    {kPort9100Only, "This TranType MUST BE sent to Port 9100."},
    {kClientUpgradeRequired, "VyrCLientX Upgrade Required"},
    {kUndefined, "Error to be defined."},
};

// Field names of the invalid-field codes; the gaps in the range have no text.
constexpr CodeText<ResultCode> kInvalidFieldTexts[] = {
    {kInvalidTranType, "Transaction Type"},
    {kInvalidOperatorId, "Operator Id"},
    {kInvalidMemo, "Memo"},
    {kInvalidAccountNumber, "Account Number"},
    {kInvalidExpDate, "Expiration Date"},
    {kInvalidAuthCode, "Auth Code"},
    {kInvalidRefNo, "Reference Number"},
    {kInvalidAuthAmount, "Auth Amount"},
    {kInvalidCashBack, "Cash Back Amount"},
    {kInvalidGratuity, "Gratuity Amount"},
    {kInvalidPurchase, "Purchase Amount"},
    {kInvalidMagStripe, "Mag Stripe"},
    {kInvalidPinBlock, "Pin Block"},
    {kInvalidDervdKey, "DervdKey"},
    {kInvalidStateCode, "State Code"},
    {kInvalidDateOfBirth, "Date of Birth"},
    {kInvalidCheckType, "CheckType"},
    {kInvalidRoutingNo, "Routing #"},
    {kInvalidTranCode, "Invalid TranCode."},
    {kInvalidMerchantId, "Merchant ID."},
    {kInvalidTStream, "TStream Type."},
    {kInvalidBatchNo, "Batch Number"},
    {kInvalidBatchItemCount, "Batch Item Count."},
    {kInvalidMicrInputType, "MICR Input Type"},
    {kInvalidDriversLicense, "Driver's License"},
    {kInvalidSequenceNo, "Sequence Number"},
    {kInvalidCardType, "Card Type"},
    {kInvalidVoucherNo, "Voucher No"},
    {kInvalidTax, "Tax Amount"},
    {kInvalidMacValue, "MAC Value"},
    {kInvalidAccountSelection, "Account Selection"},
    {kInvalidSequenceNoSecond, "Sequence Number"},
    {kInvalidItemCode, "Item Code"},
    {kInvalidItemQuantity, "Item Quantity"},
    {kInvalidUnitCost, "Unit Cost"},
    {kInvalidTerminalId, "Invalid Field TerminalID"},
    {kInvalidPinPadSerialNo, "Pin Pad Serial Number"},
    {kInvalidTotalItemCost, "Total Item Cost"},
    {kInvalidEmvEntrySource, "EMV Entry Data Source"},
    {kInvalidOriginalTranCode, "Invalid Original TranCode."},
    {kInvalidPrescription, "Prescription Amount"},
    {kInvalidVision, "Vision Amount"},
    {kInvalidDental, "Dental Amount"},
    {kInvalidClinical, "Clinical/Other Amount"},
    {kInvalidEncryptedFormat, "Encrypted Format"},
    {kInvalidAccountSource, "Account Source"},
    {kInvalidEncryptedBlock, "Encrypted Block"},
    {kInvalidEncryptedKey, "Encrypted Key"},
};

}  // namespace

bool LookUpResultText(ResultCode code, std::string& text) {
  if (const auto found = TextOfCode(kResultTexts, code)) {
    text = *found;
    return true;
  }
  if (const auto field = TextOfCode(kInvalidFieldTexts, code)) {
    text = "Invalid Field - " + std::string(*field);
    return true;
  }
  return false;
}
