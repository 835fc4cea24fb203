/*
 * Reads a zip archive held in memory through libzip and checks every entry while opening. open
 * wraps the caller's bytes in a buffer source, opens it read-only with consistency checks, then
 * walks the entries: it turns "\" into "/", and the first name unsafe_entry_name rejects, or the
 * first Unix entry that is neither file nor directory, fails the whole open. The Handle owns the
 * libzip archive, and read streams one listed entry to a sink through it.
 */
#include "plugins/updater/zip_archive.h"

#include <zip.h>

#include <array>
#include <optional>

namespace velmio {
namespace {

// File-type bits of a Unix mode, as zip tools store it in the upper half of the external
// attributes.
constexpr std::uint32_t kTypeMask = 0170000;
constexpr std::uint32_t kRegularFile = 0100000;
constexpr std::uint32_t kDirectory = 0040000;

// True for a component like "C:" or "d:stuff": at least two characters, an ASCII letter and then a
// colon.
bool is_drive(std::string_view component) {
  return component.size() >= 2 && component[1] == ':' &&
         ((component[0] >= 'A' && component[0] <= 'Z') ||
          (component[0] >= 'a' && component[0] <= 'z'));
}

}  // namespace

struct ZipArchive::Handle {
  zip_t* archive = nullptr;
  // zip_discard closes without writing anything back; after a successful open it also releases the
  // buffer source.
  ~Handle() {
    if (archive) zip_discard(archive);
  }
};

std::optional<std::string> unsafe_entry_name(std::string_view name) {
  if (name.empty()) return "it has no name";
  if (name.front() == '/' || name.front() == '\\') return "its path is absolute";
  std::size_t start = 0;
  // Using <= also visits the empty tail after a trailing separator; e.g. "a/../b" splits into "a",
  // ".." and "b" and is refused at "..", while "dir/" stops after its empty last component with
  // start at size + 1.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view component = name.substr(start, end - start);
    if (component == "..") return "its path leaves the folder it is extracted to";
    if (is_drive(component)) return "its path names a drive";
    start = end + 1;
  }
  return std::nullopt;
}

ZipArchive::ZipArchive(std::unique_ptr<Handle> handle, std::vector<Entry> entries)
    : handle_(std::move(handle)), entries_(std::move(entries)) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

Result<ZipArchive> ZipArchive::open(std::span<const std::uint8_t> bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The final 0 leaves the bytes owned by the caller, which is why the span must outlive the
  // archive.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return Error{text};
  }
  auto handle = std::make_unique<Handle>();
  handle->archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!handle->archive) {
    // A failed zip_open_from_source leaves the source with the caller, so it is freed here; on
    // success the archive owns it.
    zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return Error{text};
  }
  zip_error_fini(&error);

  std::vector<Entry> entries;
  const zip_int64_t count = zip_get_num_entries(handle->archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw_name = zip_get_name(handle->archive, index, ZIP_FL_ENC_GUESS);
    if (!raw_name) return Error{zip_strerror(handle->archive)};
    std::string name = raw_name;
    for (char& c : name) {
      if (c == '\\') c = '/';
    }
    // This check runs before name.back() below, so an empty name is refused before back() could be
    // called on it.
    if (const auto reason = unsafe_entry_name(name)) {
      return Error{"the archive entry `" + std::string(raw_name) + "` is refused: " + *reason};
    }
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(handle->archive, index, 0, &system, &attributes) != 0) {
      return Error{zip_strerror(handle->archive)};
    }
    // The Unix mode sits in the upper 16 bits; a type of 0, meaning no mode was stored, is let
    // through.
    const std::uint32_t type = (attributes >> 16) & kTypeMask;
    if (system == ZIP_OPSYS_UNIX && type != 0 && type != kRegularFile && type != kDirectory) {
      return Error{"the archive entry `" + std::string(raw_name) +
                   "` is refused: it is a link or special file"};
    }
    const bool directory = name.back() == '/';
    entries.push_back(Entry{std::move(name), directory, index});
  }
  return ZipArchive(std::move(handle), std::move(entries));
}

Result<void> ZipArchive::read(const Entry& entry, const Sink& sink) const {
  zip_file_t* file = zip_fopen_index(handle_->archive, entry.index, 0);
  if (!file) return Error{zip_strerror(handle_->archive)};
  // One 64 KiB stack buffer is reused for every chunk, so the sink must copy whatever it keeps.
  std::array<std::uint8_t, 64 * 1024> buffer{};
  Result<void> result = success();
  for (;;) {
    const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
    if (n < 0) {
      result = Error{zip_file_strerror(file)};
      break;
    }
    if (n == 0) break;
    result = sink(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
    if (!result) break;
  }
  // Reached on every way out of the loop: end of entry, read error or a refusing sink.
  zip_fclose(file);
  return result;
}

}  // namespace velmio
