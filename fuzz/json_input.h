#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

namespace velmio::fuzz {

// The input as a JSON value, or nothing when it is not JSON: the readers take parsed values.
inline std::optional<nlohmann::json> json_input(const std::uint8_t* data, std::size_t size) {
  auto value = nlohmann::json::parse(data, data + size, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace velmio::fuzz
