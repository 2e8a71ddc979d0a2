#pragma once
// Request records for tests: one base record and the overrides a test cares
// about, so that a record says what it is for and nothing is set twice.
//
//   CRequest queued = testsupport::Sale().Client("LANE-2");
//   CRequest held = testsupport::Sale().Tran(TranCode::kReturn).State(RequestState::kWithWorker).Sent();
//   CRequest read = testsupport::Sale().Sent().Kind(ResponseKind::kCredit);
//   CRequest answered = testsupport::Sale().Account("5500000000000004").Approved();
//
// Test-only, header-only.

#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include "core/ProtocolConstants.h"
#include "transaction/Request.h"

namespace testsupport {

// The start of a swiped VISA credit sale's processor message as the message
// builder writes it (acquirer 123456, track 4111111111111111=2512101), up to
// and including the amount's field: `sequenceId` in the header, `cents` the
// amount. Callers append the fields after it.
inline std::string SwipedSaleMessage(int sequenceId, const std::string& cents) {
  char header[32];
  std::snprintf(header, sizeof header, "*02%06d%06d", sequenceId, sequenceId);
  const std::string fs(1, ControlChar::kFS);
  return header + fs + "123456M1" + fs + "D1C003000" + fs + "212100202000" + fs + "4111111111111111=2512101" + fs +
         cents + fs;
}

class CRequestBuilder {
 public:
  // A keyed VISA credit Sale of 12.34 (account 4111111111111111, expiring
  // 1225) for merchant 123456789012 from lane LANE-1 (header T1), as the
  // request parser leaves it (result 1003, envelope mode 0), queued: nothing
  // sent, no reply.
  CRequestBuilder() {
    record_.TranCode = TranCode::kSale;
    record_.TranCodeText = "Sale";
    record_.EnvelopeMode = CRequest::kModeProcess;
    record_.State = RequestState::kQueued;
    record_.ResultCode = ResultCode::kInvalidCommandFormat;
    record_.EnvelopeHeader = "T1";
    record_.ClientName = "LANE-1";
    record_.MerchantID = "123456789012";
    record_.AcctNo = "4111111111111111";
    record_.ExpDate = "1225";
    record_.CardType = "VISA";
    record_.Amounts.Authorize = "1234";
    record_.Amounts.Purchase = "12.34";
  }

  // The tran code and its lane spelling.
  CRequestBuilder& Tran(TranCode code) {
    record_.TranCode = code;
    record_.TranCodeText = CRequest::TranCodeName(code);
    return *this;
  }
  CRequestBuilder& Client(std::string name) {
    record_.ClientName = std::move(name);
    return *this;
  }
  CRequestBuilder& State(RequestState state) {
    record_.State = state;
    return *this;
  }
  CRequestBuilder& Sequence(int id) {
    record_.SequenceId = id;
    return *this;
  }
  CRequestBuilder& Merchant(std::string id) {
    record_.MerchantID = std::move(id);
    return *this;
  }
  CRequestBuilder& Invoice(std::string invoice) {
    record_.InvoiceNo = std::move(invoice);
    return *this;
  }
  CRequestBuilder& Account(std::string acctNo) {
    record_.AcctNo = std::move(acctNo);
    return *this;
  }
  // The purchase as the lane wrote it and the authorised amount in cents.
  CRequestBuilder& Amount(std::string purchase, std::string authorizeCents) {
    record_.Amounts.Purchase = std::move(purchase);
    record_.Amounts.Authorize = std::move(authorizeCents);
    return *this;
  }
  // Swiped: the account's track 2 ("=2512101" after the account).
  CRequestBuilder& Swiped() {
    record_.Track2 = record_.AcctNo + "=2512101";
    record_.Amounts.Swiped = true;
    return *this;
  }
  // Its processor message built. The response kind stays unset (a reply
  // that cannot be read may approve) unless Kind says how to read it.
  CRequestBuilder& Sent(std::string processorRequest = "sent") {
    record_.Reply.ProcessorRequest = std::move(processorRequest);
    return *this;
  }
  CRequestBuilder& Kind(ResponseKind kind) {
    record_.ResponseKind = kind;
    return *this;
  }
  // Sent, answered over IP and its reply parsed: approved and captured under
  // auth code A1B2C3.
  CRequestBuilder& Approved() {
    if (record_.Reply.ProcessorRequest.empty()) record_.Reply.ProcessorRequest = "sent";
    record_.State = RequestState::kAnsweredOverIp;
    record_.Reply.ProcessorReply = "reply";
    record_.Reply.AuthCode = "A1B2C3";
    record_.Reply.Approved = true;
    record_.Reply.Captured = true;
    return *this;
  }
  // Any other change.
  CRequestBuilder& With(const std::function<void(CRequest&)>& change) {
    change(record_);
    return *this;
  }

  operator CRequest() const { return record_; }  // NOLINT: a builder reads as the record it builds
  CRequest Build() const { return record_; }

 private:
  CRequest record_;
};

// The base record, for overrides.
inline CRequestBuilder Sale() { return CRequestBuilder(); }

}  // namespace testsupport
