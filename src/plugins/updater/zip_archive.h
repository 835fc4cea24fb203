#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velmio {

// A zip archive read from memory with libzip. Opening checks every entry: a name that is
// absolute, starts with a drive letter or holds a ".." component, and any link or special file,
// is refused, so that extracting can never write outside the folder it extracts to.
class ZipArchive {
 public:
  struct Entry {
    // Relative, "/"-separated (a "\" counts as a separator too); directories end with "/".
    std::string name;
    bool directory = false;
    std::uint64_t index = 0;
  };
  using Sink = std::function<Result<void>(std::span<const std::uint8_t> chunk)>;

  // `bytes` must outlive the archive: it is read in place.
  static Result<ZipArchive> open(std::span<const std::uint8_t> bytes);

  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  const std::vector<Entry>& entries() const { return entries_; }

  // Hands the entry's uncompressed bytes to `sink` chunk by chunk; the checksum is verified at
  // the end. Stops at the first error, the sink's included.
  Result<void> read(const Entry& entry, const Sink& sink) const;

 private:
  struct Handle;
  ZipArchive(std::unique_ptr<Handle> handle, std::vector<Entry> entries);

  std::unique_ptr<Handle> handle_;
  std::vector<Entry> entries_;
};

// Why an entry name may not be extracted, or nothing when it may.
std::optional<std::string> unsafe_entry_name(std::string_view name);

}  // namespace velmio
