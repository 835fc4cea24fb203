/*
 * Picks the content type for a served file from the requested path and the file's bytes.
 * content_type_for first looks up a lowercased suffix in a fixed list of web types. When no suffix
 * matches, it asks sniff_content_type, which tries the kSignatures rows in order and then a chain
 * of sniffers for containers, MPEG audio frames, bitmaps and markup. When sniffing finds nothing,
 * a few suffixes have their own fallback and everything else is typed text/html. Every returned
 * view points at a string literal, so it outlives the call.
 */
#include "assets/content_type.h"

#include <algorithm>
#include <array>
#include <string>

#include "base/ascii.h"

namespace velmio {
namespace {

using Bytes = std::span<const std::uint8_t>;

// True only when the whole of magic lies inside bytes at offset and matches exactly; a buffer too
// short to hold it is a miss, never a partial match.
bool has_at(Bytes bytes, std::size_t offset, std::string_view magic) {
  if (bytes.size() < offset + magic.size()) return false;
  for (std::size_t i = 0; i < magic.size(); ++i) {
    if (bytes[offset + i] != static_cast<std::uint8_t>(magic[i])) return false;
  }
  return true;
}

// Only the file's bytes are lowercased, not magic, so every magic passed here must already be
// lowercase; <HTML in a file then matches <html.
bool has_at_nocase(Bytes bytes, std::size_t offset, std::string_view magic) {
  if (bytes.size() < offset + magic.size()) return false;
  for (std::size_t i = 0; i < magic.size(); ++i) {
    if (ascii_lower(static_cast<char>(bytes[offset + i])) != magic[i]) return false;
  }
  return true;
}

// One table row: when magic appears at offset, type is the answer.
struct Signature {
  std::size_t offset;
  std::string_view magic;
  std::string_view type;
};

using namespace std::string_view_literals;

// Fixed signatures at fixed offsets; the first match wins, so longer or more specific ones first.
constexpr std::array kSignatures{
    // images
    Signature{0, "\x89PNG\r\n\x1a\n"sv, "image/png"},
    Signature{0, "\xFF\xD8\xFF"sv, "image/jpeg"},
    Signature{0, "GIF87a"sv, "image/gif"},
    Signature{0, "GIF89a"sv, "image/gif"},
    Signature{0, "\x00\x00\x01\x00"sv, "image/vnd.microsoft.icon"},
    Signature{0, "II*\x00"sv, "image/tiff"},
    Signature{0, "MM\x00*"sv, "image/tiff"},
    Signature{0, "\xFF\x0A"sv, "image/jxl"},
    Signature{0, "8BPS"sv, "image/vnd.adobe.photoshop"},
    // audio and video (container forms that need a second look come after this table)
    Signature{0, "OggS"sv, "audio/ogg"},
    Signature{0, "fLaC"sv, "audio/flac"},
    Signature{0, "ID3"sv, "audio/mpeg"},
    Signature{0, "MThd"sv, "audio/midi"},
    Signature{0, "#!AMR"sv, "audio/amr"},
    Signature{0, "FLV\x01"sv, "video/x-flv"},
    // archives
    Signature{0, "PK\x03\x04"sv, "application/zip"},
    Signature{0, "PK\x05\x06"sv, "application/zip"},
    Signature{0, "\x1F\x8B"sv, "application/gzip"},
    Signature{0, "BZh"sv, "application/x-bzip2"},
    Signature{0,
              "\xFD"
              "7zXZ\x00"sv,
              "application/x-xz"},
    Signature{0, "7z\xBC\xAF\x27\x1C"sv, "application/x-7z-compressed"},
    Signature{0, "Rar!\x1A\x07"sv, "application/vnd.rar"},
    Signature{0, "\x28\xB5\x2F\xFD"sv, "application/zstd"},
    Signature{257, "ustar"sv, "application/x-tar"},
    Signature{0, "MSCF"sv, "application/vnd.ms-cab-compressed"},
    // fonts
    Signature{0, "wOFF"sv, "font/woff"},
    Signature{0, "wOF2"sv, "font/woff2"},
    Signature{0, "\x00\x01\x00\x00\x00"sv, "font/ttf"},
    Signature{0, "OTTO"sv, "font/otf"},
    // documents
    Signature{0, "%PDF-"sv, "application/pdf"},
    Signature{0, "{\\rtf"sv, "application/rtf"},
    Signature{0, "%!PS"sv, "application/postscript"},
    Signature{0, "SQLite format 3\x00"sv, "application/vnd.sqlite3"},
    Signature{0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv, "application/x-ole-storage"},
    // executables
    Signature{0,
              "\x7F"
              "ELF"sv,
              "application/x-executable"},
    Signature{0, "MZ"sv, "application/vnd.microsoft.portable-executable"},
    Signature{0,
              "\x00"
              "asm"sv,
              "application/wasm"},
    Signature{0, "\xFE\xED\xFA\xCE"sv, "application/x-mach-binary"},
    Signature{0, "\xFE\xED\xFA\xCF"sv, "application/x-mach-binary"},
    Signature{0, "\xCE\xFA\xED\xFE"sv, "application/x-mach-binary"},
    Signature{0, "\xCF\xFA\xED\xFE"sv, "application/x-mach-binary"},
    Signature{0, "\xCA\xFE\xBA\xBE"sv, "application/java-vm"},
};

// RIFF containers share their first four bytes, and the four-byte tag at offset 8 picks the type;
// an unknown tag gives "" so the later sniffers still run. Example: RIFF, four length bytes, then
// WEBP returns image/webp.
std::string_view sniff_riff(Bytes bytes) {
  if (!has_at(bytes, 0, "RIFF")) return {};
  if (has_at(bytes, 8, "WEBP")) return "image/webp";
  if (has_at(bytes, 8, "WAVE")) return "audio/wav";
  if (has_at(bytes, 8, "AVI ")) return "video/x-msvideo";
  return {};
}

// ISO base media files: the brand after "ftyp" tells images, audio and video apart.
std::string_view sniff_iso_media(Bytes bytes) {
  // The box name sits at offset 4 and the brand at offset 8; any ftyp file whose brand is not
  // listed is taken as video/mp4, e.g. brand isom.
  if (!has_at(bytes, 4, "ftyp") || bytes.size() < 12) return {};
  if (has_at(bytes, 8, "avif") || has_at(bytes, 8, "avis")) return "image/avif";
  if (has_at(bytes, 8, "heic") || has_at(bytes, 8, "heix") || has_at(bytes, 8, "mif1")) {
    return "image/heif";
  }
  if (has_at(bytes, 8, "M4A ")) return "audio/mp4";
  if (has_at(bytes, 8, "qt  ")) return "video/quicktime";
  // Matches three bytes only, so any brand that starts with 3gp counts.
  if (has_at(bytes, 8, "3gp")) return "video/3gpp";
  return "video/mp4";
}

// The magic is shared by both forms; the word webm anywhere from offset 4 up to byte 64 marks
// WebM, otherwise the file is Matroska.
std::string_view sniff_matroska(Bytes bytes) {
  if (!has_at(bytes, 0, "\x1A\x45\xDF\xA3")) return {};
  const std::size_t end = std::min<std::size_t>(bytes.size(), 64);
  // i + 4 <= end keeps each four-byte check inside the capped window; a 10-byte input tests
  // offsets 4 to 6 only.
  for (std::size_t i = 4; i + 4 <= end; ++i) {
    if (has_at(bytes, i, "webm")) return "video/webm";
  }
  return "video/x-matroska";
}

std::string_view sniff_mpeg_audio(Bytes bytes) {
  // An MPEG audio frame header: eleven set sync bits, then a layer that is not "reserved".
  if (bytes.size() < 2 || bytes[0] != 0xFF || (bytes[1] & 0xE0) != 0xE0) return {};
  // 0x06 keeps the two layer bits; both zero is the reserved value.
  if ((bytes[1] & 0x06) == 0) return {};
  return "audio/mpeg";
}

std::string_view sniff_bmp(Bytes bytes) {
  // "BM" alone is too weak: text can begin so. The four reserved bytes must be zero too.
  if (has_at(bytes, 0, "BM") && has_at(bytes, 6, std::string_view("\0\0\0\0", 4))) {
    return "image/bmp";
  }
  return {};
}

// Markup recognised the way browsers sniff it: after white space, a known tag opening followed by a
// space or ">".
std::string_view sniff_text(Bytes bytes) {
  // A three-byte marker at offset 0 is skipped before the white space, so markup behind it is
  // still found.
  std::size_t pos = has_at(bytes, 0, "\xEF\xBB\xBF") ? 3 : 0;
  while (pos < bytes.size() && (bytes[pos] == ' ' || bytes[pos] == '\t' || bytes[pos] == '\n' ||
                                bytes[pos] == '\r' || bytes[pos] == '\f')) {
    ++pos;
  }
  // Every entry is lowercase, as has_at_nocase requires. <b comes before <body and <br, but a
  // mismatch on the following byte only continues the loop, so the longer openings are still
  // tried.
  static constexpr std::array<std::string_view, 17> kHtmlOpenings{"<!doctype html",
                                                                  "<html",
                                                                  "<head",
                                                                  "<script",
                                                                  "<iframe",
                                                                  "<h1",
                                                                  "<div",
                                                                  "<font",
                                                                  "<table",
                                                                  "<a",
                                                                  "<style",
                                                                  "<title",
                                                                  "<b",
                                                                  "<body",
                                                                  "<br",
                                                                  "<p",
                                                                  "<!--"};
  for (std::string_view opening : kHtmlOpenings) {
    if (!has_at_nocase(bytes, pos, opening)) continue;
    // A comment opening needs no space or > after it.
    if (opening == "<!--") return "text/html";
    const std::size_t after = pos + opening.size();
    // The opening must be followed by a space or >, so <htmlish> is not HTML; an opening that ends
    // the buffer also fails.
    if (after < bytes.size() && (bytes[after] == ' ' || bytes[after] == '>')) return "text/html";
  }
  // Unlike the HTML openings, this check is case-sensitive.
  if (has_at(bytes, pos, "<?xml")) return "text/xml";
  // Checked at offset 0, not after the skipped white space, so a script with leading blanks is not
  // recognised.
  if (has_at(bytes, 0, "#!")) return "text/x-shellscript";
  return {};
}

}  // namespace

std::string_view sniff_content_type(Bytes bytes) {
  // Fixed signatures are tried before the sniffers, so a file that matches a row never reaches
  // them.
  for (const Signature& signature : kSignatures) {
    if (has_at(bytes, signature.offset, signature.magic)) return signature.type;
  }
  // Order matters: markup is sniffed last, after every binary form.
  for (auto sniff :
       {sniff_riff, sniff_iso_media, sniff_matroska, sniff_mpeg_audio, sniff_bmp, sniff_text}) {
    const std::string_view type = sniff(bytes);
    if (!type.empty()) return type;
  }
  return {};
}

std::string_view content_type_for(std::string_view path, Bytes bytes) {
  // The suffix is whatever follows the last dot anywhere in the path, so v1.2/js gives 2/js. A
  // path with no dot is its own suffix, so a path of just js counts as JavaScript.
  const std::size_t dot = path.rfind('.');
  const std::string_view raw_suffix = dot == std::string_view::npos ? path : path.substr(dot + 1);
  const std::string suffix = ascii_lowered(raw_suffix);

  // These suffixes decide before any sniffing, whatever the bytes hold.
  if (suffix == "css" || suffix == "less" || suffix == "sass" || suffix == "styl") {
    return "text/css";
  }
  if (suffix == "csv") return "text/csv";
  if (suffix == "html") return "text/html";
  if (suffix == "js" || suffix == "mjs") return "text/javascript";
  if (suffix == "json") return "application/json";
  if (suffix == "jsonld") return "application/ld+json";
  if (suffix == "svg") return "image/svg+xml";
  if (suffix == "txt") return "text/plain";

  const std::string_view sniffed = sniff_content_type(bytes);
  // Sniffing outranks the remaining suffixes, so an x.ico that holds HTML is served as text/html.
  if (!sniffed.empty() && sniffed != "text/plain") return sniffed;

  // Reached only when sniffing found nothing.
  if (suffix == "bin") return "application/octet-stream";
  if (suffix == "ico") return "image/vnd.microsoft.icon";
  if (suffix == "mp4") return "video/mp4";
  if (suffix == "rtf") return "application/rtf";
  // Any other suffix, and any path without a dot, ends here: x.png holding plain text is served as
  // text/html.
  return "text/html";
}

}  // namespace velmio
