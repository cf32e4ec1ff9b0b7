// Tessarin::CDateTime (a point in time, UTC, to 100 nanoseconds) and Tessarin::CDateTimeSpan (a signed duration),
// with the ASN.1 GeneralizedTime and XML Schema dateTime text forms.
#ifndef TESSARIN_BASE_DATE_TIME_H
#define TESSARIN_BASE_DATE_TIME_H

#include <windows.h>

#include <compare>

#include "tessarin/base/StringProxy.h"

namespace Tessarin {

// A duration in 100-nanosecond ticks; arithmetic that overflows throws E_INVALIDARG.
class CDateTimeSpan {
 public:
  CDateTimeSpan() = default;
  // seconds + milliseconds.
  CDateTimeSpan(LONGLONG seconds, LONGLONG milliseconds);

  static CDateTimeSpan OneMillisecond() { return FromTicks(10000); }
  static CDateTimeSpan OneSecond() { return FromTicks(10000000); }
  static CDateTimeSpan OneMinute() { return FromTicks(600000000); }
  static CDateTimeSpan FromTicks(LONGLONG ticks) {
    CDateTimeSpan s;
    s.ticks_ = ticks;
    return s;
  }

  LONGLONG ticks() const { return ticks_; }
  // Whole milliseconds, rounded toward zero.
  LONGLONG totalMilliseconds() const { return ticks_ / 10000; }

  CDateTimeSpan operator+(const CDateTimeSpan& other) const;
  CDateTimeSpan operator-(const CDateTimeSpan& other) const;
  CDateTimeSpan operator*(LONGLONG count) const;
  // How many whole `other` fit into this span (rounded toward zero); a zero divisor throws E_INVALIDARG.
  LONGLONG operator/(const CDateTimeSpan& other) const;

  friend auto operator<=>(const CDateTimeSpan&, const CDateTimeSpan&) = default;

 private:
  LONGLONG ticks_ = 0;
};

// A UTC time between 1601-01-01 (the zero time, FILETIME 0) and the end of FILETIME's range.
// Construction from out-of-range values or invalid text throws E_INVALIDARG.
class CDateTime {
 public:
  // The zero time.
  CDateTime() = default;
  explicit CDateTime(const FILETIME& ft);
  // The FILETIME halves: (0, 0) is the zero time.
  CDateTime(DWORD lowDateTime, DWORD highDateTime);
  // A calendar time; tick is the 100-nanosecond remainder inside the millisecond (0..9999).
  CDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond, int tick);
  // ASN.1 GeneralizedTime text: YYYYMMDDHH[MM[SS]][(.|,)fraction][Z|(+|-)HH[MM]], the fraction applying to the
  // last unit given; text without a zone is taken as UTC.
  explicit CDateTime(const char* generalizedTime);

  static CDateTime Now();

  FILETIME getFileTime() const;
  ULONGLONG ticks() const { return ticks_; }
  bool isZero() const { return ticks_ == 0; }

  int year() const;
  int month() const;
  int day() const;
  int hour() const;
  int minute() const;
  int second() const;
  int millisecond() const;

  // "YYYYMMDDHHMMSS[.fraction]Z"; the fraction only when the time has one, without trailing zeros.
  // Years after 9999 have no such text: E_INVALIDARG.
  CStringProxy getGeneralizedTime() const;

  friend auto operator<=>(const CDateTime&, const CDateTime&) = default;

  CDateTimeSpan operator-(const CDateTime& other) const;
  CDateTime operator+(const CDateTimeSpan& span) const;
  CDateTime operator-(const CDateTimeSpan& span) const;

 private:
  static CDateTime FromTicks(ULONGLONG ticks);

  ULONGLONG ticks_ = 0;  // 100-nanosecond ticks since 1601-01-01 00:00:00 UTC
};

// xsd:dateTime text of the time in UTC: "YYYY-MM-DDThh:mm:ss[.fraction]Z", the fraction only when the time has
// one. Empty text when the year has no four-digit form (after 9999).
CStringProxy toXsdDateTimeString(const CDateTime& time);
// Reads xsd:dateTime text: YYYY-MM-DDThh:mm:ss[.fraction][Z|(+|-)hh:mm], surrounding XML white space allowed,
// 24:00:00 as the next day's midnight, text without a zone taken as UTC. Invalid text: E_INVALIDARG.
CDateTime fromXsdDateTimeString(const char* text);

}  // namespace Tessarin

#endif
