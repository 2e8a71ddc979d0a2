#include "transaction/ResultCodes.h"

#include <iterator>

namespace {

struct CodeText {
  int code;
  const char* text;
};

// The texts are what lanes display and match on; keep them byte for byte,
// spelling included.
constexpr CodeText kResultTexts[] = {
    {100, "Card Type Not Accepted"},
    {1001, "General Failure."},
    {1003, "Invalid Command Format."},
    {1004, "Insufficient Fields "},
    {1006, "GlobalAdvantage API Not Initialized."},
    {1007, "Timeout on Response"},
    {1010, "User Abort."},
    {1011, "Empty command string."},
    {4001, "GlobalAdvantage Response Length Error(too short)."},
    {4002, "Unable to parse response from GlobalAdvantage(Tran Type not distinguishable)."},
    {4004, "Weak Encryption Request NOT supported."},
    {4005, "Clear Text Request NOT supported."},
    {4006, "Old Client NOT Supported"},
    {4010, "Unrecognized Request Format."},
    {4011, "Error occured while decrypting request."},
    {4017, "Invalid Check Digit. Check Acct Number."},
    {4018, "Merchant ID Missing."},
    {4019, "TStream Type Missing."},
    {4020, "Internal Server Error! Could Not Encrypt Response CALL PROVIDER."},
    {4021, "Merchant Category MUST BE restaurant to process this request."},
    {4022, "Invoice Number Missing."},
    {4023, "Reference Number Missing."},
    {4024, "Internal Server Error - Auth Thread Failed to Start Retry Trans/Restart Quillon!"},
    {4027, "Quillon is Being Requested to ShutDown Restart Quillon!"},
    {4038, "Data MUST BE MICR ID."},
    {4039, "Merchant Category does not support this Transaction!"},
    {4040, "Only Major Credit Cards Accepted."},
    {4101, "This TranType MUST BE sent to Port 9000."},
    {4102, "This TranType MUST BE sent to Port 9100."},
    {4201, "VyrCLientX Upgrade Required"},
    {kUndefinedResultCode, "Error to be defined."},
};

// Field names of the invalid-field codes; the gaps in the range have no text.
constexpr CodeText kInvalidFieldTexts[] = {
    {100201, "Transaction Type"},
    {100202, "Operator Id"},
    {100203, "Memo"},
    {100204, "Account Number"},
    {100205, "Expiration Date"},
    {100206, "Auth Code"},
    {100207, "Reference Number"},
    {100208, "Auth Amount"},
    {100209, "Cash Back Amount"},
    {100210, "Gratuity Amount"},
    {100211, "Purchase Amount"},
    {100212, "Mag Stripe"},
    {100213, "Pin Block"},
    {100214, "DervdKey"},
    {100215, "State Code"},
    {100216, "Date of Birth"},
    {100217, "CheckType"},
    {100218, "Routing #"},
    {100219, "Invalid TranCode."},
    {100220, "Merchant ID."},
    {100221, "TStream Type."},
    {100222, "Batch Number"},
    {100223, "Batch Item Count."},
    {100224, "MICR Input Type"},
    {100225, "Driver's License"},
    {100226, "Sequence Number"},
    {100228, "Card Type"},
    {100229, "Voucher No"},
    {100230, "Tax Amount"},
    {100231, "MAC Value"},
    {100232, "Account Selection"},
    {100233, "Sequence Number"},
    {100239, "Item Code"},
    {100240, "Item Quantity"},
    {100241, "Unit Cost"},
    {100242, "Invalid Field TerminalID"},
    {100243, "Pin Pad Serial Number"},
    {100244, "Total Item Cost"},
    {100245, "EMV Entry Data Source"},
    {100246, "Invalid Original TranCode."},
    {100248, "Prescription Amount"},
    {100249, "Vision Amount"},
    {100250, "Dental Amount"},
    {100251, "Clinical/Other Amount"},
    {100252, "Encrypted Format"},
    {100253, "Account Source"},
    {100254, "Encrypted Block"},
    {100255, "Encrypted Key"},
};

const char* Find(const CodeText* begin, const CodeText* end, int code) {
  for (const CodeText* entry = begin; entry != end; ++entry) {
    if (entry->code == code) return entry->text;
  }
  return nullptr;
}

}  // namespace

bool LookUpResultText(int code, std::string& text) {
  if (const char* found = Find(std::begin(kResultTexts), std::end(kResultTexts), code)) {
    text = found;
    return true;
  }
  if (const char* field =
          Find(std::begin(kInvalidFieldTexts), std::end(kInvalidFieldTexts), code)) {
    text = std::string("Invalid Field - ") + field;
    return true;
  }
  return false;
}
