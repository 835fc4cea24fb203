#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velmio {

struct JsonReadError {
  enum class Kind {
    Syntax,           // not JSON at all
    DuplicateMember,  // JSON, but an object names one member twice
  };
  Kind kind;
  std::string message;
};

// Reads one JSON document. Unlike nlohmann::json::parse, which keeps the last of two members of
// the same name, an object that names a member twice is refused: a reader and a signer must never
// disagree about which value counts.
Result<nlohmann::json, JsonReadError> read_json_rejecting_duplicates(std::string_view text);

}  // namespace velmio
