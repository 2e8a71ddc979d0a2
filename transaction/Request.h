#pragma once
// CRequest: the one record that carries a lane's request through the host,
// from the raw lane message to the response frame: envelope, parsed request
// fields, tran code, result code and text, processor request and reply, queue
// key and state.
//
// Threads: a record is owned by one thread at a time and holds no lock. It
// moves between threads only as a copy (queue insert, snapshot, a fresh copy
// for a worker), so every field is a plain value: a copy or assignment shares
// nothing with its source, and destroying the source leaves the copy intact.
//
// Success of a parse shows only in a non-zero TranCode; ResultCode says why a
// request failed. Methods that return bool report success of their own step;
// texts they return are owned copies.

#include <cstdint>
#include <string>

#include "core/TextRoutines.h"
#include "platform/CryptoProvider.h"
#include "transaction/AcqRefData.h"
#include "transaction/EmvParameterRecords.h"
#include "transaction/RequestState.h"
#include "transaction/ResponseKind.h"
#include "transaction/ResultCodes.h"
#include "transaction/TranCodes.h"

class CParamSet;

// The fields of a decrypted lane request: key to value, both case-sensitive;
// a key that occurs twice keeps its last value.
using RequestFieldMap = KeyValueMap;

// The amounts, EMV data and flags of a request. Amounts are cents as digit
// text once the parsers have normalised them.
struct RequestAmounts {
  std::string Authorize;           // amount to authorise (the parser's sum; the approved amount on a partial approval)
  std::string CashBack;
  std::string Gratuity;
  std::string Purchase;
  std::string Tax;
  std::string RequestedAuthorize;  // the lane's own Authorize as sent, when valid
  std::string AccountType;         // EBT "98"/"96", or debit "10"/"20"/"00"
  std::string OriginalDate;
  std::string OriginalTime;
  std::string FSAPrescription;
  std::string FSAVision;
  std::string FSADental;
  std::string FSAClinical;
  std::string EMVData;
  std::string EMVEntrySource;
  std::string EMVTSCounter;
  std::string SentPosDataCode;     // the 12-character POS data code last put in a processor message
  std::string SentCardFlags;       // the 6 characters of segment 3 after "D1C" of the last message built
  bool Swiped = false;
  bool ZipPresent = false;
  bool DuplicateOverride = false;
  bool CvvPresent = false;
  bool Level2Present = false;
  bool Contactless = false;
  bool PartialAuthAllowed = false;

  bool operator==(const RequestAmounts&) const = default;
};

// The processor exchange of a request: what was sent, what came back, and the
// reply fields the response builders read.
struct HostReply {
  bool Approved = false;
  bool Captured = false;
  bool AdminSuccess = false;
  std::string ProcessorRequest;
  std::string ProcessorReply;
  std::string AuthCode;
  std::string RefNo;
  std::string LinkErrorText;
  std::string TextResponse;
  std::string CVVResult;
  std::string AVSResult;
  std::string Balance;
  std::string AdditionalBalance;
  std::string AcqRefData;
  std::string TranDate;
  std::string TranTime;
  std::string EMVResult;
  // Admin and batch reply group.
  std::string AdminText;
  std::string AdminTranDate;
  std::string AdminTranTime;
  std::string BatchNo;
  std::string BatchItemCount;
  std::string NetBatchTotal;
  std::string CreditPurchaseCount;
  std::string CreditPurchaseAmount;
  std::string CreditReturnCount;
  std::string CreditReturnAmount;
  std::string DebitPurchaseCount;
  std::string DebitPurchaseAmount;
  std::string DebitReturnCount;
  std::string DebitReturnAmount;
  std::string ControlNo;
  CEmvParameterLists EmvParameters;

  bool operator==(const HostReply&) const = default;
};

class CRequest {
 public:
  // Envelope modes.
  static constexpr int kModeProcess = 0;  // decrypted request, to be parsed and processed
  static constexpr int kModeAbort = 1;    // abort message from the lane
  static constexpr int kModeAnswer = 2;   // answer at once with the result code (default)

  // SendTime before the record was given to a request worker.
  static constexpr int64_t kSendTimeNotSet = 0;

  // ---- Record, copies, names ----
  // A new record: ResultCode 1000, EnvelopeMode 2, State 0, TranCode 0,
  // TranCodeText "INVALID", SequenceId -1, ResponseKind not set, SendTime not
  // set, every flag false, every text empty, the EMV lists empty.
  CRequest();
  CRequest(const CRequest&) = default;
  CRequest& operator=(const CRequest&) = default;
  CRequest(CRequest&&) = default;
  CRequest& operator=(CRequest&&) = default;
  ~CRequest() = default;
  // Field by field, the EMV lists element by element.
  bool operator==(const CRequest&) const = default;

  // The lane's spelling of a tran code; "INVALID" for 0, 25, 157, 160 and
  // every code that is not a lane tran code.
  static std::string TranCodeName(::TranCode tranCode);
  std::string GetClientName() const;
  std::string GetResponse() const;

  // ---- Lane envelope and session encryption (RequestEnvelope.cpp) ----
  // Fills the record from one lane frame's content (without the ETX): splits
  // the envelope, cuts the session key, decrypts, parses. The caller acts on
  // EnvelopeMode, TranCode and ResultCode afterwards.
  CRequest& SetRequest(const std::string& message);
  void ParseEnvelope();
  // Cuts the first DC1..DC2 block out of message into SessionKeyHex (and
  // forgets any SessionKey); false when there is no complete block.
  bool ExtractSessionKey(std::string& message);
  // Decrypts hex payload with the session key blob of SessionKeyHex and keeps
  // the key it unwrapped in SessionKey; false on any failure.
  bool DecryptRequest(const std::string& payloadHex, std::string& plain);
  // Encrypts plain with the session key into upper-case hex: under
  // SessionKey when DecryptRequest unwrapped it, else by unwrapping the blob
  // of SessionKeyHex (the same bytes either way). False for an empty or odd
  // SessionKeyHex and on any failure (the caller then sends the plain 4020
  // error frame).
  bool EncryptResponse(std::string& encryptedHex, const std::string& plain) const;

  // ---- Request parsing and common fields (RequestParsing.cpp) ----
  void ParseRequest();
  // A copy of RequestText as it stands: after a good decryption the plain
  // request with account number, track, expiry, CVV and PIN block in clear;
  // otherwise the lane's message with its encrypted payload. Never log it as
  // it is: the caller masks card data first.
  std::string GetRequestText() const;

  // ---- Result codes and error responses (ErrorResponses.cpp) ----
  // Builds the error response of ResultCode (may turn it into 8888), sets
  // ResultText and ResponseText; returns the response frame. The error
  // document reaches the wire only in EnvelopeMode 2 (see BuildResponse), so
  // callers set that mode first.
  std::string BuildErrorResponse();

  // ---- Response documents (ResponseDocuments.cpp) ----
  // Returns the lane frame, which is also stored in ResponseText, by
  // EnvelopeMode: 2 frames `document` plain; 0 ignores `document`, logs
  // BuildResponseXml and sends it encrypted under the session key, or, when
  // that fails, the plain 4020 error frame and leaves the record in mode 2;
  // any other mode leaves ResponseText as it was.
  std::string BuildResponse(const std::string& document);
  // The RStream document of a processed request: the CmdResponse element and
  // the Admin or TranResponse body.
  std::string BuildResponseXml();
  // The TranResponse body. Applies the AuthCode and RefNo fallbacks to Reply
  // and cuts trailing blanks from Reply.AuthCode and Reply.AVSResult.
  std::string BuildTranResponseXml();
  // "Checking" for AccountType "20", "Savings" for "10", else "".
  std::string AccountSelectionText() const;

  // ---- Credit request fields (CreditRequestParser.cpp) ----
  bool ParseCreditRequest(const RequestFieldMap& fields);
  // "00" for an empty amount, else the amount without '.', '-' and '+'.
  static std::string AmountToCentsText(const std::string& amount);
  // "VISA", "M/C", "AMEX", "DCVR" or "OTHER".
  static std::string CardTypeFromPan(const std::string& acctNo);
  static bool IsLuhnValid(const std::string& acctNo);

  // ---- Debit and EBT request fields (DebitEbtRequestParser.cpp) ----
  bool ParseDebitRequest(const RequestFieldMap& fields);
  bool ParseEbtRequest(const RequestFieldMap& fields);

  // ---- EMV request fields (EmvRequestParser.cpp) ----
  bool ParseEmvFields(const RequestFieldMap& fields);
  bool ParseEmvRequest(const RequestFieldMap& fields);

  // ---- Admin request fields (AdminRequestParser.cpp) ----
  bool ParseAdminRequest(const RequestFieldMap& fields);

  // ---- Processor messages: common rules ----
  // Every message builder writes Reply.ProcessorRequest (FS-separated fields:
  // segment 1 "*02" + SequenceId twice, segment 2 acquirer BIN + MerchantID,
  // segment 3 "D1C" + processor tran type, card class, qualifier, route
  // character, then the body) and ResponseKind. The text carries card data: it
  // goes to the processor and nowhere else, never to a log.
  // `params` is the one snapshot of the merchant parameters taken for the
  // message being built (BuildHostRequest takes it), so a parameter download
  // that lands meanwhile never mixes two configurations in one message.
  // The builders validate nothing (the request parsers did) and return true
  // unless said otherwise.

  // ---- Processor message layout (ProcessorLayout.cpp) ----
  // Starts Reply.ProcessorRequest afresh with segment 1, FS, segment 2, FS and
  // "D1C". With `merchantIdPadded` MerchantID is blank-padded or cut to exactly
  // 15 characters (debit and EBT reversals).
  void StartProcessorRequest(const CParamSet& params, bool merchantIdPadded = false);
  // Card class of credit and EMV messages: "91" JCB, "40" with level-2 data, "30".
  std::string CreditCardClass() const;
  // Card class of debit and EBT messages: AccountType; when that is not two
  // characters, "98" Foodstamp, "96" Cash, else "00".
  std::string DebitCardClass() const;
  // "5" when parameter 3 is "Y", else "1" with Duplicate=Override, else "0".
  std::string TransactionQualifier(const CParamSet& params) const;
  // AcctNo, FS, the expiry as YYMM (two field positions).
  std::string PanAndExpiry() const;
  // Zip blank-padded to 9 (padded in the record) + the first 20 characters of
  // Address when ZipPresent; else "".
  std::string BuildAvsData();
  // First 6 characters of OriginalDate + first 6 of OriginalTime.
  std::string OriginalDateTimeField() const;
  // The processor tran type under which the message builder of `tranCode`
  // sends this record ("" for a tran code without a message builder); a
  // reversal repeats the type of the message it reverses, except that the
  // debit and EBT reversal of tran codes 20 to 22 sends "00".
  std::string ProcessorTranTypeOf(::TranCode tranCode) const;
  // Processor tran type and card class (4 characters) of the transaction that
  // AcqRefData refers to: the first four of its sent card flags when it has all six,
  // else derived as the builder of `originalTranCode` derives them (an unknown
  // code counts as a sale).
  std::string ReferencedTypeAndCardClass(::TranCode originalTranCode) const;
  // The POS data code that transaction was sent with: its sent POS data code
  // when that has 12 characters, else one built now.
  std::string ReferencedPosDataCode(const CParamSet& params) const;

  // ---- Credit messages (CreditMessages.cpp) ----
  // Header, then the body of tran codes 1..11, 101 and 150; false, with
  // nothing written, for any other tran code.
  bool BuildCreditRequest(const CParamSet& params);
  bool BuildSaleBody(const CParamSet& params);
  bool BuildFsaSaleBody(const CParamSet& params);
  bool BuildReturnBody(const CParamSet& params);
  bool BuildVoiceAuthBody(const CParamSet& params);
  // `posDataCode` may be empty: a code built now (as for a keyed card) is sent.
  bool BuildVoidBody(const CParamSet& params, const std::string& posDataCode);
  bool BuildPreAuthBody(const CParamSet& params);
  bool BuildCaptureBody(const CParamSet& params);
  bool BuildAdjustBody(const CParamSet& params);
  bool BuildBalanceBody(const CParamSet& params);
  bool BuildVoidByReferenceBody(const CParamSet& params);

  // ---- Processor field builders (ProcessorFields.cpp) ----
  // The 12-character POS data code.
  std::string BuildPosDataCode(const CParamSet& params) const;
  std::string BuildCvvField() const;
  std::string BuildBrandDataField() const;
  std::string BuildTipOrTaxField(const CParamSet& params) const;
  std::string BuildFsaAmountsField() const;
  // Also upper-cases InvoiceNo and CustomerCode in the record.
  std::string BuildCategoryDataField(const CParamSet& params);

  // ---- Batch messages (BatchMessages.cpp) ----
  bool BuildBatchRequest(const CParamSet& params);

  // ---- Debit, EBT and reversal messages (DebitEbtMessages.cpp, ReversalMessages.cpp) ----
  bool BuildDebitRequest(const CParamSet& params);
  // Tran codes 16..22; false, with nothing written, for any other.
  bool BuildEbtRequest(const CParamSet& params);
  bool BuildEbtSaleBody(const CParamSet& params);
  bool BuildEbtReturnBody(const CParamSet& params);
  bool BuildEbtVoucherBody(const CParamSet& params);
  bool BuildEbtBalanceBody(const CParamSet& params);
  // False, with the record unchanged, when OriginalTranCode has no reversal
  // message.
  bool BuildReversalRequest(const CParamSet& params);
  bool BuildCreditReversalBody(const CParamSet& params);
  bool BuildDebitReversalBody(const CParamSet& params);

  // ---- EMV processor messages and TLV data (EmvMessages.cpp) ----
  // `params`: the message's parameter snapshot, as for every builder above.
  bool BuildEmvRequest(const CParamSet& params);
  bool BuildEmvSaleBody(const CParamSet& params);
  bool BuildEmvChipOverrideBody(const CParamSet& params);
  bool BuildEmvTimeoutReversalBody(const CParamSet& params);
  std::string BuildEmvTlv();

  // ---- Processor reply parser (ReplyParser.cpp) ----
  void ParseHostResponse();
  void ParseBalanceSection();

  // ---- Built-in EMV parameter tables (EmvTables.cpp) ----
  // Sets ResponseKind 7; builds no processor message. Returns true.
  bool MarkNoHostExchange();
  // Replaces Reply.EmvParameters with the built-in keys offered to lanes and
  // the AID records of the five schemes. Returns true.
  bool LoadEmvCaKeys();
  // Fills record from the AID table for rid; an unknown rid leaves it as it was.
  static bool LoadEmvAidParameters(CAidParameterRecord& record, const std::string& rid);

  // ---- Admin response bodies (AdminResponses.cpp) ----
  // The Admin body after the CmdResponse element: batch totals for tran codes
  // 14 and 15, else for response kind 7 the EMV parameters (this loads the
  // built-in tables and writes the parameter report), else the header lines.
  std::string BuildAdminResponseXml();

  // ---- EMV parameter report (EmvParamReport.cpp) ----
  // Writes the report of Reply.EmvParameters to PARAM_LOADS under a name made
  // from MerchantID (see EmvParamReportPath); failures are logged only.
  void WriteEmvParamReport() const;

  // ---- Processor request dispatch (HostRequestDispatch.cpp) ----
  // Takes one snapshot of the merchant parameters and builds the processor
  // message of TranCode (151: no exchange, response kind 7). False, with the
  // record unchanged, for a tran code without a message builder (and for a
  // reversal of a tran code that has no reversal message): nothing may be sent.
  bool BuildHostRequest();

  // ---- Fields ----
  std::string SessionKeyHex;     // lane session key blob as hex, cut from the message
  // The lane's RC4 key unwrapped from SessionKeyHex by DecryptRequest; empty
  // until then. A value that cleanses itself: every copy of the record holds
  // its own. Never logged; compared only in constant time.
  platform::CSessionKey SessionKey;
  std::string TStream;           // "Transaction" or "Admin"
  std::string EnvelopeHeader;    // text before the first FS; the lane's UserTraceData
  std::string RequestText;       // the lane message; the plain request once decrypted
  std::string ResponseText;      // the finished response frame
  // The enum types are named with "::" in this class: inside it the plain
  // names TranCode, ResultCode and ResponseKind are these fields.
  ::ResultCode ResultCode = ::ResultCode::kNewRecord;
  std::string ResultText;
  ::TranCode TranCode = ::TranCode::kNone;          // kNone while the request is not a valid one
  ::TranCode OriginalTranCode = ::TranCode::kNone;  // tran code being reversed
  std::string TranCodeText;      // TranCodeName(TranCode); "TimeoutReversal" on reversal copies
  ::ResponseKind ResponseKind = ::ResponseKind::kNotSet;
  RequestState State = RequestState::kNew;
  int EnvelopeMode = kModeAnswer;
  std::string AuthCode;
  std::string RefNo;
  std::string InvoiceNo;
  std::string VoucherNo;
  std::string ClientName;        // the lane connection that sent the request
  // Card fields.
  std::string AcctNo;
  std::string ExpDate;           // MMYY
  std::string Track2;
  std::string CardType;
  std::string PINBlock;
  std::string DervdKey;
  std::string Address;
  std::string Zip;
  std::string CustomerCode;
  CAcqRefData AcqRefData;        // the lane's reference to an earlier transaction
  std::string CVVData;
  std::string EMVAppID;
  std::string EMVPANSeqNo;
  std::string MerchantID;
  RequestAmounts Amounts;
  std::string OperatorID;
  std::string Memo;
  std::string PinPadSerialNo;
  HostReply Reply;
  // Batch fields sent by the lane (the reply's batch fields are in Reply).
  std::string BatchNo;
  std::string BatchItemCount;
  std::string CreditPurchaseCount;
  std::string CreditPurchaseAmount;
  std::string CreditReturnCount;
  std::string CreditReturnAmount;
  std::string DebitPurchaseCount;
  std::string DebitPurchaseAmount;
  std::string DebitReturnCount;
  std::string DebitReturnAmount;
  int64_t SendTime = kSendTimeNotSet;  // calendar seconds when given to a request worker
  int SequenceId = -1;           // queue key, 1..999999 once queued
  int ReversalAttempts = 0;
  int DialRetry = 0;
  std::string ClientID;
};
