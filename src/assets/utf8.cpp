/*
 * Decodes byte spans as UTF-8 under the standard's well-formedness rules. One helper measures the
 * sequence at a position, and both the validity check and the lossy conversion walk the input by
 * its answers, so the two agree on where each sequence ends.
 */
#include "assets/utf8.h"

namespace velmio {
namespace {

// Length of the well-formed sequence starting at `pos`, or, when it is ill-formed, minus the
// length of its maximal subpart (at least one byte) that becomes one U+FFFD.
long sequence_at(std::span<const std::uint8_t> bytes, std::size_t pos) {
  const std::uint8_t lead = bytes[pos];
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // Range for the second byte only. The E0, ED, F0 and F4 leads narrow it to exclude overlongs,
  // surrogates and values past U+10FFFF.
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // C0, C1, F5..FF and lone continuation bytes start no sequence, so each is a one-byte subpart.
    return -1;
  }
  for (std::size_t i = 1; i < length; ++i) {
    // When the input is cut short, the bytes read so far form the subpart: E2 82 at the end gives
    // -2, one replacement.
    if (pos + i >= bytes.size()) return -static_cast<long>(i);
    const std::uint8_t byte = bytes[pos + i];
    const std::uint8_t min = i == 1 ? low : 0x80;
    const std::uint8_t max = i == 1 ? high : 0xBF;
    // The offending byte is not consumed and starts the next sequence: C3 C3 A9 gives -1, then a
    // valid 2.
    if (byte < min || byte > max) return -static_cast<long>(i);
  }
  return static_cast<long>(length);
}

}  // namespace

bool is_valid_utf8(std::span<const std::uint8_t> bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    const long length = sequence_at(bytes, pos);
    if (length < 0) return false;
    pos += static_cast<std::size_t>(length);
  }
  return true;
}

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const long length = sequence_at(bytes, pos);
    if (length > 0) {
      text.append(reinterpret_cast<const char*>(bytes.data() + pos),
                  static_cast<std::size_t>(length));
      pos += static_cast<std::size_t>(length);
    } else {
      text.append("\xEF\xBF\xBD");
      // Skips the whole subpart, which is at least one byte, so the loop always advances.
      pos += static_cast<std::size_t>(-length);
    }
  }
  return text;
}

}  // namespace velmio
