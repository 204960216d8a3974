// Mail and cookie dates. The parser reads positional fields without changing the caller's text;
// the formatters convert into their own broken-down time and never fail (truncating snprintf).
#include "mail_dates.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "wrappers.h"

namespace {

const char *const kWeekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr int kDateFields = 7;
constexpr size_t kFieldSize = 32;

// Index of the name in the table without regard to case; 0 when absent (Sunday, January).
int NameIndex(const char *const *table, int n, const char *name) {
  for (int i = 0; i < n; ++i) {
    if (strcasecmp(table[i], name) == 0) {
      return i;
    }
  }
  return 0;
}

void LocalTime(int32_t t, struct tm *out) {
  const time_t tt = t;
  if (localtime_r(&tt, out) == nullptr) {
    std::memset(out, 0, sizeof *out);
  }
}

// Clamp before indexing: a broken-down time from a caller may hold anything.
const char *WeekdayName(int wday) { return kWeekdays[(wday >= 0 && wday < 7) ? wday : 0]; }
const char *MonthName(int mon) { return kMonths[(mon >= 0 && mon < 12) ? mon : 0]; }

}  // namespace

void MakeGMTOffsetText(int32_t gmtshift, char *out, size_t size) {
  if (out == nullptr || size == 0) {
    return;
  }
  if (gmtshift > 0) {
    std::snprintf(out, size, "+%02d00", static_cast<int>(gmtshift));
  } else if (gmtshift < 0) {
    std::snprintf(out, size, "-%02lld00", -static_cast<long long>(gmtshift));
  } else {
    // Numeric, as IMAP's INTERNALDATE requires and RFC 5322 asks of new mail ("GMT" is obsolete).
    std::snprintf(out, size, "+0000");
  }
}

int32_t MakeGMTFromMailTime(const char *text) {
  if (text == nullptr || text[0] == '\0') {
    return 0;
  }
  // A field runs from its start to the next blank, ':' or end; a ',' cuts the field's value
  // there but does not end the field, so "Sun," is the weekday and ",  " makes an empty field.
  char fields[kDateFields][kFieldSize];
  std::memset(fields, 0, sizeof fields);
  int field = 0;
  size_t len = 0;
  bool cut = false;
  for (const char *p = text;; ++p) {
    const char c = *p;
    if (c == ' ' || c == ':' || c == '\0') {
      ++field;
      len = 0;
      cut = false;
      if (c == '\0' || field >= kDateFields) {
        break;
      }
      continue;
    }
    if (c == ',') {
      cut = true;
      continue;
    }
    if (!cut && len + 1 < kFieldSize) {
      fields[field][len++] = c;
    }
  }
  struct tm tmv;
  std::memset(&tmv, 0, sizeof tmv);
  tmv.tm_wday = NameIndex(kWeekdays, 7, fields[0]);
  tmv.tm_mday = ClampedDecimal(fields[1]);
  tmv.tm_mon = NameIndex(kMonths, 12, fields[2]);
  const int year = ClampedDecimal(fields[3]);
  tmv.tm_hour = ClampedDecimal(fields[4]);
  tmv.tm_min = ClampedDecimal(fields[5]);
  tmv.tm_sec = ClampedDecimal(fields[6]);
  if (tmv.tm_mday < 1 || tmv.tm_mday > 31 || year < 1900 || tmv.tm_hour < 0 || tmv.tm_hour > 23 ||
      tmv.tm_min < 0 || tmv.tm_min > 59 || tmv.tm_sec < 0 || tmv.tm_sec > 59) {
    return 0;
  }
  tmv.tm_year = year - 1900;
  tmv.tm_isdst = 0;
  const time_t t = mktime(&tmv);
  // A date beyond the 32-bit time range cannot be represented: treat it as unparsable.
  if (t < INT32_MIN || t > INT32_MAX) {
    return 0;
  }
  return static_cast<int32_t>(t);
}

void MakeMailTimeFromGMT(int32_t t, int32_t gmtshift, char *out, size_t size) {
  if (out == nullptr || size == 0) {
    return;
  }
  struct tm lt;
  LocalTime(t, &lt);
  MakeMailTimeFromLocal(&lt, out, size);
  char offset[16];
  MakeGMTOffsetText(gmtshift, offset, sizeof offset);
  const size_t used = std::strlen(out);
  std::snprintf(out + used, size - used, " %s", offset);
}

void MakeMailTimeFromLocal(const struct tm *lt, char *out, size_t size) {
  if (out == nullptr || size == 0) {
    return;
  }
  if (lt == nullptr) {
    out[0] = '\0';
    return;
  }
  std::snprintf(out, size, "%s, %02d %s %04d %02d:%02d:%02d", WeekdayName(lt->tm_wday), lt->tm_mday,
                MonthName(lt->tm_mon), lt->tm_year + 1900, lt->tm_hour, lt->tm_min, lt->tm_sec);
}

void MakeInternalTimeFromGMT(int32_t t, int32_t gmtshift, char *out, size_t size) {
  if (out == nullptr || size == 0) {
    return;
  }
  struct tm lt;
  LocalTime(t, &lt);
  char offset[16];
  MakeGMTOffsetText(gmtshift, offset, sizeof offset);
  std::snprintf(out, size, "%02d-%s-%04d %02d:%02d:%02d %s", lt.tm_mday, MonthName(lt.tm_mon),
                lt.tm_year + 1900, lt.tm_hour, lt.tm_min, lt.tm_sec, offset);
}

void MakeCookieTimeFromGMT(int32_t t, char *out, size_t size) {
  if (out == nullptr || size == 0) {
    return;
  }
  struct tm lt;
  LocalTime(t, &lt);
  std::snprintf(out, size, "%s, %02d-%s-%04d %02d:%02d:%02d GMT", WeekdayName(lt.tm_wday), lt.tm_mday,
                MonthName(lt.tm_mon), lt.tm_year + 1900, lt.tm_hour, lt.tm_min, lt.tm_sec);
}
