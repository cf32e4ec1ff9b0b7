/*
 * Implements time points and durations as 100-nanosecond tick counts, leaving calendar conversion
 * to the platform's file_time helpers. Both text parsers walk the input with a TextReader, turn
 * the fields into local ticks through FromCivil, then take off the zone offset through AddTicks.
 * Out-of-range values, overflow and malformed text all end in E_INVALIDARG.
 */
#include "tessarin/base/DateTime.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/core/file_time.h"
#include "tessarin/base/Error.h"

namespace Tessarin {

namespace {

using tessarin::core::CivilOf;
using tessarin::core::CivilTime;
// The units are signed because they are combined with offsets and spans that can be negative.
constexpr auto kTicksPerMillisecond = static_cast<LONGLONG>(tessarin::core::kTicksPerMillisecond);
constexpr auto kTicksPerSecond = static_cast<LONGLONG>(tessarin::core::kTicksPerSecond);
constexpr LONGLONG kTicksPerMinute = 60 * kTicksPerSecond;
constexpr LONGLONG kTicksPerHour = 60 * kTicksPerMinute;
constexpr auto kTicksPerDay = static_cast<LONGLONG>(tessarin::core::kTicksPerDay);
constexpr ULONGLONG kMaxTicks = tessarin::core::kMaxFileTimeTicks;

// Overflowing span arithmetic throws instead of wrapping.
void CheckOverflow(bool overflow) {
  if (overflow) ThrowHResult(E_INVALIDARG);
}

// Ticks of a calendar time; second 60 and hour 24 are not accepted here (the text readers handle 24:00:00).
ULONGLONG FromCivil(int year, int month, int day, int hour, int minute, int second, LONGLONG subSecondTicks) {
  // The value is cast to unsigned below, where a negative count would turn into a huge positive
  // one.
  if (subSecondTicks < 0) ThrowHResult(E_INVALIDARG);
  const auto ticks = tessarin::core::TicksOfCivil(
      CivilTime{year, month, day, hour, minute, second, static_cast<uint64_t>(subSecondTicks), 0});
  if (!ticks) ThrowHResult(E_INVALIDARG);
  return *ticks;
}

// Sums in 128 bits, since an unsigned base and a signed delta could wrap in 64. A base of 5 with a
// delta of -10 gives -5 and throws.
ULONGLONG AddTicks(ULONGLONG base, LONGLONG delta) {
  const __int128 sum = static_cast<__int128>(base) + delta;
  if (sum < 0 || sum > static_cast<__int128>(kMaxTicks)) ThrowHResult(E_INVALIDARG);
  return static_cast<ULONGLONG>(sum);
}

// A cursor over time text; every malformed piece throws E_INVALIDARG.
class TextReader {
 public:
  explicit TextReader(std::string_view text) : text_(text) {}

  bool atEnd() const { return pos_ == text_.size(); }
  // Returns '\0' at the end, so callers can test the next character without a bounds check. The
  // text cannot contain that character itself, because both parsers build their view from a C
  // string.
  char peek() const { return atEnd() ? '\0' : text_[pos_]; }
  bool peekDigit() const { return peek() >= '0' && peek() <= '9'; }
  bool accept(char c) {
    // Nothing is consumed on a mismatch, which lets callers probe for optional parts.
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  void expect(char c) {
    if (!accept(c)) ThrowHResult(E_INVALIDARG);
  }
  // Reads exactly `count` digits. Callers ask for at most four, so the int cannot overflow.
  int digits(int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
      if (!peekDigit()) ThrowHResult(E_INVALIDARG);
      value = value * 10 + (text_[pos_++] - '0');
    }
    return value;
  }
  // A decimal fraction (at least one digit) scaled to `unitTicks`, truncated to whole ticks.
  LONGLONG fraction(LONGLONG unitTicks) {
    if (!peekDigit()) ThrowHResult(E_INVALIDARG);
    // Digits beyond the 18th are below a tick for every unit used here (at most one hour).
    unsigned __int128 numerator = 0, denominator = 1;
    // All digits are consumed but only the first 18 count, which keeps the product below within
    // 128 bits: 10^18 times the ticks of an hour is about 3.6 * 10^28.
    for (int n = 0; peekDigit(); ++n, ++pos_) {
      if (n < 18) {
        numerator = numerator * 10 + static_cast<unsigned>(text_[pos_] - '0');
        denominator *= 10;
      }
    }
    // Multiplying before dividing keeps the precision: ".25" of an hour is 25 * 36,000,000,000 /
    // 100 = 9,000,000,000 ticks, or 15 minutes.
    return static_cast<LONGLONG>(numerator * static_cast<unsigned __int128>(unitTicks) / denominator);
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// A zone offset in ticks east of UTC.
LONGLONG ZoneOffset(char sign, int hours, int minutes) {
  // For '-', 5 and 30 this is 180,000,000,000 + 18,000,000,000 ticks, returned as
  // -198,000,000,000.
  const LONGLONG offset = hours * kTicksPerHour + minutes * kTicksPerMinute;
  return sign == '-' ? -offset : offset;
}

// "" or "." plus up to seven digits without trailing zeros.
std::string FractionText(LONGLONG subSecondTicks) {
  // Zero leaves early because the trimming loop would otherwise stop at a lone ".".
  if (subSecondTicks == 0) return {};
  // Holds the point, seven digits and the terminator. 5,000,000 ticks print as ".5000000" and are
  // trimmed to ".5".
  char digits[9];
  std::snprintf(digits, sizeof digits, ".%07lld", static_cast<long long>(subSecondTicks));
  std::string text(digits);
  while (text.back() == '0') text.pop_back();
  return text;
}

}  // namespace

CDateTimeSpan::CDateTimeSpan(LONGLONG seconds, LONGLONG milliseconds) {
  LONGLONG a = 0, b = 0;
  // Both products and the sum are checked in turn, so a product that overflows is refused even if
  // the other argument would bring the total back into range.
  CheckOverflow(__builtin_mul_overflow(seconds, kTicksPerSecond, &a) ||
                __builtin_mul_overflow(milliseconds, kTicksPerMillisecond, &b) ||
                __builtin_add_overflow(a, b, &ticks_));
}

CDateTimeSpan CDateTimeSpan::operator+(const CDateTimeSpan& other) const {
  LONGLONG r = 0;
  CheckOverflow(__builtin_add_overflow(ticks_, other.ticks_, &r));
  return FromTicks(r);
}

CDateTimeSpan CDateTimeSpan::operator-(const CDateTimeSpan& other) const {
  LONGLONG r = 0;
  CheckOverflow(__builtin_sub_overflow(ticks_, other.ticks_, &r));
  return FromTicks(r);
}

CDateTimeSpan CDateTimeSpan::operator*(LONGLONG count) const {
  LONGLONG r = 0;
  CheckOverflow(__builtin_mul_overflow(ticks_, count, &r));
  return FromTicks(r);
}

LONGLONG CDateTimeSpan::operator/(const CDateTimeSpan& other) const {
  // INT64_MIN / -1 overflows as well.
  if (other.ticks_ == 0 || (other.ticks_ == -1 && ticks_ == INT64_MIN)) ThrowHResult(E_INVALIDARG);
  // The units cancel: 90 seconds over one minute is 900,000,000 / 600,000,000 = 1, and -90 seconds
  // gives -1.
  return ticks_ / other.ticks_;
}

// The checked way from a raw count to a time point; the FILETIME constructors and both span
// operators pass through it.
CDateTime CDateTime::FromTicks(ULONGLONG ticks) {
  if (ticks > kMaxTicks) ThrowHResult(E_INVALIDARG);
  CDateTime t;
  t.ticks_ = ticks;
  return t;
}

CDateTime::CDateTime(const FILETIME& ft) : CDateTime(ft.dwLowDateTime, ft.dwHighDateTime) {}

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
CDateTime::CDateTime(DWORD lowDateTime, DWORD highDateTime)
    : ticks_(FromTicks((static_cast<ULONGLONG>(highDateTime) << 32) | lowDateTime).ticks_) {}

CDateTime::CDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond, int tick) {
  // Bounding each part separately keeps their sum below one second: 999 milliseconds and 9999
  // ticks make 9,999,999 ticks.
  if (millisecond < 0 || millisecond > 999 || tick < 0 || tick >= kTicksPerMillisecond) ThrowHResult(E_INVALIDARG);
  ticks_ = FromCivil(year, month, day, hour, minute, second, millisecond * kTicksPerMillisecond + tick);
}

CDateTime::CDateTime(const char* generalizedTime) {
  if (!generalizedTime) ThrowHResult(E_INVALIDARG);
  TextReader in(generalizedTime);
  // Each initializer finishes before the next starts, so the cursor moves through the fields in
  // order. Arguments of a single function call would not guarantee that.
  const int year = in.digits(4), month = in.digits(2), day = in.digits(2), hour = in.digits(2);
  int minute = 0, second = 0;
  // Follows the last unit read, because the fraction scales to it: "2024010112.5" is 12:30:00,
  // while "202401011230.5" is 12:30:30.
  LONGLONG unit = kTicksPerHour;
  if (in.peekDigit()) {
    minute = in.digits(2);
    unit = kTicksPerMinute;
    if (in.peekDigit()) {
      second = in.digits(2);
      unit = kTicksPerSecond;
    }
  }
  LONGLONG fractionTicks = 0;
  if (in.accept('.') || in.accept(',')) fractionTicks = in.fraction(unit);
  LONGLONG offset = 0;
  if (!in.accept('Z') && (in.peek() == '+' || in.peek() == '-')) {
    const char sign = in.peek();
    in.expect(sign);
    const int zoneHours = in.digits(2);
    const int zoneMinutes = in.peekDigit() ? in.digits(2) : 0;
    if (zoneHours > 23 || zoneMinutes > 59) ThrowHResult(E_INVALIDARG);
    offset = ZoneOffset(sign, zoneHours, zoneMinutes);
  }
  // Rejects leftovers such as an offset after 'Z'.
  if (!in.atEnd()) ThrowHResult(E_INVALIDARG);
  // The fraction is added separately because it can approach an hour, while FromCivil takes ticks
  // within a second.
  const ULONGLONG local = FromCivil(year, month, day, hour, minute, second, 0);
  // The offset is negated because zones east of UTC are ahead of it: 12:00+0200 is 10:00 UTC. The
  // local time must itself be in range before the offset is applied.
  ticks_ = AddTicks(AddTicks(local, fractionTicks), -offset);
}

CDateTime CDateTime::Now() {
  FILETIME ft{};
  GetSystemTimeAsFileTime(&ft);
  return CDateTime(ft);
}

FILETIME CDateTime::getFileTime() const {
  return tessarin::core::FileTimeOf(ticks_);
}

// Each getter repeats the whole calendar conversion; code that needs several fields should convert
// once, as the text functions do.
int CDateTime::year() const { return CivilOf(ticks_).year; }
int CDateTime::month() const { return CivilOf(ticks_).month; }
int CDateTime::day() const { return CivilOf(ticks_).day; }
int CDateTime::hour() const { return CivilOf(ticks_).hour; }
int CDateTime::minute() const { return CivilOf(ticks_).minute; }
int CDateTime::second() const { return CivilOf(ticks_).second; }
int CDateTime::millisecond() const { return static_cast<int>(CivilOf(ticks_).subSecondTicks / kTicksPerMillisecond); }

CStringProxy CDateTime::getGeneralizedTime() const {
  const CivilTime c = CivilOf(ticks_);
  // A five-digit year could not be read back, since the parser takes exactly four digits.
  if (c.year > 9999) ThrowHResult(E_INVALIDARG);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", c.year, c.month, c.day, c.hour, c.minute, c.second);
  return CStringProxy(text + FractionText(c.subSecondTicks) + "Z");
}

CDateTimeSpan CDateTime::operator-(const CDateTime& other) const {
  // Both lie in [0, 2^63), so the difference fits.
  return CDateTimeSpan::FromTicks(static_cast<LONGLONG>(ticks_ - other.ticks_));
}

CDateTime CDateTime::operator+(const CDateTimeSpan& span) const { return FromTicks(AddTicks(ticks_, span.ticks())); }

CDateTime CDateTime::operator-(const CDateTimeSpan& span) const {
  // The negation below would overflow for this one value.
  if (span.ticks() == INT64_MIN) ThrowHResult(E_INVALIDARG);
  return FromTicks(AddTicks(ticks_, -span.ticks()));
}

CStringProxy toXsdDateTimeString(const CDateTime& time) {
  const FILETIME ft = time.getFileTime();
  const CivilTime c = CivilOf(tessarin::core::TicksOf(ft));
  // Unlike getGeneralizedTime this does not throw, so callers must be ready for empty text.
  if (c.year > 9999) return CStringProxy(std::string());
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute,
                c.second);
  return CStringProxy(text + FractionText(c.subSecondTicks) + "Z");
}

CDateTime fromXsdDateTimeString(const char* text) {
  if (!text) ThrowHResult(E_INVALIDARG);
  std::string_view view(text);
  // Trimming happens up front because TextReader skips no white space.
  const auto isSpace = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; };
  while (!view.empty() && isSpace(view.front())) view.remove_prefix(1);
  while (!view.empty() && isSpace(view.back())) view.remove_suffix(1);

  TextReader in(view);
  const int year = in.digits(4);
  in.expect('-');
  const int month = in.digits(2);
  in.expect('-');
  const int day = in.digits(2);
  in.expect('T');
  const int hour = in.digits(2);
  in.expect(':');
  const int minute = in.digits(2);
  in.expect(':');
  const int second = in.digits(2);
  LONGLONG fractionTicks = 0;
  // Seconds are mandatory in this form, so the fraction is always part of a second; a comma is not
  // accepted.
  if (in.accept('.')) fractionTicks = in.fraction(kTicksPerSecond);
  LONGLONG offset = 0;
  if (!in.accept('Z') && (in.peek() == '+' || in.peek() == '-')) {
    const char sign = in.peek();
    in.expect(sign);
    const int zoneHours = in.digits(2);
    in.expect(':');
    const int zoneMinutes = in.digits(2);
    // The limit is exactly 14:00, tighter than in the GeneralizedTime constructor: +14:00 passes
    // and +14:01 throws.
    if (zoneMinutes > 59 || zoneHours > 14 || (zoneHours == 14 && zoneMinutes != 0)) ThrowHResult(E_INVALIDARG);
    offset = ZoneOffset(sign, zoneHours, zoneMinutes);
  }
  if (!in.atEnd()) ThrowHResult(E_INVALIDARG);

  // 24:00:00 (with a zero fraction only) is the first instant of the next day.
  const bool endOfDay = hour == 24;
  if (endOfDay && (minute != 0 || second != 0 || fractionTicks != 0)) ThrowHResult(E_INVALIDARG);
  // FromCivil refuses hour 24, so hour 0 is converted and a day of ticks added. That also carries
  // across month and year ends: 2023-12-31T24:00:00 becomes 2024-01-01T00:00:00.
  ULONGLONG local = FromCivil(year, month, day, endOfDay ? 0 : hour, minute, second, fractionTicks);
  if (endOfDay) local = AddTicks(local, kTicksPerDay);
  // CDateTime::FromTicks is private, so this free function starts at the zero time and adds the
  // ticks as a span.
  return CDateTime(0, 0) + CDateTimeSpan::FromTicks(static_cast<LONGLONG>(AddTicks(local, -offset)));
}

}  // namespace Tessarin
