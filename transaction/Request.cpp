#include "transaction/Request.h"

namespace {

struct TranCodeEntry {
  int code;
  const char* name;
};

// The lane's spelling of every tran code that has one. Codes that are not
// listed (0, the reversal copy's 25, EMVVoiceAuth 157 and the offline decline
// 160 among them) read as "INVALID".
constexpr TranCodeEntry kTranCodeNames[] = {
    {1, "Sale"},           {2, "Return"},          {3, "VoidSale"},
    {4, "VoidReturn"},     {5, "VoiceAuth"},       {6, "PreAuth"},
    {7, "AuthOnly"},       {8, "PreAuthCapture"},  {9, "Sale"},
    {10, "Balance"},       {11, "ZeroAuth"},       {12, "Sale"},
    {13, "Return"},        {14, "BatchSummary"},   {15, "BatchClose"},
    {16, "Sale"},          {17, "Return"},         {18, "Sale"},
    {19, "Return"},        {20, "Voucher"},        {21, "VoucherReturn"},
    {22, "Balance"},       {101, "FSASale"},       {150, "ReverseFSASale"},
    {151, "EMVParamDownload"}, {153, "EMVSale"},   {154, "EMVReturn"},
    {155, "EMVVoidSale"},  {156, "EMVVoidReturn"}, {158, "EMVZeroAuth"},
    {161, "EMVChipOverrideSale"}, {162, "EMVTimeoutReversal"},
    {900, "ServerVersion"}, {901, "GetQuillonParms"},
};

}  // namespace

CRequest::CRequest() : TranCodeText(TranCodeName(0)) {}

std::string CRequest::TranCodeName(int tranCode) {
  for (const TranCodeEntry& entry : kTranCodeNames) {
    if (entry.code == tranCode) return entry.name;
  }
  return "INVALID";
}

std::string CRequest::GetClientName() const { return ClientName; }

std::string CRequest::GetResponse() const { return ResponseText; }
