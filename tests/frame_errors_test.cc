// Error names and the map from companion exception numbers to codes.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "frame_util.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexkm.h"
#include "vexkmguard.h"
#include "vextrace.h"

namespace {

// Every VEXKM_ERR_* constant of the public header, by code.
std::map<int, std::string> headerCodes() {
  std::ifstream in(std::string(VEXKM_SOURCE_DIR) + "/vexkmlib/include/vexkm.h");
  std::map<int, std::string> codes;
  std::regex def(R"(^#define (VEXKM_ERR_\w+) (\d+)\s*$)");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, def)) codes[std::stoi(m[2])] = m[1];
  }
  return codes;
}

TEST(FrameErrorNames, EveryCodeOfTheHeaderIsNamedByItsConstant) {
  auto codes = headerCodes();
  ASSERT_EQ(codes.size(), 178u);
  int expected = 1;
  for (const auto& [code, name] : codes) {
    EXPECT_EQ(code, expected++) << "codes run 1..178 without gaps";
    EXPECT_STREQ(VEXKM_strerror(code), name.c_str()) << "code " << code;
  }
}

TEST(FrameErrorNames, BoundsAndExamples) {
  struct Case {
    int code;
    const char* name;
  } cases[] = {
      {0, "VEXKM_OK"},
      {-1, "?"},
      {-2147483647 - 1, "?"},
      {1, "VEXKM_ERR_UNKNOWN"},
      {2, "VEXKM_ERR_ASN"},
      {100, "VEXKM_ERR_INVALID_DB_HANDLE"},
      {177, "VEXKM_ERR_POLICY_MAPPINGS_CRITICAL"},
      {178, "VEXKM_ERR_INVALID_CERT_DATE"},
      {179, "?"},
      {2147483647, "?"},
  };
  for (const Case& c : cases) EXPECT_STREQ(VEXKM_strerror(c.code), c.name) << c.code;
}

struct MapRow {
  long number;
  int code;
};

// The map, row by row.
const MapRow kRows[] = {
    {575001, 1}, {575002, 2}, {0x04E80005, 4}, {574007, 5}, {575004, 5},
    {574001, 6}, {574006, 6}, {574003, 7}, {574004, 8}, {574030, 9},
    {574005, 10}, {574002, 11}, {574008, 12}, {574009, 13}, {574016, 16},
    {577007, 16}, {0x04E80022, 16}, {574017, 17}, {574019, 18}, {574020, 22},
    {574021, 23}, {577009, 23}, {574022, 24}, {577010, 24}, {574023, 25},
    {577012, 25}, {574024, 26}, {577013, 26}, {574025, 27}, {577011, 27},
    {574026, 28}, {572001, 32}, {572002, 32}, {572008, 32}, {572009, 32},
    {572010, 32}, {572011, 32}, {572016, 32}, {572017, 32}, {572018, 32},
    {572019, 32}, {575003, 32}, {572003, 34}, {572004, 34}, {572005, 34},
    {572014, 35}, {572015, 36}, {572012, 37}, {572013, 37}, {572006, 39},
    {572007, 43}, {575020, 44}, {575013, 45}, {575014, 45}, {575015, 45},
    {575016, 47}, {575017, 47}, {575018, 48}, {575028, 51}, {575025, 52},
    {575027, 52}, {575029, 52}, {575051, 52}, {575011, 53}, {575012, 53},
    {575030, 58}, {575024, 59}, {575019, 61}, {571006, 64}, {571007, 64},
    {571008, 64}, {571002, 65}, {571009, 72}, {571010, 73}, {571011, 75},
    {571012, 75}, {571014, 77}, {574012, 78}, {574013, 78}, {574014, 78},
    {574015, 78}, {574027, 78}, {574028, 78}, {574029, 78}, {571001, 79},
    {571004, 80}, {571005, 82}, {574031, 101}, {577909, 142}, {577910, 142},
    {576008, 143}, {576009, 144}, {576004, 145}, {575010, 146}, {575031, 146},
    {575009, 147}, {575032, 148}, {577905, 149}, {575044, 150}, {574010, 155},
    {575026, 156}, {575033, 157}, {575034, 158}, {575035, 159}, {575038, 160},
    {575042, 161}, {575043, 162}, {575045, 163}, {575046, 164}, {575047, 165},
    {575048, 166}, {575049, 167}, {575050, 168}, {575052, 169}, {575053, 170},
    {575054, 171}, {575055, 172}, {575056, 173}, {575057, 174}, {575058, 175},
    {575059, 176}, {575060, 177}, {0x04E80023, 178},
};

TEST(FrameExceptionMap, EveryListedNumber) {
  EXPECT_EQ(sizeof(kRows) / sizeof(kRows[0]), 123u);
  for (const MapRow& r : kRows) EXPECT_EQ(KMCMS_MapErrorNumber(r.number), r.code) << r.number;
}

TEST(FrameExceptionMap, UnlistedNumbersTakeTheirRangeDefault) {
  std::map<long, int> listed;
  for (const MapRow& r : kRows) listed[r.number] = r.code;
  // Every number of every known group: listed ones as the table says, the
  // others 42 inside the validation range, 2 in the ASN.1 status range up to
  // 0x04E8001A, else 1.
  auto expect = [&](long n) {
    auto it = listed.find(n);
    if (it != listed.end()) return it->second;
    if (n >= 575000 && n <= 575999) return 42;
    if (n >= 0x04E80001 && n <= 0x04E8001A) return 2;
    return 1;
  };
  const std::pair<long, long> groups[] = {{571000, 571020}, {572000, 572025}, {574000, 574035},
                                          {575000, 575999}, {576000, 576012}, {577000, 577999},
                                          {0x04E80000, 0x04E80030}};
  for (auto [lo, hi] : groups)
    for (long n = lo; n <= hi; ++n) ASSERT_EQ(KMCMS_MapErrorNumber(n), expect(n)) << n;
}

TEST(FrameExceptionMap, Examples) {
  struct Case {
    long number;
    int code;
  } cases[] = {{571001, 79},     {574010, 155},    {575000, 42}, {575001, 1},
               {576001, 1},      {0x04E80001, 2},  {0x04E80005, 4},
               {0x04E8001B, 1},  {0x04E80023, 178}, {0, 1},      {-1, 1},
               {571016, 1}};
  for (const Case& c : cases) {
    VEXException e("test", 1, c.number, "x");
    EXPECT_EQ(KMCMS_GetErrorCode(e), c.code) << c.number;
  }
}

TEST(FrameExceptionMap, ExceptionIsWrittenToTheTraceBeforeItIsMapped) {
  frametest::TempDir dir;
  std::string file = dir.file("trace.log");
  ASSERT_EQ(VEXKM_StartTrace("t", file.c_str(), 3, 0), 0);
  VEXDBException e("somewhere", 7, VEXErr::DB_BUSY, "database is busy");
  EXPECT_EQ(KMCMS_GetErrorCode(e), VEXKM_ERR_DATABASE_BUSY);
  VEXKM_StopTrace();
  std::string text = frametest::readFile(file);
  EXPECT_NE(text.find("VEXDBException error 574010"), std::string::npos) << text;
  EXPECT_NE(text.find("database is busy"), std::string::npos);
  EXPECT_NE(text.find("KMCMS_GetErrorCode()"), std::string::npos);
}

}  // namespace
