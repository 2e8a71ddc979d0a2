#pragma once
// The shared vocabulary of the lane protocol, the processor messages and the
// merchant parameters: the range of merchant parameter numbers, the control
// characters of the frames, and the texts every unit compares lane fields with
// or writes into messages.
//
// Naming: one namespace per group, and within it a name that says what the
// text means, so that equal texts of different groups stay different names
// (ProcessorTranType::kSale is "00", and so is AccountType::kUnselected).
// Texts the host never reads or writes (the wider protocol has more codes
// than the host uses) are not named here.
//
// Threads: every constant is a compile-time constant; any thread may read
// them at any time, also while globals are being built. Comparisons with lane
// texts are exact: byte for byte and case-sensitive.

#include <string_view>

// Merchant parameters are numbered PARM_FIRST..PARM_LAST inclusive (25 of them).
constexpr int PARM_FIRST = 0;
constexpr int PARM_LAST = 24;

// The version tag of the host, one shared text: the server-version and
// offline-decline answers, the About box, the start-up log line, the tray
// icon's tip and the provisioning request carry it.
namespace ProductVersion {
inline constexpr std::string_view kTag = "RZ 5.10";
}  // namespace ProductVersion

// The control characters of lane frames, request texts, processor messages and
// the dial-up exchange.
namespace ControlChar {
inline constexpr char kSTX = '\x02';  // opens a frame's body
inline constexpr char kETX = '\x03';  // closes a lane frame; closes a processor reply's last field
inline constexpr char kENQ = '\x05';  // dial-up: the processor is ready for a frame
inline constexpr char kACK = '\x06';  // dial-up: the frame arrived whole
inline constexpr char kNAK = '\x15';  // dial-up: the frame arrived damaged; send it again
inline constexpr char kDC1 = '\x11';  // opens a key block (the lane's session key, the host's public key)
inline constexpr char kDC2 = '\x12';  // closes a key block
inline constexpr char kFS = '\x1C';   // separates request pairs and processor message fields
inline constexpr char kRS = '\x1E';   // opens a span the log writer cuts
inline constexpr char kUS = '\x1F';   // closes it
}  // namespace ControlChar

// Type code of a merchant parameter.
namespace ParamDataType {
inline constexpr std::string_view kNumeric = "NS1";           // '0' to '9'
inline constexpr std::string_view kYesNo = "YN1";             // "Y" or "N"
inline constexpr std::string_view kLettersAndDigits = "AN1";  // 'A'-'Z', 'a'-'z', '0'-'9'
inline constexpr std::string_view kPrintable = "AN2";         // 0x20 to 0x7F
}  // namespace ParamDataType

// Brand text of a card, derived from its number and stored in the request;
// "DEBIT" marks a debit request.
namespace CardBrand {
inline constexpr std::string_view kAmex = "AMEX";
inline constexpr std::string_view kVisa = "VISA";
inline constexpr std::string_view kMasterCard = "M/C";
inline constexpr std::string_view kDinersClub = "DCLB";
inline constexpr std::string_view kCarteBlanche = "CART";
inline constexpr std::string_view kDiscover = "DCVR";
inline constexpr std::string_view kJcb = "JCB";
inline constexpr std::string_view kOther = "OTHER";
inline constexpr std::string_view kDebit = "DEBIT";
}  // namespace CardBrand

// Values of the lane's CardType field (EBT requests carry Foodstamp or Cash).
namespace PaymentKind {
inline constexpr std::string_view kPersonalCheck = "PersonalCheck";
inline constexpr std::string_view kCompanyCheck = "CompanyCheck";
inline constexpr std::string_view kFoodstamp = "Foodstamp";
inline constexpr std::string_view kCash = "Cash";
inline constexpr std::string_view kPrePaid = "PrePaid";
}  // namespace PaymentKind

// The opening of every processor message: segment 1 starts with "*02",
// segment 3 with "D1C" (the dial link finds the route character by it).
namespace ProcessorHeader {
inline constexpr std::string_view kMessageStart = "*02";
inline constexpr std::string_view kSegmentThreeStart = "D1C";
}  // namespace ProcessorHeader

// Processor transaction type: the two characters after "D1C".
namespace ProcessorTranType {
inline constexpr std::string_view kSale = "00";
inline constexpr std::string_view kAdjust = "02";
inline constexpr std::string_view kSaleWithCashBack = "09";
inline constexpr std::string_view kPreAuth = "14";  // authorisation only
inline constexpr std::string_view kCapture = "15";
inline constexpr std::string_view kSaleWithAvs = "17";  // sale with address verification data
inline constexpr std::string_view kVoiceAuth = "18";
inline constexpr std::string_view kReturn = "20";
inline constexpr std::string_view kVoucher = "21";
inline constexpr std::string_view kVoucherReturn = "22";
inline constexpr std::string_view kBalance = "31";
inline constexpr std::string_view kZeroAuth = "38";
inline constexpr std::string_view kBatchClose = "A1";
inline constexpr std::string_view kBatchSummary = "A3";
inline constexpr std::string_view kVoid = "A4";
}  // namespace ProcessorTranType

// Account type (card class) after the processor transaction type.
namespace AccountType {
inline constexpr std::string_view kUnselected = "00";  // debit without a selection; batch messages
inline constexpr std::string_view kSavings = "10";
inline constexpr std::string_view kChecking = "20";
inline constexpr std::string_view kCredit = "30";
inline constexpr std::string_view kCreditLevelTwo = "40";  // credit with level-2 data
inline constexpr std::string_view kJcb = "91";
inline constexpr std::string_view kEbtCash = "96";
inline constexpr std::string_view kEbtFoodstamp = "98";
}  // namespace AccountType

// Transaction qualifier: the one character after the account type.
namespace TranQualifier {
inline constexpr std::string_view kPlain = "0";
inline constexpr std::string_view kDuplicateOverride = "1";  // the lane sent Duplicate=Override
inline constexpr std::string_view kReversal = "3";           // voids by reference and reversals
inline constexpr std::string_view kNoDuplicateCheck = "5";   // merchant parameter 3 is "Y"
}  // namespace TranQualifier

// Route character after the qualifier.
namespace RouteCode {
inline constexpr std::string_view kTransaction = "0";
inline constexpr std::string_view kBatchOrDial = "1";  // batch messages; the dial link sets it on every message
}  // namespace RouteCode

// The 12-character POS data code: the two starting points and the characters
// the builders write into the first position (index 0) and the card-entry
// position (index 6).
namespace PosDataCode {
inline constexpr std::string_view kDefault = "212100002000";
inline constexpr std::string_view kCategoryThree = "602110612000";  // merchant parameter 4 is 3
inline constexpr char kFirstContactless = '4';
inline constexpr char kFirstEmvCapable = '5';
inline constexpr char kEntrySwiped = '2';
inline constexpr char kEntryKeyed = '6';
inline constexpr char kEntryKeyedVisaRetail = '7';  // a keyed VISA card at merchant category 0
inline constexpr char kEntryContactless = '9';
}  // namespace PosDataCode

// Two-letter codes written into one field of credit, debit and EMV messages.
namespace MessageMarker {
inline constexpr std::string_view kVisa = "aY";  // VISA cards only
inline constexpr std::string_view kFsa = "fM";
}  // namespace MessageMarker

// Reasons of a timeout reversal.
namespace ReversalReason {
inline constexpr std::string_view kNoValidReply = "4021";  // sent without a valid reply
inline constexpr std::string_view kUndelivered = "4013";   // an approval that failed to reach its lane; the fallback
inline constexpr std::string_view kPreviousReversalFailed = "PreviousReversalFailed";  // queued again
}  // namespace ReversalReason

// TStream is the request key that selects the stream; Transaction and Admin
// are its accepted values.
namespace StreamName {
inline constexpr std::string_view kTransaction = "Transaction";
inline constexpr std::string_view kAdmin = "Admin";
inline constexpr std::string_view kVemoral = "Vemoral";
inline constexpr std::string_view kTStream = "TStream";
}  // namespace StreamName

// Keys of the lane request's field=value pairs.
namespace FieldName {
inline constexpr std::string_view kCardType = "CardType";
inline constexpr std::string_view kTrack2 = "Track2";
inline constexpr std::string_view kAcctNo = "AcctNo";
inline constexpr std::string_view kExpDate = "ExpDate";
inline constexpr std::string_view kDriversLicense = "DriversLicense";
inline constexpr std::string_view kStateCode = "StateCode";
inline constexpr std::string_view kDateOfBirth = "DateOfBirth";
inline constexpr std::string_view kMICR = "MICR";
inline constexpr std::string_view kRoutingNo = "RoutingNo";
inline constexpr std::string_view kTranCode = "TranCode";
inline constexpr std::string_view kOriginalTranCode = "OriginalTranCode";
inline constexpr std::string_view kTranType = "TranType";
inline constexpr std::string_view kPurchase = "Purchase";
inline constexpr std::string_view kCashBack = "CashBack";
inline constexpr std::string_view kTax = "Tax";
inline constexpr std::string_view kEMVData = "EMVData";
inline constexpr std::string_view kEMVEntrySource = "EMVEntrySource";
inline constexpr std::string_view kFSAPrescription = "FSAPrescription";
inline constexpr std::string_view kFSAVision = "FSAVision";
inline constexpr std::string_view kFSADental = "FSADental";
inline constexpr std::string_view kFSAClinical = "FSAClinical";
inline constexpr std::string_view kCustomerCode = "CustomerCode";
inline constexpr std::string_view kAuthorize = "Authorize";
inline constexpr std::string_view kGratuity = "Gratuity";
inline constexpr std::string_view kSelection = "Selection";
inline constexpr std::string_view kAccountSource = "AccountSource";
inline constexpr std::string_view kPINBlock = "PINBlock";
inline constexpr std::string_view kDervdKey = "DervdKey";
inline constexpr std::string_view kMACValue = "MACValue";
inline constexpr std::string_view kSequenceNo = "SequenceNo";
inline constexpr std::string_view kPinPadSerialNo = "PinPadSerialNo";
inline constexpr std::string_view kReversalQueNo = "ReversalQueNo";
inline constexpr std::string_view kAuthCode = "AuthCode";
inline constexpr std::string_view kRefNo = "RefNo";
inline constexpr std::string_view kInvoiceNo = "InvoiceNo";
inline constexpr std::string_view kVoucherNo = "VoucherNo";
inline constexpr std::string_view kAddress = "Address";
inline constexpr std::string_view kZip = "Zip";
inline constexpr std::string_view kShiftID = "ShiftID";
inline constexpr std::string_view kTerminalName = "TerminalName";
inline constexpr std::string_view kOriginalDate = "OriginalDate";
inline constexpr std::string_view kOriginalTime = "OriginalTime";
inline constexpr std::string_view kMerchantID = "MerchantID";
inline constexpr std::string_view kTerminalID = "TerminalID";
inline constexpr std::string_view kOperatorID = "OperatorID";
inline constexpr std::string_view kMemo = "Memo";
inline constexpr std::string_view kAcqRefData = "AcqRefData";
inline constexpr std::string_view kCVVData = "CVVData";
inline constexpr std::string_view kCVVResult = "CVVResult";
inline constexpr std::string_view kAVSResult = "AVSResult";
inline constexpr std::string_view kDuplicate = "Duplicate";
inline constexpr std::string_view kName = "Name";
inline constexpr std::string_view kBatchNo = "BatchNo";
inline constexpr std::string_view kBatchItemCount = "BatchItemCount";
inline constexpr std::string_view kNetBatchTotal = "NetBatchTotal";
inline constexpr std::string_view kPartialAuth = "PartialAuth";
inline constexpr std::string_view kClientID = "ClientID";
inline constexpr std::string_view kCreditPurchaseCount = "CreditPurchaseCount";
inline constexpr std::string_view kCreditPurchaseAmount = "CreditPurchaseAmount";
inline constexpr std::string_view kCreditReturnCount = "CreditReturnCount";
inline constexpr std::string_view kCreditReturnAmount = "CreditReturnAmount";
inline constexpr std::string_view kDebitPurchaseCount = "DebitPurchaseCount";
inline constexpr std::string_view kDebitPurchaseAmount = "DebitPurchaseAmount";
inline constexpr std::string_view kDebitReturnCount = "DebitReturnCount";
inline constexpr std::string_view kDebitReturnAmount = "DebitReturnAmount";
inline constexpr std::string_view kQuery = "Query";
inline constexpr std::string_view kSpecial = "Special";
}  // namespace FieldName

// Values of TranType; Credit, EMVCredit, Debit and EBT select a request family.
namespace TranTypeValue {
inline constexpr std::string_view kAdministrative = "Administrative";
inline constexpr std::string_view kCredit = "Credit";
inline constexpr std::string_view kEMVCredit = "EMVCredit";
inline constexpr std::string_view kDebit = "Debit";
inline constexpr std::string_view kEBT = "EBT";
inline constexpr std::string_view kCheckAuth = "CheckAuth";
inline constexpr std::string_view kPrePaid = "PrePaid";
}  // namespace TranTypeValue

// Values of AccountSource.
namespace AccountSourceValue {
inline constexpr std::string_view kReader = "Reader";
inline constexpr std::string_view kKeyed = "Keyed";
inline constexpr std::string_view kContactless = "Contactless";
}  // namespace AccountSourceValue

// Values of Selection (debit) and the account-type texts of a response.
namespace AccountSelection {
inline constexpr std::string_view kSavings = "Savings";
inline constexpr std::string_view kChecking = "Checking";
inline constexpr std::string_view kChequing = "Chequing";
}  // namespace AccountSelection

// Values of TranCode in the credit, debit and EBT families.
namespace LaneTranCode {
inline constexpr std::string_view kSale = "Sale";
inline constexpr std::string_view kFSASale = "FSASale";
inline constexpr std::string_view kNoNSFSale = "NoNSFSale";
inline constexpr std::string_view kReturn = "Return";
inline constexpr std::string_view kReload = "Reload";
inline constexpr std::string_view kVoidSale = "VoidSale";
inline constexpr std::string_view kVoidReturn = "VoidReturn";
inline constexpr std::string_view kVoidReload = "VoidReload";
inline constexpr std::string_view kPreAuth = "PreAuth";
inline constexpr std::string_view kVoiceAuth = "VoiceAuth";
inline constexpr std::string_view kPreAuthCapture = "PreAuthCapture";
inline constexpr std::string_view kAuthOnly = "AuthOnly";
inline constexpr std::string_view kAdjust = "Adjust";
inline constexpr std::string_view kZeroAuth = "ZeroAuth";
inline constexpr std::string_view kBalance = "Balance";
inline constexpr std::string_view kVoucher = "Voucher";
inline constexpr std::string_view kVoucherReturn = "VoucherReturn";
inline constexpr std::string_view kIssue = "Issue";
inline constexpr std::string_view kVoidIssue = "VoidIssue";
inline constexpr std::string_view kReverseSale = "ReverseSale";
inline constexpr std::string_view kReverseFSASale = "ReverseFSASale";
inline constexpr std::string_view kReverseReturn = "ReverseReturn";
}  // namespace LaneTranCode

// Values of Duplicate and CVVData.
namespace FieldValue {
inline constexpr std::string_view kOverride = "Override";       // Duplicate: send despite a duplicate
inline constexpr std::string_view kCvvNone = "None";            // CVVData: the card has none
inline constexpr std::string_view kCvvIllegible = "Illegible";  // CVVData: it cannot be read
inline constexpr std::string_view kAllow = "Allow";             // PartialAuth: a partial approval is welcome
}  // namespace FieldValue

// Keys of an encrypted swipe and the accepted values of EncryptedFormat.
namespace EncryptedSwipe {
inline constexpr std::string_view kEncryptedFormat = "EncryptedFormat";
inline constexpr std::string_view kEncryptedBlock = "EncryptedBlock";
inline constexpr std::string_view kEncryptedKey = "EncryptedKey";
inline constexpr std::string_view kUniMagIIVyr = "UniMagIIVyr";
inline constexpr std::string_view kUniMagSecureMagVyr = "UniMagSecureMagVyr";
}  // namespace EncryptedSwipe

// Values of TranCode in the Admin stream.
namespace AdminTranCode {
inline constexpr std::string_view kBatchClear = "BatchClear";
inline constexpr std::string_view kBatchClose = "BatchClose";
inline constexpr std::string_view kBatchSummary = "BatchSummary";
inline constexpr std::string_view kItemDetail = "ItemDetail";
inline constexpr std::string_view kKeyChange = "KeyChange";
inline constexpr std::string_view kServerVersion = "ServerVersion";
inline constexpr std::string_view kGetQuillonParms = "GetQuillonParms";
inline constexpr std::string_view kSQLQuery = "SQLQuery";
inline constexpr std::string_view kEMVParamDownload = "EMVParamDownload";
}  // namespace AdminTranCode

// Values of EMVEntrySource: how an EMV card was read.
namespace EmvEntrySource {
inline constexpr std::string_view kChipRead = "ChipRead";
inline constexpr std::string_view kManual = "Manual";
inline constexpr std::string_view kMagStripe = "MagStripe";
inline constexpr std::string_view kMagStripeFallBackMan = "MagStripeFallBackMan";
inline constexpr std::string_view kChipFallBackMag = "ChipFallBackMag";
inline constexpr std::string_view kChipFallBackMagStripeFallBackMan = "ChipFallBackMagStripeFallBackMan";
}  // namespace EmvEntrySource

// Keys of the EMV request.
namespace EmvFieldName {
inline constexpr std::string_view kEMVAppID = "EMVAppID";
inline constexpr std::string_view kEMVTSCounter = "EMVTSCounter";
inline constexpr std::string_view kEMVPANSeqNo = "EMVPANSeqNo";
}  // namespace EmvFieldName

// Values of TranCode in the EMVCredit family.
namespace EmvTranCode {
inline constexpr std::string_view kEMVSale = "EMVSale";
inline constexpr std::string_view kEMVReturn = "EMVReturn";
inline constexpr std::string_view kEMVVoidSale = "EMVVoidSale";
inline constexpr std::string_view kEMVVoidReturn = "EMVVoidReturn";
inline constexpr std::string_view kEMVVoiceAuth = "EMVVoiceAuth";
inline constexpr std::string_view kEMVAdjust = "EMVAdjust";
inline constexpr std::string_view kEMVZeroAuth = "EMVZeroAuth";
inline constexpr std::string_view kEMVOfflineApprovedSale = "EMVOfflineApprovedSale";
inline constexpr std::string_view kEMVOfflineDeclinedSale = "EMVOfflineDeclinedSale";
inline constexpr std::string_view kEMVChipOverrideSale = "EMVChipOverrideSale";
inline constexpr std::string_view kEMVChipOverrideReturn = "EMVChipOverrideReturn";
inline constexpr std::string_view kEMVTimeoutReversal = "EMVTimeoutReversal";
}  // namespace EmvTranCode
