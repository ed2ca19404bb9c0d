#pragma once
// Date and time routines of the script library. A TDateTime is a double: whole
// days since 1899-12-30 plus the fraction of the day; before that epoch the
// fraction still counts forward from midnight (-1.25 is 1899-12-29 06:00).
//
// Fixed, invariant settings (never the process locale):
//   short date "yyyy-mm-dd" (separator '-'), long date "dddd, mmmm d, yyyy",
//   short time "hh:nn", long time "hh:nn:ss" (separator ':'), "AM"/"PM",
//   English day and month names.
// Now, Date and Time read the clock in UTC: scripts use them for stamps that
// web servers compare, and the machine's time zone should not change a result.
// Pure functions apart from the clock; safe on any thread. Out-of-range or
// non-finite values raise LibError instead of giving garbage.
#include <cstdint>
#include <string>
#include <string_view>

namespace pelk::scriptlib {

constexpr double kMaxDateTime = 2958465.99999;  // 9999-12-31 23:59:59.999
constexpr int kDateDelta = 693594;              // days from 0001-01-01 to 1899-12-31
constexpr double kUnixDateDelta = 25569.0;      // 1970-01-01

struct TimeStamp {
  std::int32_t time = 0;  // milliseconds since midnight
  std::int32_t date = 0;  // days since 0000-12-31 (0001-01-01 is 1)
};

bool IsLeapYear(int year) noexcept;
int DaysInMonth(int year, int month) noexcept;
bool TryEncodeDate(int year, int month, int day, double& out) noexcept;
bool TryEncodeTime(int hour, int min, int sec, int msec, double& out) noexcept;
double EncodeDate(int year, int month, int day);  // LibError on an invalid date
double EncodeTime(int hour, int min, int sec, int msec);
void DecodeDate(double dt, int& year, int& month, int& day);
void DecodeTime(double dt, int& hour, int& min, int& sec, int& msec);
int DayOfWeek(double dt);  // 1 = Sunday ... 7 = Saturday

TimeStamp DateTimeToTimeStamp(double dt);
double TimeStampToDateTime(const TimeStamp& ts);  // LibError on an invalid stamp

double IncMonth(double dt, int months);
double ReplaceTime(double dt, double newTime) noexcept;
double ReplaceDate(double dt, double newDate) noexcept;

std::int64_t DateTimeToUnix(double dt);
double UnixToDateTime(std::int64_t seconds) noexcept;

double Now();
double Date();
double Time();

std::string FormatDateTime(std::string_view format, double dt);
std::string DateToStr(double dt);
std::string TimeToStr(double dt);
std::string DateTimeToStr(double dt);
// Year, month, day in the short date order; a two-digit year means 1950-2049.
double StrToDate(std::string_view s);
// h:n[:s[.z]] with an optional AM/PM (then also h alone).
double StrToTime(std::string_view s);
double StrToDateTime(std::string_view s);

}  // namespace pelk::scriptlib
