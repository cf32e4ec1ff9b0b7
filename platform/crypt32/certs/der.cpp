/*
 * Turns DER bytes into views and values, and values back into DER. Reader splits one level of a
 * buffer into Tlv views that point into the input, so the input must outlive them; to go a level
 * deeper, a caller starts another Reader on a value. The first error sticks, which lets callers
 * chain reads and look at the error once at the end. The writing side builds content first and
 * then wraps it with Encode, since the length comes before the content. Times pass through day
 * counts from 1970, shifted to the 1601 base of FILETIME.
 */
#include "platform/crypt32/certs/der.h"

#include <cstdio>

#include "winerror.h"

namespace tessarin::crypt32::der {

bool Reader::Fail(HRESULT error) {
  // Keeps the first error, so that later failures cannot hide the cause. Clearing rest_ makes
  // AtEnd() true, so a loop that runs until AtEnd() stops, and must check ok() afterwards.
  if (error_ == 0) error_ = error;
  rest_ = {};
  return false;
}

bool Reader::Next(Tlv& out) {
  if (error_ != 0) return false;
  if (rest_.size() < 2) return Fail(CRYPT_E_ASN1_EOD);
  const uint8_t tag = rest_[0];
  if ((tag & 0x1F) == 0x1F) return Fail(CRYPT_E_ASN1_BADTAG);  // multi-byte tags never occur in what we read
  size_t length = rest_[1];
  size_t header = 2;
  if (length & 0x80) {
    // Long form: the low seven bits give the number of length bytes that follow, e.g. 82 01 2C
    // means two bytes and a length of 300.
    const size_t n = length & 0x7F;
    if (n == 0 || n > 4) return Fail(CRYPT_E_ASN1_CORRUPT);  // indefinite or absurd lengths are not DER
    if (rest_.size() < 2 + n) return Fail(CRYPT_E_ASN1_EOD);
    length = 0;
    for (size_t i = 0; i < n; ++i) length = (length << 8) | rest_[2 + i];
    header += n;
  }
  // Compared by subtraction, as header + length could overflow where size_t has 32 bits; header is
  // at most rest_.size() here.
  if (length > rest_.size() - header) return Fail(CRYPT_E_ASN1_EOD);
  out.tag = tag;
  out.whole = rest_.subspan(0, header + length);
  out.value = rest_.subspan(header, length);
  rest_ = rest_.subspan(header + length);
  return true;
}

bool Reader::Expect(uint8_t tag, Tlv& out) {
  if (error_ != 0) return false;
  if (rest_.empty()) return Fail(CRYPT_E_ASN1_EOD);
  if (rest_[0] != tag) return Fail(CRYPT_E_ASN1_BADTAG);
  return Next(out);
}

bool Reader::Optional(uint8_t tag, Tlv& out) {
  if (error_ != 0 || rest_.empty() || rest_[0] != tag) return false;
  return Next(out);
}

bool ParseSingle(View data, uint8_t tag, Tlv& out, HRESULT& error) {
  Reader r(data);
  if (!r.Expect(tag, out)) {
    error = r.error();
    return false;
  }
  if (!r.AtEnd()) {
    error = CRYPT_E_ASN1_CORRUPT;
    return false;
  }
  return true;
}

std::string OidToText(View c) {
  if (c.empty() || (c.back() & 0x80)) return {};
  std::string text;
  uint64_t value = 0;
  bool first = true;
  for (size_t i = 0; i < c.size(); ++i) {
    if (value == 0 && c[i] == 0x80) return {};  // non-minimal sub-identifier
    if (value > (UINT64_MAX >> 7)) return {};
    value = (value << 7) | (c[i] & 0x7F);
    if (c[i] & 0x80) continue;
    if (first) {
      // The first sub-identifier packs two arcs as 40 * arc1 + arc2. 2A is 42 and gives 1.2; 55 is
      // 85 and gives 2.5, since everything from 80 up belongs to arc 2.
      const uint64_t arc1 = value < 40 ? 0 : value < 80 ? 1 : 2;
      text = std::to_string(arc1) + "." + std::to_string(value - arc1 * 40);
      first = false;
    } else {
      text += "." + std::to_string(value);
    }
    value = 0;
  }
  return text;
}

bool TextToOid(const std::string& text, Bytes& out) {
  std::vector<uint64_t> arcs;
  size_t i = 0;
  // The <= lets a trailing dot start one more round, which finds no digit and fails; an empty text
  // fails the same way.
  while (i <= text.size()) {
    size_t j = i;
    uint64_t v = 0;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') {
      if (v > (UINT64_MAX - 9) / 10) return false;
      v = v * 10 + uint64_t(text[j] - '0');
      ++j;
    }
    if (j == i) return false;
    arcs.push_back(v);
    if (j == text.size()) break;
    if (text[j] != '.') return false;
    i = j + 1;
  }
  if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40)) return false;
  out.clear();
  auto put = [&out](uint64_t v) {
    // Ten groups of seven bits hold any 64-bit value. They are made lowest first and pushed in
    // reverse: 840 gives 48 and 06, written as 86 48.
    uint8_t tmp[10];
    int n = 0;
    do {
      tmp[n++] = uint8_t(v & 0x7F);
      v >>= 7;
    } while (v != 0);
    while (n > 0) {
      --n;
      out.push_back(uint8_t(tmp[n] | (n > 0 ? 0x80 : 0)));
    }
  };
  put(arcs[0] * 40 + arcs[1]);
  for (size_t k = 2; k < arcs.size(); ++k) put(arcs[k]);
  return true;
}

namespace {

constexpr uint64_t kTicksPerSecond = 10000000ULL;
constexpr int64_t kDaysFrom1601To1970 = 134774;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count to the year before, which puts the leap day at the end of a year.
  // Day 719468 of that count is 1970-01-01, so that date gives 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, unsigned& m, unsigned& d) {
  // The inverse of DaysFromCivil; mp counts months from March, so 10 and 11 are January and
  // February of the next civil year.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = int(int64_t(yoe) + era * 400 + (m <= 2));
}

bool Digits(View v, size_t at, size_t n, unsigned& out) {
  if (at + n > v.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (v[i] < '0' || v[i] > '9') return false;
    out = out * 10 + unsigned(v[i] - '0');
  }
  return true;
}

}  // namespace

bool TimeToFileTime(const Tlv& time, FILETIME& out) {
  const View v = time.value;
  unsigned year = 0, mon = 0, day = 0, hour = 0, min = 0, sec = 0;
  size_t at = 0;
  if (time.tag == kUtcTime) {
    if (!Digits(v, 0, 2, year)) return false;
    // Two-digit years pivot at 50: 49 is 2049 and 50 is 1950.
    year += year < 50 ? 2000 : 1900;
    at = 2;
  } else if (time.tag == kGeneralizedTime) {
    if (!Digits(v, 0, 4, year)) return false;
    at = 4;
  } else {
    return false;
  }
  if (!Digits(v, at, 2, mon) || !Digits(v, at + 2, 2, day) || !Digits(v, at + 4, 2, hour) ||
      !Digits(v, at + 6, 2, min))
    return false;
  at += 8;
  if (at < v.size() && v[at] >= '0' && v[at] <= '9') {
    if (!Digits(v, at, 2, sec)) return false;
    at += 2;
  }
  uint64_t fraction = 0;  // in ticks
  if (at < v.size() && (v[at] == '.' || v[at] == ',')) {
    ++at;
    uint64_t scale = kTicksPerSecond;
    while (at < v.size() && v[at] >= '0' && v[at] <= '9') {
      // Each digit is worth a tenth of the one before it: .5 gives 5000000 ticks. After seven
      // digits scale is 0, so further digits are accepted but add nothing.
      scale /= 10;
      fraction += uint64_t(v[at] - '0') * scale;
      ++at;
    }
  }
  if (at + 1 != v.size() || v[at] != 'Z') return false;  // DER times are in UTC
  if (mon < 1 || mon > 12 || day < 1 || day > 31 || hour > 23 || min > 59 || sec > 60) return false;
  const int64_t days = DaysFromCivil(year, mon, day) + kDaysFrom1601To1970;
  // FILETIME is unsigned and starts at 1601, so an earlier date cannot be expressed.
  if (days < 0) return false;
  const uint64_t ticks = (uint64_t(days) * 86400 + hour * 3600 + min * 60 + sec) * kTicksPerSecond + fraction;
  out.dwLowDateTime = DWORD(ticks);
  out.dwHighDateTime = DWORD(ticks >> 32);
  return true;
}

Bytes EncodeTime(const FILETIME& time) {
  const uint64_t ticks = (uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  const uint64_t seconds = ticks / kTicksPerSecond;
  int y;
  unsigned m, d;
  CivilFromDays(int64_t(seconds / 86400) - kDaysFrom1601To1970, y, m, d);
  const unsigned s = unsigned(seconds % 86400);
  char buf[32];
  if (y >= 1950 && y < 2050) {
    std::snprintf(buf, sizeof buf, "%02d%02u%02u%02u%02u%02uZ", y % 100, m, d, s / 3600, s / 60 % 60, s % 60);
    return Encode(kUtcTime, View(reinterpret_cast<const uint8_t*>(buf), 13));
  }
  std::snprintf(buf, sizeof buf, "%04d%02u%02u%02u%02u%02uZ", y, m, d, s / 3600, s / 60 % 60, s % 60);
  return Encode(kGeneralizedTime, View(reinterpret_cast<const uint8_t*>(buf), 15));
}

Bytes EncodeLength(size_t length) {
  Bytes out;
  if (length < 0x80) {
    out.push_back(uint8_t(length));
    return out;
  }
  uint8_t tmp[8];
  int n = 0;
  while (length != 0) {
    tmp[n++] = uint8_t(length & 0xFF);
    length >>= 8;
  }
  out.push_back(uint8_t(0x80 | n));
  while (n > 0) out.push_back(tmp[--n]);
  return out;
}

Bytes Encode(uint8_t tag, View content) {
  Bytes out{tag};
  Append(out, EncodeLength(content.size()));
  Append(out, content);
  return out;
}

void Append(Bytes& to, View what) { to.insert(to.end(), what.begin(), what.end()); }

Bytes MinimalInteger(View be) {
  // A leading 00 or FF is dropped only while the next byte carries the same sign: 00 00 80 becomes
  // 00 80, which still reads as positive. The last byte stays, and empty input becomes a single
  // 00.
  size_t i = 0;
  while (i + 1 < be.size() && ((be[i] == 0x00 && !(be[i + 1] & 0x80)) || (be[i] == 0xFF && (be[i + 1] & 0x80)))) ++i;
  Bytes out(be.begin() + ptrdiff_t(i), be.end());
  if (out.empty()) out.push_back(0);
  return out;
}

}  // namespace tessarin::crypt32::der
