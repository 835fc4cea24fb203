/*
 * Checks parse_semver, SemVer::to_string and compare_precedence against fixed texts. Each valid
 * text must parse into the expected major, minor, patch, pre-release and build identifiers and
 * print back unchanged. Each invalid text must fail with a non-empty message. Ordering is checked
 * in both directions along an ascending chain, and build metadata is ignored for precedence but
 * not for equality.
 */
#include "context/semver.h"

#include <gtest/gtest.h>

namespace velmio {
namespace {

// One accepted text and the SemVer it must parse to: major, minor, patch, then the pre-release
// identifiers, then the build identifiers.
struct ValidCase {
  const char* text;
  SemVer expected;
};

class SemVerValid : public ::testing::TestWithParam<ValidCase> {};

TEST_P(SemVerValid, ParsesIntoItsPartsAndPrintsBack) {
  const auto parsed = parse_semver(GetParam().text);
  // ASSERT ends the case on failure, so the dereferences below never touch a failed result.
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(*parsed, GetParam().expected);
  // The printed form must equal the input exactly, so build identifiers with leading zeros such as
  // "001" must survive the round trip.
  EXPECT_EQ(parsed->to_string(), GetParam().text);
}

// The examples of semver.org, items 2, 9 and 10.
INSTANTIATE_TEST_SUITE_P(
    SemVerOrgExamples, SemVerValid,
    ::testing::Values(
        ValidCase{"0.1.0", {0, 1, 0, {}, {}}}, ValidCase{"1.9.0", {1, 9, 0, {}, {}}},
        ValidCase{"1.10.0", {1, 10, 0, {}, {}}}, ValidCase{"1.0.0-alpha", {1, 0, 0, {"alpha"}, {}}},
        ValidCase{"1.0.0-alpha.1", {1, 0, 0, {"alpha", "1"}, {}}},
        ValidCase{"1.0.0-0.3.7", {1, 0, 0, {"0", "3", "7"}, {}}},
        ValidCase{"1.0.0-x.7.z.92", {1, 0, 0, {"x", "7", "z", "92"}, {}}},
        ValidCase{"1.0.0-x-y-z.--", {1, 0, 0, {"x-y-z", "--"}, {}}},
        ValidCase{"1.0.0-alpha+001", {1, 0, 0, {"alpha"}, {"001"}}},
        ValidCase{"1.0.0+20130313144700", {1, 0, 0, {}, {"20130313144700"}}},
        ValidCase{"1.0.0-beta+exp.sha.5114f85", {1, 0, 0, {"beta"}, {"exp", "sha", "5114f85"}}},
        ValidCase{"1.0.0+21AF26D3----117B344092BD", {1, 0, 0, {}, {"21AF26D3----117B344092BD"}}},
        ValidCase{"18446744073709551615.0.0", {18446744073709551615u, 0, 0, {}, {}}}));

class SemVerInvalid : public ::testing::TestWithParam<const char*> {};

// Only a non-empty reason is required; its wording is not checked.
TEST_P(SemVerInvalid, IsRefusedWithAReason) {
  const auto parsed = parse_semver(GetParam());
  ASSERT_FALSE(parsed);
  EXPECT_FALSE(parsed.error().message.empty());
}

// Among these are leading zeros in a numeric part or a numeric pre-release identifier, spaces
// around the text, empty identifiers, characters outside the allowed set, and a major one above
// the largest 64-bit value accepted in the valid list.
INSTANTIATE_TEST_SUITE_P(NotSemVer, SemVerInvalid,
                         ::testing::Values("", "1", "1.2", "1.2.3.4", "01.1.1", "1.01.1", "1.1.01",
                                           "v1.2.3", " 1.2.3", "1.2.3 ", "1.2.-3", "1.2.3-",
                                           "1.2.3+", "1.2.3-alpha..1", "1.2.3-0123",
                                           "1.2.3-alpha_beta", "1.2.3+build..1", "1.2.3+é",
                                           "18446744073709551616.0.0", "1.2.3-+", "+1.2.3",
                                           "1..3"));

// Dereferences without checking, so only texts known to parse may be passed.
SemVer v(const char* text) { return *parse_semver(text); }

TEST(SemVerPrecedence, FollowsTheStandardsChain) {
  // Item 11 of semver.org, in ascending order.
  const char* chain[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                         "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                         "1.0.0-rc.1",  "1.0.0",         "2.0.0",
                         "2.1.0",       "2.1.1"};
  // Only neighbours are compared: 11 texts give 10 pairs, each checked both ways.
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    EXPECT_EQ(compare_precedence(v(chain[i]), v(chain[i + 1])), std::strong_ordering::less)
        << chain[i] << " < " << chain[i + 1];
    // The reversed pair must give greater, so a comparison that always answered less would fail
    // here.
    EXPECT_EQ(compare_precedence(v(chain[i + 1]), v(chain[i])), std::strong_ordering::greater)
        << chain[i + 1] << " > " << chain[i];
  }
}

TEST(SemVerPrecedence, IgnoresBuildMetadataAndComparesNumbersByValue) {
  EXPECT_EQ(compare_precedence(v("1.0.0+a"), v("1.0.0+b")), std::strong_ordering::equal);
  // Equality still sees the build identifiers, so equal precedence does not make two values equal.
  EXPECT_NE(v("1.0.0+a"), v("1.0.0+b"));  // still different versions
  EXPECT_EQ(compare_precedence(v("0.1.0"), v("0.1.0")), std::strong_ordering::equal);
  // Numeric identifiers beyond 64 bits still compare as numbers.
  EXPECT_EQ(compare_precedence(v("1.0.0-9"), v("1.0.0-99999999999999999999")),
            std::strong_ordering::less);
  // By value 10 is greater than 9, although the text "10" sorts before "9".
  EXPECT_EQ(compare_precedence(v("1.0.0-10"), v("1.0.0-9")), std::strong_ordering::greater);
  // A numeric identifier ranks below an alphanumeric one.
  EXPECT_EQ(compare_precedence(v("1.0.0-999"), v("1.0.0-a")), std::strong_ordering::less);
  // The minor part decides before the patch part: 10 beats 9 whatever the patches are.
  EXPECT_EQ(compare_precedence(v("0.10.0"), v("0.9.9")), std::strong_ordering::greater);
}

}  // namespace
}  // namespace velmio
