#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmio::testing_support {

// A fresh directory under the system's temporary directory, removed with everything in it when
// this value goes away.
class TempDirectory {
 public:
  TempDirectory();
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;
  ~TempDirectory();

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Runs a program found on the PATH with `argv`, its input empty and its output discarded.
// Throws std::runtime_error when it cannot start or exits with a status other than 0.
void run_tool(const std::vector<std::string>& argv);

std::string read_text_file(const std::filesystem::path& path);
std::vector<std::uint8_t> read_binary_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);

}  // namespace velmio::testing_support
