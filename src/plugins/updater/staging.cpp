/*
 * Puts a downloaded update package on disk ready to run, and clears what earlier runs staged.
 * stage_package either writes an installer or MSI package as one randomly named file, or extracts
 * a zip through ZipArchive and picks its first top-level .exe or .msi entry.
 * StagingDirectory::create makes a randomly named directory that only its owner can use, and the
 * value removes that directory on destruction unless keep() was called. remove_earlier_staging
 * finds leftovers by name, type, owner and whether they hold the running program, and deletes them
 * only after the scan.
 */
#include "plugins/updater/staging.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

#include "context/semver.h"
#include "plugins/updater/running_program.h"
#include "plugins/updater/secure_random.h"
#include "plugins/updater/zip_archive.h"

namespace velmio {
namespace {

namespace fs = std::filesystem;

// Entry names and staged names are UTF-8, whatever the system's narrow encoding.
fs::path utf8_path(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

// Turns an errno value into an Error holding the system's text for it; a missing folder gives "No
// such file or directory", as the tests expect.
Error system_error(int code) {
  return Error{std::error_code(code, std::generic_category()).message()};
}
Error system_error(const std::error_code& code) { return Error{code.message()}; }

// Writes a file chunk by chunk; failures carry the system's text.
class FileWriter {
 public:
  static Result<FileWriter> create(const fs::path& path) {
    // errno is cleared first so that a stale value is not reported. When the stream fails without
    // setting errno, EIO is used instead.
    errno = 0;
    FileWriter writer;
    writer.out_.open(path, std::ios::binary | std::ios::trunc);
    if (!writer.out_) return system_error(errno != 0 ? errno : EIO);
    return writer;
  }
  Result<void> write(std::span<const std::uint8_t> bytes) {
    errno = 0;
    out_.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    if (!out_) return system_error(errno != 0 ? errno : EIO);
    return success();
  }
  Result<void> close() {
    errno = 0;
    out_.close();
    if (!out_) return system_error(errno != 0 ? errno : EIO);
    return success();
  }

 private:
  // Private, so a writer exists only through create, which has already opened its file.
  FileWriter() = default;
  std::ofstream out_;
};

// Stops at the first failing step. After a failed write the stream is closed by the ofstream
// destructor, and the partial file stays.
Result<void> write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  auto writer = FileWriter::create(path);
  if (!writer) return writer.error();
  if (auto written = writer->write(bytes); !written) return written.error();
  return writer->close();
}

// The extension check is case-sensitive: "README.EXE" gives nothing. A name that is only an
// extension, such as ".exe", is refused by the dot == 0 test. "a.tar.exe" is judged by its last
// dot.
std::optional<InstallerKind> installer_kind(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view extension = name.substr(dot + 1);
  if (extension == "exe") return InstallerKind::Nsis;
  if (extension == "msi") return InstallerKind::Msi;
  return std::nullopt;
}

// Entry names are joined to `directory` as given; the tests show ZipArchive::open refusing names
// that are absolute, name a drive, or step out of the folder. Any failure returns at once and
// leaves behind what was already written.
Result<StagedInstaller> extract_archive(std::span<const std::uint8_t> package,
                                        const fs::path& directory) {
  auto archive = ZipArchive::open(package);
  if (!archive) return archive.error();
  std::optional<StagedInstaller> installer;
  for (const auto& entry : archive->entries()) {
    const fs::path target = directory / utf8_path(entry.name);
    std::error_code error;
    // A directory entry creates itself and a file entry creates its parent, so a file under a
    // folder that has no entry of its own still lands.
    fs::create_directories(entry.directory ? target : target.parent_path(), error);
    if (error) return system_error(error);
    if (entry.directory) continue;

    auto writer = FileWriter::create(target);
    if (!writer) return writer.error();
    // Each decompressed chunk is written as it arrives, and the callback hands the write's result
    // back to read.
    auto read = archive->read(
        entry, [&](std::span<const std::uint8_t> chunk) { return writer->write(chunk); });
    if (!read) return read.error();
    if (auto closed = writer->close(); !closed) return closed.error();

    // Only names without '/' count, so "docs/inner.msi" is extracted but never chosen. The first
    // match in archive order wins, and later installers are still extracted.
    const bool top_level = entry.name.find('/') == std::string::npos;
    if (!installer && top_level) {
      if (const auto kind = installer_kind(entry.name)) installer = StagedInstaller{*kind, target};
    }
  }
  // Extraction has finished by now, so an archive without an installer leaves its files in
  // `directory`.
  if (!installer) return Error{"binary for the current target not found in the archive"};
  return *installer;
}

// Shared by StagingDirectory::create and is_staging_name, so the names that are made and the names
// that are recognised agree.
constexpr std::size_t kRandomPartLength = 6;
constexpr std::string_view kStagingInfix = "-updater-";

// Plain ASCII ranges, independent of locale, matching the alphabet that random_name_part draws
// from.
bool is_letter_or_digit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// "<app_name>-<version>-updater-<six letters or digits>", the name StagingDirectory::create gets
// from the updater.
bool is_staging_name(std::string_view name, std::string_view app_name) {
  // Peels the name from both ends: the app name and '-', then six trailing characters, then the
  // infix, leaving the version to parse. "Velmio-1.2.0-updater-AbC123" leaves "1.2.0".
  // "Velmio--updater-AbC123" leaves "", which the tests show is refused. The prefix match is
  // case-sensitive.
  if (!name.starts_with(app_name) || name.size() < app_name.size() + 1 ||
      name[app_name.size()] != '-') {
    return false;
  }
  name.remove_prefix(app_name.size() + 1);
  // Checked before the slices below, so substr and remove_suffix never run past the start of the
  // name.
  if (name.size() < kStagingInfix.size() + kRandomPartLength) return false;
  const std::string_view random = name.substr(name.size() - kRandomPartLength);
  for (const char c : random) {
    if (!is_letter_or_digit(c)) return false;
  }
  name.remove_suffix(kRandomPartLength);
  if (!name.ends_with(kStagingInfix)) return false;
  name.remove_suffix(kStagingInfix.size());
  return parse_semver(name).has_value();
}

// Compares path components after links and ".." are resolved, so the running program counts as
// held at any depth and however either path is spelled. For example, outer /t/real/D and inner
// /t/real/D/bin/velmio match through D, which is the end of outer, so the result is true.
bool holds(const fs::path& directory, const fs::path& file) {
  std::error_code error;
  const fs::path outer = fs::weakly_canonical(directory, error);
  if (error) return true;  // unsure: treated as in use
  const fs::path inner = fs::weakly_canonical(file, error);
  if (error) return true;
  const auto [end, ignored] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return end == outer.end();
}

}  // namespace

// Uses the real ownership check, through the overload that takes the check as a parameter.
void remove_earlier_staging(const fs::path& parent, std::string_view app_name,
                            const fs::path& running_executable) {
  remove_earlier_staging(parent, app_name, running_executable, owned_by_this_user);
}

// Candidates are gathered first and removed after the scan, so the folder is not changed while it
// is being read. An iterator error ends the scan quietly, which also covers a missing parent.
void remove_earlier_staging(const fs::path& parent, std::string_view app_name,
                            const fs::path& running_executable, OwnershipCheck owned) {
  std::vector<fs::path> earlier;
  std::error_code error;
  for (fs::directory_iterator entry(parent, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::u8string name = entry->path().filename().u8string();
    if (!is_staging_name(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()),
                         app_name)) {
      continue;
    }
    std::error_code ignored;
    // symlink_status judges the entry itself, so a link to a directory is skipped and never
    // followed. A status error reads as a non-directory and also skips the entry.
    if (fs::is_directory(entry->symlink_status(ignored)) && owned(entry->path()) &&
        !holds(entry->path(), running_executable)) {
      earlier.push_back(entry->path());
    }
  }
  for (const auto& directory : earlier) {
    std::error_code ignored;
    // Each removal is independent; one that fails does not stop the rest.
    fs::remove_all(directory, ignored);
  }
}

// Each character indexes the 62-character alphabet through secure_random_below(62), so every
// character is equally likely. A count of 0 gives an empty string.
std::string random_name_part(std::size_t count) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    out += kAlphabet[secure_random_below(static_cast<std::uint32_t>(kAlphabet.size()))];
  }
  return out;
}

// Up to eight names are tried. When create_directory returns false without an error, the name
// already exists and a new one is drawn. After eight clashes the result is a file-exists error.
Result<StagingDirectory> StagingDirectory::create(const fs::path& parent, std::string_view prefix) {
  // A clash with an existing name is possible but unlikely; a few fresh names settle it.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const fs::path path =
        parent / utf8_path(std::string(prefix) + random_name_part(kRandomPartLength));
    std::error_code error;
    if (!fs::create_directory(path, error)) {
      if (error) return system_error(error);
      continue;
    }
    // Built before the permissions change, so that if the change fails, the returned error drops
    // the value and its destructor removes the new directory.
    StagingDirectory directory(path);
    // Private before anything is written into it.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace, error);
    if (error) return system_error(error);
    return directory;
  }
  return system_error(std::make_error_code(std::errc::file_exists));
}

StagingDirectory::StagingDirectory(StagingDirectory&& other) noexcept
    : path_(std::move(other.path_)), keep_(other.keep_) {
  other.keep_ = true;  // the moved-from value owns nothing
}

// Removal errors are ignored because a destructor cannot report them. A moved-from value returns
// here through keep_.
StagingDirectory::~StagingDirectory() {
  if (keep_ || path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

// Zip packages are extracted straight into `directory`. Other formats become one file: app Velmio,
// version 1.2.0 and an MSI package give "Velmio-1.2.0-installer" plus six characters plus ".msi".
// If a file with that name exists, write_file truncates it.
Result<StagedInstaller> stage_package(std::span<const std::uint8_t> package, PackageFormat format,
                                      const fs::path& directory, std::string_view app_name,
                                      std::string_view version) {
  if (format == PackageFormat::Zip) return extract_archive(package, directory);
  const bool msi = format == PackageFormat::MsiPackage;
  const fs::path path =
      directory / utf8_path(std::string(app_name) + "-" + std::string(version) + "-installer" +
                            random_name_part() + (msi ? ".msi" : ".exe"));
  if (auto written = write_file(path, package); !written) return written.error();
  return StagedInstaller{msi ? InstallerKind::Msi : InstallerKind::Nsis, path};
}

}  // namespace velmio
