// libFuzzer target over CRequest::SetRequest, the entry every lane frame takes.
//
// The first input byte picks the road: odd, the rest of the input is the
// plain request of a lane with a fixed test key, encrypted and wrapped in a
// well-formed envelope (session key import, decryption, request parsing,
// encrypted swipes under the test base derivation key); even, the rest goes to
// SetRequest as the lane frame itself (envelope reading). Each run checks the
// record's invariants and that a copy equals it.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/CryptoService.h"
#include "core/ProtocolConstants.h"
#include "core/TextRoutines.h"
#include "fuzz/FuzzSupport.h"
#include "lanesim/LaneCrypto.h"
#include "parameters/ParamSettings.h"
#include "parameters/ParameterStore.h"
#include "transaction/Request.h"
#include "transaction/TranCodes.h"

namespace {

const uint8_t kTestBdk[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                              0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
const std::vector<uint8_t> kTestMessageKey = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                              0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

using fuzzsupport::Fail;

struct Harness {
  lanesim::CLaneCrypto lane;
  std::string keyBlock;

  Harness() {
    // The parameter file and the key container go to a folder of their own.
    // The parameters stay current in memory, so the fuzzer returns to the
    // folder it was started in, where it reads and writes its corpus.
    fuzzsupport::QuietLog();
    char started[4096];
    if (getcwd(started, sizeof started) == nullptr) Fail("no working folder");
    const std::string& scratch = fuzzsupport::ScratchFolder("requestfuzz");
    if (chdir(scratch.c_str()) != 0) Fail("cannot enter the scratch folder");
    CParamSettings settings;
    settings.BuildDefaults();
    CParamSet set = settings.GetParamSet();
    set.Entry(4).SetValue("1");
    set.Entry(20).SetValue("Y");
    settings.SetParamSet(set);
    if (!TheParameterStore.StoreParameters(settings)) Fail("parameters not stored");
    if (chdir(started) != 0) Fail("cannot return to the working folder");
    TheCryptoService.SetKeyFolder(scratch);
    if (!TheCryptoService.Start(nullptr)) Fail("crypto service did not start");
    TheCryptoService.SetBaseDerivationKey(kTestBdk);
    if (!lane.LoadPublicKeyText(TheCryptoService.PublicKeyText())) Fail("public key text");
    lane.SetMessageKey(kTestMessageKey);
    keyBlock = '\x11' + lane.KeyBlobHex() + '\x12';
  }
};

// The lane amount fields the parser of the request's family reads, whatever
// its tran code (a credit ZeroAuth reads no Purchase or Gratuity, an EBT
// Balance no amount at all).
std::vector<std::string_view> AmountFieldsRead(TranCode code) {
  const std::vector<std::string_view> all = {FieldName::kPurchase,        FieldName::kGratuity,  FieldName::kCashBack,
                                             FieldName::kTax,             FieldName::kAuthorize, FieldName::kFSAPrescription,
                                             FieldName::kFSAVision,       FieldName::kFSADental, FieldName::kFSAClinical};
  // Parsed as EMV; the lane server answers it without the processor.
  if (code == TranCode::kEmvOfflineDeclinedSale) return all;
  switch (TranCodeRow(code).family) {
    case MessageFamily::kEmv:
      return all;
    case MessageFamily::kCredit:
      if (code == TranCode::kZeroAuth) return {all.begin() + 2, all.end()};
      return all;
    case MessageFamily::kDebit:
      return {FieldName::kPurchase, FieldName::kGratuity, FieldName::kCashBack};
    case MessageFamily::kEbt:
      if (code == TranCode::kEbtBalance) return {};
      return {FieldName::kPurchase, FieldName::kCashBack};
    default:
      return {};
  }
}

bool HasControlByte(const std::string& text) {
  for (char c : text) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

void CheckInvariants(const CRequest& r) {
  if (r.EnvelopeMode < 0 || r.EnvelopeMode > 2) Fail("envelope mode");
  if (r.EnvelopeMode == CRequest::kModeProcess && r.TranCode == TranCode::kNone) Fail("mode 0 without a tran code");
  if (r.TranCode != TranCode::kNone) {
    if (r.ResultCode != ResultCode::kInvalidCommandFormat) Fail("parsed request with a result code");
    if (r.TranCodeText != CRequest::TranCodeName(r.TranCode)) Fail("tran code text");
    // Nothing that reaches the processor message may carry a control byte;
    // Track2 of a keyed card holds its FS by design.
    const CAcqRefData& ref = r.AcqRefData;
    for (const std::string* field : {&r.AcctNo, &r.ExpDate, &r.CardType, &r.PINBlock, &r.DervdKey, &r.Zip,
                                     &r.Address, &r.CustomerCode, &ref.ProcessorData, &ref.SentPosDataCode,
                                     &ref.AvsResult, &ref.CvvResult, &ref.SentCardFlags, &r.CVVData, &r.AuthCode,
                                     &r.RefNo, &r.InvoiceNo, &r.MerchantID, &r.Amounts.Authorize, &r.Amounts.Purchase,
                                     &r.Amounts.EMVData, &r.BatchNo}) {
      if (HasControlByte(*field)) Fail("control byte in a parsed field");
    }
    if (r.Amounts.Swiped && HasControlByte(r.Track2)) Fail("control byte in a swiped track");
    for (const std::string* amount : {&r.Amounts.Authorize, &r.Amounts.Purchase, &r.Amounts.CashBack,
                                      &r.Amounts.Gratuity, &r.Amounts.Tax}) {
      if (amount->find('-') != std::string::npos) Fail("sign left in an amount");
    }
    // Cents texts keep no sign: a negative lane amount that parsed would be
    // charged as positive.
    const KeyValueMap lane = SplitKeyValues(ControlChar::kFS, r.RequestText);
    for (std::string_view key : AmountFieldsRead(r.TranCode)) {
      const auto field = lane.find(key);
      if (field != lane.end() && field->second.find('-') != std::string::npos) Fail("a negative amount parsed");
    }
  }
  const CRequest copy(r);
  if (!(copy == r)) Fail("copy differs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness* harness = new Harness();
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  CRequest request;
  if (data[0] & 1) {
    request.SetRequest(std::string("T1\x1C" "200\x02") + harness->keyBlock + harness->lane.EncryptToHex(rest));
    if (!rest.empty() && rest.find('\0') == std::string::npos && request.EnvelopeMode == CRequest::kModeAnswer &&
        request.ResultCode == ResultCode::kDecryptFailed) {
      Fail("a well-formed envelope did not decrypt");
    }
  } else {
    request.SetRequest(rest);
  }
  CheckInvariants(request);
  return 0;
}
