#include "framework/download_name.h"

#include <cstdint>
#include <span>
#include <system_error>

#include "assets/utf8.h"
#include "base/ascii.h"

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

// Characters Windows does not allow in a name: separators of either platform, the drive and
// stream colon ("a.txt:x" writes to a hidden stream), quotes, wildcards and redirections.
bool is_forbidden_on_windows(std::string_view character) {
  return character.size() == 1 &&
         std::string_view("<>:\"/\\|?*").find(character[0]) != std::string_view::npos;
}

// The marks and overrides that change the direction of text around them: U+061C, U+200E, U+200F,
// U+202A to U+202E and U+2066 to U+2069. "\u202Egpj.exe" shows as "exe.jpg".
bool is_bidirectional_control(std::string_view character) {
  if (character == "\xD8\x9C") return true;
  if (character.size() != 3 || static_cast<unsigned char>(character[0]) != 0xE2) return false;
  const auto middle = static_cast<unsigned char>(character[1]);
  const auto last = static_cast<unsigned char>(character[2]);
  if (middle == 0x80) return last == 0x8E || last == 0x8F || (last >= 0xAA && last <= 0xAE);
  return middle == 0x81 && last >= 0xA6 && last <= 0xA9;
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

// At most kMaxDownloadNameBytes, cut between characters before a short extension, and then
// without the trailing dots and spaces that Windows drops (a cut can leave them too). `name`
// starts with neither, so something is left.
std::string shortened(std::string name) {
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
  name.erase(name.find_last_not_of(". ") + 1);
  return name;
}

// Whether Windows takes the name for a device: CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9
// (also with the superscript digits 1, 2 and 3), CONIN$ and CONOUT$, in any case, also with an
// extension ("con.txt") and with spaces before it.
bool is_reserved_on_windows(std::string_view name) {
  std::string stem = velmio::ascii_lowered(name.substr(0, name.find('.')));
  stem.erase(stem.find_last_not_of(' ') + 1);
  for (const std::string_view device : {"con", "prn", "aux", "nul", "conin$", "conout$"}) {
    if (stem == device) return true;
  }
  if (!stem.starts_with("com") && !stem.starts_with("lpt")) return false;
  const std::string_view number = std::string_view(stem).substr(3);
  return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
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
    if (is_control(character) || is_forbidden_on_windows(character) ||
        is_bidirectional_control(character)) {
      name += '_';
    } else {
      name += character;
    }
  }
  const std::size_t first = name.find_first_not_of(". ");
  if (first == std::string::npos) return std::string(kFallbackName);
  name.erase(0, first);

  name = shortened(std::move(name));
  // The page's downloads may land on Windows, whatever this system is.
  if (is_reserved_on_windows(name)) name = shortened("_" + name);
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
