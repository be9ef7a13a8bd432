// SystemTimeToFileTime and FileTimeToSystemTime on a proleptic Gregorian calendar.
#include "core/calendar.h"

#include <platform/timing.h>

namespace platform {

namespace {

bool IsLeap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// month must be 1-12, since it indexes the table.
int DaysInMonth(int64_t year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to a civil date (valid for any year of the Gregorian calendar).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and the leap
    // day comes last.
    y -= m <= 2;
    // Taking off 399 first makes the division round down for negative years, which keeps yoe
    // within 0-399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Five months from March on take 153 days. April 1 gives (153 * 1 + 2) / 5 + 1 - 1 = 31 days
    // after March 1.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days; 719468 is the distance from 0000-03-01, day 0 of the sum, to
    // 1970-01-01.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t *year, unsigned *month, unsigned *day) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The corrections remove the leap days before the division by 365. The last day of an era,
    // 146096, gives (146096 - 100 + 4 - 1) / 365 = 399 and not 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months from March: 10 and 11 are January and February, which fall in the next civil year.
    const unsigned mp = (5 * doy + 2) / 153;
    *day = doy - (153 * mp + 2) / 5 + 1;
    *month = mp < 10 ? mp + 3 : mp - 9;
    *year = static_cast<int64_t>(yoe) + era * 400 + (*month <= 2);
}

// This is -134774; subtracting it moves a day count from 1970 to 1601.
const int64_t kDays1601 = DaysFromCivil(1601, 1, 1);
constexpr int64_t kTicksPerDay = 864000000000LL;

} // namespace

bool TicksFromSystemTime(const SYSTEMTIME &t, int64_t *ticks) {
    // The month is tested before DaysInMonth uses it. wDayOfWeek is not looked at.
    if (t.wYear < 1601 || t.wYear > 30827 || t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 ||
        t.wDay > DaysInMonth(t.wYear, t.wMonth) || t.wHour > 23 || t.wMinute > 59 ||
        t.wSecond > 59 || t.wMilliseconds > 999)
        return false;
    int64_t days = DaysFromCivil(t.wYear, t.wMonth, t.wDay) - kDays1601;
    *ticks = days * kTicksPerDay + ((t.wHour * 60LL + t.wMinute) * 60LL + t.wSecond) * 10000000LL +
             t.wMilliseconds * kTicksPerMs;
    return true;
}

SYSTEMTIME SystemTimeFromTicks(int64_t ticks) {
    // For a non-negative count, rest lies within one day, as the divisions below need.
    int64_t days = ticks / kTicksPerDay;
    int64_t rest = ticks % kTicksPerDay;
    int64_t year;
    unsigned month, day;
    CivilFromDays(days + kDays1601, &year, &month, &day);
    SYSTEMTIME t;
    t.wYear = static_cast<WORD>(year);
    t.wMonth = static_cast<WORD>(month);
    t.wDay = static_cast<WORD>(day);
    // Day 134774 (1970-01-01) gives 134775 % 7 = 4, a Thursday.
    t.wDayOfWeek = static_cast<WORD>((days + 1) % 7); // 1601-01-01 was a Monday
    t.wHour = static_cast<WORD>(rest / (3600 * 10000000LL));
    t.wMinute = static_cast<WORD>(rest / (60 * 10000000LL) % 60);
    t.wSecond = static_cast<WORD>(rest / 10000000LL % 60);
    t.wMilliseconds = static_cast<WORD>(rest / kTicksPerMs % 1000);
    return t;
}

int64_t TicksFromUnix(int64_t seconds, long nanoseconds) {
    // What is below one tick is dropped: 250 ns add 2 ticks.
    return kUnixEpochTicks + seconds * 10000000LL + nanoseconds / 100;
}

} // namespace platform

extern "C" {

PLATFORM_API BOOL SystemTimeToFileTime(const SYSTEMTIME *system, LPFILETIME file) {
    int64_t ticks = 0;
    if (!system || !file || !platform::TicksFromSystemTime(*system, &ticks)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    file->dwLowDateTime = static_cast<DWORD>(ticks);
    file->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
    return TRUE;
}

PLATFORM_API BOOL FileTimeToSystemTime(const FILETIME *file, LPSYSTEMTIME system) {
    // With the top bit set the count would be negative, which SystemTimeFromTicks does not take.
    if (!file || !system || (file->dwHighDateTime & 0x80000000u)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(file->dwHighDateTime) << 32) |
                                         file->dwLowDateTime);
    *system = platform::SystemTimeFromTicks(ticks);
    return TRUE;
}

} // extern "C"
