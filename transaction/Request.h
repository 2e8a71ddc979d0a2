#pragma once
// CRequest: the one record that carries a lane's request through the host,
// from the raw lane message to the response frame: envelope, parsed request
// fields, tran code, result code and text, processor request and reply, queue
// key and state.
//
// Its methods are the entry points the lane server, the processor link and
// the application call. Each fetches what it works with once -- the crypto
// service, one snapshot of the merchant parameters, the list of EMV fallback
// states, the folder, file system and clock of the EMV parameter report --
// and hands it to the steps that do the work: functions of this library that
// other subsystems do not reach.
//
// Threads: a record is owned by one thread at a time and holds no lock. It
// moves between threads only as a copy (queue insert, snapshot, a fresh copy
// for a worker), so every field is a plain value: a copy or assignment shares
// nothing with its source, and destroying the source leaves the copy intact.
// The entry points may run on any thread; the services they use are
// thread-safe.
//
// Success of a parse shows only in a non-zero TranCode; ResultCode says why a
// request failed. Methods that return bool report success of their own step;
// texts they return are owned copies.

#include <cstdint>
#include <string>

#include "platform/CryptoProvider.h"
#include "transaction/AcqRefData.h"
#include "transaction/EmvParameterRecords.h"
#include "transaction/RequestState.h"
#include "transaction/ResponseKind.h"
#include "transaction/ResultCodes.h"
#include "transaction/TranCodes.h"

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
  std::string SentPosDataCode;     // the 12-character POS data code an authorisation last sent
  std::string SentCardFlags;       // the 6 characters after "D1C" an authorisation last sent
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
  std::string AcqRefData;          // CAcqRefData::Format of what the lane is to send back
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

class CLogWriter;
class CPeerKeyCache;

class CRequest {
 public:
  // Envelope modes.
  static constexpr int kModeProcess = 0;  // decrypted request, to be parsed and processed
  static constexpr int kModeAbort = 1;    // abort message from the lane
  static constexpr int kModeAnswer = 2;   // answer at once with the result code (default)

  // SendTime before the record was given to a request worker.
  static constexpr int64_t kSendTimeNotSet = 0;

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

  // Fills the record from one lane frame's content (without the ETX; nothing
  // after a NUL counts): the header before the first FS, the mode character
  // after it, STX required. "2" or "M": the session key is cut out, the
  // payload decrypted and the request parsed, mode 0 (mode 2 with ResultCode
  // 4011 when it cannot be decrypted, or with the parser's code when the
  // request is refused); "A": mode 1; anything else: mode 2 with its result
  // code. The caller acts on EnvelopeMode, TranCode and ResultCode afterwards.
  // `lastKey` (may be null): the lane's key unwrapped last, kept by its
  // session so that a lane sending under one key costs one unwrap
  // (core/PeerKeyCache.h); the record comes out the same either way.
  CRequest& SetRequest(const std::string& message, CPeerKeyCache* lastKey = nullptr);

  // A copy of RequestText as it stands: after a good decryption the plain
  // request with account number, track, expiry, CVV and PIN block in clear;
  // otherwise the lane's message with its encrypted payload. Never log it as
  // it is: the caller masks card data first.
  std::string GetRequestText() const;
  std::string GetClientName() const;

  // Builds the processor message of TranCode from one snapshot of the merchant
  // parameters into Reply.ProcessorRequest and sets ResponseKind (151: no
  // exchange, response kind 7, the text left as it was); an authorisation also
  // keeps what it sent in Amounts.SentPosDataCode and SentCardFlags. False,
  // with the record unchanged, for a tran code without a message builder (and
  // for a reversal of a tran code that has no reversal message): nothing may
  // be sent. The text carries card data: it goes to the processor and nowhere
  // else, never to a log; `log` (null: nowhere) hears of the EMV items left out.
  bool BuildHostRequest(CLogWriter* log);

  // Reads Reply.ProcessorReply by ResponseKind (approval flags, reply fields,
  // result code) and builds the lane's response frame into ResponseText. A
  // response kind it cannot tell gets the plain error frame of 4002. The
  // response built, and a reply that cannot be read, go to `log` (null:
  // nowhere).
  void ParseHostResponse(CLogWriter* log);

  // A copy of the response frame built last.
  std::string GetResponse() const;

  // Whether Reply.ProcessorReply approves, read on a copy (the record is left
  // as it is): true for an approval and for a reply whose kind cannot be
  // read (the processor may have approved it); false for a decline.
  // `approvedAuthorize` (may be null) receives Amounts.Authorize as the
  // reply leaves it: the approved amount after a partial approval, the
  // record's own otherwise.
  bool ReplyMayApprove(std::string* approvedAuthorize = nullptr) const;

  // Sets ResultText to the text of ResultCode (the link error text for 4003;
  // an unknown code becomes 8888) and returns the response frame, also kept in
  // ResponseText: in EnvelopeMode 2 a plain frame of the RStream error
  // document; in mode 0 the record's encrypted response; in any other mode the
  // frame built before. Callers set mode 2 when the error is to reach the wire.
  // An encrypted response is logged to `log` (null: nowhere) as it is built.
  std::string BuildErrorResponse(CLogWriter* log);

  // Encrypts plain with the lane's session key into upper-case hex: under
  // SessionKey when the request was decrypted here, else by unwrapping the
  // blob of SessionKeyHex (the same bytes either way). False for an empty or
  // odd SessionKeyHex and on any failure (the caller then sends the plain
  // 4020 error frame).
  bool EncryptResponse(std::string& encryptedHex, const std::string& plain) const;

  // The plain (flag "0") frame of result 4020 "Internal Server Error! Could
  // Not Encrypt Response CALL PROVIDER." with EnvelopeHeader as its trace
  // data: what the lane gets when its answer cannot be encrypted. The record
  // is left as it is.
  std::string BuildEncryptFailedFrame() const;

  // Fills record with the built-in terminal parameters of the scheme whose
  // RID is rid (the terminal capabilities follow merchant parameter 18); an
  // unknown rid leaves it as it was. Returns true.
  static bool LoadEmvAidParameters(CAidParameterRecord& record, const std::string& rid);

  // ---- Fields ----
  std::string SessionKeyHex;     // lane session key blob as hex, cut from the message
  // The lane's RC4 key unwrapped from SessionKeyHex when the request was
  // decrypted; empty until then. A value that cleanses itself: every copy of
  // the record holds its own. Never logged; compared only in constant time.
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
  std::string InvoiceNo;         // upper-case, as the parser stores it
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
  std::string Zip;               // blank-padded to 9 characters when present
  std::string CustomerCode;      // upper-case, as the parser stores it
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
  // The transaction's id in the reversal ledger: given when the request is
  // about to go to the processor, kept by its reversal records; 0: none.
  uint64_t LedgerId = 0;
  std::string ClientID;
};
