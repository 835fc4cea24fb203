#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velmio::testing_support {

// A minisign key pair without a password, made by the real minisign tool in `directory`.
class MinisignKeys {
 public:
  explicit MinisignKeys(std::filesystem::path directory);

  // The public-key file's text, and the same as base64 (the form the updater settings hold).
  const std::string& public_key_file() const { return public_key_file_; }
  std::string public_key_base64() const;

  enum class Format { Prehashed, Legacy };
  // The text of the signature file minisign writes for `file`.
  std::string sign(const std::filesystem::path& file, std::string_view trusted_comment,
                   Format format = Format::Prehashed) const;

 private:
  std::filesystem::path directory_;
  std::string public_key_file_;
};

std::string base64_encode(std::string_view bytes);

}  // namespace velmio::testing_support
