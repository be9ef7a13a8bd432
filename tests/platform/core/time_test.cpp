// Calendar conversions and the virtual clock.
#include <platform/timing.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

// Stored as the last error before a call that must fail, so a call that returns FALSE without
// setting a code of its own shows up.
constexpr DWORD kSentinel = 0xdeadbeef;

// wDayOfWeek stays 0 whatever the date, so the round trip also checks that SystemTimeToFileTime
// accepts a weekday that does not match and that the way back works it out from the date.
SYSTEMTIME Make(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s, WORD ms) {
    SYSTEMTIME t = {};
    t.wYear = y;
    t.wMonth = mo;
    t.wDay = d;
    t.wHour = h;
    t.wMinute = mi;
    t.wSecond = s;
    t.wMilliseconds = ms;
    return t;
}

// The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
uint64_t Ticks(const FILETIME &ft) {
    return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// Leaves out wDayOfWeek, which Make does not fill; the round-trip test compares it separately.
void ExpectSame(const SYSTEMTIME &a, const SYSTEMTIME &b) {
    EXPECT_EQ(a.wYear, b.wYear);
    EXPECT_EQ(a.wMonth, b.wMonth);
    EXPECT_EQ(a.wDay, b.wDay);
    EXPECT_EQ(a.wHour, b.wHour);
    EXPECT_EQ(a.wMinute, b.wMinute);
    EXPECT_EQ(a.wSecond, b.wSecond);
    EXPECT_EQ(a.wMilliseconds, b.wMilliseconds);
}

// Ticks are 100 ns units counted from 1 January 1601, a Monday. For 1970 that is 134774 days of
// 864000000000 ticks, or 116444736000000000; 134774 leaves 3 when divided by 7, so the weekday is
// 1 + 3 = 4.
TEST(CoreTime, SystemTimeToFileTimeAndBack) {
    struct Case {
        SYSTEMTIME time;
        uint64_t ticks;
        WORD dayOfWeek;
    } cases[] = {
        {Make(1601, 1, 1, 0, 0, 0, 0), 0, 1},                     // Monday
        {Make(1970, 1, 1, 0, 0, 0, 0), 116444736000000000ull, 4}, // Thursday
        {Make(2000, 2, 29, 23, 59, 59, 999), 125963423999990000ull, 2},
        {Make(2094, 3, 23, 12, 35, 19, 25), 155646597190250000ull, 2},     // Tuesday
        {Make(30827, 12, 31, 23, 59, 59, 999), 9223149887999990000ull, 5}, // the last day
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.time.wYear);
        FILETIME ft;
        ASSERT_TRUE(SystemTimeToFileTime(&c.time, &ft));
        EXPECT_EQ(c.ticks, Ticks(ft));
        SYSTEMTIME back;
        // Filled with junk so that a field the conversion leaves unwritten fails the comparison.
        memset(&back, 0xAB, sizeof back);
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
        ExpectSame(c.time, back);
        EXPECT_EQ(c.dayOfWeek, back.wDayOfWeek);
    }
}

TEST(CoreTime, ImpossibleDatesAreRejectedAndWriteNothing) {
    const SYSTEMTIME bad[] = {
        Make(2024, 5, 0, 0, 0, 0, 0),  // day 0
        Make(2024, 4, 31, 0, 0, 0, 0), // 31 April
        Make(2023, 2, 29, 0, 0, 0, 0), // 29 February of a non-leap year
        Make(1900, 2, 29, 0, 0, 0, 0), // 1900 is not a leap year
        Make(2024, 5, 1, 24, 0, 0, 0), // hour 24
        Make(2024, 5, 1, 0, 60, 0, 0),   Make(2024, 5, 1, 0, 0, 60, 0),
        Make(2024, 5, 1, 0, 0, 0, 1000), Make(2024, 0, 1, 0, 0, 0, 0),
        Make(2024, 13, 1, 0, 0, 0, 0),   Make(1600, 12, 31, 0, 0, 0, 0),
        Make(30828, 1, 1, 0, 0, 0, 0),
    };
    for (const SYSTEMTIME &t : bad) {
        FILETIME ft = {0x5A5A5A5A, 0x5A5A5A5A};
        SetLastError(kSentinel);
        EXPECT_FALSE(SystemTimeToFileTime(&t, &ft)) << t.wYear << "-" << t.wMonth << "-" << t.wDay;
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
        EXPECT_EQ(0x5A5A5A5Au, ft.dwLowDateTime);
        EXPECT_EQ(0x5A5A5A5Au, ft.dwHighDateTime);
    }
    SYSTEMTIME leap = Make(2024, 2, 29, 0, 0, 0, 0);
    FILETIME ft;
    EXPECT_TRUE(SystemTimeToFileTime(&leap, &ft));

    // The top bit makes the 64-bit count negative when read as signed, and such a count has no
    // calendar date.
    FILETIME negative = {0, 0x80000000u};
    SYSTEMTIME out;
    memset(&out, 0x5A, sizeof out);
    EXPECT_FALSE(FileTimeToSystemTime(&negative, &out));
    EXPECT_EQ(0x5A5Au, out.wYear);
}

TEST(CoreTime, VirtualClockCrossesTheWrapAndMovesUtcWithSleep) {
    SYSTEMTIME start = Make(2094, 3, 23, 12, 35, 19, 25);
    // 0xFFFFFF00 is 256 ms short of the 32-bit wrap, so the 75000 ms sleep ends at tick 74744,
    // below where it began.
    PlatformClockUseVirtual(0xFFFFFF00u, &start);
    EXPECT_TRUE(PlatformClockIsVirtual());
    EXPECT_EQ(0xFFFFFF00u, GetTickCount());

    DWORD before = GetTickCount();
    Sleep(75000); // returns at once
    DWORD after = GetTickCount();
    EXPECT_EQ(75000u, after - before); // unsigned difference across the wrap
    EXPECT_LT(after, before);

    SYSTEMTIME now;
    GetSystemTime(&now);
    ExpectSame(Make(2094, 3, 23, 12, 36, 34, 25), now);

    PlatformClockAdvance(900);
    EXPECT_EQ(75900u, GetTickCount() - before);
    Sleep(0); // yields, does not advance
    EXPECT_EQ(75900u, GetTickCount() - before);

    // Many threads sleeping at once: every millisecond is counted.
    std::vector<std::thread> threads;
    // Eight threads of 1000 one-millisecond sleeps must add exactly 8000; an advance that was not
    // atomic could lose some of them.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([] {
            for (int k = 0; k < 1000; ++k)
                Sleep(1);
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(75900u + 8000u, GetTickCount() - before);

    // The clock mode belongs to the process, not to the test, so it has to be put back before
    // other tests run.
    PlatformClockUseReal();
    EXPECT_FALSE(PlatformClockIsVirtual());
    GetSystemTime(&now);
    EXPECT_GE(now.wYear, 2024);
    EXPECT_LT(now.wYear, 2094);
}

TEST(CoreTime, VirtualClockWithoutStartTimeUsesNow) {
    PlatformClockUseVirtual(0, nullptr);
    SYSTEMTIME now;
    GetSystemTime(&now);
    EXPECT_GE(now.wYear, 2024);
    SYSTEMTIME local;
    GetLocalTime(&local);
    FILETIME a, b;
    ASSERT_TRUE(SystemTimeToFileTime(&now, &a));
    ASSERT_TRUE(SystemTimeToFileTime(&local, &b));
    // Local time is within a day of UTC.
    int64_t diff = int64_t(Ticks(b)) - int64_t(Ticks(a));
    // One day is 86400 s of 10000000 ticks. The difference is signed because local time can be
    // behind UTC.
    EXPECT_LE(std::llabs(diff), 864000000000LL);
    PlatformClockUseReal();
}

} // namespace
