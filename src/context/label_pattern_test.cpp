/*
 * Checks LabelPattern against a table of pattern and label pairs, each run as its own
 * parameterized case, plus the source text a pattern keeps and its one compile failure.
 */
#include "context/label_pattern.h"

#include <gtest/gtest.h>

namespace velmio {
namespace {

struct MatchCase {
  const char* pattern;
  const char* label;
  bool matches;
};

class LabelPatternMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(LabelPatternMatch, MatchesTheWholeLabel) {
  const auto pattern = LabelPattern::compile(GetParam().pattern);
  // Every table pattern must compile; on failure the message is printed before the case stops.
  ASSERT_TRUE(pattern) << pattern.error().message;
  EXPECT_EQ(pattern->matches(GetParam().label), GetParam().matches)
      << GetParam().pattern << " vs \"" << GetParam().label << "\"";
}

// The cases cover exact and case-sensitive matches, labels longer or shorter than the pattern,
// trailing and collapsed stars, backtracking ("*c" on "abcbc"), escapes, and a two-byte UTF-8
// sequence taken by one "?".
INSTANTIATE_TEST_SUITE_P(
    Cases, LabelPatternMatch,
    ::testing::Values(MatchCase{"main", "main", true}, MatchCase{"main", "Main", false},
                      MatchCase{"main", "main2", false}, MatchCase{"main", "mai", false},
                      MatchCase{"main", "", false}, MatchCase{"main", "main ", false},
                      MatchCase{"main*", "main", true}, MatchCase{"main*", "main-2", true},
                      MatchCase{"*", "", true}, MatchCase{"m?in", "main", true},
                      MatchCase{"m?in", "m\xC3\xA4in", true},  // ? takes a whole character
                      MatchCase{"m?in", "min", false}, MatchCase{"a*b*c", "axxbyyc", true},
                      MatchCase{"a*b*c", "axxbyy", false}, MatchCase{"*c", "abcbc", true},
                      MatchCase{"a**b", "ab", true}, MatchCase{"\\*", "*", true},
                      MatchCase{"\\*", "x", false}, MatchCase{"\\?", "?", true},
                      MatchCase{"*/x", "a/x", true},  // "/" is an ordinary character
                      MatchCase{"*", ".hidden", true}));

TEST(LabelPattern, KeepsItsSourceAndRefusesALoneTrailingEscape) {
  EXPECT_EQ(LabelPattern::compile("ma?n*")->source(), "ma?n*");
  const auto broken = LabelPattern::compile("main\\");
  ASSERT_FALSE(broken);
  // The error message must quote the offending pattern source.
  EXPECT_NE(broken.error().message.find("main\\"), std::string::npos);
}

}  // namespace
}  // namespace velmio
