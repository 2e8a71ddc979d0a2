// What a line that carries a peer's text pays for PeerTextForLog (mask, cut,
// escape): a lane's usual request and the document built around it, and the
// shapes that cost the most per byte at the lengths a peer can send (a lane's
// message up to 32 KB, the gateway's reply up to 64 KB). The cost must grow
// with the length, never with its square: the fit of each shape is printed
// (BigO) beside the time per byte.
//
// Figures (Release, 8 shared cores under a load of 2, 64 KB; the fit in
// brackets): a key every six bytes cost 153 ms (N^2) and a run of words each
// naming a key, with its digit at the text's end, 684 ms (N^2) when each
// value's end was looked for up to its field's end, and a chain of card
// numbers, each starting with the last one's kept digits, 1,005 ms (N^2) when
// the text was looked at again for each; 0.77, 0.20 and 0.85 ms (N) once each
// character is looked at a bounded number of times. A lane's request with its
// EMV data takes about 1.8 us, the document built for it 2.2 us.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/LogMask.h"
#include "../tests/support/LogScan.h"

namespace {

using testsupport::PassesCheckDigit;

std::string Repeated(const std::string& unit, size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += unit;
  return text;
}

// Six digits from a small pseudo-random sequence.
std::string SixDigits(uint64_t& state) {
  state = state * 6364136223846793005u + 1442695040888963407u;
  std::string digits = std::to_string((state >> 33) % 1000000);
  return std::string(6 - digits.size(), '0') + digits;
}

// Whether a group's first two digits count in the check digit of an
// eighteen-digit number it begins: unless they do, the number from its last
// four digits and the one from the whole group pass or fail together.
bool FirstTwoCount(const std::string& group) { return !PassesCheckDigit(group.substr(0, 2) + std::string(16, '0')); }

// Six-digit groups joined by blanks, in which no three whole groups from the
// second on pass the check digit, but the last four digits of a group and the
// two groups after it do, from the third group on, every second one: each
// masked number's kept digits begin the next one.
std::string ChainOfNumbers(size_t bytes) {
  uint64_t state = 1;
  std::vector<std::string> groups;
  do {
    groups = {SixDigits(state), SixDigits(state), SixDigits(state)};
  } while (!PassesCheckDigit(groups[0] + groups[1] + groups[2]));
  std::string text = groups[0] + " " + groups[1] + " " + groups[2];
  for (size_t at = 2; text.size() < bytes; at += 2) {
    for (;;) {
      const std::string a = SixDigits(state);
      const std::string b = SixDigits(state);
      if (PassesCheckDigit(groups[at].substr(2) + a + b) && !PassesCheckDigit(groups[at - 1] + groups[at] + a) &&
          !PassesCheckDigit(groups[at] + a + b) && FirstTwoCount(b)) {
        groups.push_back(a);
        groups.push_back(b);
        text += " " + a + " " + b;
        break;
      }
    }
  }
  return text;
}

void Run(benchmark::State& state, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(PeerTextForLog(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.SetComplexityN(static_cast<int64_t>(text.size()));
}

void BM_LaneRequest(benchmark::State& state) {
  Run(state,
      "TStream=Transaction\x1CTranType=EMV\x1CTranCode=EMVSale\x1CMerchantID=494691720\x1COperatorID=7\x1C"
      "InvoiceNo=1234\x1CRefNo=1234\x1CMemo=Table 4, thanks\x1CPurchase=12.34\x1CGratuity=1.00\x1C"
      "EMVData=9F02:000000001334|9F03:000000000000|9A:261213|9F21:101530|95:0000008000|9F1A:0840|"
      "5A:4111111111111111|57:4111111111111111D2512101|5F24:251231|82:1980|9F36:0012|9F26:1A2B3C4D5E6F7081");
}
BENCHMARK(BM_LaneRequest);

void BM_ResponseDocument(benchmark::State& state) {
  Run(state,
      "<?xml version=\"1.0\"?>\r\n<RStream>\r\n\t<CmdResponse>\r\n\t\t<ResponseOrigin>Processor</ResponseOrigin>\r\n"
      "\t\t<VyrXReturnCode>000000</VyrXReturnCode>\r\n\t\t<CmdStatus>Approved</CmdStatus>\r\n"
      "\t\t<TextResponse>AP</TextResponse>\r\n\t\t<UserTraceData>Lane 4</UserTraceData>\r\n\t</CmdResponse>\r\n"
      "\t<TranResponse>\r\n\t\t<MerchantID>494691720</MerchantID>\r\n\t\t<AcctNo>XXXXXXXXXXXX1111</AcctNo>\r\n"
      "\t\t<ExpDate>XXXX</ExpDate>\r\n\t\t<CardType>VISA</CardType>\r\n\t\t<TranCode>Sale</TranCode>\r\n"
      "\t\t<AuthCode>123456</AuthCode>\r\n\t\t<TranDate>121326</TranDate>\r\n\t\t<TranTime>101530</TranTime>\r\n"
      "\t\t<RefNo>1234</RefNo>\r\n\t\t<InvoiceNo>1234</InvoiceNo>\r\n\t\t<Memo>Table 4, thanks</Memo>\r\n"
      "\t\t<Amount>\r\n\t\t\t<Purchase>12.34</Purchase>\r\n\t\t\t<Authorize>13.34</Authorize>\r\n\t\t</Amount>\r\n"
      "\t</TranResponse>\r\n</RStream>\r\n");
}
BENCHMARK(BM_ResponseDocument);

void BM_PlainText(benchmark::State& state) { Run(state, std::string(static_cast<size_t>(state.range(0)), 'a')); }

void BM_KeyEverySixBytes(benchmark::State& state) {
  Run(state, Repeated("CVV=1 ", static_cast<size_t>(state.range(0))));
}

void BM_KeyWordsWithTheDigitAtTheEnd(benchmark::State& state) {
  Run(state, Repeated("cvv:", static_cast<size_t>(state.range(0))) + " 1");
}

void BM_ChainOfCardNumbers(benchmark::State& state) { Run(state, ChainOfNumbers(static_cast<size_t>(state.range(0)))); }

BENCHMARK(BM_PlainText)->RangeMultiplier(4)->Range(4096, 65536)->Complexity();
BENCHMARK(BM_KeyEverySixBytes)->RangeMultiplier(4)->Range(4096, 65536)->Complexity();
BENCHMARK(BM_KeyWordsWithTheDigitAtTheEnd)->RangeMultiplier(4)->Range(4096, 65536)->Complexity();
BENCHMARK(BM_ChainOfCardNumbers)->RangeMultiplier(4)->Range(4096, 65536)->Complexity();

}  // namespace

BENCHMARK_MAIN();
