/*
 * Tests reading, writing and arithmetic of times that count 100-nanosecond ticks from the start of
 * 1601. The tables pair an input text with the UTC text expected back, and parse that text again
 * to prove that both mean the same moment. Invalid text must end in E_INVALIDARG, while bad
 * components and overflowing arithmetic must throw. The two text formats differ in what they
 * accept, so each has its own tables.
 */
#include <gtest/gtest.h>

#include <string>

#include "tessarin/base/DateTime.h"
#include "tessarin/base/Error.h"

namespace {

using Tessarin::CDateTime;
using Tessarin::CDateTimeSpan;

// Takes a plain function pointer, so the lambdas passed in cannot capture anything; the text
// reaches them as an argument.
HRESULT HResultOf(void (*f)(const char*), const char* text) {
  try {
    f(text);
  } catch (const Tessarin::CHResultException& e) {
    return e.hr;
  }
  return S_OK;
}

struct XsdCase {
  const char* text;
  const char* utc;  // what toXsdDateTimeString writes back
};

TEST(XsdDateTime, ReadsEveryFormAndWritesUtc) {
  // The offset is subtracted to reach UTC: 23:30 at -01:00 is 00:30 on the next day. Fractions are
  // cut after seven digits, not rounded, so .123456789 becomes .1234567, and trailing zeros are
  // dropped on output. 24:00:00 means midnight at the start of the following day.
  const XsdCase cases[] = {
      {"2024-02-29T12:00:00Z", "2024-02-29T12:00:00Z"},                 // leap day
      {"2023-12-31T23:59:59.999Z", "2023-12-31T23:59:59.999Z"},
      {"2023-12-31T23:30:00-01:00", "2024-01-01T00:30:00Z"},            // offset crosses the year
      {"2024-03-01T00:30:00+01:00", "2024-02-29T23:30:00Z"},            // back into a leap day
      {"2023-03-01T00:00:00+00:01", "2023-02-28T23:59:00Z"},            // end of a short month
      {"2024-01-31T10:00:00.1234567Z", "2024-01-31T10:00:00.1234567Z"}, // full tick precision
      {"2024-01-31T10:00:00.123456789Z", "2024-01-31T10:00:00.1234567Z"},
      {"2024-01-31T10:00:00.500Z", "2024-01-31T10:00:00.5Z"},
      {"2024-01-31T10:00:00.000Z", "2024-01-31T10:00:00Z"},
      {"2024-06-30T24:00:00Z", "2024-07-01T00:00:00Z"},
      {" 2024-06-30T08:00:00 \n", "2024-06-30T08:00:00Z"},              // no zone: UTC; white space collapsed
      {"2000-01-01T00:00:00+14:00", "1999-12-31T10:00:00Z"},
      {"1601-01-01T00:00:00Z", "1601-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const CDateTime t = Tessarin::fromXsdDateTimeString(c.text);
    EXPECT_EQ(Tessarin::toXsdDateTimeString(t).str(), c.utc);
    EXPECT_EQ(Tessarin::fromXsdDateTimeString(c.utc), t);
  }
}

TEST(XsdDateTime, RejectsInvalidText) {
  // Hour 24 is valid only with zero minutes and seconds, and offsets end at 14:00. The time
  // 1601-01-01T00:00:00+00:01 looks valid, but in UTC it falls one minute before the earliest time
  // that can be held.
  const char* bad[] = {"", "2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z", "2024-04-31T00:00:00Z",
                       "2024-01-01T25:00:00Z", "2024-01-01T24:00:01Z", "2024-01-01T23:60:00Z",
                       "2024-01-01T23:59:60Z", "2024-01-01 10:00:00Z", "2024-01-01T10:00Z", "24-01-01T10:00:00Z",
                       "2024-01-01T10:00:00.Z", "2024-01-01T10:00:00+1:00", "2024-01-01T10:00:00+14:30",
                       "2024-01-01T10:00:00+0100", "2024-01-01T10:00:00Zjunk", "1600-12-31T23:59:59Z",
                       "1601-01-01T00:00:00+00:01", "-2024-01-01T00:00:00Z", "20240101100000Z"};
  for (const char* text : bad) {
    EXPECT_EQ(HResultOf([](const char* s) { Tessarin::fromXsdDateTimeString(s); }, text), E_INVALIDARG) << text;
  }
  // A null pointer is reported like invalid text.
  EXPECT_EQ(HResultOf([](const char* s) { Tessarin::fromXsdDateTimeString(s); }, nullptr), E_INVALIDARG);
  // Beyond year 9999 there is no four-digit form.
  EXPECT_EQ(Tessarin::toXsdDateTimeString(CDateTime(10000, 1, 1, 0, 0, 0, 0, 0)).str(), "");
}

// An accepted spelling and the form written back, in UTC with full seconds.
struct GeneralizedCase {
  const char* text;
  const char* canonical;
};

TEST(GeneralizedTime, ReadsZonesAndFractionsAndWritesCanonicalForm) {
  // A fraction belongs to the last unit given: "12.5" is 12:30:00 and "1230.5" is 12:30:30. A
  // comma works as the decimal sign, and an offset may consist of hours alone, so 23:30 at -02
  // becomes 01:30 on the next day.
  const GeneralizedCase cases[] = {
      {"20491231235959Z", "20491231235959Z"},
      {"20240229120000.25Z", "20240229120000.25Z"},
      {"20240229120000,25Z", "20240229120000.25Z"},
      {"20231231235959.999Z", "20231231235959.999Z"},
      {"20240101003000+0100", "20231231233000Z"},
      {"20231231233000-02", "20240101013000Z"},
      {"2024010112Z", "20240101120000Z"},        // hours only
      {"2024010112.5Z", "20240101123000Z"},      // fraction of the hour
      {"202401011230.5Z", "20240101123030Z"},    // fraction of the minute
      {"20240101123000", "20240101123000Z"},     // no zone: UTC
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const CDateTime t(c.text);
    EXPECT_EQ(t.getGeneralizedTime().str(), c.canonical);
    EXPECT_EQ(CDateTime(c.canonical), t);
  }
  // This format is stricter than the XSD one: hour 24 is refused even at midnight, and so is a
  // trailing space.
  const char* bad[] = {"", "2024", "20240230000000Z", "20240101240000Z", "20240101000060Z", "20240101000000.Z",
                       "20240101000000+2400", "20240101000000Z ", "2024-01-01T00:00:00Z", "16001231235959Z"};
  for (const char* text : bad) {
    EXPECT_EQ(HResultOf([](const char* s) { CDateTime t(s); }, text), E_INVALIDARG) << text;
  }
}

TEST(CDateTime, ComponentsFileTimeAndZeroTime) {
  // The last argument counts ticks below the millisecond, so 999 and 1234 give the fraction
  // .9991234.
  const CDateTime t(2024, 2, 29, 23, 59, 59, 999, 1234);
  EXPECT_EQ(t.year(), 2024);
  EXPECT_EQ(t.month(), 2);
  EXPECT_EQ(t.day(), 29);
  EXPECT_EQ(t.hour(), 23);
  EXPECT_EQ(t.minute(), 59);
  EXPECT_EQ(t.second(), 59);
  EXPECT_EQ(t.millisecond(), 999);
  EXPECT_EQ(t.getGeneralizedTime().str(), "20240229235959.9991234Z");

  const FILETIME ft = t.getFileTime();
  SYSTEMTIME st{};
  // Windows converts the FILETIME independently. SYSTEMTIME stops at milliseconds, so the
  // remaining ticks are checked by the round trip below.
  ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
  EXPECT_EQ(st.wYear, 2024);
  EXPECT_EQ(st.wDay, 29);
  EXPECT_EQ(st.wMilliseconds, 999);
  EXPECT_EQ(CDateTime(ft), t);

  // The Unix epoch as FILETIME, a documented constant.
  const CDateTime epoch(0xD53E8000u, 0x019DB1DEu);
  // The two-argument constructor takes the low half first, then the high half.
  EXPECT_EQ(epoch, CDateTime(1970, 1, 1, 0, 0, 0, 0, 0));

  const CDateTime zero(0, 0);
  EXPECT_TRUE(zero.isZero());
  EXPECT_EQ(zero, CDateTime());
  EXPECT_EQ(zero.getGeneralizedTime().str(), "16010101000000Z");
  // With its top bit set, the 64-bit value would be negative as a signed number.
  EXPECT_THROW(CDateTime(0u, 0x80000000u), Tessarin::CHResultException);
  EXPECT_THROW(CDateTime(2023, 2, 29, 0, 0, 0, 0, 0), Tessarin::CHResultException);
  EXPECT_THROW(CDateTime(2023, 1, 1, 0, 0, 0, 1000, 0), Tessarin::CHResultException);

  const CDateTime now = CDateTime::Now();
  EXPECT_GT(now, CDateTime(2020, 1, 1, 0, 0, 0, 0, 0));
  EXPECT_LT(now - CDateTime::Now(), CDateTimeSpan::OneSecond());
}

TEST(CDateTimeSpan, ArithmeticComparisonAndDifference) {
  const CDateTime a(2024, 2, 28, 23, 59, 0, 0, 0);
  const CDateTime b(2024, 3, 1, 0, 1, 0, 500, 0);
  const CDateTimeSpan d = b - a;
  // 2024 is a leap year, so 29 February lies between the two: 24 hours and 2 minutes are 1442
  // minutes. The division drops the extra 500 milliseconds, which the next check finds again.
  EXPECT_EQ(d / CDateTimeSpan::OneMinute(), 24 * 60 + 2);
  EXPECT_EQ(d / CDateTimeSpan::OneMillisecond(), (24 * 60 + 2) * 60000LL + 500);
  EXPECT_EQ((a - b).ticks(), -d.ticks());
  EXPECT_EQ(a + d, b);
  EXPECT_EQ(b - d, a);
  EXPECT_TRUE(a < b && a <= a && b > a && a != b);

  // The constructor takes seconds and milliseconds, and the milliseconds may exceed 999: 1500
  // equal one second and a half.
  EXPECT_EQ(CDateTimeSpan(0, 1500), CDateTimeSpan::OneSecond() + CDateTimeSpan::OneMillisecond() * 500);
  EXPECT_EQ(CDateTimeSpan(60, 0), CDateTimeSpan::OneMinute());
  EXPECT_TRUE(CDateTimeSpan(0, 999) < CDateTimeSpan::OneSecond());
  EXPECT_TRUE(CDateTimeSpan::OneMinute() > CDateTimeSpan(59, 999));
  // Division rounds toward zero, so -2.5 seconds give -2 and not -3.
  EXPECT_EQ(CDateTimeSpan(0, -2500) / CDateTimeSpan::OneSecond(), -2);

  EXPECT_THROW(CDateTimeSpan::OneSecond() / CDateTimeSpan(), Tessarin::CHResultException);
  // A minute is 600,000,000 ticks, so this product exceeds 64 bits; so do the seconds on the next
  // line once turned into ticks.
  EXPECT_THROW(CDateTimeSpan::OneMinute() * (INT64_MAX / 1000), Tessarin::CHResultException);
  EXPECT_THROW(CDateTimeSpan(INT64_MAX / 100, 0), Tessarin::CHResultException);
  // The default time is the earliest one, so nothing can be subtracted from it.
  EXPECT_THROW(CDateTime() - CDateTimeSpan::OneMillisecond(), Tessarin::CHResultException);
}

}  // namespace
