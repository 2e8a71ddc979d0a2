#include "transaction/ResultCodes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct CodeText {
  int code;
  const char* text;
};

// Every code that has a text, as lanes display it (spelling included), by the
// number lanes see.
const CodeText kExpectedTexts[] = {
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
      {8888, "Error to be defined."},
      {100201, "Invalid Field - Transaction Type"},
      {100202, "Invalid Field - Operator Id"},
      {100203, "Invalid Field - Memo"},
      {100204, "Invalid Field - Account Number"},
      {100205, "Invalid Field - Expiration Date"},
      {100206, "Invalid Field - Auth Code"},
      {100207, "Invalid Field - Reference Number"},
      {100208, "Invalid Field - Auth Amount"},
      {100209, "Invalid Field - Cash Back Amount"},
      {100210, "Invalid Field - Gratuity Amount"},
      {100211, "Invalid Field - Purchase Amount"},
      {100212, "Invalid Field - Mag Stripe"},
      {100213, "Invalid Field - Pin Block"},
      {100214, "Invalid Field - DervdKey"},
      {100215, "Invalid Field - State Code"},
      {100216, "Invalid Field - Date of Birth"},
      {100217, "Invalid Field - CheckType"},
      {100218, "Invalid Field - Routing #"},
      {100219, "Invalid Field - Invalid TranCode."},
      {100220, "Invalid Field - Merchant ID."},
      {100221, "Invalid Field - TStream Type."},
      {100222, "Invalid Field - Batch Number"},
      {100223, "Invalid Field - Batch Item Count."},
      {100224, "Invalid Field - MICR Input Type"},
      {100225, "Invalid Field - Driver's License"},
      {100226, "Invalid Field - Sequence Number"},
      {100228, "Invalid Field - Card Type"},
      {100229, "Invalid Field - Voucher No"},
      {100230, "Invalid Field - Tax Amount"},
      {100231, "Invalid Field - MAC Value"},
      {100232, "Invalid Field - Account Selection"},
      {100233, "Invalid Field - Sequence Number"},
      {100239, "Invalid Field - Item Code"},
      {100240, "Invalid Field - Item Quantity"},
      {100241, "Invalid Field - Unit Cost"},
      {100242, "Invalid Field - Invalid Field TerminalID"},
      {100243, "Invalid Field - Pin Pad Serial Number"},
      {100244, "Invalid Field - Total Item Cost"},
      {100245, "Invalid Field - EMV Entry Data Source"},
      {100246, "Invalid Field - Invalid Original TranCode."},
      {100248, "Invalid Field - Prescription Amount"},
      {100249, "Invalid Field - Vision Amount"},
      {100250, "Invalid Field - Dental Amount"},
      {100251, "Invalid Field - Clinical/Other Amount"},
      {100252, "Invalid Field - Encrypted Format"},
      {100253, "Invalid Field - Account Source"},
      {100254, "Invalid Field - Encrypted Block"},
      {100255, "Invalid Field - Encrypted Key"},
};

TEST(ResultCodesTest, EveryCodeHasItsTextByteForByte) {
  for (const CodeText& c : kExpectedTexts) {
    SCOPED_TRACE(c.code);
    std::string text = "unchanged";
    ASSERT_TRUE(LookUpResultText(static_cast<ResultCode>(c.code), text));
    EXPECT_EQ(text, c.text);
  }
}

TEST(ResultCodesTest, CodesWithoutTextAreNotFound) {
  for (int code : {0, 1000, 1002, 4003, 100200, 100227, 100234, 100247, 100256, 999999}) {
    SCOPED_TRACE(code);
    std::string text = "unchanged";
    EXPECT_FALSE(LookUpResultText(static_cast<ResultCode>(code), text));
    EXPECT_EQ(text, "unchanged");
  }
}

}  // namespace
