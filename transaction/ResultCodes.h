#pragma once
// The result codes a request record carries to its lane when there is no
// processor reply to pass on (parse and format errors, refusals, link
// failures, time-outs, aborts), and their texts.
//
// The numbers and texts are what lanes display and match on: never renumber
// or respell them.
//
// Stateless; any thread may call.

#include <string>

enum class ResultCode : int {
  kCardTypeNotAccepted = 100,
  kNewRecord = 1000,  // a new record's code; it has no text
  kGeneralFailure = 1001,
  kInvalidCommandFormat = 1003,  // a request being parsed; the code of every request that parsed
  kInsufficientFields = 1004,
  kApiNotInitialized = 1006,
  kTimeout = 1007,  // sent without a valid reply
  kUserAbort = 1010,
  kEmptyCommand = 1011,
  kReplyTooShort = 4001,
  kUnreadableReply = 4002,
  kLinkError = 4003,  // its text is the record's link error text
  kWeakEncryption = 4004,
  kClearText = 4005,
  kOldClient = 4006,
  kUnrecognizedFormat = 4010,
  kDecryptFailed = 4011,
  kCheckDigit = 4017,
  kMerchantIdMissing = 4018,
  kTStreamMissing = 4019,
  kEncryptFailed = 4020,
  kRestaurantOnly = 4021,
  kInvoiceMissing = 4022,
  kReferenceMissing = 4023,
  kWorkerStartFailed = 4024,
  kShuttingDown = 4027,
  kMicrIdRequired = 4038,
  kCategoryNotSupported = 4039,
  kMajorCardsOnly = 4040,
  kPort9000Only = 4101,
  kPort9100Only = 4102,
  kClientUpgradeRequired = 4201,
  kUndefined = 8888,  // stands in for every code without a text of its own
  // Invalid fields: "Invalid Field - " and the field's name.
  kInvalidTranType = 100201,
  kInvalidOperatorId = 100202,
  kInvalidMemo = 100203,
  kInvalidAccountNumber = 100204,
  kInvalidExpDate = 100205,
  kInvalidAuthCode = 100206,
  kInvalidRefNo = 100207,
  kInvalidAuthAmount = 100208,
  kInvalidCashBack = 100209,
  kInvalidGratuity = 100210,
  kInvalidPurchase = 100211,
  kInvalidMagStripe = 100212,
  kInvalidPinBlock = 100213,
  kInvalidDervdKey = 100214,
  kInvalidStateCode = 100215,
  kInvalidDateOfBirth = 100216,
  kInvalidCheckType = 100217,
  kInvalidRoutingNo = 100218,
  kInvalidTranCode = 100219,
  kInvalidMerchantId = 100220,
  kInvalidTStream = 100221,
  kInvalidBatchNo = 100222,
  kInvalidBatchItemCount = 100223,
  kInvalidMicrInputType = 100224,
  kInvalidDriversLicense = 100225,
  kInvalidSequenceNo = 100226,
  kInvalidCardType = 100228,
  kInvalidVoucherNo = 100229,
  kInvalidTax = 100230,
  kInvalidMacValue = 100231,
  kInvalidAccountSelection = 100232,
  kInvalidSequenceNoSecond = 100233,  // the same text as 100226
  kInvalidItemCode = 100239,
  kInvalidItemQuantity = 100240,
  kInvalidUnitCost = 100241,
  kInvalidTerminalId = 100242,
  kInvalidPinPadSerialNo = 100243,
  kInvalidTotalItemCost = 100244,
  kInvalidEmvEntrySource = 100245,
  kInvalidOriginalTranCode = 100246,
  kInvalidPrescription = 100248,
  kInvalidVision = 100249,
  kInvalidDental = 100250,
  kInvalidClinical = 100251,
  kInvalidEncryptedFormat = 100252,
  kInvalidAccountSource = 100253,
  kInvalidEncryptedBlock = 100254,
  kInvalidEncryptedKey = 100255,
};

// The number of a result code, as the lane's VyrXReturnCode and log lines carry it.
constexpr int ResultCodeNumber(ResultCode code) { return static_cast<int>(code); }

// Looks up the fixed text of a result code. The invalid-field codes
// (100201..100255) give "Invalid Field - " plus the field's name. Returns false,
// leaving `text` alone, for a code that has no fixed text: numbers outside the
// tables, kNewRecord and kLinkError, whose text is the record's link error.
bool LookUpResultText(ResultCode code, std::string& text);
