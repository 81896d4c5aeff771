// What each construct compiles to: every tests/fixtures/codegen/NAME.qn is
// compiled and its listing compared with NAME.list beside it. Set
// QUARN_UPDATE_LISTINGS=1 to rewrite the expected listings after a
// deliberate change (and read the diff).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "compiler/codegen_support.h"

namespace fs = std::filesystem;
using namespace codegen_test;

namespace {

std::vector<std::string> FixtureNames() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(QUARN_FIXTURES "/codegen"))
    if (e.path().extension() == ".qn") names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

class ListingFixture : public ::testing::TestWithParam<std::string> {};

TEST_P(ListingFixture, MatchesTheExpectedListing) {
  std::string base = std::string(QUARN_FIXTURES "/codegen/") + GetParam();
  Result r = Compile(ReadFile(base + ".qn"));
  ASSERT_TRUE(r.ok) << r.Last();
  std::string listing = CodeListing(r);
  if (std::getenv("QUARN_UPDATE_LISTINGS")) {
    std::ofstream(base + ".list", std::ios::binary) << listing;
    return;
  }
  EXPECT_EQ(listing, ReadFile(base + ".list"));
}

INSTANTIATE_TEST_SUITE_P(Constructs, ListingFixture, ::testing::ValuesIn(FixtureNames()),
                         [](const auto& info) { return info.param; });

TEST(Listing, ShowsTheWholeImage) {
  Result r = Compile("type TE = (a, b, c); TR = record x: Byte; y: string; end;\n"
                     "var r: TR; s: set of TE;\nbegin r.x := 1; s := [b]; end.");
  ASSERT_TRUE(r.ok) << r.Last();
  std::string listing, error;
  ASSERT_TRUE(qimage::ListImageBytes(r.image, listing, error)) << error;
  EXPECT_EQ(listing.rfind("image build 23: ", 0), 0u) << listing;
  EXPECT_NE(listing.find(" RECORD (t"), std::string::npos) << listing;
  EXPECT_NE(listing.find(" SET of 3 bits"), std::string::npos) << listing;
  EXPECT_NE(listing.find("code of 0 !MAIN:\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("ASSIGN    G0[#0], <t"), std::string::npos) << listing;
}

} // namespace
