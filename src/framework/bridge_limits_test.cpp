/*
 * Checks that the depth scan ignores brackets in strings, honours escapes and ignores stray
 * closers, and that check_bridge_message accepts each limit exactly and refuses one past it.
 */
#include "framework/bridge_limits.h"

#include <gtest/gtest.h>

#include <string>

namespace skiff {
namespace {

// nested(3) gives "[[[]]]", of depth 3.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(BridgeLimits, DepthCountsArraysAndObjectsOutsideStrings) {
  EXPECT_FALSE(json_nests_deeper_than(R"({"id":1,"cmd":"plugin:app|name","args":{}})", 2));
  EXPECT_TRUE(json_nests_deeper_than(R"({"args":{"a":[1]}})", 2));
  EXPECT_FALSE(json_nests_deeper_than(R"({"args":"[[[[{{{{"})", 1));
  // An escaped quote does not end the string.
  EXPECT_FALSE(json_nests_deeper_than(R"(["\"[[[", "\\"])", 1));
  // The backslash is itself escaped, so the following quote ends the string and the next bracket
  // brings the depth to 2, past the limit of 1.
  EXPECT_TRUE(json_nests_deeper_than(R"(["\\"[[[])", 1));
  // Closing brackets count only what was opened.
  EXPECT_TRUE(json_nests_deeper_than("]]]]" + nested(3), 2));
}

TEST(BridgeLimits, RefusesTooLargeOrTooDeepBeforeParsing) {
  // 60000 levels are refused at the 65th bracket; the rest of the text is never scanned.
  const std::string deep_id =
      R"({"id":)" + nested(60000) + R"(,"cmd":"plugin:app|name","args":{}})";
  const auto deep = check_bridge_message(deep_id);
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().message, "invalid command request: nested deeper than 64 levels");
  // Depth 64 equals the limit and passes, since only a depth above it fails.
  EXPECT_TRUE(check_bridge_message(nested(kMaxBridgeJsonDepth)).has_value());
  EXPECT_FALSE(check_bridge_message(nested(kMaxBridgeJsonDepth + 1)).has_value());

  // One bracket on each side makes 1048576 bytes, exactly the limit, which passes; the extra space
  // makes 1048577, which is refused.
  const std::string padding(kMaxBridgeMessageBytes - 2, ' ');
  EXPECT_TRUE(check_bridge_message("[" + padding + "]").has_value());
  const auto large = check_bridge_message("[ " + padding + "]");
  ASSERT_FALSE(large.has_value());
  EXPECT_EQ(large.error().message, "invalid command request: larger than 1048576 bytes");
}

}  // namespace
}  // namespace skiff
