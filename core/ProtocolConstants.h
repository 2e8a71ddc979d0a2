#pragma once
// The shared vocabulary of the lane protocol, the processor messages and the
// merchant parameters: the range of merchant parameter numbers and the text
// constants every unit compares lane fields with or writes into messages.
//
// Naming: one namespace per group, so that equal texts of different groups
// stay different names (ProcTranCode::k00 is not AccountType::k00). Within a
// group a constant is "k" followed by its text, leaving out characters an
// identifier cannot hold ("M/C" is CardBrand::kMC, "*02" is
// ProcMsgHeader::kStar02); a text that a group declares twice gets the suffix
// "Second" on its second name.
//
// Threads: every constant is read-only for the whole life of the process, so
// any thread may read them. They are defined once for the program; a global
// defined in a unit that includes this header may use them in its initialiser.
// Comparisons with lane texts are exact: byte for byte and case-sensitive.

#include <string>

// Merchant parameters are numbered PARM_FIRST..PARM_LAST inclusive (25 of them).
constexpr int PARM_MAX_NUMBER = 24;
constexpr int PARM_MAX_INDEX = PARM_MAX_NUMBER;
constexpr int PARM_FIRST = 0;
constexpr int PARM_LAST = PARM_MAX_INDEX;

// Data type codes of a merchant parameter.
namespace ParamDataType {
inline const std::string kNS1 = "NS1";
inline const std::string kYN1 = "YN1";
inline const std::string kAN1 = "AN1";
inline const std::string kAN2 = "AN2";
}  // namespace ParamDataType

// Brand text of a card, derived from its number and stored in the request;
// "DEBIT" marks a debit request.
namespace CardBrand {
inline const std::string kAMEX  = "AMEX";
inline const std::string kVISA  = "VISA";
inline const std::string kMC    = "M/C";
inline const std::string kDCLB  = "DCLB";
inline const std::string kCART  = "CART";
inline const std::string kDCVR  = "DCVR";
inline const std::string kJCB   = "JCB";
inline const std::string kOTHER = "OTHER";
inline const std::string kDEBIT = "DEBIT";
}  // namespace CardBrand

// Values of the lane's CardType field (EBT requests carry Foodstamp or Cash).
namespace PaymentKind {
inline const std::string kPersonalCheck = "PersonalCheck";
inline const std::string kCompanyCheck  = "CompanyCheck";
inline const std::string kFoodstamp     = "Foodstamp";
inline const std::string kCash          = "Cash";
inline const std::string kPrePaid       = "PrePaid";
}  // namespace PaymentKind

// Industry types (kept for completeness; nothing reads them).
namespace IndustryType {
inline const std::string kRETAIL     = "RETAIL";
inline const std::string kRESTAURANT = "RESTAURANT";
inline const std::string kMOTO       = "MOTO";
inline const std::string kECOMMERCE  = "ECOMMERCE";
inline const std::string kPETROL     = "PETROL";
}  // namespace IndustryType

// Opening of every processor message: "*02" ... "D1C".
namespace ProcMsgHeader {
inline const std::string kStar02 = "*02";
inline const std::string kD1C    = "D1C";
}  // namespace ProcMsgHeader

// Processor transaction type: the two characters after "D1C" (A1 batch close,
// A3 batch summary).
namespace ProcTranCode {
inline const std::string k00 = "00";
inline const std::string k01 = "01";
inline const std::string k02 = "02";
inline const std::string k03 = "03";
inline const std::string k04 = "04";
inline const std::string k09 = "09";
inline const std::string k10 = "10";
inline const std::string k11 = "11";
inline const std::string k14 = "14";
inline const std::string k15 = "15";
inline const std::string k17 = "17";
inline const std::string k18 = "18";
inline const std::string k20 = "20";
inline const std::string k21 = "21";
inline const std::string k22 = "22";
inline const std::string k31 = "31";
inline const std::string k38 = "38";
inline const std::string kA1 = "A1";
inline const std::string kA2 = "A2";
inline const std::string kA3 = "A3";
inline const std::string kA4 = "A4";
inline const std::string kA6 = "A6";
inline const std::string kA7 = "A7";
inline const std::string kA8 = "A8";
inline const std::string kA9 = "A9";
}  // namespace ProcTranCode

// Account type (card class) after the processor transaction type: 10 savings,
// 20 checking, 00 debit without selection and batch, 30 credit, 40 credit with
// level-2 data, 91 JCB, 96 EBT cash benefit, 98 EBT food stamp.
namespace AccountType {
inline const std::string k00 = "00";
inline const std::string k10 = "10";
inline const std::string k20 = "20";
inline const std::string k30 = "30";
inline const std::string k40 = "40";
inline const std::string k57 = "57";
inline const std::string k58 = "58";
inline const std::string k59 = "59";
inline const std::string k60 = "60";
inline const std::string k61 = "61";
inline const std::string k91 = "91";
inline const std::string k96 = "96";
inline const std::string k98 = "98";
}  // namespace AccountType

// Transaction qualifier: the one character after the account type.
namespace TranQualifier {
inline const std::string k0 = "0";
inline const std::string k1 = "1";
inline const std::string k2 = "2";
inline const std::string k3 = "3";
inline const std::string k4 = "4";
inline const std::string k5 = "5";
inline const std::string k6 = "6";
}  // namespace TranQualifier

// Route character after the qualifier: 0 in transaction messages, 1 in batch
// messages (and over dial).
namespace RouteCode {
inline const std::string k0 = "0";
inline const std::string k1 = "1";
inline const std::string k2 = "2";
}  // namespace RouteCode

// The 12-character POS data code: characters of its positions and whole codes.
// Index 0 (FirstChar) and index 6 (EntryChar, the card-entry position) are
// written by the message builders; the whole codes are the two starting points.
namespace PosDataCode {
// Values of the first character (index 0).
namespace FirstChar {
inline const std::string k0 = "0";
inline const std::string k1 = "1";
inline const std::string k2 = "2";
inline const std::string k4 = "4";
inline const std::string k6 = "6";
}  // namespace FirstChar
// Unused position values.
namespace RunB {
inline const std::string k0 = "0";
inline const std::string k1 = "1";
inline const std::string k2 = "2";
}  // namespace RunB
// Unused position values.
namespace RunC {
inline const std::string k0 = "0";
}  // namespace RunC
// Unused position values.
namespace RunD {
inline const std::string k0 = "0";
inline const std::string k1 = "1";
inline const std::string k2 = "2";
inline const std::string k3 = "3";
inline const std::string k4 = "4";
}  // namespace RunD
// Whole codes: the default, its duplicate, and the code used when merchant
// parameter 4 is 3.
inline const std::string k212100002000       = "212100002000";
inline const std::string k212100002000Second = "212100002000";
inline const std::string k602110612000       = "602110612000";
// Unused position values.
namespace RunF {
inline const std::string k0 = "0";
inline const std::string k1 = "1";
inline const std::string k2 = "2";
inline const std::string k3 = "3";
inline const std::string k4 = "4";
}  // namespace RunF
// Unused position values.
namespace RunG {
inline const std::string k0 = "0";
inline const std::string k1 = "1";
inline const std::string k2 = "2";
}  // namespace RunG
// Values of the seventh character (index 6), the card-entry position.
namespace EntryChar {
inline const std::string k0 = "0";
inline const std::string k1 = "1";
inline const std::string k2 = "2";
inline const std::string k3 = "3";
inline const std::string k4 = "4";
inline const std::string k6 = "6";
inline const std::string k7 = "7";
inline const std::string k9 = "9";
}  // namespace EntryChar
}  // namespace PosDataCode

// Two-letter codes written into one field of credit, debit and EMV messages
// (aY for VISA cards only), and the reasons of a timeout reversal: 4021 sent
// without a valid reply, 4013 approval not delivered to its lane (and the
// fallback reason), PreviousReversalFailed a reversal queued again.
namespace MessageMarker {
inline const std::string k00000                  = "00000";
inline const std::string kaY                     = "aY";
inline const std::string kfM                     = "fM";
inline const std::string kPreviousReversalFailed = "PreviousReversalFailed";
inline const std::string k4007                   = "4007";
inline const std::string k4021                   = "4021";
inline const std::string k4013                   = "4013";
inline const std::string k00000Second            = "00000";
}  // namespace MessageMarker

// TStream is the request key that selects the stream; Transaction and Admin
// are its accepted values.
namespace StreamName {
inline const std::string kTransaction = "Transaction";
inline const std::string kAdmin       = "Admin";
inline const std::string kVemoral     = "Vemoral";
inline const std::string kTStream     = "TStream";
}  // namespace StreamName

// Keys of the lane request's field=value pairs.
namespace FieldName {
inline const std::string kCardType             = "CardType";
inline const std::string kTrack2               = "Track2";
inline const std::string kAcctNo               = "AcctNo";
inline const std::string kExpDate              = "ExpDate";
inline const std::string kDriversLicense       = "DriversLicense";
inline const std::string kStateCode            = "StateCode";
inline const std::string kDateOfBirth          = "DateOfBirth";
inline const std::string kMICR                 = "MICR";
inline const std::string kRoutingNo            = "RoutingNo";
inline const std::string kTranCode             = "TranCode";
inline const std::string kOriginalTranCode     = "OriginalTranCode";
inline const std::string kTranType             = "TranType";
inline const std::string kPurchase             = "Purchase";
inline const std::string kCashBack             = "CashBack";
inline const std::string kTax                  = "Tax";
inline const std::string kEMVData              = "EMVData";
inline const std::string kEMVEntrySource       = "EMVEntrySource";
inline const std::string kFSAPrescription      = "FSAPrescription";
inline const std::string kFSAVision            = "FSAVision";
inline const std::string kFSADental            = "FSADental";
inline const std::string kFSAClinical          = "FSAClinical";
inline const std::string kCustomerCode         = "CustomerCode";
inline const std::string kAuthorize            = "Authorize";
inline const std::string kGratuity             = "Gratuity";
inline const std::string kSelection            = "Selection";
inline const std::string kAccountSource        = "AccountSource";
inline const std::string kPINBlock             = "PINBlock";
inline const std::string kDervdKey             = "DervdKey";
inline const std::string kMACValue             = "MACValue";
inline const std::string kSequenceNo           = "SequenceNo";
inline const std::string kPinPadSerialNo       = "PinPadSerialNo";
inline const std::string kReversalQueNo        = "ReversalQueNo";
inline const std::string kAuthCode             = "AuthCode";
inline const std::string kRefNo                = "RefNo";
inline const std::string kInvoiceNo            = "InvoiceNo";
inline const std::string kVoucherNo            = "VoucherNo";
inline const std::string kAddress              = "Address";
inline const std::string kZip                  = "Zip";
inline const std::string kShiftID              = "ShiftID";
inline const std::string kTerminalName         = "TerminalName";
inline const std::string kOriginalDate         = "OriginalDate";
inline const std::string kOriginalTime         = "OriginalTime";
inline const std::string kMerchantID           = "MerchantID";
inline const std::string kTerminalID           = "TerminalID";
inline const std::string kOperatorID           = "OperatorID";
inline const std::string kMemo                 = "Memo";
inline const std::string kAcqRefData           = "AcqRefData";
inline const std::string kCVVData              = "CVVData";
inline const std::string kCVVResult            = "CVVResult";
inline const std::string kAVSResult            = "AVSResult";
inline const std::string kDuplicate            = "Duplicate";
inline const std::string kName                 = "Name";
inline const std::string kBatchNo              = "BatchNo";
inline const std::string kBatchItemCount       = "BatchItemCount";
inline const std::string kNetBatchTotal        = "NetBatchTotal";
inline const std::string kPartialAuth          = "PartialAuth";
inline const std::string kClientID             = "ClientID";
inline const std::string kCreditPurchaseCount  = "CreditPurchaseCount";
inline const std::string kCreditPurchaseAmount = "CreditPurchaseAmount";
inline const std::string kCreditReturnCount    = "CreditReturnCount";
inline const std::string kCreditReturnAmount   = "CreditReturnAmount";
inline const std::string kDebitPurchaseCount   = "DebitPurchaseCount";
inline const std::string kDebitPurchaseAmount  = "DebitPurchaseAmount";
inline const std::string kDebitReturnCount     = "DebitReturnCount";
inline const std::string kDebitReturnAmount    = "DebitReturnAmount";
inline const std::string kDriverNumber         = "DriverNumber";
inline const std::string kVehicleNumber        = "VehicleNumber";
inline const std::string kOdometerReading      = "OdometerReading";
inline const std::string kFleetPINBlock        = "FleetPINBlock";
inline const std::string kFleetDervdKey        = "FleetDervdKey";
inline const std::string kItemCode1            = "ItemCode1";
inline const std::string kItemQuantity1        = "ItemQuantity1";
inline const std::string kItemUnitCost1        = "ItemUnitCost1";
inline const std::string kItemTotal1           = "ItemTotal1";
inline const std::string kItemCode2            = "ItemCode2";
inline const std::string kItemQuantity2        = "ItemQuantity2";
inline const std::string kItemUnitCost2        = "ItemUnitCost2";
inline const std::string kItemTotal2           = "ItemTotal2";
inline const std::string kItemCode3            = "ItemCode3";
inline const std::string kItemQuantity3        = "ItemQuantity3";
inline const std::string kItemUnitCost3        = "ItemUnitCost3";
inline const std::string kItemTotal3           = "ItemTotal3";
inline const std::string kItemCode4            = "ItemCode4";
inline const std::string kItemQuantity4        = "ItemQuantity4";
inline const std::string kItemUnitCost4        = "ItemUnitCost4";
inline const std::string kItemTotal4           = "ItemTotal4";
inline const std::string kItemCode5            = "ItemCode5";
inline const std::string kItemQuantity5        = "ItemQuantity5";
inline const std::string kItemUnitCost5        = "ItemUnitCost5";
inline const std::string kItemTotal5           = "ItemTotal5";
inline const std::string kQuery                = "Query";
inline const std::string kNumFields            = "NumFields";
inline const std::string kSpecial              = "Special";
inline const std::string kRawReversalReason    = "RawReversalReason";
}  // namespace FieldName

// Values of TranType; Credit, EMVCredit, Debit and EBT select a request family.
namespace TranTypeValue {
inline const std::string kAdministrative = "Administrative";
inline const std::string kCredit         = "Credit";
inline const std::string kEMVCredit      = "EMVCredit";
inline const std::string kDebit          = "Debit";
inline const std::string kEBT            = "EBT";
inline const std::string kCheckAuth      = "CheckAuth";
inline const std::string kPrePaid        = "PrePaid";
}  // namespace TranTypeValue

// Values of AccountSource.
namespace AccountSourceValue {
inline const std::string kReader      = "Reader";
inline const std::string kKeyed       = "Keyed";
inline const std::string kContactless = "Contactless";
}  // namespace AccountSourceValue

// Values of Selection (debit) and the account-type texts of a response.
namespace AccountSelection {
inline const std::string kSavings  = "Savings";
inline const std::string kChecking = "Checking";
inline const std::string kChequing = "Chequing";
}  // namespace AccountSelection

// Values of TranCode (first run); Override is also a value of Duplicate, None
// and Illegible values of CVVData.
namespace TranCodeName {
inline const std::string kSale           = "Sale";
inline const std::string kFSASale        = "FSASale";
inline const std::string kNoNSFSale      = "NoNSFSale";
inline const std::string kReturn         = "Return";
inline const std::string kReload         = "Reload";
inline const std::string kVoidSale       = "VoidSale";
inline const std::string kVoidReturn     = "VoidReturn";
inline const std::string kVoidReload     = "VoidReload";
inline const std::string kPreAuth        = "PreAuth";
inline const std::string kVoiceAuth      = "VoiceAuth";
inline const std::string kPreAuthCapture = "PreAuthCapture";
inline const std::string kAuthOnly       = "AuthOnly";
inline const std::string kOverride       = "Override";
inline const std::string kAdjust         = "Adjust";
inline const std::string kNone           = "None";
inline const std::string kIllegible      = "Illegible";
inline const std::string kZeroAuth       = "ZeroAuth";
inline const std::string kBalance        = "Balance";
inline const std::string kVoucher        = "Voucher";
inline const std::string kVoucherReturn  = "VoucherReturn";
inline const std::string kIssue          = "Issue";
inline const std::string kVoidIssue      = "VoidIssue";
}  // namespace TranCodeName

// Keys of an encrypted swipe, the accepted values of EncryptedFormat, and
// Allow, the PartialAuth value that allows a partial approval.
namespace EncryptedSwipe {
inline const std::string kEncryptedFormat    = "EncryptedFormat";
inline const std::string kEncryptedBlock     = "EncryptedBlock";
inline const std::string kEncryptedKey       = "EncryptedKey";
inline const std::string kUniMagIIVyr        = "UniMagIIVyr";
inline const std::string kUniMagSecureMagVyr = "UniMagSecureMagVyr";
inline const std::string kAllow              = "Allow";
}  // namespace EncryptedSwipe

// Values of TranCode (second run): credit reversals and Admin requests.
namespace ReversalAdminTranCode {
inline const std::string kReverseSale      = "ReverseSale";
inline const std::string kReverseFSASale   = "ReverseFSASale";
inline const std::string kReverseReturn    = "ReverseReturn";
inline const std::string kBatchClear       = "BatchClear";
inline const std::string kBatchClose       = "BatchClose";
inline const std::string kBatchSummary     = "BatchSummary";
inline const std::string kItemDetail       = "ItemDetail";
inline const std::string kKeyChange        = "KeyChange";
inline const std::string kServerVersion    = "ServerVersion";
inline const std::string kGetQuillonParms  = "GetQuillonParms";
inline const std::string kSQLQuery         = "SQLQuery";
inline const std::string kMordex           = "Mordex";
inline const std::string kEMVParamDownload = "EMVParamDownload";
}  // namespace ReversalAdminTranCode

// Values of EMVEntrySource: how an EMV card was read.
namespace EmvEntrySource {
inline const std::string kChipRead                         = "ChipRead";
inline const std::string kManual                           = "Manual";
inline const std::string kMagStripe                        = "MagStripe";
inline const std::string kMagStripeFallBackMan             = "MagStripeFallBackMan";
inline const std::string kChipFallBackMag                  = "ChipFallBackMag";
inline const std::string kChipFallBackMagStripeFallBackMan = "ChipFallBackMagStripeFallBackMan";
}  // namespace EmvEntrySource

// Keys of the EMV request.
namespace EmvFieldName {
inline const std::string kEMVAppID     = "EMVAppID";
inline const std::string kEMVTSCounter = "EMVTSCounter";
inline const std::string kEMVPANSeqNo  = "EMVPANSeqNo";
}  // namespace EmvFieldName

// Values of TranCode in the EMVCredit family.
namespace EmvTranCode {
inline const std::string kEMVSale                = "EMVSale";
inline const std::string kEMVReturn              = "EMVReturn";
inline const std::string kEMVVoidSale            = "EMVVoidSale";
inline const std::string kEMVVoidReturn          = "EMVVoidReturn";
inline const std::string kEMVVoiceAuth           = "EMVVoiceAuth";
inline const std::string kEMVAdjust              = "EMVAdjust";
inline const std::string kEMVZeroAuth            = "EMVZeroAuth";
inline const std::string kEMVOfflineApprovedSale = "EMVOfflineApprovedSale";
inline const std::string kEMVOfflineDeclinedSale = "EMVOfflineDeclinedSale";
inline const std::string kEMVChipOverrideSale    = "EMVChipOverrideSale";
inline const std::string kEMVChipOverrideReturn  = "EMVChipOverrideReturn";
inline const std::string kEMVTimeoutReversal     = "EMVTimeoutReversal";
}  // namespace EmvTranCode
