// libFuzzer target over CRequest::ParseHostResponse: the processor's reply
// read into the request record (ReadProcessorReply) and the lane response built
// from it.
//
// The first input byte picks the record the reply answers (a row of kRecords:
// stream, tran code, response kind; now and then a response kind no reader
// knows), the second its card type and whether a partial approval is
// allowed; the rest is the processor's reply. The record is one a lane sent
// through the encrypted envelope, so the response is the encrypted document.
// Checked on every input: the same reply read twice gives the same record;
// the approval flags agree with each other and with the response kind; an
// amount the reply changed is a plain cents text; the response texts end
// without white space; the lane frame is whole
// (FS, "200", STX, upper-case hex, one ETX at the end) and decrypts to the
// document the record describes.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/TextRoutines.h"
#include "fuzz/FuzzSupport.h"
#include "lanesim/LaneCrypto.h"
#include "response/ResponseDocuments.h"
#include "transaction/Request.h"

namespace {

using fuzzsupport::Fail;

struct RecordKind {
  const char* stream;
  TranCode tranCode;
  ResponseKind kind;
};

const RecordKind kRecords[] = {
    {"Transaction", TranCode::kSale, ResponseKind::kCredit},
    {"Transaction", TranCode::kAuthOnly, ResponseKind::kCredit},
    {"Transaction", TranCode::kPreAuth, ResponseKind::kCredit},
    {"Transaction", TranCode::kBalance, ResponseKind::kCredit},
    {"Transaction", TranCode::kFsaSale, ResponseKind::kCredit},
    {"Transaction", TranCode::kAdjust, ResponseKind::kCredit},
    {"Transaction", TranCode::kVoiceAuth, ResponseKind::kCredit},
    {"Transaction", TranCode::kEmvSale, ResponseKind::kCredit},
    {"Transaction", TranCode::kDebitSale, ResponseKind::kDebit},
    {"Transaction", TranCode::kFoodstampSale, ResponseKind::kEbt},
    {"Transaction", TranCode::kEbtBalance, ResponseKind::kEbt},
    {"Transaction", TranCode::kVoucher, ResponseKind::kEbt},
    {"Admin", TranCode::kBatchSummary, ResponseKind::kBatchSummary},
    {"Admin", TranCode::kBatchClose, ResponseKind::kBatchClose},
    {"Transaction", TranCode::kVoidSale, ResponseKind::kVoidOrReversal},
    {"Transaction", TranCode::kReverseFsaSale, ResponseKind::kVoidOrReversal},
    {"Transaction", TranCode::kSale, static_cast<ResponseKind>(2)},
    {"Transaction", TranCode::kSale, ResponseKind::kNotSet},
};
constexpr size_t kRecordCount = sizeof kRecords / sizeof kRecords[0];

const char* const kCardTypes[] = {"VISA", "AMEX", "M/C", "Foodstamp", "Cash", ""};

const std::vector<uint8_t> kMessageKey = {0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69, 0x78,
                                          0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0};

CRequest Record(uint8_t pick, uint8_t flags, const std::string& reply) {
  const RecordKind& row = kRecords[pick % kRecordCount];
  CRequest r;
  r.TStream = row.stream;
  r.EnvelopeMode = CRequest::kModeProcess;
  r.EnvelopeHeader = "LANE1";
  r.SessionKeyHex = "00";  // the record carries the key it unwrapped itself
  r.SessionKey = platform::CSessionKey(kMessageKey.data(), kMessageKey.size());
  r.ClientName = "LANE-A";
  r.TranCode = row.tranCode;
  r.TranCodeText = CRequest::TranCodeName(row.tranCode);
  r.ResponseKind = row.kind;
  r.SequenceId = 7;
  r.MerchantID = "M1";
  r.AcctNo = "4111111111111111";
  r.ExpDate = "1225";
  r.CardType = kCardTypes[(flags & 0x0F) % (sizeof kCardTypes / sizeof kCardTypes[0])];
  r.AuthCode = flags & 0x20 ? "  " : "LANE01";
  r.Amounts.Authorize = "1000";
  r.Amounts.Purchase = "1000";
  r.Amounts.PartialAuthAllowed = (flags & 0x10) != 0;
  r.Amounts.SentPosDataCode = "212100202000";
  r.Amounts.SentCardFlags = "003000";
  r.Reply.ProcessorReply = reply;
  return r;
}

bool IsBatchKind(ResponseKind kind) {
  return kind == ResponseKind::kBatchSummary || kind == ResponseKind::kBatchClose;
}

bool IsReadableKind(ResponseKind kind) {
  return kind == ResponseKind::kCredit || kind == ResponseKind::kDebit || kind == ResponseKind::kEbt ||
         IsBatchKind(kind) || kind == ResponseKind::kVoidOrReversal;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static lanesim::CLaneCrypto* lane = [] {
    fuzzsupport::QuietLog();
    auto* made = new lanesim::CLaneCrypto();
    made->SetMessageKey(kMessageKey);
    return made;
  }();
  if (size < 2) return 0;
  const std::string reply(reinterpret_cast<const char*>(data) + 2, size - 2);
  const CRequest before = Record(data[0], data[1], reply);

  CRequest r = before;
  r.ParseHostResponse(nullptr);
  CRequest again = before;
  again.ParseHostResponse(nullptr);
  if (!(again == r)) Fail("the same reply read twice differs");

  const HostReply& got = r.Reply;
  if (!IsReadableKind(before.ResponseKind)) {
    if (r.EnvelopeMode != CRequest::kModeAnswer || r.ResultCode != ResultCode::kUnreadableReply) {
      Fail("an unreadable response kind was not answered with the error");
    }
    if (got.Approved || got.Captured || got.AdminSuccess) Fail("approval flags on an unreadable reply");
    return 0;
  }
  if (r.EnvelopeMode != CRequest::kModeProcess || r.ResultCode != before.ResultCode) Fail("record mode changed");
  if (got.Captured && !got.Approved) Fail("captured without approval");
  if (got.AdminSuccess && !IsBatchKind(before.ResponseKind)) Fail("admin success on a transaction");
  if (IsBatchKind(before.ResponseKind) && got.Approved) Fail("a batch reply approved a transaction");
  if (r.Amounts.Authorize != before.Amounts.Authorize) {
    if (!got.Approved || got.TextResponse != "PARTIAL AP") Fail("amount changed outside a partial approval");
    if (!IsDigitText(r.Amounts.Authorize) ||
        (r.Amounts.Authorize.size() > 1 && r.Amounts.Authorize[0] == '0')) {
      Fail("approved amount is not a plain cents text");
    }
  }
  for (const std::string* text : {&got.TextResponse, &got.AdminText}) {
    if (*text != TrimTrailingWhiteSpace(*text)) Fail("trailing white space in a response text");
  }

  // FS "200" STX, the encrypted document in upper-case hex, ETX.
  const std::string& frame = r.ResponseText;
  if (frame.size() < 6 || frame.compare(0, 5, "\x1C" "200\x02") != 0 || frame.back() != '\x03') Fail("lane frame");
  const std::string hex = frame.substr(5, frame.size() - 6);
  if (hex.find_first_not_of("0123456789ABCDEF") != std::string::npos) Fail("body is not upper-case hex");
  std::string document;
  if (!lane->DecryptHex(hex, document)) Fail("body does not decrypt");
  if (document != BuildResponseXml(r)) Fail("document differs from the record");
  if (!document.starts_with("<?xml version=\"1.0\"?>\r\n<RStream>\r\n") || !document.ends_with("</RStream>\r\n")) {
    Fail("document outline");
  }
  return 0;
}
