
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/RequestTestPeer.h"

namespace {

std::vector<std::string> DroppedTags(const std::vector<DroppedTlvItem>& dropped) {
  std::vector<std::string> tags;
  for (const DroppedTlvItem& d : dropped) tags.push_back(d.tag);
  return tags;
}

TEST(EmvTlvTest, ItemsGoInTheFixedOrderWithTheirByteLength) {
  struct Case {
    const char* name;
    std::string emvData;
    bool amex;
    std::string tlv;
  } cases[] = {
      {"fixed order, not input order", "9F02:000000001000|9F1A:0840|82:5C00", false,
       "9F1A020840" "82025C00" "9F0206000000001000"},
      {"amex literal after 9F02", "9F02:000000001000|9F10:0110", true,
       "9F0206000000001000" "9F0306000000000000" "9F10020110"},
      {"amex literal in place of a missing 9F02", "82:5C00|84:A0000000031010", true,
       "82025C00" "9F0306000000000000" "8407A0000000031010"},
      {"amex without data sends nothing", "", true, ""},
      {"lane 9F03 and unknown tags are not sent", "9F03:000000000500|5A:4111111111111111|4F:A0000000031010|9C:00",
       false, "9C0100"},
      {"later item replaces earlier", "9C:00|9C:20", false, "9C0120"},
      {"odd, empty and colon-less items left out", "9C:0|95:|9A240315|9F36:0001", false, "9F36020001"},
      {"value split at the first colon only", "9F10:01:02", false, ""},
      {"lower-case hex kept as it came", "9F26:a1b2c3d4e5f60718", false, "9F2608a1b2c3d4e5f60718"},
      {"empty items between bars", "||9C:00||", false, "9C0100"},
      {"every tag of the order",
       "9F41:01|9F27:02|9F1A:03|9A:04|9F26:05|82:06|9F36:07|9F37:08|95:09|9C:10|5F2A:11|9F02:12|9F10:13|9F33:14|"
       "5F34:15|9F5B:16|9F35:17|9F34:18|9F09:19|84:20",
       false,
       "9F410101" "9F270102" "9F1A0103" "9A0104" "9F260105" "820106" "9F360107" "9F370108" "950109" "9C0110"
       "5F2A0111" "9F020112" "9F100113" "9F330114" "5F340115" "9F5B0116" "9F350117" "9F340118" "9F090119" "840120"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BuildTlvText(c.emvData, c.amex, nullptr), c.tlv);
  }
}

TEST(EmvTlvTest, MalformedValuesAreDroppedAndReportedByTag) {
  const std::string longest(510, 'A');
  const std::string tooLong(512, 'A');
  std::vector<DroppedTlvItem> dropped;
  const std::string tlv = BuildTlvText(
      "9F26:12G4|9F10:" + tooLong + "|9F5B:" + longest + "|9F37:ABC|95:|9C: 0|5A:ZZ", false, &dropped);
  // The 255-byte value goes with length FF; nothing else is sent.
  EXPECT_EQ(tlv, "9F5BFF" + longest);
  EXPECT_EQ(DroppedTags(dropped), (std::vector<std::string>{"9F26", "9F37", "9C", "9F10"}));
  for (const DroppedTlvItem& d : dropped) {
    SCOPED_TRACE(d.tag);
    EXPECT_FALSE(d.reason.empty());
    EXPECT_EQ(d.reason.find('A'), std::string::npos);  // the value itself is never in the reason
  }
}

TEST(EmvTlvTest, FormatTlvItemRefusesEveryFaultyValue) {
  TlvItemMap items = {{"9A", "240315"}, {"95", "0"}, {"9C", ""}, {"82", "5C0G"}, {"84", std::string(512, '0')}};
  EXPECT_EQ(FormatTlvItem(items, "9A"), "9A03240315");
  for (const char* tag : {"95", "9C", "82", "84", "9F02"}) {
    SCOPED_TRACE(tag);
    EXPECT_EQ(FormatTlvItem(items, tag), "");
  }
}

}  // namespace
