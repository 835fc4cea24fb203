/*
 * Runs every case through both utf8_lossy and is_valid_utf8 from one table. An input counts as
 * valid exactly when repairing it changes nothing, so each row also checks that the two functions
 * agree.
 */
#include "assets/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace velmio {
namespace {

struct Utf8Case {
  std::string input;
  std::string repaired;
};

// gtest finds this by argument lookup and shows a failing parameter as its quoted, escaped input
// rather than raw object bytes.
void PrintTo(const Utf8Case& c, std::ostream* os) { *os << testing::PrintToString(c.input); }

class Utf8Lossy : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Lossy, ReplacesEachMaximalIllFormedSubpart) {
  const std::string& input = GetParam().input;
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(input.data()),
                                            input.size());
  EXPECT_EQ(utf8_lossy(bytes), GetParam().repaired);
  // Valid input must come back unchanged, and any replacement means invalid input, so string
  // equality decides the expected validity.
  EXPECT_EQ(is_valid_utf8(bytes), input == GetParam().repaired);
}

// The three-byte encoding of U+FFFD that utf8_lossy appends once per ill-formed subpart.
const std::string R = "\xEF\xBF\xBD";

// The counts of R trace the maximal-subpart rule. A truncated sequence is one R, while a lead
// whose second byte is out of range (C0 80, ED A0 80, F4 90 80 80) gives one R for the lead and
// one per following continuation byte.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Utf8Lossy,
    testing::Values(Utf8Case{"", ""}, Utf8Case{"plain ascii", "plain ascii"},
                    Utf8Case{"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
                             "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
                    Utf8Case{"\xEF\xBF\xBF\xF4\x8F\xBF\xBF",
                             "\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},  // highest values
                    Utf8Case{std::string("a\0b", 3), std::string("a\0b", 3)}, Utf8Case{"\x80", R},
                    Utf8Case{"a\xBF"
                             "b",
                             "a" + R + "b"},                       // lone continuation
                    Utf8Case{"\xC3", R}, Utf8Case{"\xE2\x82", R},  // cut at the end
                    Utf8Case{"\xE2\x82"
                             "A",
                             R + "A"},
                    Utf8Case{"\xF0\x9F\x98", R},  // cut before ASCII
                    Utf8Case{"\xC0\x80", R + R}, Utf8Case{"\xE0\x80\x80", R + R + R},  // overlong
                    Utf8Case{"\xED\xA0\x80", R + R + R},                               // surrogate
                    Utf8Case{"\xF4\x90\x80\x80", R + R + R + R},  // past U+10FFFF
                    Utf8Case{"\xF5\xFF", R + R}, Utf8Case{"\xC3\xC3\xA9", R + "\xC3\xA9"}));

}  // namespace
}  // namespace velmio
