/*
 * Tests for the script library's date and time functions. They use a serial day count whose zero
 * is 1899-12-30 and whose fraction is the time of day, counted forward from midnight even for
 * negative days. The tests cover encoding and decoding across the epoch, the range and validity
 * checks that return false or throw LibError, millisecond timestamps, month stepping and Unix
 * seconds. They also cover formatting patterns and parsing of the invariant dash-and-colon forms.
 * Each test stands alone; only Now, Date and Time read the clock.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "services/script/lib/lib_error.h"
#include "services/script/lib/sysutils_datetime.h"

namespace pelk::scriptlib {
namespace {

TEST(LibDateTime, EncodeAndDecodeAroundTheEpoch) {
  struct Case {
    int y, m, d;
    double serial;
    int dow;
  };
  // dow numbers Sunday as 1: 1899-12-30 was a Saturday (7) and 1970-01-01 a Thursday (5). The
  // years 1 and 9999 bound the accepted range.
  const Case cases[] = {
      {1899, 12, 30, 0, 7},      {1899, 12, 29, -1, 6},  {1900, 1, 1, 2, 2},
      {1970, 1, 1, 25569, 5},    {2000, 2, 29, 36585, 3}, {2024, 12, 31, 45657, 3},
      {1, 1, 1, -693593, 2},     {9999, 12, 31, 2958465, 6}, {100, 1, 1, -657434, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serial);
    EXPECT_DOUBLE_EQ(c.serial, EncodeDate(c.y, c.m, c.d));
    int y = 0, m = 0, d = 0;
    // The time of day counts forward from midnight on both sides of the epoch.
    DecodeDate(c.serial < 0 ? c.serial - 0.75 : c.serial + 0.75, y, m, d);
    EXPECT_EQ(c.y, y);
    EXPECT_EQ(c.m, m);
    EXPECT_EQ(c.d, d);
    EXPECT_EQ(c.dow, DayOfWeek(c.serial));
  }
}

TEST(LibDateTime, NegativeValuesCountTheTimeForward) {
  int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, z = 0;
  // -1.25 is day -1 (1899-12-29) at 0.25 of a day, which is 06:00. ReplaceTime keeps day -1 and
  // sets 18:00, written -1.75. ReplaceDate takes day 3 and keeps 0.25, giving 3.25.
  DecodeDate(-1.25, y, m, d);
  DecodeTime(-1.25, h, n, s, z);
  EXPECT_EQ(29, d);
  EXPECT_EQ(6, h);
  EXPECT_DOUBLE_EQ(-1.75, ReplaceTime(-1.25, 0.75));
  EXPECT_DOUBLE_EQ(3.25, ReplaceDate(-1.25, 3.5));
}

TEST(LibDateTime, InvalidEncodingsAndValuesRaise) {
  double v = 0;
  // The Try forms return false for 2023-02-29, year 0, month 13, hour 24, minute 60 and 1000 ms;
  // the plain forms throw LibError instead.
  EXPECT_FALSE(TryEncodeDate(2023, 2, 29, v));
  EXPECT_TRUE(TryEncodeDate(2024, 2, 29, v));
  EXPECT_FALSE(TryEncodeDate(0, 1, 1, v));
  EXPECT_FALSE(TryEncodeDate(2024, 13, 1, v));
  EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, v));
  EXPECT_FALSE(TryEncodeTime(1, 60, 0, 0, v));
  EXPECT_FALSE(TryEncodeTime(1, 0, 0, 1000, v));
  EXPECT_THROW(EncodeDate(2023, 2, 29), LibError);
  EXPECT_THROW(EncodeTime(-1, 0, 0, 0), LibError);
  int y = 0, m = 0, d = 0;
  // NaN, 1e300 (far beyond 9999-12-31) and infinity cannot be decoded. A timestamp with date 0
  // lies before day 1, which is 0001-01-01.
  EXPECT_THROW(DecodeDate(std::nan(""), y, m, d), LibError);
  EXPECT_THROW(DecodeDate(1e300, y, m, d), LibError);
  EXPECT_THROW(DateTimeToUnix(std::numeric_limits<double>::infinity()), LibError);
  EXPECT_THROW(TimeStampToDateTime({0, 0}), LibError);
}

TEST(LibDateTime, TimeOfDayAndStamps) {
  const double t = EncodeTime(13, 45, 30, 250);
  int h = 0, n = 0, s = 0, z = 0;
  DecodeTime(t, h, n, s, z);
  EXPECT_EQ(13, h);
  EXPECT_EQ(45, n);
  EXPECT_EQ(30, s);
  EXPECT_EQ(250, z);

  // -693593.5 is noon on the day before 0001-01-01 is counted, yet the time counts forward, so the
  // stamp lands on date 1 at 43,200,000 ms, which is 12 × 3,600,000.
  const TimeStamp ts = DateTimeToTimeStamp(EncodeDate(1, 1, 1) - 0.5);
  EXPECT_EQ(1, ts.date);
  EXPECT_EQ(43'200'000, ts.time);
  EXPECT_DOUBLE_EQ(45657.5, TimeStampToDateTime(DateTimeToTimeStamp(45657.5)));
  // A fraction a hair below midnight rounds into the next day, not to 24:00.
  EXPECT_EQ(DateTimeToTimeStamp(2.0).date, DateTimeToTimeStamp(1.9999999999).date);
}

TEST(LibDateTime, IncMonthAndLeapYears) {
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_TRUE(IsLeapYear(2024));
  // Jan 31 plus one month clamps to Feb 29 in a leap year and keeps the time of day. -2 crosses
  // back into the previous year, and stepping past December 9999 throws.
  EXPECT_DOUBLE_EQ(EncodeDate(2024, 2, 29) + 0.5, IncMonth(EncodeDate(2024, 1, 31) + 0.5, 1));
  EXPECT_DOUBLE_EQ(EncodeDate(2023, 11, 30), IncMonth(EncodeDate(2024, 1, 30), -2));
  EXPECT_DOUBLE_EQ(EncodeDate(2025, 1, 15), IncMonth(EncodeDate(2024, 1, 15), 12));
  EXPECT_THROW(IncMonth(EncodeDate(9999, 12, 1), 1), LibError);
}

TEST(LibDateTime, UnixTime) {
  // 25569 is 1970-01-01, Unix 0. 86400 + 43200 seconds is 1.5 days, giving 25570.5.
  EXPECT_EQ(0, DateTimeToUnix(25569));
  EXPECT_EQ(1'700'000'000, DateTimeToUnix(UnixToDateTime(1'700'000'000)));
  EXPECT_DOUBLE_EQ(25570.5, UnixToDateTime(86400 + 43200));
  const double now = Now();
  EXPECT_GT(now, EncodeDate(2020, 1, 1));
  EXPECT_LE(Date(), now);
  EXPECT_LT(Time(), 1.0);
}

TEST(LibDateTime, FormatDateTime) {
  const double dt = EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 45);
  struct Case {
    const char* format;
    const char* want;
  };
  // The date separator comes out as "-" even where the format writes "/". Quoted text is copied
  // literally. c, ddddd, dddddd, t and tt expand to whole preset forms.
  const Case cases[] = {
      {"yyyy-mm-dd hh:nn:ss.zzz", "2024-03-05 14:07:09.045"},
      {"d/m/yy h:n:s z", "5-3-24 14:7:9 45"},
      {"ddd dddd mmm mmmm", "Tue Tuesday Mar March"},
      {"hh:mm", "14:07"},  // m right after h means minutes
      {"h:nn am/pm|h:nn AM/PM|h a/p|h ampm", "2:07 pm|2:07 PM|2 p|2 PM"},
      {"'yyyy' \"mm\" yyyy", "yyyy mm 2024"},
      {"c", "2024-03-05 14:07:09"},
      {"ddddd|dddddd", "2024-03-05|Tuesday, March 5, 2024"},
      {"t|tt", "14:07|14:07:09"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(c.want, FormatDateTime(c.format, dt));
  }
  // Midnight in 12-hour form is 12 AM.
  EXPECT_EQ("12:00 AM", FormatDateTime("h:nn AMPM", EncodeDate(2024, 1, 1)));
  EXPECT_EQ("2024-03-05", DateTimeToStr(EncodeDate(2024, 3, 5)));  // midnight shows no time
  EXPECT_EQ("2024-03-05", DateToStr(dt));
  EXPECT_EQ("14:07:09", TimeToStr(dt));
}

TEST(LibDateTime, ParsingTheInvariantForms) {
  // Two-digit years map into a century window: 24 gives 2024, 99 gives 1999. Surrounding spaces
  // are ignored.
  EXPECT_DOUBLE_EQ(EncodeDate(2024, 3, 5), StrToDate("2024-03-05"));
  EXPECT_DOUBLE_EQ(EncodeDate(2024, 3, 5), StrToDate(" 24-3-5 "));
  EXPECT_DOUBLE_EQ(EncodeDate(1999, 1, 2), StrToDate("99-1-2"));
  EXPECT_DOUBLE_EQ(EncodeTime(14, 7, 0, 0), StrToTime("14:07"));
  EXPECT_DOUBLE_EQ(EncodeTime(2, 7, 9, 5), StrToTime("2:07:09.5 am"));
  // 12 AM is hour 0 and 12 PM is hour 12. A time with no date gives serial day 0.
  EXPECT_DOUBLE_EQ(EncodeTime(0, 0, 0, 0), StrToTime("12 AM"));
  EXPECT_DOUBLE_EQ(EncodeTime(12, 30, 0, 0), StrToTime("12:30 PM"));
  EXPECT_DOUBLE_EQ(EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 0), StrToDateTime("2024-03-05 14:07:09"));
  EXPECT_DOUBLE_EQ(EncodeTime(1, 2, 0, 0), StrToDateTime("1:02"));
  // Round trip of the formatting side.
  const double dt = EncodeDate(2001, 12, 31) + EncodeTime(23, 59, 58, 0);
  EXPECT_DOUBLE_EQ(dt, StrToDateTime(DateTimeToStr(dt)));

  // Feb 30, slash separators, a missing day, an empty string and non-digits are all refused. For
  // times: hour 24, an hour alone, 13 with PM, four fields and minute 61.
  for (const char* bad : {"2024-02-30", "2024/03/05", "2024-03", "", "x"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(StrToDate(bad), LibError);
  }
  for (const char* bad : {"24:00", "14", "13 PM", "1:2:3:4", "10:61"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(StrToTime(bad), LibError);
  }
  try {
    StrToDateTime("2024-03-05 x");
    ADD_FAILURE() << "no error";
  } catch (const LibError& e) {
    // The message quotes the whole input it could not parse.
    EXPECT_STREQ("'2024-03-05 x' is not a valid date and time", e.what());
  }
}

}  // namespace
}  // namespace pelk::scriptlib
