// The fleet's list file: good lines become entries with their line numbers,
// every bad line is reported with its number and what is wrong.
#include <gtest/gtest.h>

#include "cli/fleet_list.h"
#include "cli/fleet_run.h"

namespace {

struct BadLine {
  const char* line;
  const char* fault;  // a part of the expected text
};

const BadLine kBadLines[] = {
    {"10.77.1", "fewer than four parts"},
    {"10.77.1.2.3", "more than four parts"},
    {"10.77.1.256", "a part is above 255"},
    {"zem-office", "not an IPv4 address"},
    {"10.77.1.*", "not an IPv4 address"},
    {"local=10.77.0.1", "must begin with the device address"},
    {"10.77.1.2 local=10.77.0", "local=\"10.77.0\" is not an IPv4 address"},
    {"10.77.1.2 colour=red", "unknown key \"colour\""},
    {"10.77.1.2 zem4200", "\"zem4200\" is not KEY=VALUE"},
    {"10.77.1.2 user=", "user= has no value"},
    {"10.77.1.2 user=a user=b", "user= given twice"},
    {"10.77.1.2 product=\"ZEM 4200", "a quote is not closed"},
    {"10.77.1.2 product="
     "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
     "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", "product= is longer than 127 characters"},
};

TEST(FleetList, EachBadLineIsReportedWithItsNumberAndWhatIsWrong) {
  for (const BadLine& bad : kBadLines) {
    std::string text = std::string("# office\n10.77.1.9\n") + bad.line + "\n10.77.1.10\n";
    std::vector<FleetEntry> entries;
    std::vector<FleetListFault> faults;
    EXPECT_EQ(ParseFleetList(text, &entries, &faults), 1) << bad.line;
    ASSERT_EQ(faults.size(), 1u) << bad.line;
    EXPECT_EQ(faults[0].line, 3) << bad.line;
    EXPECT_NE(faults[0].text.find(bad.fault), std::string::npos) << bad.line << " -> " << faults[0].text;
    EXPECT_EQ(entries.size(), 2u) << bad.line;  // the good lines around it are still read
  }
}

TEST(FleetList, GoodLinesKeepTheirFieldsAndNumbers) {
  const std::string text =
      "# site A\n"
      "\n"
      "10.77.1.2\n"
      "   10.77.1.3\tlocal=10.77.0.1  product=zem4200 user=tech   # the bench unit\n"
      "10.77.1.4 product=\"ZEM 4200 #2\" user=admin\r\n"
      "\t# only a comment\n";
  std::vector<FleetEntry> entries;
  std::vector<FleetListFault> faults;
  ASSERT_EQ(ParseFleetList(text, &entries, &faults), 0) << faults[0].text;
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].line, 3);
  EXPECT_EQ(entries[0].device, "10.77.1.2");
  EXPECT_EQ(entries[0].local + entries[0].product + entries[0].user, "");
  EXPECT_EQ(entries[1].line, 4);
  EXPECT_EQ(entries[1].local, "10.77.0.1");
  EXPECT_EQ(entries[1].product, "zem4200");
  EXPECT_EQ(entries[1].user, "tech");
  EXPECT_EQ(entries[2].line, 5);
  EXPECT_EQ(entries[2].product, "ZEM 4200 #2");
  EXPECT_EQ(entries[2].user, "admin");
}

TEST(FleetList, ADeviceListedTwiceIsABadLineNamingTheFirst) {
  // The same adapter by the program's own reading of the address, leading zeros included.
  std::vector<FleetEntry> entries;
  std::vector<FleetListFault> faults;
  EXPECT_EQ(ParseFleetList("10.77.1.2\n10.77.1.3\n10.77.001.2 user=x\nbad\n", &entries, &faults), 2);
  ASSERT_EQ(faults.size(), 2u);
  EXPECT_EQ(faults[0].line, 3);
  EXPECT_EQ(faults[0].text, "device 10.77.001.2 is already on line 1");
  EXPECT_EQ(faults[1].line, 4);
}

TEST(FleetList, AnEmptyOrCommentOnlyFileHasNoEntriesAndNoFaults) {
  std::vector<FleetEntry> entries;
  std::vector<FleetListFault> faults;
  EXPECT_EQ(ParseFleetList("# nothing yet\n\n   \n", &entries, &faults), 0);
  EXPECT_TRUE(entries.empty());
  EXPECT_TRUE(faults.empty());
}

TEST(FleetList, EveryWayOfWritingOneLocalAddressCountsAsThatAddress) {
  // The ports of 69..168 belong to an address, not to a way of writing it.
  FleetSettings settings;
  settings.local = "10.77.0.1";  // the preselected address, or --local
  FleetEntry plain, padded, other;
  padded.local = "010.077.000.001";
  other.local = "10.77.0.9";
  EXPECT_EQ(FleetLocalKey(settings, plain), "10.77.0.1");
  EXPECT_EQ(FleetLocalKey(settings, padded), "10.77.0.1");
  EXPECT_EQ(FleetLocalKey(settings, other), "10.77.0.9");
}

}  // namespace
