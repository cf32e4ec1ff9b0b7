/*
 * Converts between DER time elements and FILETIME values. Reading walks the content with one
 * offset: a year whose width depends on the tag, two-digit fields, optional seconds and fraction,
 * then a closing Z. Ranges are checked once the whole text is read, and the caller's FILETIME is
 * written last. Writing splits the ticks into civil fields and lets the year choose the tag.
 */
#include "platform/crypt32/certs/asn1_time.h"

#include <chrono>
#include <cstdio>

#include "platform/core/file_time.h"

namespace tessarin::crypt32 {

namespace {

bool Digits(der::View v, size_t at, size_t n, unsigned& out) {
  if (at + n > v.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (v[i] < '0' || v[i] > '9') return false;
    out = out * 10 + unsigned(v[i] - '0');
  }
  return true;
}

}  // namespace

bool TimeToFileTime(const der::Tlv& time, FILETIME& out) {
  const der::View v = time.value;
  unsigned year = 0, mon = 0, day = 0, hour = 0, min = 0, sec = 0;
  size_t at = 0;
  if (time.tag == der::kUtcTime) {
    if (!Digits(v, 0, 2, year)) return false;
    // 49 means 2049 and 50 means 1950, the same window in which EncodeTime writes UTCTime.
    year += year < 50 ? 2000 : 1900;
    at = 2;
  } else if (time.tag == der::kGeneralizedTime) {
    if (!Digits(v, 0, 4, year)) return false;
    at = 4;
  } else {
    return false;
  }
  if (!Digits(v, at, 2, mon) || !Digits(v, at + 2, 2, day) || !Digits(v, at + 4, 2, hour) ||
      !Digits(v, at + 6, 2, min))
    return false;
  at += 8;
  // Seconds may be absent, but a single digit fails in Digits.
  if (at < v.size() && v[at] >= '0' && v[at] <= '9') {
    if (!Digits(v, at, 2, sec)) return false;
    at += 2;
  }
  uint64_t fraction = 0;  // in ticks
  if (at < v.size() && (v[at] == '.' || v[at] == ',')) {
    ++at;
    // Each digit is worth a tenth of the one before: ".25" adds 2,000,000 and 500,000 ticks. From
    // the eighth digit on scale is 0, so finer parts are dropped.
    uint64_t scale = core::kTicksPerSecond;
    while (at < v.size() && v[at] >= '0' && v[at] <= '9') {
      scale /= 10;
      fraction += uint64_t(v[at] - '0') * scale;
      ++at;
    }
  }
  // The length test comes first, so v[at] is within the content, and nothing may follow the Z.
  if (at + 1 != v.size() || v[at] != 'Z') return false;  // DER times are in UTC
  if (mon < 1 || mon > 12 || day < 1 || day > 31 || hour > 23 || min > 59 || sec > 60) return false;
  // A day beyond the month's last counts on into the next month, as the days-from-civil arithmetic does.
  const std::chrono::year_month_day ymd{std::chrono::year{int(year)}, std::chrono::month{mon}, std::chrono::day{day}};
  const int64_t days = std::chrono::sys_days{ymd}.time_since_epoch().count() + core::kDaysFrom1601To1970;
  // Dates before 1601 have no FILETIME value.
  if (days < 0) return false;
  const uint64_t ticks =
      (uint64_t(days) * 86400 + hour * 3600 + min * 60 + sec) * core::kTicksPerSecond + fraction;
  out = core::FileTimeOf(ticks);
  return true;
}

der::Bytes EncodeTime(const FILETIME& time) {
  const core::CivilTime c = core::CivilOf(core::TicksOf(time));
  char buf[32];
  if (c.year >= 1950 && c.year < 2050) {
    std::snprintf(buf, sizeof buf, "%02d%02d%02d%02d%02d%02dZ", c.year % 100, c.month, c.day, c.hour, c.minute,
                  c.second);
    // Twelve digits and the Z, without the terminating null.
    return der::Encode(der::kUtcTime, der::View(reinterpret_cast<const uint8_t*>(buf), 13));
  }
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02dZ", c.year, c.month, c.day, c.hour, c.minute, c.second);
  return der::Encode(der::kGeneralizedTime, der::View(reinterpret_cast<const uint8_t*>(buf), 15));
}

}  // namespace tessarin::crypt32
