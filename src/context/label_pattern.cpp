/*
 * Turns a wildcard pattern into a token list once, collapsing star runs and resolving escapes,
 * then matches whole labels against those tokens. Literals compare byte by byte, while "?" and
 * each step a star grows take one whole UTF-8 sequence.
 */
#include "context/label_pattern.h"

namespace velmio {
namespace {

// Length of the UTF-8 sequence starting at `s[i]`, so that `?` takes a whole character.
std::size_t character_length(std::string_view s, std::size_t i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  std::size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  std::size_t len = 1;
  // Counts only continuation bytes that are actually present, so a truncated or malformed sequence
  // yields a shorter length and never runs past the end.
  while (len < n && i + len < s.size() && (static_cast<unsigned char>(s[i + len]) & 0xC0) == 0x80) {
    ++len;
  }
  return len;
}

}  // namespace

Result<LabelPattern> LabelPattern::compile(std::string_view source) {
  LabelPattern pattern;
  pattern.source_ = std::string(source);
  for (std::size_t i = 0; i < source.size(); ++i) {
    const char c = source[i];
    if (c == '\\') {
      if (i + 1 == source.size()) {
        return Error{"pattern `" + std::string(source) + "` ends with a lone `\\`"};
      }
      // The escaped byte is literal even when it is "*", "?" or a backslash; the pre-increment
      // skips it so the loop does not read it again.
      pattern.tokens_.push_back({Kind::Literal, source[++i]});
    } else if (c == '*') {
      // A run of stars means the same as one.
      if (pattern.tokens_.empty() || pattern.tokens_.back().kind != Kind::AnyRun) {
        pattern.tokens_.push_back({Kind::AnyRun, 0});
      }
    } else if (c == '?') {
      pattern.tokens_.push_back({Kind::AnyOne, 0});
    } else {
      pattern.tokens_.push_back({Kind::Literal, c});
    }
  }
  return pattern;
}

bool LabelPattern::matches(std::string_view label) const {
  // Greedy match with one backtrack point per star: linear in practice, never exponential.
  std::size_t t = 0;
  std::size_t l = 0;
  std::size_t star_token = std::string::npos;
  std::size_t star_label = 0;
  while (l < label.size()) {
    if (t < tokens_.size() && tokens_[t].kind == Kind::Literal && tokens_[t].literal == label[l]) {
      ++t;
      ++l;
    } else if (t < tokens_.size() && tokens_[t].kind == Kind::AnyOne) {
      ++t;
      l += character_length(label, l);
    } else if (t < tokens_.size() && tokens_[t].kind == Kind::AnyRun) {
      star_token = t++;
      star_label = l;
    } else if (star_token != std::string::npos) {
      // On a mismatch, the last star absorbs one more character and the tokens after it retry. For
      // example, "*c" against "abcbc" matches the first "c", fails on the next "b", then resumes
      // with the star covering "abc".
      t = star_token + 1;
      star_label += character_length(label, star_label);
      l = star_label;
    } else {
      return false;
    }
  }
  while (t < tokens_.size() && tokens_[t].kind == Kind::AnyRun) ++t;
  return t == tokens_.size();
}

}  // namespace velmio
