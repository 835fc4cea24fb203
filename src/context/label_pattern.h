#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velmio {

// A wildcard pattern over a whole window or web-view label, case-sensitive: `*` stands for any
// run of characters, `?` for one character, `\` makes the next character literal. "/" and a
// leading "." have no special role.
class LabelPattern {
 public:
  // Fails only on a trailing lone `\`.
  static Result<LabelPattern> compile(std::string_view source);

  bool matches(std::string_view label) const;
  const std::string& source() const { return source_; }

 private:
  enum class Kind { Literal, AnyOne, AnyRun };
  struct Token {
    Kind kind;
    char literal;
  };

  std::string source_;
  std::vector<Token> tokens_;
};

}  // namespace velmio
