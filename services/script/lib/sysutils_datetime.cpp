/*
 * Date/time values are doubles whose whole part counts days and whose fraction is the time of day;
 * dates map to civil dates through day-count arithmetic relative to the Unix epoch, offset by
 * kUnixDateDelta. Decoding goes through DateTimeToTimeStamp, which checks the range and rounds to
 * the millisecond, so DecodeDate, DecodeTime, DayOfWeek and formatting share one rounding.
 * DateFormatter splits a value once, then walks a format string, expanding the composite tokens
 * (ddddd, t, c) one level deep. Scanner reads fixed "y-m-d" and "h:n:s.z am/pm" texts for the
 * StrTo routines, which raise LibError when the text does not fit.
 */
#include "services/script/lib/sysutils_datetime.h"

#include <array>
#include <chrono>
#include <cmath>
#include <optional>

#include "core/ascii.h"
#include "services/script/lib/lib_error.h"

namespace pelk::scriptlib {
namespace {

constexpr std::int64_t kMSecsPerDay = 86'400'000;
constexpr std::array<std::string_view, 12> kShortMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 12> kLongMonths = {"January", "February", "March",     "April",
                                                          "May",     "June",     "July",      "August",
                                                          "September", "October", "November", "December"};
constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::string_view kShortDateFormat = "yyyy-mm-dd";
constexpr std::string_view kLongDateFormat = "dddd, mmmm d, yyyy";
constexpr std::string_view kShortTimeFormat = "hh:nn";
constexpr std::string_view kLongTimeFormat = "hh:nn:ss";

// Days since 1970-01-01 of a civil date and back (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) noexcept {
  // Shifts the year so that it starts in March and a leap day falls at its end.
  y -= m <= 2;
  // Rounds toward minus infinity, so negative years land in the right 400-year era.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = y - era * 400;
  // Day of the shifted year: March 1 gives 0, January 1 gives (153 * 10 + 2) / 5 = 306.
  const auto doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const auto doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // E.g. 1970-01-01: y = 1969, era 4, yoe 369, doy 306, doe = 134685 + 92 - 3 + 306 = 135080, and
  // 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil: z = 0 gives 1970-01-01.
void CivilFromDays(std::int64_t z, int& y, int& m, int& d) noexcept {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = z - era * 146097;
  const auto yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const auto doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const auto mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// Rejects NaN and infinities as well as out-of-range values.
void CheckDateTime(double dt) {
  // One day of slack on each side for the fraction of the last day.
  if (!std::isfinite(dt) || dt <= -kDateDelta || dt >= kMaxDateTime + 1) throw LibError("Invalid date/time value");
}

std::string Pad(int v, int width) {
  std::string s = std::to_string(v);
  // Pads only, never cuts: Pad(7, 2) is "07", Pad(2024, 2) stays "2024".
  if (s.size() < static_cast<std::size_t>(width)) s.insert(0, static_cast<std::size_t>(width) - s.size(), '0');
  return s;
}

struct Parts {
  int year, month, day, hour, min, sec, msec, dow;
};

Parts Split(double dt) {
  // Each part is decoded through DateTimeToTimeStamp, so an out-of-range value throws when the
  // formatter is built, before any output.
  Parts p{};
  DecodeDate(dt, p.year, p.month, p.day);
  DecodeTime(dt, p.hour, p.min, p.sec, p.msec);
  p.dow = DayOfWeek(dt);
  return p;
}

class DateFormatter {
 public:
  explicit DateFormatter(double dt) : p_(Split(dt)) {}

  // `level` keeps composite tokens from expanding inside the built-in formats they expand to.
  void Append(std::string_view fmt, std::string& out, int level = 0) {
    char lastToken = 0;
    std::size_t i = 0;
    while (i < fmt.size()) {
      const char c = fmt[i];
      const char u = AsciiUpper(c);
      // Consumes the whole run of one letter, in either case, and advances i past it.
      auto count = [&] {
        std::size_t n = 1;
        while (i + n < fmt.size() && AsciiUpper(fmt[i + n]) == u) ++n;
        i += n;
        return static_cast<int>(n);
      };
      switch (u) {
        case 'Y': {
          const int n = count();
          // One or two letters give the year modulo 100 (2024 gives "24"); three or more give four
          // digits.
          out += n <= 2 ? Pad(p_.year % 100, 2) : Pad(p_.year, 4);
          break;
        }
        case 'M': {
          const int n = count();
          // "m" or "mm" right after an hour token means minutes: in "hh:mm" the ':' is not a
          // letter, so lastToken is still H.
          if (lastToken == 'H' && n <= 2) {
            out += Pad(p_.min, n);
          } else if (n <= 2) {
            out += Pad(p_.month, n);
          } else {
            // Three letters give the short month name, four or more the long one.
            out += (n == 3 ? kShortMonths : kLongMonths)[static_cast<std::size_t>(p_.month - 1)];
          }
          break;
        }
        case 'D': {
          const int n = count();
          if (n <= 2) {
            out += Pad(p_.day, n);
          } else if (n <= 4) {
            // DayOfWeek is 1 for Sunday, matching the table index dow - 1.
            out += (n == 3 ? kShortDays : kLongDays)[static_cast<std::size_t>(p_.dow - 1)];
          } else if (level == 0) {
            // Five d's give the short date, six or more the long date.
            Append(n == 5 ? kShortDateFormat : kLongDateFormat, out, level + 1);
          }
          break;
        }
        case 'H': {
          const int n = count();
          int h = p_.hour;
          // Looks only past this run of h's: "h am/pm" gives 1 for 13:00.
          if (TwelveHourAhead(fmt, i)) {
            h %= 12;
            // Hour 0 and hour 12 both show as 12.
            if (h == 0) h = 12;
          }
          out += Pad(h, n >= 2 ? 2 : 1);
          break;
        }
        case 'N':
          out += Pad(p_.min, count() >= 2 ? 2 : 1);
          break;
        case 'S':
          out += Pad(p_.sec, count() >= 2 ? 2 : 1);
          break;
        case 'Z':
          // "z" gives no padding, "zz" and longer three digits: 5 ms gives "5" or "005".
          out += Pad(p_.msec, count() >= 2 ? 3 : 1);
          break;
        case 'T': {
          const int n = count();
          if (level == 0) Append(n == 1 ? kShortTimeFormat : kLongTimeFormat, out, level + 1);
          break;
        }
        // Any run of c's is one token: the short date, then the long time unless the time is
        // exactly midnight.
        case 'C':
          count();
          if (level == 0) {
            Append(kShortDateFormat, out, level + 1);
            if (p_.hour || p_.min || p_.sec || p_.msec) {
              out += ' ';
              Append(kLongTimeFormat, out, level + 1);
            }
          }
          break;
        case 'A':
          // AppendAmPm moves i itself, past the marker or past a lone 'a'.
          AppendAmPm(fmt, i, out);
          break;
        case '/':
          // The date separator is always written as '-'.
          out += '-';
          ++i;
          break;
        case ':':
          out += ':';
          ++i;
          break;
        case '\'':
        case '"': {
          // The quoted text is copied without its quotes; an unclosed quote takes the rest of the
          // format.
          const auto close = fmt.find(c, i + 1);
          const auto end = close == std::string_view::npos ? fmt.size() : close;
          out.append(fmt.substr(i + 1, end - i - 1));
          i = close == std::string_view::npos ? fmt.size() : close + 1;
          break;
        }
        default:
          // Anything else is copied, including letters that are not tokens.
          out += c;
          ++i;
          break;
      }
      // Only letters count, so separators and quoted text leave the previous token in place for
      // the "m" after "h" rule.
      if (u >= 'A' && u <= 'Z') lastToken = u;
    }
  }

 private:
  // An hour shows on the 12-hour clock when an am/pm marker follows before
  // the next hour specifier.
  static bool TwelveHourAhead(std::string_view fmt, std::size_t from) {
    // Stops at the next H, so in "hh am/pm hh" only the first hour uses the 12-hour clock.
    for (auto j = from; j < fmt.size(); ++j) {
      const char u = AsciiUpper(fmt[j]);
      if (u == 'H') return false;
      if (u == 'A' && AmPmLength(fmt.substr(j)) > 0) return true;
    }
    return false;
  }

  static std::size_t AmPmLength(std::string_view rest) {
    // Returns the marker's length, 0 when `rest` does not start with one.
    if (StartsWithNoCase(rest, "am/pm")) return 5;
    if (StartsWithNoCase(rest, "a/p")) return 3;
    if (StartsWithNoCase(rest, "ampm")) return 4;
    return 0;
  }

  void AppendAmPm(std::string_view fmt, std::size_t& i, std::string& out) const {
    const auto rest = fmt.substr(i);
    const bool pm = p_.hour >= 12;
    const auto len = AmPmLength(rest);
    if (len == 5) {
      // The marker keeps the letter case it is written in.
      out.append(rest.substr(pm ? 3 : 0, 2));
    } else if (len == 3) {
      // One letter, e.g. "a/p" gives 'p' after noon.
      out += rest[pm ? 2 : 0];
    } else if (len == 4) {
      // Always upper case, however "ampm" is written.
      out += pm ? "PM" : "AM";
    } else {
      // Not a marker: the 'a' itself is copied.
      out += rest[0];
      ++i;
      return;
    }
    i += len;
  }

  Parts p_;
};

// Reads unsigned decimal numbers and separators from a text, skipping blanks.
struct Scanner {
  std::string_view s;
  std::size_t pos = 0;

  void SkipBlanks() {
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  }
  // Fails, with pos past any skipped blanks, when no digit follows; `digits` reports how many
  // digits were read.
  bool Number(int& out, int* digits = nullptr) {
    SkipBlanks();
    const auto start = pos;
    int v = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // A tenth digit fails the number, so v never goes beyond 999,999,999 and cannot overflow.
      if (pos - start >= 9) return false;
      v = v * 10 + (s[pos] - '0');
      ++pos;
    }
    if (pos == start) return false;
    out = v;
    if (digits) *digits = static_cast<int>(pos - start);
    return true;
  }
  bool Char(char c) {
    SkipBlanks();
    if (pos < s.size() && s[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  bool AtEnd() {
    SkipBlanks();
    return pos >= s.size();
  }
};

bool ScanDate(Scanner& sc, double& out) {
  int y = 0, m = 0, d = 0, yDigits = 0;
  // Only '-' separates the parts; blanks may stand around any of them.
  if (!sc.Number(y, &yDigits) || !sc.Char('-') || !sc.Number(m) || !sc.Char('-') || !sc.Number(d)) return false;
  // Years of one or two digits fall in 1950..2049: "49" gives 2049, "50" gives 1950.
  if (yDigits <= 2) y += y < 50 ? 2000 : 1900;
  return TryEncodeDate(y, m, d, out);
}

bool ScanTime(Scanner& sc, double& out) {
  int h = 0, n = 0, s = 0, z = 0;
  // An hour alone is accepted only with AM or PM after it.
  if (!sc.Number(h)) return false;
  bool haveMinutes = false;
  if (sc.Char(':')) {
    if (!sc.Number(n)) return false;
    haveMinutes = true;
    if (sc.Char(':')) {
      if (!sc.Number(s)) return false;
      // The digits after '.' are taken as milliseconds as written: ".250" is 250 ms. A '.' with no
      // digits fails.
      if (sc.Char('.') && !sc.Number(z)) return false;
    }
  }
  sc.SkipBlanks();
  const auto rest = sc.s.substr(sc.pos);
  int ampm = 0;
  if (StartsWithNoCase(rest, "AM")) ampm = 1;
  if (StartsWithNoCase(rest, "PM")) ampm = 2;
  if (ampm != 0) {
    if (h < 1 || h > 12) return false;
    // E.g. 12 AM gives 0, 12 PM gives 12, 5 PM gives 17.
    h = h % 12 + (ampm == 2 ? 12 : 0);
    sc.pos += 2;
  } else if (!haveMinutes) {
    return false;
  }
  return TryEncodeTime(h, n, s, z, out);
}

[[noreturn]] void NotValid(std::string_view s, std::string_view what) {
  throw LibError("'" + std::string(s) + "' is not a valid " + std::string(what));
}

}  // namespace

bool IsLeapYear(int year) noexcept { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) noexcept {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Returning 0 for a bad month makes any day fail TryEncodeDate's check.
  if (month < 1 || month > 12) return 0;
  return kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

bool TryEncodeDate(int year, int month, int day, double& out) noexcept {
  // Only years 1 to 9999 are accepted.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  out = static_cast<double>(DaysFromCivil(year, month, day) + static_cast<std::int64_t>(kUnixDateDelta));
  return true;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, double& out) noexcept {
  if (hour < 0 || hour >= 24 || min < 0 || min >= 60 || sec < 0 || sec >= 60 || msec < 0 || msec >= 1000) return false;
  // At most 86,399,999 ms, within int range; 12:00 gives 0.5.
  out = static_cast<double>(((hour * 60 + min) * 60 + sec) * 1000 + msec) / static_cast<double>(kMSecsPerDay);
  return true;
}

double EncodeDate(int year, int month, int day) {
  double v = 0;
  if (!TryEncodeDate(year, month, day, v)) throw LibError("Invalid argument to date encode");
  return v;
}

double EncodeTime(int hour, int min, int sec, int msec) {
  double v = 0;
  if (!TryEncodeTime(hour, min, sec, msec, v)) throw LibError("Invalid argument to time encode");
  return v;
}

TimeStamp DateTimeToTimeStamp(double dt) {
  CheckDateTime(dt);
  const double whole = std::trunc(dt);
  // The fraction's magnitude is used, so for a negative value the time still counts forward within
  // the day.
  auto ms = static_cast<std::int64_t>(std::llround(std::fabs(dt - whole) * static_cast<double>(kMSecsPerDay)));
  auto date = static_cast<std::int64_t>(whole) + kDateDelta;
  // E.g. 23:59:59.9996 rounds to 86,400,000 ms and becomes 0 ms on the next day.
  if (ms >= kMSecsPerDay) {  // rounded up into the next day
    ms -= kMSecsPerDay;
    ++date;
  }
  return {static_cast<std::int32_t>(ms), static_cast<std::int32_t>(date)};
}

double TimeStampToDateTime(const TimeStamp& ts) {
  // The message shows the time and then the date.
  if (ts.date <= 0 || ts.time < 0 || ts.time >= kMSecsPerDay)
    throw LibError("'" + std::to_string(ts.time) + "." + std::to_string(ts.date) + "' is not a valid timestamp");
  const double days = static_cast<double>(ts.date - kDateDelta);
  const double frac = static_cast<double>(ts.time) / static_cast<double>(kMSecsPerDay);
  // A negative day takes the fraction away, as DateTimeToTimeStamp reads it back as a magnitude.
  return days >= 0 ? days + frac : days - frac;
}

void DecodeDate(double dt, int& year, int& month, int& day) {
  const TimeStamp ts = DateTimeToTimeStamp(dt);
  // Converts the timestamp's day number back to days since the Unix epoch for CivilFromDays.
  CivilFromDays(static_cast<std::int64_t>(ts.date) - kDateDelta - static_cast<std::int64_t>(kUnixDateDelta), year, month, day);
}

void DecodeTime(double dt, int& hour, int& min, int& sec, int& msec) {
  const std::int32_t t = DateTimeToTimeStamp(dt).time;
  // E.g. 45,296,789 ms gives 12:34:56.789.
  hour = t / 3'600'000;
  min = t / 60'000 % 60;
  sec = t / 1000 % 60;
  msec = t % 1000;
}

// CheckDateTime keeps the date at 1 or more, so the result is always 1..7.
int DayOfWeek(double dt) { return DateTimeToTimeStamp(dt).date % 7 + 1; }

double ReplaceTime(double dt, double newTime) noexcept {
  // Does no range check; it keeps dt's day and takes newTime's fraction as a magnitude.
  const double day = std::trunc(dt);
  const double frac = std::fabs(newTime - std::trunc(newTime));
  return day >= 0 ? day + frac : day - frac;
}

// The same operation with the roles swapped: the day of newDate, the time of dt.
double ReplaceDate(double dt, double newDate) noexcept { return ReplaceTime(newDate, dt); }

double IncMonth(double dt, int months) {
  int y = 0, m = 0, d = 0;
  DecodeDate(dt, y, m, d);
  // Counts months from year 0; the division below rounds down for negative totals.
  const std::int64_t total = static_cast<std::int64_t>(y) * 12 + (m - 1) + months;
  const auto ny = total >= 0 ? total / 12 : (total - 11) / 12;
  const int nm = static_cast<int>(total - ny * 12) + 1;
  if (ny < 1 || ny > 9999) throw LibError("Invalid argument to date encode");
  const int year = static_cast<int>(ny);
  // The day is clamped to the new month and the time kept: 2024-01-31 plus one month gives
  // 2024-02-29.
  return ReplaceTime(EncodeDate(year, nm, std::min(d, DaysInMonth(year, nm))), dt);
}

std::int64_t DateTimeToUnix(double dt) {
  CheckDateTime(dt);
  // Rounds to the nearest second.
  return std::llround((dt - kUnixDateDelta) * 86400.0);
}

// Does no range check on the result.
double UnixToDateTime(std::int64_t seconds) noexcept { return static_cast<double>(seconds) / 86400.0 + kUnixDateDelta; }

double Now() {
  // System clock milliseconds since the Unix epoch, with no time zone applied.
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return static_cast<double>(ms) / static_cast<double>(kMSecsPerDay) + kUnixDateDelta;
}

double Date() { return std::trunc(Now()); }

double Time() {
  const double now = Now();
  return now - std::trunc(now);
}

std::string FormatDateTime(std::string_view format, double dt) {
  std::string out;
  // An empty format means "c".
  DateFormatter(dt).Append(format.empty() ? std::string_view("c") : format, out);
  return out;
}

std::string DateToStr(double dt) { return FormatDateTime("ddddd", dt); }
std::string TimeToStr(double dt) { return FormatDateTime("tt", dt); }
std::string DateTimeToStr(double dt) { return FormatDateTime("c", dt); }

double StrToDate(std::string_view s) {
  Scanner sc{s};
  double v = 0;
  // The whole text must be read; blanks at the end are allowed.
  if (!ScanDate(sc, v) || !sc.AtEnd()) NotValid(s, "date");
  return v;
}

double StrToTime(std::string_view s) {
  Scanner sc{s};
  double v = 0;
  if (!ScanTime(sc, v) || !sc.AtEnd()) NotValid(s, "time");
  return v;
}

double StrToDateTime(std::string_view s) {
  Scanner sc{s};
  double date = 0, time = 0;
  // E.g. "2024-03-01 14:30"; a date followed by a time that does not parse is an error.
  if (ScanDate(sc, date)) {
    if (sc.AtEnd()) return date;
    if (ScanTime(sc, time) && sc.AtEnd()) return ReplaceTime(date, time);
  } else {
    // ScanDate may have consumed digits before failing, so the scan starts over for a time alone.
    sc.pos = 0;
    if (ScanTime(sc, time) && sc.AtEnd()) return time;
  }
  NotValid(s, "date and time");
}

}  // namespace pelk::scriptlib
