/*
 * Table-driven test of content_type_for. Each TypeCase gives a path, the file's bytes and the
 * expected type, and the cases are grouped by the stage that decides: the suffix list, sniffing,
 * or the suffix fallbacks and the final text/html.
 */
#include "assets/content_type.h"

#include <gtest/gtest.h>

#include <string>

namespace velmio {
namespace {

// content holds raw bytes, zeros included, so binary cases build it with an explicit length.
struct TypeCase {
  std::string path;
  std::string content;
  std::string type;
};

// Names a failing case by its path and the first 12 characters of its content, since the full
// content may be long or binary.
void PrintTo(const TypeCase& c, std::ostream* os) {
  *os << testing::PrintToString(c.path + " <- " + c.content.substr(0, 12));
}

class ContentTypeFor : public testing::TestWithParam<TypeCase> {};

TEST_P(ContentTypeFor, FollowsSuffixThenSniffingThenFallback) {
  const std::string& content = GetParam().content;
  // Views the string's characters as bytes without copying; the span covers content.size(), so
  // embedded zeros count.
  const auto* data = reinterpret_cast<const std::uint8_t*>(content.data());
  EXPECT_EQ(content_type_for(GetParam().path, {data, content.size()}), GetParam().type);
}

// Sniffs as HTML, so the cases where a suffix decides show that the bytes are ignored.
const std::string kHtml = "<!DOCTYPE html><html></html>";
// The length of 16 is given explicitly because the literal holds zero bytes that would otherwise
// end it.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR", 16);

// The ftyp cases are exactly 12 bytes, the shortest input sniff_iso_media accepts.
INSTANTIATE_TEST_SUITE_P(
    Paths, ContentTypeFor,
    testing::Values(
        // the suffix table decides at once, whatever the bytes, in any letter case
        TypeCase{"a.css", kPng, "text/css"}, TypeCase{"a.less", "", "text/css"},
        TypeCase{"a.sass", "", "text/css"}, TypeCase{"a.STYL", "", "text/css"},
        TypeCase{"a.csv", "", "text/csv"}, TypeCase{"INDEX.HTML", "", "text/html"},
        TypeCase{"a.js", kHtml, "text/javascript"}, TypeCase{"a.mjs", "", "text/javascript"},
        TypeCase{"a.json", "", "application/json"}, TypeCase{"a.jsonld", "", "application/ld+json"},
        TypeCase{"a.svg", "", "image/svg+xml"}, TypeCase{"README.txt", kPng, "text/plain"},
        // other suffixes: sniffed first
        TypeCase{"logo.png", kPng, "image/png"}, TypeCase{"x.bin", kPng, "image/png"},
        TypeCase{"x.ico", kHtml, "text/html"},
        TypeCase{"favicon.ico", std::string("\x00\x00\x01\x00\x03\x00", 6),
                 "image/vnd.microsoft.icon"},
        TypeCase{"x.dat", "GIF89a....", "image/gif"},
        TypeCase{"x.dat", "\xFF\xD8\xFF\xE0", "image/jpeg"},
        TypeCase{"x.dat", std::string("RIFF\0\0\0\0WEBPVP8 ", 16), "image/webp"},
        TypeCase{"x.dat",
                 std::string("\0\0\0\x18"
                             "ftypisom",
                             12),
                 "video/mp4"},
        TypeCase{"x.dat",
                 std::string("\0\0\0\x18"
                             "ftypavif",
                             12),
                 "image/avif"},
        TypeCase{"x.dat", "OggS\x00\x02", "audio/ogg"}, TypeCase{"x.dat", "ID3\x04", "audio/mpeg"},
        TypeCase{"x.dat", "PK\x03\x04", "application/zip"},
        TypeCase{"x.dat", "\x1F\x8B\x08", "application/gzip"},
        TypeCase{"x.dat", "wOF2", "font/woff2"}, TypeCase{"x.dat", "%PDF-1.7", "application/pdf"},
        TypeCase{"x.dat",
                 "\x7F"
                 "ELF\x02",
                 "application/x-executable"},
        TypeCase{"x.dat", std::string("\0asm\x01\0\0\0", 8), "application/wasm"},
        TypeCase{"x.dat", "{\\rtf1\\ansi", "application/rtf"},
        TypeCase{"x.dat", "  \n<?xml version=\"1.0\"?>", "text/xml"},
        TypeCase{"x.dat", "#!/bin/sh\necho", "text/x-shellscript"},
        TypeCase{"x.dat", "\xEF\xBB\xBF \n<html lang=en>", "text/html"},
        TypeCase{"x.dat", "<!-- note -->", "text/html"},
        // text that only resembles a signature
        TypeCase{"x.dat", "<htmlish>", "text/html"},
        TypeCase{"x.bin", "<htmlish>", "application/octet-stream"},
        TypeCase{"x.bin", "BMW is a car", "application/octet-stream"},
        // nothing sniffed: the suffix fallbacks, then "text/html"
        TypeCase{"x.bin", "", "application/octet-stream"},
        TypeCase{"x.ico", "plain", "image/vnd.microsoft.icon"}, TypeCase{"x.MP4", "", "video/mp4"},
        TypeCase{"x.rtf", "plain", "application/rtf"}, TypeCase{"x.png", "plain", "text/html"},
        TypeCase{"x.woff2", "", "text/html"},
        // the suffix is what follows the last "." anywhere in the path, or the whole path
        TypeCase{"api/v1/me", "{\"id\":1}", "text/html"}, TypeCase{"api/v1/me", kHtml, "text/html"},
        TypeCase{"js", "", "text/javascript"}, TypeCase{"v1.2/js", "", "text/html"},
        TypeCase{"archive.tar.BIN", "", "application/octet-stream"},
        TypeCase{"trailing.", "", "text/html"}));

}  // namespace
}  // namespace velmio
