/*
 * Validates an RFC 3339 date-time by walking it once from left to right with a small cursor. The
 * cursor consumes fixed-width digit runs and single characters from a set. Each field is
 * range-checked as soon as it is read, and the first problem returns a reason naming that field;
 * nothing is converted or returned on success.
 */
#include "plugins/updater/rfc3339.h"

#include <string>

namespace velmio {
namespace {

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }

  // Reads exactly `digits` decimal digits.
  bool number(std::size_t digits, int& out) {
    // pos_ never passes text_.size(), so the subtraction cannot wrap. Too few characters fail
    // without moving the cursor.
    if (text_.size() - pos_ < digits) return false;
    out = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      const char c = text_[pos_ + i];
      // A non-digit also fails and leaves pos_ where it was, though `out` may hold a partial
      // value.
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    pos_ += digits;
    return true;
  }

  bool literal(std::string_view options) {
    // Matches one character from `options`, so "Tt " accepts any of three separators.
    if (at_end() || options.find(text_[pos_]) == std::string_view::npos) return false;
    ++pos_;
    return true;
  }

  std::size_t skip_digits() {
    const std::size_t start = pos_;
    while (!at_end() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    return pos_ - start;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Gregorian rule: 1900 is not a leap year, 2000 is.
bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Requires a month from 1 to 12, which the caller checks just before calling.
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

Error fail(std::string reason) { return Error{std::move(reason)}; }

}  // namespace

Result<void> check_rfc3339_date_time(std::string_view text) {
  Cursor in(text);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!in.number(4, year)) return fail("expected a four-digit year");
  if (!in.literal("-") || !in.number(2, month)) return fail("expected a two-digit month");
  if (month < 1 || month > 12) return fail("month out of range");
  if (!in.literal("-") || !in.number(2, day)) return fail("expected a two-digit day");
  if (day < 1 || day > days_in_month(year, month)) return fail("day out of range for the month");
  if (!in.literal("Tt ")) return fail("expected \"T\" between date and time");
  if (!in.number(2, hour)) return fail("expected a two-digit hour");
  if (hour > 23) return fail("hour out of range");
  if (!in.literal(":") || !in.number(2, minute)) return fail("expected a two-digit minute");
  if (minute > 59) return fail("minute out of range");
  if (!in.literal(":") || !in.number(2, second)) return fail("expected a two-digit second");
  // 60 is allowed for a leap second, on any day and at any time.
  if (second > 60) return fail("second out of range");
  // The fraction is optional, but a "." must be followed by at least one digit; any number of
  // digits is accepted.
  if (in.literal(".") && in.skip_digits() == 0) return fail("expected digits after \".\"");
  if (in.literal("Zz")) {
    // UTC
  } else if (in.literal("+-")) {
    int offset_hour = 0, offset_minute = 0;
    if (!in.number(2, offset_hour) || !in.literal(":") || !in.number(2, offset_minute)) {
      return fail("expected a time zone offset as +hh:mm or -hh:mm");
    }
    // Offset hours go up to 23 and offset minutes up to 59.
    if (offset_hour > 23 || offset_minute > 59) return fail("time zone offset out of range");
  } else {
    return fail("expected a time zone (\"Z\" or an offset)");
  }
  // Any character after a valid zone makes the whole text fail.
  if (!in.at_end()) return fail("unexpected text after the date-time");
  return success();
}

}  // namespace velmio
