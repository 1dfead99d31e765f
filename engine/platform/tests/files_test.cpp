/*
 * Checks the Win32-style file, time, path and system calls of files.h on a POSIX system, with
 * Python's datetime, os and pwd modules as the independent reference for values that are hard to
 * state by hand. In those tests the C++ side makes inputs, feeds them to a script through standard
 * input, splits the printed answer with Lines and Numbers, and compares it field by field with
 * what the call gives. Other tests use tables of fixed cases or files in a TempDir of their own.
 * Environment variables and the global folder texts outlive a test, so guard objects must be made
 * before the test changes them. Exact return values are checked as well, because callers have to
 * tell lengths with and without the closing zero, and failure from empty results, apart.
 */
#include "engine/platform/files.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/platform/rstring.h"
#include "testsupport/bounded_run.h"
#include "testsupport/testsupport.h"

using corvex::test::ReadFile;
using corvex::test::Rng;
using corvex::test::RunPython;
using corvex::test::TempDir;
using corvex::test::WriteFile;

namespace {

// Blank lines vanish, so a script that printed an empty value would shift the later ones up.
// Callers therefore check the number of lines before they index into the result.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream s(text);
    for (std::string line; std::getline(s, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

// Reading stops at the first token that is not a whole number, so a garbled line gives a short
// vector instead of an error.
std::vector<long long> Numbers(const std::string& line) {
    std::vector<long long> v;
    std::istringstream s(line);
    for (long long x; s >> x;) v.push_back(x);
    return v;
}

// Restores an environment variable when the test ends.
class EnvGuard {
public:
    // The value is copied because the pointer from getenv may go stale at the next setenv. had_
    // keeps an unset variable apart from one set to the empty string, which value_ alone could not
    // do.
    explicit EnvGuard(const char* name) : name_(name) {
        const char* v = std::getenv(name);
        had_ = v != nullptr;
        if (had_) value_ = v;
    }
    // Runs on an early return from a failed ASSERT too, so a changed HOME or LANG does not reach
    // the tests that follow.
    ~EnvGuard() {
        if (had_)
            setenv(name_.c_str(), value_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_, value_;
    bool had_;
};

// Calendar and clocks ----------------------------------------------------------

TEST(FileTimeCalendar, RandomTimesAgreeWithPythonDatetime) {
    // FILETIMEs spread over 1601..9999, plus the boundaries.
    const uint64_t maxFt = 2650467743999999999ULL;  // 9999-12-31 23:59:59.9999999
    // The fixed entries are the first two units, the last unit of the first day, the Unix epoch
    // and the last unit of year 9999, which is also the last year Python's datetime can hold.
    std::vector<uint64_t> times = {0, 1, kFileTimePerDay - 1, 116444736000000000ULL, maxFt};
    std::uniform_int_distribution<uint64_t> any(0, maxFt);
    for (int i = 0; i < 400; i++) times.push_back(any(Rng()));
    std::string input;
    for (uint64_t t : times) input += std::to_string(t) + "\n";
    // A FILETIME counts units of 100 ns, so dividing by 10 gives the microseconds timedelta takes.
    // isoweekday runs from Monday 1 to Sunday 7; the remainder by 7 turns Sunday into the 0 of
    // wDayOfWeek and leaves the other days alone.
    std::string out = RunPython(R"PY(
import sys, datetime
base = datetime.datetime(1601, 1, 1)
for line in sys.stdin:
    ft = int(line)
    d = base + datetime.timedelta(microseconds=ft // 10)
    print(d.year, d.month, d.isoweekday() % 7, d.day, d.hour, d.minute, d.second,
          d.microsecond // 1000)
)PY",
                                {}, input);
    auto lines = Lines(out);
    ASSERT_EQ(lines.size(), times.size());
    for (size_t i = 0; i < times.size(); i++) {
        auto want = Numbers(lines[i]);
        ASSERT_EQ(want.size(), 8u);
        FILETIME ft = U64ToFileTime(times[i]);
        SYSTEMTIME st;
        // The result is kept apart from the fields: they are filled and compared for every time
        // here, even where the call answers FALSE.
        BOOL ok = FileTimeToSystemTime(&ft, &st);
        SCOPED_TRACE(times[i]);
        EXPECT_EQ(st.wYear, want[0]);
        EXPECT_EQ(st.wMonth, want[1]);
        EXPECT_EQ(st.wDayOfWeek, want[2]);
        EXPECT_EQ(st.wDay, want[3]);
        EXPECT_EQ(st.wHour, want[4]);
        EXPECT_EQ(st.wMinute, want[5]);
        EXPECT_EQ(st.wSecond, want[6]);
        EXPECT_EQ(st.wMilliseconds, want[7]);
        // TRUE is given only from the year 1910 on. For an earlier time FALSE does not mean that
        // the fields are unusable.
        EXPECT_EQ(ok != 0, want[0] >= 1910);
        // Back to a FILETIME: exact to the millisecond.
        FILETIME back;
        ASSERT_TRUE(SystemTimeToFileTime(&st, &back));
        // A millisecond is 10000 units, and SYSTEMTIME holds nothing finer. The last time in the
        // list, 2650467743999999999, therefore comes back as 2650467743999990000.
        EXPECT_EQ(FileTimeToU64(back), times[i] / 10000 * 10000);
    }
}

// Each date is checked in both directions against one Python number, so an error that cancels out
// in a round trip would still show.
TEST(FileTimeCalendar, SerialDaysAgreeWithPythonOrdinals) {
    // Julian Day Number = proleptic Gregorian ordinal + 1721425.
    std::uniform_int_distribution<int> year(1, 9999), month(1, 12), day(1, 28);
    // 2000 has a 29 February and 1900 has none, so 28 February and 1 March 1900 must get
    // consecutive numbers. The random days stop at 28, which makes every year and month drawn a
    // valid date.
    std::vector<std::array<int, 3>> dates = {{1, 1, 1},     {1601, 1, 1}, {1970, 1, 1},  {2000, 2, 29},
                                             {1900, 2, 28}, {1900, 3, 1}, {9999, 12, 31}};
    for (int i = 0; i < 300; i++) dates.push_back({year(Rng()), month(Rng()), day(Rng())});
    std::string input;
    for (auto& d : dates)
        input += std::to_string(d[0]) + " " + std::to_string(d[1]) + " " + std::to_string(d[2]) + "\n";
    auto lines = Lines(RunPython(R"PY(
import sys, datetime
for line in sys.stdin:
    y, m, d = map(int, line.split())
    print(datetime.date(y, m, d).toordinal() + 1721425)
)PY",
                                 {}, input));
    ASSERT_EQ(lines.size(), dates.size());
    for (size_t i = 0; i < dates.size(); i++) {
        long sdn = std::stol(lines[i]);
        EXPECT_EQ(GregorianToSdn(dates[i][0], dates[i][1], dates[i][2]), sdn) << lines[i];
        int y, m, d;
        SdnToGregorian(sdn, &y, &m, &d);
        EXPECT_EQ(y, dates[i][0]);
        EXPECT_EQ(m, dates[i][1]);
        EXPECT_EQ(d, dates[i][2]);
    }
}

// Serial day 0 stands for "no date": invalid input and dates before 25 November -4714 both give
// it, and the first valid day is 1.
TEST(FileTimeCalendar, SerialDayLimitsAndBeforeChrist) {
    EXPECT_EQ(GregorianToSdn(1601, 1, 1), kSerialDay1601);
    EXPECT_EQ(GregorianToSdn(-4714, 11, 25), 1);
    EXPECT_EQ(GregorianToSdn(-4714, 11, 24), 0);
    EXPECT_EQ(GregorianToSdn(-4715, 12, 31), 0);
    // The day after 31 December of year -1 is 1 January of year 1. A year 0 is refused as invalid,
    // as the first entry of the table below shows.
    EXPECT_EQ(GregorianToSdn(-1, 12, 31) + 1, GregorianToSdn(1, 1, 1));  // no year 0
    struct Bad {
        int y, m, d;
    } bad[] = {{0, 1, 1}, {2000, 0, 1}, {2000, 13, 1}, {2000, 1, 0}, {2000, 1, 32}};
    for (auto b : bad) EXPECT_EQ(GregorianToSdn(b.y, b.m, b.d), 0) << b.y << "-" << b.m << "-" << b.d;
    // Starting from nines the sum below would be 999, so a 0 shows that the call wrote its outputs
    // for a serial day that has no date.
    int y = 9, m = 9, d = 9;
    SdnToGregorian(0, &y, &m, &d);
    EXPECT_EQ(y * 100 + m * 10 + d, 0);
    SdnToGregorian(-5, &y, &m, &d);
    EXPECT_EQ(y * 100 + m * 10 + d, 0);
    SdnToGregorian(1, &y, &m, &d);
    EXPECT_EQ(y, -4714);
    EXPECT_EQ(m, 11);
    EXPECT_EQ(d, 25);
    // Going back over the missing year 0 must land in year -1.
    SdnToGregorian(GregorianToSdn(1, 1, 1) - 1, &y, &m, &d);
    EXPECT_EQ(y, -1);
}

TEST(FileTimeCalendar, KnownValuesAndValidity) {
    FILETIME zero{0, 0};
    SYSTEMTIME st;
    // Zero is the first moment of 1601. It lies before 1910, so the answer is FALSE, yet the date
    // is written out in full.
    EXPECT_FALSE(FileTimeToSystemTime(&zero, &st));
    EXPECT_EQ(st.wYear, 1601);
    EXPECT_EQ(st.wMonth, 1);
    EXPECT_EQ(st.wDay, 1);
    EXPECT_EQ(st.wDayOfWeek, 1);  // a Monday
    EXPECT_EQ(st.wHour + st.wMinute + st.wSecond + st.wMilliseconds, 0);

    // The third field is the day of the week and the fourth the day of the month, so this is 1
    // January 1970. In FILETIME units that is the offset the Python scripts add to Unix times.
    SYSTEMTIME epoch{1970, 1, 6, 1, 0, 0, 0, 0};
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&epoch, &ft));
    EXPECT_EQ(FileTimeToU64(ft), 116444736000000000ULL);

    // The day of week is not read.
    SYSTEMTIME withNoise = epoch;
    withNoise.wDayOfWeek = 3;
    FILETIME ft2;
    SystemTimeToFileTime(&withNoise, &ft2);
    EXPECT_EQ(CompareFileTime(&ft, &ft2), 0);

    // The two moments are one millisecond apart and sit on either side of the 1910 limit.
    SYSTEMTIME lastBad{1909, 12, 0, 31, 23, 59, 59, 999}, firstGood{1910, 1, 0, 1, 0, 0, 0, 0};
    SystemTimeToFileTime(&lastBad, &ft);
    EXPECT_FALSE(FileTimeToSystemTime(&ft, &st));
    SystemTimeToFileTime(&firstGood, &ft);
    EXPECT_TRUE(FileTimeToSystemTime(&ft, &st));

    // Invalid dates and dates before 1601 are refused and leave the output alone.
    FILETIME keep{123, 456};
    // In order: a month past 12, a day 0, the year 0, and the day before the first one a FILETIME
    // can hold. The same keep goes through all four calls, so its two marks must survive each of
    // them.
    SYSTEMTIME invalid[] = {{2020, 13, 0, 1, 0, 0, 0, 0},
                            {2020, 1, 0, 0, 0, 0, 0, 0},
                            {0, 1, 0, 1, 0, 0, 0, 0},
                            {1600, 12, 0, 31, 0, 0, 0, 0}};
    for (auto& in : invalid) {
        EXPECT_FALSE(SystemTimeToFileTime(&in, &keep));
        EXPECT_EQ(keep.dwLowDateTime, 123u);
        EXPECT_EQ(keep.dwHighDateTime, 456u);
    }
}

// A FILETIME holds 2^64 - 1 units: its last moment is 60056-05-28 05:36:10.955
// and some. A date past it has no FILETIME; one before it converts exactly.
TEST(FileTimeCalendar, DatesPastTheLastFileTimeAreRefused) {
    // 2^64 - 1 units end partway through millisecond 955, so this is the last whole millisecond
    // that fits; the table further down starts one millisecond later.
    SYSTEMTIME last{60056, 5, 0, 28, 5, 36, 10, 955};
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(&last, &ft));
    SYSTEMTIME back{};
    FileTimeToSystemTime(&ft, &back);
    EXPECT_EQ(back.wYear, 60056);
    EXPECT_EQ(back.wMonth, 5);
    EXPECT_EQ(back.wDay, 28);
    // Time of day as one number of milliseconds: 5 h, 36 min and 10.955 s make 20170955.
    EXPECT_EQ(back.wHour * 3600000 + back.wMinute * 60000 + back.wSecond * 1000 + back.wMilliseconds,
              5 * 3600000 + 36 * 60000 + 10955);
    // Past the signed range, where the arithmetic once overflowed, yet still representable.
    SYSTEMTIME late{40000, 7, 0, 4, 12, 0, 0, 0};
    // Counted in signed 64-bit units from 1601 the calendar would end in the year 30828, so the
    // year 40000 needs the top bit of the unsigned value.
    ASSERT_TRUE(SystemTimeToFileTime(&late, &ft));
    FileTimeToSystemTime(&ft, &back);
    // The date is packed as year, two digits of month and two of day: 40000, 07 and 04 give
    // 400000704.
    EXPECT_EQ(back.wYear * 10000 + back.wMonth * 100 + back.wDay, 400000704);

    // One millisecond too late, one day too late, the largest year a 16-bit field holds, and a
    // valid day whose time fields alone carry it past the end.
    SYSTEMTIME beyond[] = {{60056, 5, 0, 28, 5, 36, 10, 956},
                           {60056, 5, 0, 29, 0, 0, 0, 0},
                           {65535, 12, 0, 31, 23, 59, 59, 999},
                           {60056, 5, 0, 28, 65535, 65535, 65535, 65535}};
    for (auto& in : beyond) {
        // A fresh pair for each case, so that a write made by one call cannot be taken for that of
        // another.
        FILETIME keep{123, 456};
        EXPECT_FALSE(SystemTimeToFileTime(&in, &keep)) << in.wYear << "-" << in.wMonth << "-" << in.wDay;
        EXPECT_EQ(keep.dwLowDateTime, 123u);
        EXPECT_EQ(keep.dwHighDateTime, 456u);
    }
}

// The initialisers give the low half first, so {0, 1} means 2^32 and is greater than {0xFFFFFFFF,
// 0}. The cases with 0x80000000 would come out reversed if either half were compared as a signed
// number.
TEST(FileTimeCalendar, CompareFileTimeOrdersHighThenLowUnsigned) {
    struct Case {
        FILETIME a, b;
        LONG want;
    } cases[] = {
        {{0, 1}, {0xFFFFFFFF, 0}, 1},          {{0xFFFFFFFF, 0}, {0, 1}, -1},
        {{0x80000000, 5}, {0x7FFFFFFF, 5}, 1}, {{7, 7}, {7, 7}, 0},
        {{0, 0x80000000}, {0, 0x7FFFFFFF}, 1},
    };
    for (auto& c : cases) EXPECT_EQ(CompareFileTime(&c.a, &c.b), c.want);
}

TEST(FileTimeClocks, SystemTimeMatchesPythonClock) {
    // Python reads its clock before the C++ side does, which is why the difference below may not
    // be negative.
    auto lines = Lines(RunPython(R"PY(
import time, datetime
t = time.time_ns()
print(t // 100 + 116444736000000000)
d = datetime.datetime.now(datetime.timezone.utc)
print(d.year, d.month, d.day, d.hour)
)PY"));
    ASSERT_EQ(lines.size(), 2u);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // Values of this size are rounded to multiples of 16 units in a double, about 1.6
    // microseconds, which is nothing against the limit of 30 seconds.
    double diffSeconds = (static_cast<double>(FileTimeToU64(now)) - std::stod(lines[0])) / 1e7;
    EXPECT_GE(diffSeconds, 0.0);
    EXPECT_LT(diffSeconds, 30.0);
    SYSTEMTIME st;
    GetSystemTime(&st);
    // Only the year and month are compared, so an hour or a day that ends between the two clock
    // readings does no harm.
    auto want = Numbers(lines[1]);
    EXPECT_EQ(st.wYear, want[0]);
    EXPECT_EQ(st.wMonth, want[1]);
}

TEST(FileTimeClocks, PerformanceCounterAndTicks) {
    LARGE_INTEGER f, a, b;
    EXPECT_FALSE(QueryPerformanceFrequency(nullptr));
    EXPECT_FALSE(QueryPerformanceCounter(nullptr));
    ASSERT_TRUE(QueryPerformanceFrequency(&f));
    // Ten million counts a second: one count is 100 ns, the same unit as a FILETIME.
    EXPECT_EQ(f.QuadPart, 10000000);
    // The tick readings enclose the counter readings, so both intervals contain the whole sleep.
    // The lower limits stay 5 ms under the 60 ms slept to allow for coarse clocks, and the upper
    // ones leave room for a busy machine.
    DWORD t0 = GetTickCount();
    ASSERT_TRUE(QueryPerformanceCounter(&a));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    ASSERT_TRUE(QueryPerformanceCounter(&b));
    DWORD t1 = GetTickCount();
    double seconds = static_cast<double>(b.QuadPart - a.QuadPart) / f.QuadPart;
    EXPECT_GE(seconds, 0.055);
    EXPECT_LT(seconds, 5.0);
    // The unsigned subtraction stays right even if the tick count wraps to 0 between the two
    // readings.
    EXPECT_GE(t1 - t0, 55u);
    EXPECT_LT(t1 - t0, 5000u);
}

// File times through handles and paths ---------------------------------------

TEST(FileHandles, FileTimesAgreeWithPythonStat) {
    TempDir dir;
    // The largest value, 8000000000 s, is 8 * 10^18 ns and still fits a signed 64-bit number.
    // Negative seconds put some files before 1970.
    std::uniform_int_distribution<long long> secs(-5000000000LL, 8000000000LL);  // 1811..2223
    std::uniform_int_distribution<int> nanos(0, 999999999);
    const int n = 20;
    std::string input;
    for (int i = 0; i < n; i++) {
        std::string path = dir.file("f" + std::to_string(i));
        // File number i holds i bytes, so the sizes run from 0 to 19 and a mix-up of files would
        // show in GetFileSize.
        WriteFile(path, std::string(static_cast<size_t>(i), 'x'));
        input += path + " " + std::to_string(secs(Rng()) * 1000000000LL + nanos(Rng())) + " " +
                 std::to_string(secs(Rng()) * 1000000000LL + nanos(Rng())) + "\n";
    }
    // The script reads the times back after setting them, so the expected values are what the file
    // system stored, not what was asked for. Python's // rounds down for negative numbers too: 1
    // ns before 1970 becomes 116444735999999999, the unit before the epoch.
    auto lines = Lines(RunPython(R"PY(
import os, sys, datetime
for line in sys.stdin:
    path, atime, mtime = line.split()
    os.utime(path, ns=(int(atime), int(mtime)))
    st = os.stat(path)
    ft = lambda ns: ns // 100 + 116444736000000000
    d = datetime.datetime(1970, 1, 1) + datetime.timedelta(microseconds=st.st_mtime_ns // 1000)
    print(path, ft(st.st_atime_ns), ft(st.st_mtime_ns), ft(st.st_ctime_ns), st.st_size,
          d.year, d.month, d.day, d.hour, d.minute, d.second, d.microsecond // 1000)
)PY",
                                 {}, input));
    ASSERT_EQ(lines.size(), static_cast<size_t>(n));
    for (auto& line : lines) {
        std::istringstream s(line);
        std::string path;
        uint64_t atime, mtime, ctime;
        DWORD size;
        int y, mo, d, h, mi, se, ms;
        // Fields are split at blanks here and in the script, so the folder's path must not contain
        // any.
        s >> path >> atime >> mtime >> ctime >> size >> y >> mo >> d >> h >> mi >> se >> ms;
        SCOPED_TRACE(line);
        HANDLE h0 = CreateFile(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h0, INVALID_HANDLE_VALUE);
        FILETIME c, a, w;
        ASSERT_TRUE(GetFileTime(h0, &c, &a, &w));
        EXPECT_EQ(FileTimeToU64(a), atime);
        EXPECT_EQ(FileTimeToU64(w), mtime);
        // The creation slot carries st_ctime, the time of the last change to the inode. The
        // script's utime call moves that to the present, so it differs from the two times set at
        // random.
        EXPECT_EQ(FileTimeToU64(c), ctime);
        // A nonzero start shows that the high half is written even when it is 0.
        DWORD high = 7;
        EXPECT_EQ(GetFileSize(h0, &high), size);
        EXPECT_EQ(high, 0u);
        EXPECT_TRUE(CloseHandle(h0));

        // The overload that takes a path gives one time only, that of the last write.
        FILETIME byPath;
        ASSERT_TRUE(GetFileTime(path.c_str(), byPath));
        EXPECT_EQ(FileTimeToU64(byPath), mtime);
        SYSTEMTIME st;
        // The result is not checked because the random dates reach back before 1910, where it is
        // FALSE while the fields are still right.
        FileTimeToSystemTime(&byPath, &st);
        EXPECT_EQ(st.wYear, y);
        EXPECT_EQ(st.wMonth, mo);
        EXPECT_EQ(st.wDay, d);
        EXPECT_EQ(st.wHour, h);
        EXPECT_EQ(st.wMinute, mi);
        EXPECT_EQ(st.wSecond, se);
        EXPECT_EQ(st.wMilliseconds, ms);
    }
    // On failure this overload clears its output, unlike SystemTimeToFileTime, which leaves it
    // untouched.
    FILETIME missing{1, 1};
    EXPECT_FALSE(GetFileTime(dir.file("nope").c_str(), missing));
    EXPECT_EQ(FileTimeToU64(missing), 0u);
}

TEST(FileHandles, OpenModesAndFailures) {
    TempDir dir;
    std::string path = dir.file("data.bin");
    // OPEN_EXISTING must not make the file; the CREATE_ALWAYS call further down is the one that
    // does.
    EXPECT_EQ(CreateFile(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateFile(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    // Write access without read is write-only; CREATE_ALWAYS creates.
    HANDLE h = CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The cast is valid only for a handle that CreateFile gave; Kind() tells file objects from the
    // search objects of FindFirstFile.
    auto* file = static_cast<MacFile*>(MacHandleObject(h));
    EXPECT_EQ(file->Kind(), kMacFile);
    // The descriptor is used directly, so these lines test the access mode the file was opened
    // with and not a wrapper around it.
    EXPECT_EQ(write(file->fd, "hello", 5), 5);
    char c;
    EXPECT_LT(read(file->fd, &c, 1), 0);
    EXPECT_EQ(GetFileSize(h, nullptr), 5u);
    // A file handle is not something that can be waited for: the call fails at once and does not
    // report a signalled object.
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
    EXPECT_TRUE(CloseHandle(h));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask can only be read by setting it, so it is put back in the next step. With a mask of
    // 022 the new file must have mode 0644.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~static_cast<unsigned>(mask));

    // Read access: reads work, writes fail; TRUNCATE_EXISTING empties.
    h = CreateFile(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    file = static_cast<MacFile*>(MacHandleObject(h));
    EXPECT_EQ(read(file->fd, &c, 1), 1);
    EXPECT_LT(write(file->fd, "x", 1), 0);
    CloseHandle(h);
    // TRUNCATE_EXISTING works on the five bytes written above; a size of 0 proves that they are
    // gone.
    h = CreateFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileSize(h, nullptr), 0u);
    CloseHandle(h);

    // Sizes above 4 GiB split into halves (a sparse file costs no space).
    std::string big = dir.file("big.bin");
    WriteFile(big, "");
    // 5 GiB + 17 is 2^32 + 2^30 + 17, so the high half is 1 and the low half 2^30 + 17.
    ASSERT_EQ(truncate(big.c_str(), (5LL << 30) + 17), 0);
    h = CreateFile(big.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD high = 0;
    EXPECT_EQ(GetFileSize(h, &high), (1u << 30) + 17);
    EXPECT_EQ(high, 1u);
    CloseHandle(h);

    // 0xFFFFFFFF is the failure value of GetFileSize, while GetFileLength below answers 0 for a
    // missing file, the same as for an empty one.
    EXPECT_EQ(GetFileSize(INVALID_HANDLE_VALUE, &high), 0xFFFFFFFFu);
    EXPECT_FALSE(GetFileTime(INVALID_HANDLE_VALUE, nullptr, nullptr, nullptr));
    EXPECT_EQ(GetFileLength(big.c_str()), (5L << 30) + 17);
    EXPECT_EQ(GetFileLength(dir.file("none").c_str()), 0);
}

// Files by name -------------------------------------------------------------------

TEST(FilesByName, AttributesMoveDeleteAndFolders) {
    TempDir dir;
    // All bits set means that the path does not exist. Otherwise 0x10 marks a folder, 0x01 a
    // read-only file and 0 a plain writable one.
    EXPECT_EQ(GetFileAttributes(dir.file("missing").c_str()), 0xFFFFFFFFu);
    EXPECT_EQ(GetFileAttributes(dir.path().c_str()), 0x10u);
    std::string f = dir.file("a.txt");
    WriteFile(f, "a");
    // The mode is set outright, so the expected attributes do not depend on the umask in force.
    chmod(f.c_str(), 0644);
    EXPECT_EQ(GetFileAttributes(f.c_str()), 0u);
    chmod(f.c_str(), 0444);
    EXPECT_EQ(GetFileAttributes(f.c_str()), 0x01u);
    chmod(f.c_str(), 0644);

    EXPECT_TRUE(MoveFile(f.c_str(), dir.file("b.txt").c_str()));
    EXPECT_EQ(GetFileAttributes(f.c_str()), 0xFFFFFFFFu);
    // The first move took the source away, so a second one has nothing to rename.
    EXPECT_FALSE(MoveFile(f.c_str(), dir.file("c.txt").c_str()));
    EXPECT_TRUE(DeleteFile(dir.file("b.txt").c_str()));
    EXPECT_FALSE(DeleteFile(dir.file("b.txt").c_str()));

    EXPECT_TRUE(CreateDirectory(dir.file("sub").c_str(), nullptr));
    EXPECT_FALSE(CreateDirectory(dir.file("sub").c_str(), nullptr));
    EXPECT_FALSE(CreateDirectory(dir.file("x/y").c_str(), nullptr));  // one level only
    EXPECT_EQ(GetFileAttributes(dir.file("sub").c_str()), 0x10u);
}

TEST(FilesByName, CopyFileCopiesWholeFilesAndRefusesBadTargets) {
    TempDir dir;
    // 24653 bytes: not a multiple of 8192, so a copy made in blocks has to deal with a short last
    // one. The random bytes include zeros and values above 127, which a copy made as text would
    // damage.
    std::string data(8192 * 3 + 77, 0);
    for (auto& ch : data) ch = static_cast<char>(Rng()());
    std::string src = dir.file("src.bin");
    WriteFile(src, data);
    std::string dst = dir.file("dst.bin");
    ASSERT_TRUE(CopyFileA(src.c_str(), dst.c_str(), FALSE));
    EXPECT_EQ(ReadFile(dst), data);
    // An existing writable file is overwritten unless asked to fail.
    WriteFile(dst, "old contents that are longer than nothing");
    // The last argument asks for failure if the target exists, and then not one byte of the target
    // may change.
    EXPECT_FALSE(CopyFileA(src.c_str(), dst.c_str(), TRUE));
    EXPECT_EQ(ReadFile(dst), "old contents that are longer than nothing");
    // The new contents are shorter than the old, so anything left of the old text would show that
    // the target was not cut.
    WriteFile(src, "short");
    EXPECT_TRUE(CopyFileA(src.c_str(), dst.c_str(), FALSE));
    EXPECT_EQ(ReadFile(dst), "short");
    // Empty source.
    WriteFile(src, "");
    EXPECT_TRUE(CopyFileA(src.c_str(), dst.c_str(), FALSE));
    EXPECT_EQ(ReadFile(dst), "");

    EXPECT_FALSE(CopyFileA(dir.file("none").c_str(), dir.file("new").c_str(), FALSE));
    EXPECT_FALSE(CopyFileA(src.c_str(), dir.path().c_str(), FALSE));
    // Without write permission the target is refused even though overwriting was allowed. The mode
    // is put back afterwards because dst is written again below.
    chmod(dst.c_str(), 0444);
    EXPECT_FALSE(CopyFileA(src.c_str(), dst.c_str(), FALSE));
    chmod(dst.c_str(), 0644);

    // A copy onto the file itself, under its own name, another spelling of it
    // or a link to it, fails and leaves the file whole.
    WriteFile(src, data);
    ASSERT_EQ(link(src.c_str(), dir.file("hard.bin").c_str()), 0);
    ASSERT_EQ(symlink(src.c_str(), dir.file("soft.bin").c_str()), 0);
    // Opening such a target for writing would empty the source before a byte was read. The source
    // is read again after each attempt, so the spelling that did damage is named.
    for (const std::string& same :
         {src, dir.path() + "/./src.bin", dir.file("hard.bin"), dir.file("soft.bin")}) {
        EXPECT_FALSE(CopyFileA(src.c_str(), same.c_str(), FALSE)) << same;
        EXPECT_EQ(ReadFile(src), data) << same;
    }

    // A folder opens for reading but has no bytes to give: the copy fails
    // before the destination is emptied or made.
    WriteFile(dst, "kept");
    EXPECT_FALSE(CopyFileA(dir.path().c_str(), dst.c_str(), FALSE));
    EXPECT_EQ(ReadFile(dst), "kept");
    // The same with a target that does not exist: the failed copy must not leave an empty file
    // under the new name.
    EXPECT_FALSE(CopyFileA(dir.path().c_str(), dir.file("made.bin").c_str(), FALSE));
    EXPECT_EQ(GetFileAttributes(dir.file("made.bin").c_str()), INVALID_FILE_ATTRIBUTES);
}

// On entry the buffer holds the folder that a relative name is joined to; on success it holds the
// full path. The caller must therefore fill it before the call.
TEST(FilesByName, GetFullPathNameUsesBufferAsBase) {
    char buf[32];
    char* part = nullptr;
    std::strcpy(buf, "/base");
    // On success the length comes without the closing zero: 5 for "/base", 1 for the slash and 5
    // for the name make 11.
    EXPECT_EQ(GetFullPathName("f.txt", sizeof buf, buf, &part), 11u);
    EXPECT_STREQ(buf, "/base/f.txt");
    EXPECT_STREQ(part, "f.txt");

    // Too small: the needed size, nothing changed.
    char small[10];
    std::strcpy(small, "/base");
    // A buffer that is too small gives the size needed with the zero, so 12 and not 11. A result
    // at or above the size passed in tells the caller that nothing was stored.
    EXPECT_EQ(GetFullPathName("f.txt", sizeof small, small, nullptr), 12u);
    EXPECT_STREQ(small, "/base");

    std::strcpy(buf, "junk");
    // An absolute name ignores the base, so what the buffer held before does not matter.
    EXPECT_EQ(GetFullPathName("/abs/name", sizeof buf, buf, &part), 9u);
    EXPECT_STREQ(buf, "/abs/name");
    EXPECT_STREQ(part, "name");
    // An absolute name longer than the buffer is refused rather than overrun.
    std::strcpy(small, "keep");
    // 19 characters and the closing zero make 20, more than the 10 bytes available.
    EXPECT_EQ(GetFullPathName("/a/much/longer/name", sizeof small, small, nullptr), 20u);
    EXPECT_STREQ(small, "keep");
    EXPECT_EQ(GetFullPathName(nullptr, sizeof buf, buf, nullptr), 0u);
}

TEST(FilesByName, BigGulpBigBurpRoundTrip) {
    TempDir dir;
    std::string path = dir.file("text.txt");
    std::string text(100000, 'a');
    // Only letters are used because BigBurp takes a C string and would end at a zero byte.
    for (auto& ch : text) ch = static_cast<char>('a' + Rng()() % 26);
    ASSERT_TRUE(BigBurp(path.c_str(), text.c_str()));
    EXPECT_EQ(ReadFile(path), text);
    // The block comes from malloc's heap and belongs to the caller, who releases it with free.
    char* back = BigGulp(path.c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::strlen(back), text.size());
    EXPECT_EQ(std::string(back), text);
    std::free(back);

    // Binary content: the block carries every byte and one extra zero.
    std::string bin("a\0b\xff", 4);
    WriteFile(path, bin);
    back = BigGulp(path.c_str());
    ASSERT_NE(back, nullptr);
    // Five bytes are compared: the four of the file and the added zero. strlen would stop at the
    // zero inside the data and report 1.
    EXPECT_EQ(std::string(back, 5), bin + std::string(1, '\0'));
    std::free(back);

    EXPECT_EQ(BigGulp(dir.file("missing").c_str()), nullptr);
    EXPECT_FALSE(BigBurp(dir.file("no/such/folder").c_str(), "x"));
    // Writing an empty text is a success and leaves an empty file in place of the four bytes that
    // were there.
    ASSERT_TRUE(BigBurp(path.c_str(), ""));
    EXPECT_EQ(ReadFile(path), "");
}

TEST(FilesByName, PureASCIIModes) {
    // Six bytes: three letters, one accented letter that takes two bytes in UTF-8, and a z.
    const char* mixed = "abc\xc3\xa9z";
    EXPECT_TRUE(PureASCII("plain text"));
    EXPECT_FALSE(PureASCII(mixed));
    // A negative length asks for the whole string and is replaced by its length in bytes, even
    // when the answer is FALSE.
    int len = -1;
    EXPECT_FALSE(PureASCII(mixed, &len));
    EXPECT_EQ(len, 6);
    len = -5;
    EXPECT_TRUE(PureASCII("abcd", &len));
    EXPECT_EQ(len, 4);
    len = 3;
    EXPECT_TRUE(PureASCII(mixed, &len));  // only the first three bytes
    // The fourth byte is 0xC3, so one byte more than the case above turns the answer round.
    len = 4;
    EXPECT_FALSE(PureASCII(mixed, &len));
    // With a length of 0 no byte is looked at, so even a string that starts with 0x80 passes.
    len = 0;
    EXPECT_TRUE(PureASCII("\x80", &len));
}

// Find-file -------------------------------------------------------------------------

TEST(FindFile, GlobbieTable) {
    // Case does not count. Name and pattern are each split at their last dot and the halves
    // compared separately: "a.b*" becomes "a" and "b*", which cannot match the "a.b" and "c" of
    // "a.b.c". "file." has a dot with nothing after it, so it wants an empty extension, while
    // "file" accepts any.
    struct Case {
        const char* name;
        const char* pattern;
        bool match;
    } cases[] = {
        {"Image.DPX", "*.dpx", true},
        {"a.b.c", "a.b*", false},
        {"readme", "*.txt", false},
        {"readme", "read*", true},
        {"readme.txt", "read*", true},  // a pattern without a dot compares bases only
        {"anything", "*", true},
        {"no.dots.here", "*.*", true},
        {"", "*", true},
        {"shot_0001.tif", "shot_*.tif", true},
        {"shot_0001.tif", "shot_*.tiff", false},
        {"shot_0001.tif", "shot_*.*", true},
        {"shot.tif", "shot_*.tif", false},
        {"ab", "a*b", true},  // the text must be at least m - 1 long
        {"a", "a*b", false},
        {"axyzb.png", "A*B.PNG", true},
        {"a?c.txt", "a?c.txt", true},  // '?' is an ordinary character
        {"abc.txt", "a?c.txt", false},
        {"x*y.txt", "x*y*.txt", true},  // only the last '*' is special
        {"xay.txt", "x*y*.txt", false},
        {"file.txt", "file", true},
        {"file.txt", "file.", false},
        {"file.", "file.", true},
        {"file.tar.gz", "*.gz", true},
        {"file.tar.gz", "file.tar.*", true},
        {"file.gz", "*.tar.gz", false},
    };
    for (auto& c : cases) EXPECT_EQ(globbie(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
}

// Collects the matches of a pattern in a set, because the order in which a folder lists its
// entries is not fixed. No match gives an empty set, with no search handle to close.
std::set<std::string> FindAll(const std::string& pattern, std::map<std::string, DWORD>* attrs = nullptr) {
    std::set<std::string> names;
    WIN32_FIND_DATA fd;
    HANDLE h = FindFirstFile(pattern.c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        // Skips hidden entries along with "." and "..". In a do loop, continue goes on to the
        // condition, so the next entry is still fetched.
        if (fd.cFileName[0] == '.') continue;
        names.insert(fd.cFileName);
        if (attrs) (*attrs)[fd.cFileName] = fd.dwFileAttributes;
    } while (FindNextFile(h, &fd));
    EXPECT_EQ(FindClose(h), 1);
    return names;
}

TEST(FindFile, FindsMatchesWithAttributes) {
    TempDir dir;
    WriteFile(dir.file("a.txt"), "a");
    WriteFile(dir.file("b.dat"), "b");
    WriteFile(dir.file("C.TXT"), "c");
    WriteFile(dir.file("ro.txt"), "r");
    chmod(dir.file("ro.txt").c_str(), 0444);
    mkdir(dir.file("folder.txt").c_str(), 0755);

    std::map<std::string, DWORD> attrs;
    // C.TXT shows that case is ignored, and folder.txt that folders are found as well as files.
    EXPECT_EQ(FindAll(dir.path() + "/*.txt", &attrs),
              (std::set<std::string>{"a.txt", "C.TXT", "ro.txt", "folder.txt"}));
    EXPECT_EQ(attrs["a.txt"], 0u);
    EXPECT_EQ(attrs["ro.txt"], 0x01u);
    EXPECT_EQ(attrs["folder.txt"], 0x10u);
    EXPECT_EQ(FindAll(dir.path() + "/*").size(), 5u);
    EXPECT_EQ(FindAll(dir.path() + "/b*"), (std::set<std::string>{"b.dat"}));

    // Exactly one match: the first call yields it and the next reports no more.
    std::string only = dir.path() + "/*.dat";
    WIN32_FIND_DATA fd;
    HANDLE h = FindFirstFile(only.c_str(), &fd);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(fd.cFileName, "b.dat");
    // The record is filled with a pattern first, so that zeros after the call can only come from
    // the call itself.
    std::memset(&fd, 0x5a, sizeof fd);
    EXPECT_FALSE(FindNextFile(h, &fd));
    EXPECT_EQ(fd.cFileName[0], 0);  // cleared even without a match
    EXPECT_EQ(fd.dwFileAttributes, 0u);
    EXPECT_EQ(FindClose(h), 1);
    chmod(dir.file("ro.txt").c_str(), 0644);
}

TEST(FindFile, FailuresGiveTheInvalidHandle) {
    TempDir dir;
    WriteFile(dir.file("a.txt"), "a");
    WIN32_FIND_DATA fd;
    // A pattern without a match and a folder that does not exist give the same answer, so a caller
    // cannot tell them apart by the handle.
    EXPECT_EQ(FindFirstFile((dir.path() + "/*.none").c_str(), &fd), INVALID_HANDLE_VALUE);
    EXPECT_EQ(FindFirstFile((dir.path() + "/missing/*").c_str(), &fd), INVALID_HANDLE_VALUE);
    EXPECT_EQ(FindFirstFile("a.txt", &fd), INVALID_HANDLE_VALUE);  // no folder
    EXPECT_EQ(FindFirstFile(nullptr, &fd), INVALID_HANDLE_VALUE);
    std::string longFolder = "/" + std::string(1022, 'x');  // 1023 bytes
    EXPECT_EQ(FindFirstFile((longFolder + "/*").c_str(), &fd), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(FindNextFile(INVALID_HANDLE_VALUE, &fd));
    EXPECT_EQ(FindClose(INVALID_HANDLE_VALUE), 0);
    EXPECT_EQ(FindClose(nullptr), 0);
    // A file handle is not a search.
    HANDLE file = CreateFile(dir.file("a.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // The handle is valid but of another kind, so the search call has to look at the kind before
    // it uses the object.
    EXPECT_FALSE(FindNextFile(file, &fd));
    CloseHandle(file);
}

TEST(FindFile, RootFolderAndLongNames) {
    // "/x" searches the root folder.
    auto names = FindAll("/*");
    // Either of two usual top-level folders is enough, since a container may lack one of them.
    EXPECT_TRUE(names.count("proc") || names.count("usr")) << names.size();
    TempDir dir;
    // 255 bytes is the longest name the usual Linux file systems allow; it must come through
    // cFileName uncut.
    std::string longName(255, 'n');
    WriteFile(dir.file(longName), "x");
    EXPECT_EQ(FindAll(dir.path() + "/n*"), (std::set<std::string>{longName}));
    // CloseHandle works on a search handle too.
    WIN32_FIND_DATA fd;
    HANDLE h = FindFirstFile((dir.path() + "/*").c_str(), &fd);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(MacHandleObject(h)->Kind(), kMacFindFile);
    EXPECT_TRUE(CloseHandle(h));
}

// Paths and text ----------------------------------------------------------------------

TEST(Paths, SplitPathTable) {
    // The folder ends at the last slash or backslash, whichever comes later, and keeps it. The
    // extension starts at the last dot of what remains and keeps the dot, so ".hidden" is all
    // extension and "file." has the extension ".".
    struct Case {
        const char* path;
        const char *drive, *folder, *name, *ext;
    } cases[] = {
        {"/a/b.c/file.tar.gz", "", "/a/b.c/", "file.tar", ".gz"},
        {"C:\\dir\\sub\\x.png", "C:", "\\dir\\sub\\", "x", ".png"},
        {"D:/a/b/clip.0007", "D:", "/a/b/", "clip", ".0007"},
        {"mixed\\dir/name", "", "mixed\\dir/", "name", ""},
        {"noext", "", "", "noext", ""},
        {".hidden", "", "", "", ".hidden"},
        {"/trailing/", "", "/trailing/", "", ""},
        {"", "", "", "", ""},
        {"file.", "", "", "file", "."},
    };
    for (auto& c : cases) {
        // Three bytes hold the drive letter, the colon and the closing zero.
        char drive[3], folder[MAX_PATH], name[256], ext[256];
        _splitpath(c.path, drive, folder, name, ext);
        SCOPED_TRACE(c.path);
        EXPECT_STREQ(drive, c.drive);
        EXPECT_STREQ(folder, c.folder);
        EXPECT_STREQ(name, c.name);
        EXPECT_STREQ(ext, c.ext);
        _splitpath(c.path, nullptr, nullptr, nullptr, nullptr);  // outputs may be null
    }
    // Over-long parts are cut to their buffers.
    std::string longPath =
        "/" + std::string(400, 'd') + "/" + std::string(300, 'n') + "." + std::string(300, 'e');
    char drive[3], folder[MAX_PATH], name[256], ext[256];
    _splitpath(longPath.c_str(), drive, folder, name, ext);
    // The folder part has 402 characters and is cut to MAX_PATH - 1, which leaves room for the
    // zero; name and extension go from 300 or more down to 255.
    EXPECT_EQ(std::strlen(folder), 259u);
    EXPECT_EQ(std::strlen(name), 255u);
    EXPECT_EQ(std::strlen(ext), 255u);
}

TEST(Paths, MakePathTable) {
    struct Case {
        const char *folder, *name, *ext, *want;
    } cases[] = {
        {"dir\\", "x", "txt", "dir/x.txt"}, {"dir/", "x", ".txt", "dir/x.txt"},
        {"dir", "x", "", "dir/x"},          {"", "file", "png", "file.png"},
        {nullptr, "file", nullptr, "file"}, {"/only/folder/", "", "txt", "/only/folder/.txt"},
        {"/f", nullptr, nullptr, "/f"},
    };
    for (auto& c : cases) {
        char out[MAX_PATH];
        // The drive is dropped, a closing backslash becomes a slash, and a slash or a dot is added
        // only where it is missing. With neither name nor extension the folder stays as it is,
        // without a slash at its end.
        _makepath(out, "C:", c.folder, c.name, c.ext);
        EXPECT_STREQ(out, c.want);
    }
    char out[MAX_PATH];
    std::string longName(400, 'q');
    _makepath(out, nullptr, "/d", longName.c_str(), "x");
    // An over-long result is cut so that the closing zero still fits in the buffer.
    EXPECT_EQ(std::strlen(out), MAX_PATH - 1u);
}

TEST(Paths, StricmpAndSmallHelpers) {
    // The results are exactly -1, 0 and 1, not just of the right sign, and a string that is the
    // beginning of another sorts before it.
    EXPECT_EQ(_stricmp("abc", "ABC"), 0);
    EXPECT_EQ(_stricmp("abc", "abd"), -1);
    EXPECT_EQ(_stricmp("b", "A"), 1);
    EXPECT_EQ(_stricmp("ab", "abc"), -1);
    EXPECT_EQ(_stricmp("abc", "ab"), 1);
    EXPECT_EQ(_stricmp("_", "a"), 1);  // upper-cased: '_' (0x5F) sorts after 'A' (0x41)
}

TEST(Paths, ShellPathAndDropHandles) {
    char out[MAX_PATH];
    // The item list is here simply the path as text. Null and empty fail, but a path that is too
    // long is cut to 259 characters and still counts as a success.
    EXPECT_FALSE(SHGetPathFromIDList(nullptr, out));
    EXPECT_FALSE(SHGetPathFromIDList("", out));
    EXPECT_TRUE(SHGetPathFromIDList("/a/b", out));
    EXPECT_STREQ(out, "/a/b");
    std::string longPath(500, 'p');
    EXPECT_TRUE(SHGetPathFromIDList(longPath.c_str(), out));
    EXPECT_EQ(std::strlen(out), 259u);

    char text[] = "unchanged";
    ConvertToDisplayName(text, sizeof text);
    EXPECT_STREQ(text, "unchanged");

    HDROP drop = MakeDropHandle("/movies/clip.mov");
    // The index 0xFFFFFFFF asks for the number of files, and a drop handle made this way holds
    // one.
    EXPECT_EQ(DragQueryFile(drop, 0xFFFFFFFF, nullptr, 0), 1u);
    // Without a buffer the answer is the size needed, zero included: 17. With one it is the number
    // of characters copied, so the same path gives 16 in a large buffer and 7 in one of 8 bytes.
    EXPECT_EQ(DragQueryFile(drop, 0, nullptr, 0), 17u);
    char buf[8];
    EXPECT_EQ(DragQueryFile(drop, 0, buf, sizeof buf), 7u);
    EXPECT_STREQ(buf, "/movies");
    char big[64];
    EXPECT_EQ(DragQueryFile(drop, 0, big, sizeof big), 16u);
    EXPECT_STREQ(big, "/movies/clip.mov");
    // A buffer of size 0 is not taken as a question about the size: nothing is copied and the
    // answer is 0.
    EXPECT_EQ(DragQueryFile(drop, 0, big, 0), 0u);
    DragAcceptFiles(nullptr, TRUE);
    DragFinish(drop);
}

TEST(Paths, ShellExecuteNeverRunsAShell) {
    TempDir dir;
    // This file would appear only if one of the texts below were run as a command.
    std::string marker = dir.file("pwned");
    // A command separator, both forms of command substitution, and a text that starts like an
    // option and goes on with a pipe.
    const std::string hostile[] = {"x; touch " + marker, "$(touch " + marker + ")", "`touch " + marker + "`",
                                   "-x | touch " + marker};
    for (auto& file : hostile)
        EXPECT_EQ(ShellExecute(nullptr, "open", file.c_str(), nullptr, nullptr, 1), 1000);
    // A started program would run beside the test, so it gets time to make the marker before the
    // test looks for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(GetFileAttributes(marker.c_str()), 0xFFFFFFFFu);
    EXPECT_NE(ShellExecute(nullptr, "open", nullptr, nullptr, nullptr, 1), 1000);
}

// System information ------------------------------------------------------------------

TEST(SystemInfo, AgreesWithPython) {
    // Seven lines are printed. The last one is the first line of lsb_release, cut to 120
    // characters and freed of its quotes, or the kernel's name where that text is missing or has 4
    // characters or fewer.
    auto lines = Lines(RunPython(R"PY(
import os, pwd, socket
print(os.sysconf('SC_NPROCESSORS_ONLN'))
print(os.sysconf('SC_PHYS_PAGES') * os.sysconf('SC_PAGE_SIZE'))
print(pwd.getpwuid(os.getuid()).pw_name)
print(socket.gethostname().split('.')[0])
print(os.uname().release)
print(os.uname().sysname)
import subprocess
d = ''
if os.access('/usr/bin/lsb_release', os.X_OK):
    out = subprocess.run(['/usr/bin/lsb_release', '-s', '-d'], capture_output=True, text=True).stdout
    d = out.splitlines()[0][:120] if out else ''
    if len(d) > 4 and len(d) >= 2 and d[0] == '"' and d[-1] == '"':
        d = d[1:-1]
print(d if len(d) > 4 else os.uname().sysname)
)PY"));
    ASSERT_EQ(lines.size(), 7u);

    SYSTEM_INFO si;
    GetSystemInfo(&si);
    DWORD n = static_cast<DWORD>(std::stoul(lines[0]));
    EXPECT_EQ(si.dwNumberOfProcessors, n);
    // One bit for each processor: 4 processors give 15. A shift by 64 or more is undefined for a
    // 64-bit mask, so such machines expect all bits set.
    EXPECT_EQ(si.dwActiveProcessorMask, n >= 64 ? ~DWORD_PTR{0} : (DWORD_PTR{1} << n) - 1);

    MEMORYSTATUSEX ms;
    ASSERT_TRUE(GlobalMemoryStatusEx(&ms));
    EXPECT_EQ(ms.dwLength, 64u);
    EXPECT_EQ(ms.ullTotalPhys, std::stoull(lines[1]));
    EXPECT_GT(ms.ullAvailPhys, 0u);
    EXPECT_LE(ms.ullAvailPhys, ms.ullTotalPhys);
    // The page file figures repeat those of physical memory, and the virtual ones are constants of
    // 1 GiB and 512 MiB, so they tell nothing about the real address space.
    EXPECT_EQ(ms.ullTotalPageFile, ms.ullTotalPhys);
    EXPECT_EQ(ms.ullAvailPageFile, ms.ullAvailPhys);
    EXPECT_EQ(ms.ullTotalVirtual, 0x40000000u);
    EXPECT_EQ(ms.ullAvailVirtual, 0x20000000u);
    EXPECT_EQ(ms.ullAvailExtendedVirtual, 0u);

    char name[256];
    DWORD size = sizeof name;
    EXPECT_EQ(GetUserName(name, &size), lines[2].size());
    EXPECT_EQ(size, lines[2].size());
    EXPECT_EQ(name, lines[2]);
    // Three bytes take two characters and the closing zero. The size still reports the full
    // length, which lets a caller notice that the name was cut.
    char tiny[3] = {'x', 'x', 'x'};
    size = sizeof tiny;
    GetUserName(tiny, &size);
    EXPECT_EQ(size, lines[2].size());
    EXPECT_EQ(std::string(tiny), lines[2].substr(0, 2));

    size = sizeof name;
    EXPECT_EQ(GetComputerName(name, &size), lines[3].size());
    EXPECT_EQ(name, lines[3]);

    unsigned major = 0, minor = 0, build = 0;
    // A release such as 5.15.0-91-generic is read up to the dash. A number that is absent leaves
    // its variable at 0.
    std::sscanf(lines[4].c_str(), "%u.%u.%u", &major, &minor, &build);
    // Build in the upper 16 bits, minor version in the second byte, major in the lowest: 5.15.90
    // gives 90 * 65536 + 15 * 256 + 5 = 5902085.
    EXPECT_EQ(GetVersion(), (build << 16) | (minor << 8) | major);
    OSVERSIONINFO vi;
    ASSERT_TRUE(GetVersionEx(&vi));
    EXPECT_EQ(vi.dwMajorVersion, major);
    EXPECT_EQ(vi.dwMinorVersion, minor);
    EXPECT_EQ(vi.dwBuildNumber, build);
    EXPECT_EQ(vi.dwPlatformId, 2u);
    EXPECT_GT(std::strlen(vi.szCSDVersion), 0u);
    // The system description (or the kernel's name) comes first; a desktop name may follow.
    EXPECT_EQ(std::string(vi.szCSDVersion).find(lines[6]), 0u) << vi.szCSDVersion;
}

TEST(SystemInfo, VersionTextNamesTheDesktop) {
    EnvGuard xdg("XDG_CURRENT_DESKTOP"), gdm("GDMSESSION");
    OSVERSIONINFO plain, named;
    // Both variables have to go, since either one would add a desktop name to the plain text that
    // the later results are measured against.
    unsetenv("XDG_CURRENT_DESKTOP");
    unsetenv("GDMSESSION");
    GetVersionEx(&plain);
    // An empty first variable counts as unset, so the second one supplies the name.
    setenv("XDG_CURRENT_DESKTOP", "", 1);
    setenv("GDMSESSION", "Fallback", 1);
    GetVersionEx(&named);
    EXPECT_EQ(std::string(named.szCSDVersion), std::string(plain.szCSDVersion) + " {Fallback}");
    // GDMSESSION is still set to Fallback here, so this also shows which of the two wins.
    setenv("XDG_CURRENT_DESKTOP", "TestDesk", 1);
    GetVersionEx(&named);
    EXPECT_EQ(std::string(named.szCSDVersion), std::string(plain.szCSDVersion) + " {TestDesk}");
    // A name that would pass 127 characters is left off.
    setenv("XDG_CURRENT_DESKTOP", std::string(130, 'D').c_str(), 1);
    GetVersionEx(&named);
    // GDMSESSION still holds a short name, but it is not used in place of the one that is too
    // long.
    EXPECT_STREQ(named.szCSDVersion, plain.szCSDVersion);
}

TEST(SystemInfo, ModuleFileNameAndLanguage) {
    char buf[MAX_PATH];
    DWORD n = GetModuleFileName(nullptr, buf, sizeof buf);
    std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    // The path is cut to the buffer, so the expected text has to be cut in the same way when the
    // test runs from a deep folder.
    EXPECT_EQ(std::string(buf, n), exe.substr(0, MAX_PATH - 1));
    char small[5];
    // Five bytes hold four characters and the zero; the result counts the characters stored, not
    // those of the whole path.
    EXPECT_EQ(GetModuleFileName(nullptr, small, sizeof small), 4u);
    EXPECT_EQ(std::string(small), exe.substr(0, 4));
    EXPECT_EQ(GetModuleFileName(nullptr, nullptr, 10), 0u);

    EnvGuard lang("LANG");
    setenv("LANG", "de_DE.UTF-8", 1);
    EXPECT_STREQ(GetMostPreferredLanguage(), "de_DE.UTF-8");
    unsetenv("LANG");
    EXPECT_EQ(GetMostPreferredLanguage(), nullptr);
}

// Engine folders ------------------------------------------------------------------------

TEST(EngineFolders, UserFolderFromEnvironmentOrHome) {
    EnvGuard user("CORVEX_USER_FOLDER"), home("HOME");
    TempDir dir;
    // None of the three levels exists yet, so the folder must be made together with its parents.
    std::string nested = dir.file("deep/er/user");
    setenv("CORVEX_USER_FOLDER", nested.c_str(), 1);
    char* folder = FindUserFolder();
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(std::string(folder), nested);
    EXPECT_EQ(GetFileAttributes(folder), 0x10u);
    std::free(folder);

    // This variable has to go first, because it takes precedence over HOME.
    unsetenv("CORVEX_USER_FOLDER");
    setenv("HOME", dir.path().c_str(), 1);
    folder = FindUserFolder();
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(std::string(folder), dir.file(".Corvex"));
    EXPECT_EQ(GetFileAttributes(folder), 0x10u);
    std::free(folder);
}

// Without HOME (unset or empty) the home folder comes from the password
// database. Run in a child as a user whose home does not exist, so that no
// real home gets a folder.
TEST(EngineFolders, UserFolderWithoutHomeIsInThePasswordDatabasesHome) {
    // The cast gives both entries the type const char*; a bare nullptr beside a string would leave
    // the list without a common type.
    for (const char* home : {static_cast<const char*>(nullptr), ""}) {
        SCOPED_TRACE(home ? "empty HOME" : "no HOME");
        // Only the calling thread lives on in a forked child, so a lock held by another thread at
        // that moment would stay locked there for good.
        const pid_t child = corvex::test::ForkWhenOtherThreadsSleep();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const passwd* nobody = getpwnam("nobody");
            // The group is changed before the user, since the right to change it goes away with
            // the old user id. Exit code 77 tells the parent that the switch could not be made.
            if (!nobody || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(77);
            const std::string expected = std::string(nobody->pw_dir) + "/.Corvex";
            unsetenv("CORVEX_USER_FOLDER");
            if (home)
                setenv("HOME", home, 1);
            else
                unsetenv("HOME");
            char* folder = FindUserFolder();
            const bool right = folder && expected == folder;
            std::free(folder);
            // _exit ends the child without running exit handlers or flushing output buffers copied
            // from the parent, so the test framework does not report twice.
            _exit(right ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
        // Skipping returns from the whole test, so the second form of a missing HOME is not tried
        // either.
        if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot run as the user nobody";
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

// Puts the folder texts back as they were: the user folder this test's set-up
// names is removed when the test ends, and later tests (the recovery save's)
// would write into it.
class KeptFolderTexts {
public:
    KeptFolderTexts() {
        // The texts are duplicated and not just remembered by address, so the kept copies stay
        // valid whatever happens to the originals in the meantime.
        for (size_t i = 0; i < kSlots.size(); i++) kept_[i] = *kSlots[i] ? strdup(*kSlots[i]) : nullptr;
    }
    // Frees the text now in each variable and hands over the kept copy. The variable owns it from
    // then on, which is why kept_ is never freed. Each text must be null or come from malloc at
    // this point.
    ~KeptFolderTexts() {
        for (size_t i = 0; i < kSlots.size(); i++) {
            std::free(const_cast<char*>(*kSlots[i]));
            *kSlots[i] = kept_[i];
        }
    }

private:
    // Holds the addresses of the variables, not their values, so that the destructor can write to
    // them. kept_ uses the same index for the same variable.
    static inline const std::array<const char**, 4> kSlots = {&executable_name, &home_lib_dir, &home_bin_dir,
                                                              &home_app_dir};
    std::array<char*, 4> kept_{};
};

TEST(EngineFolders, SetupFillsTheFolderTexts) {
    // Must come before SetupEngineFolders, or it would keep the new texts instead of the old ones.
    KeptFolderTexts keep;
    SetupEngineFolders();
    std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    // Stops the test here on a null pointer, from which the next line could not build a string.
    ASSERT_NE(executable_name, nullptr);
    EXPECT_EQ(std::string(executable_name), exe);
    EXPECT_EQ(std::string(home_lib_dir), exe.substr(0, exe.rfind('/')));
    EXPECT_STREQ(home_bin_dir, home_lib_dir);
    EXPECT_EQ(std::string(home_app_dir), corvex::test::UserFolder());
}

TEST(EngineFolders, AbsolutePathsKeepDotDotAndLinks) {
    const std::string here = std::filesystem::current_path().string();
    // Empty and "." parts are dropped, but ".." stays: if /a is a link, /a/../b is not the same
    // place as /b. UTF-8 bytes and a percent sign must pass through unchanged.
    const struct {
        const char* in;
        std::string want;
    } cases[] = {
        {"", ""},
        {"/a//b/./c.cxi", "/a/b/c.cxi"},
        {"/a/../b", "/a/../b"},
        {"s.cxi", here + "/s.cxi"},
        {"./x/./\xC3\xA9 100%.cxi", here + "/x/\xC3\xA9 100%.cxi"},
        {"/", "/"},
    };
    for (const auto& c : cases) EXPECT_EQ(std::string(AbsolutePath(c.in)), c.want) << c.in;
}

// Installed in a folder whose path is past MAX_PATH (a deep, UTF-8 named
// one), the program's folder is still the folder it runs from: the test
// above, run from a link of this program there, must hold too.
TEST(EngineFolders, AProgramFolderPastMaxPathIsKeptWhole) {
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    if (exe.size() > 300) GTEST_SKIP() << "already run from a long folder";
    corvex::test::TempDir dir;
    std::string deep = dir.path();
    // Each level adds a slash, 80 letters and a two-byte letter, 83 bytes in all, so four levels
    // add 332 and pass MAX_PATH. A single name stays well below the limit of 255 bytes.
    for (int i = 0; i < 4; i++) deep += "/" + std::string(80, char('a' + i)) + "\xC3\xA9";
    std::filesystem::create_directories(deep);
    const std::string linked = deep + "/" + std::filesystem::path(exe).filename().string();
    std::error_code failed;
    // A hard link is needed, since /proc/self/exe would follow a symbolic one back to the short
    // path. Hard links cannot cross file systems, so a failure skips the test instead of failing
    // it.
    std::filesystem::create_hard_link(exe, linked, failed);
    if (failed) GTEST_SKIP() << "cannot link the program beside the long folder: " << failed.message();
    std::string out;
    // The linked program runs only the set-up test and exits with 0 if it passes. Its error output
    // is joined to the normal one, so that a failure here shows the whole report of that run.
    const int status = corvex::test::RunCommand(
        "'" + linked + "' --gtest_filter=EngineFolders.SetupFillsTheFolderTexts 2>&1", &out);
    EXPECT_EQ(status, 0) << out;
}

}  // namespace
