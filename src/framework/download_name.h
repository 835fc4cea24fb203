#pragma once

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "framework/result.h"

namespace skiff {

// The longest name a download is given, in bytes of UTF-8, before a " (n)" is added: well inside
// the 255 that file systems allow for one name.
inline constexpr std::size_t kMaxDownloadNameBytes = 200;

// How many numbered alternatives a name gets before a download is refused.
inline constexpr unsigned kMaxDownloadAlternatives = 9999;

// The name under which a download is saved, made from the name that the page or the server
// suggests, which anybody may have chosen. It follows Windows' rules on every platform, since the
// same page's downloads land on Windows too: one name, not a path (separators become "_"); no
// control characters, none of `: * ? " < > |` and no bidirectional controls (each becomes "_");
// never hidden, "." or ".." (leading dots and spaces go); valid UTF-8; at most
// kMaxDownloadNameBytes, shortened between characters before its extension, and then without
// trailing dots and spaces; never a device name such as "CON" or "com1.txt" (it gets a leading
// "_"). "download" when nothing is left.
std::string safe_download_name(std::string_view suggested);

// The `n`th alternative to a name whose file exists, numbered before the extension:
// "report.pdf", 2 -> "report (2).pdf". The name itself for 0.
std::string numbered_download_name(std::string_view name, unsigned n);

// Where a download goes in `directory`, which is created with its parents when missing: the safe
// name, or its first numbered alternative that names nothing on disk (a dangling link counts) and
// is not in `reserved` (the paths of downloads still running). Never an existing file.
Result<std::filesystem::path> choose_download_path(const std::filesystem::path& directory,
                                                   std::string_view suggested,
                                                   const std::set<std::filesystem::path>& reserved);

}  // namespace skiff
