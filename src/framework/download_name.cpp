#include "framework/download_name.h"

#include <cstdint>
#include <span>
#include <system_error>

#include "assets/utf8.h"

namespace skiff {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFallbackName = "download";
// A longer extension is not worth keeping whole when a name is shortened.
constexpr std::size_t kMaxKeptExtensionBytes = 32;

// The length of the character that starts with `lead`, in valid UTF-8.
std::size_t character_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// C0 controls, DEL and the C1 controls (U+0080 to U+009F).
bool is_control(std::string_view character) {
  const auto lead = static_cast<unsigned char>(character[0]);
  if (lead < 0x20 || lead == 0x7F) return true;
  return lead == 0xC2 && static_cast<unsigned char>(character[1]) < 0xA0;
}

// The longest start of valid UTF-8 `text` that fits `bytes` and ends between characters.
std::string_view prefix_within(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Where the extension begins (the last "."), or npos; a leading dot begins none.
std::size_t extension_start(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == 0 ? std::string_view::npos : dot;
}

}  // namespace

std::string safe_download_name(std::string_view suggested) {
  const std::string text = velmio::utf8_lossy(
      std::span(reinterpret_cast<const std::uint8_t*>(suggested.data()), suggested.size()));
  std::string name;
  name.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::string_view character =
        std::string_view(text).substr(pos, character_length(static_cast<unsigned char>(text[pos])));
    pos += character.size();
    const bool separator = character == "/" || character == "\\";
    if (separator || is_control(character)) {
      name += '_';
    } else {
      name += character;
    }
  }
  const std::size_t first = name.find_first_not_of(". ");
  if (first == std::string::npos) return std::string(kFallbackName);
  name.erase(0, first);
  name.erase(name.find_last_not_of(' ') + 1);

  if (name.size() > kMaxDownloadNameBytes) {
    const std::size_t dot = extension_start(name);
    const std::size_t extension = dot == std::string::npos ? 0 : name.size() - dot;
    if (dot != std::string::npos && extension <= kMaxKeptExtensionBytes) {
      name = std::string(prefix_within(std::string_view(name).substr(0, dot),
                                       kMaxDownloadNameBytes - extension)) +
             name.substr(dot);
    } else {
      name = std::string(prefix_within(name, kMaxDownloadNameBytes));
    }
  }
  return name;
}

std::string numbered_download_name(std::string_view name, unsigned n) {
  std::string numbered(name);
  if (n == 0) return numbered;
  const std::size_t dot = extension_start(name);
  numbered.insert(dot == std::string_view::npos ? numbered.size() : dot,
                  " (" + std::to_string(n) + ")");
  return numbered;
}

Result<fs::path> choose_download_path(const fs::path& directory, std::string_view suggested,
                                      const std::set<fs::path>& reserved) {
  std::error_code error;
  fs::create_directories(directory, error);
  if (error) {
    return Error{"cannot create the downloads folder " + directory.string() + ": " +
                 error.message()};
  }
  const std::string name = safe_download_name(suggested);
  for (unsigned n = 0; n <= kMaxDownloadAlternatives; ++n) {
    fs::path candidate = directory / numbered_download_name(name, n);
    if (reserved.contains(candidate)) continue;
    const fs::file_status status = fs::symlink_status(candidate, error);
    if (status.type() == fs::file_type::not_found) return candidate;
    if (status.type() == fs::file_type::none) {
      return Error{"cannot look at " + candidate.string() + ": " + error.message()};
    }
  }
  return Error{"no free name for " + name + " in " + directory.string()};
}

}  // namespace skiff
