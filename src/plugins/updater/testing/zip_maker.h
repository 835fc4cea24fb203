#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmio::testing_support {

struct ZipEntrySpec {
  std::string name;  // a name ending in "/" is a directory
  std::string content;
  // Unix mode stored in the entry's external attributes (0120777 makes a link).
  std::optional<std::uint32_t> unix_mode;
};

// Writes a zip archive of `entries`, in order, to `path` with libzip and returns its bytes.
std::vector<std::uint8_t> make_zip(const std::filesystem::path& path,
                                   const std::vector<ZipEntrySpec>& entries);

}  // namespace velmio::testing_support
