/*
 * Builds a zip file on disk with libzip from a list of entry specs. zip_close is when libzip
 * writes the archive, so the bytes are read back from the file only after it. An entry that cannot
 * be added throws, and the partly built archive is not written.
 */
#include "plugins/updater/testing/zip_maker.h"

#include <zip.h>

#include <stdexcept>

#include "plugins/updater/testing/test_tools.h"

namespace velmio::testing_support {

std::vector<std::uint8_t> make_zip(const std::filesystem::path& path,
                                   const std::vector<ZipEntrySpec>& entries) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("zip_open failed");
  for (const auto& entry : entries) {
    zip_int64_t index = -1;
    // A trailing slash makes a directory entry, and its content is ignored.
    if (!entry.name.empty() && entry.name.back() == '/') {
      index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // With 0 as the last argument libzip neither copies nor frees the buffer, so entries must
      // stay alive until zip_close. A source that was not added is freed here, because the archive
      // did not take it.
      zip_source_t* source =
          zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
      index = source ? zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
      if (index < 0 && source) zip_source_free(source);
    }
    if (index < 0)
      throw std::runtime_error("cannot add " + entry.name + ": " + zip_strerror(archive));
    if (entry.unix_mode) {
      // The Unix mode goes into the upper 16 bits of the external attributes, so 0100644 is stored
      // as 0100644 << 16.
      zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       *entry.unix_mode << 16);
    }
  }
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
  return read_binary_file(path);
}

}  // namespace velmio::testing_support
