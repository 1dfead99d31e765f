#include "engine/scene/ruid.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/platform/files.h"
#include "engine/platform/loggia.h"
#include "engine/platform/threads.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/platform/window_misc.h"
#include "engine/scenedb/cvxi.h"

std::atomic<RUID> RUID_high_water{0};

namespace {

int64_t SystemClock() {
    FILETIME t;
    GetSystemTimeAsFileTime(&t);
    return static_cast<int64_t>(FileTimeToU64(t));
}

RUIDClock gClock = SystemClock;

// Scene attribute holding the high-water mark at the last save.
constexpr int kSceneHighWater = 72;
// A clock behind the scene's ids by up to this many seconds is waited out.
constexpr double kMaxWaitSeconds = 60;
constexpr int kNameBuffer = 256;
constexpr UINT kWarningBox = 0x30;

// Raises the number that ends name (a NUL-terminated text in a buffer of
// capacity bytes): trailing 9s carry, a digit before them goes up by one,
// otherwise a 1 is inserted there. A name at the buffer's limit gives up the
// character before its number instead of growing.
void IncrementTrailingNumber(char* name, size_t capacity) {
    int len = int(std::strlen(name));
    int i = len - 1;
    while (i >= 0 && name[i] == '9') {
        name[i] = '0';
        i--;
    }
    if (i >= 0 && name[i] >= '0' && name[i] <= '8') {
        name[i]++;
        return;
    }
    // name[i] is not a digit (or i is -1): a 1 goes in at i + 1.
    int at = i + 1;
    if (size_t(len) + 1 >= capacity) {
        if (at > 0) {
            name[at - 1] = '1';
            return;
        }
        // All digits and full: drop the last digit to make room.
        len--;
        name[len] = 0;
    }
    std::memmove(name + at + 1, name + at, size_t(len - at) + 1);
    name[at] = '1';
}

// name compared without regard to ASCII case, as _stricmp compares.
std::string Folded(const std::string& name) {
    std::string f(name);
    for (char& c : f) c = char(std::toupper(static_cast<unsigned char>(c)));
    return f;
}

// name with its trailing number raised once. A name already past the buffer
// is raised on its whole text: cutting it there would lose the rest (and
// could split a UTF-8 character).
std::string Raised(const std::string& name) {
    const size_t capacity = name.size() >= size_t(kNameBuffer) ? name.size() + 2 : size_t(kNameBuffer);
    std::vector<char> buf(capacity);
    std::memcpy(buf.data(), name.c_str(), name.size() + 1);
    IncrementTrailingNumber(buf.data(), capacity);
    return buf.data();
}

// The raised form of original given folded: raising only rewrites what
// follows the last character that is not a digit, so everything up to it
// is original's, letter case and all.
std::string Recased(const std::string& original, const std::string& folded) {
    size_t keep = folded.find_last_not_of("0123456789");
    keep = keep == std::string::npos ? 0 : keep + 1;
    if (keep > original.size()) return folded;
    return original.substr(0, keep) + folded.substr(keep);
}

}  // namespace

RUIDClock SetRUIDClock(RUIDClock clock) {
    RUIDClock old = gClock;
    gClock = clock ? clock : SystemClock;
    return old;
}

int64_t ReadRUIDClock() { return gClock(); }

RUID CreateNewRUID() {
    const int64_t t = gClock();
    // Another thread may move the mark between the read and the store.
    RUID seen = RUID_high_water.load();
    RUID id;
    do {
        id = t > seen ? t : seen + 1;
    } while (!RUID_high_water.compare_exchange_weak(seen, id));
    return id;
}

int RUIDAttrOfClass(int nodeClass) {
    switch (nodeClass) {
        case kClassShot:
            return 105;
        case kClassTracker:
            return 16;
        case kClassObject:
            return 58;
        case kClassMesh:
            return 53;
        case kClassExtra:
            return 2;
        case kClassLight:
            return 8;
        case kClassSpline:
            return 7;
        case kClassPrepSet:
            return 3;
        case kClassFlex:
            return 16;
        case kClassCurve:
            return 16;
        case kClassPhase:
            return 2;
        case kClassNote:
            return 0;
        default:
            return -1;
    }
}

void ClockGapMessage(double d, RString& out) {
    RString gap;
    if (d > 604800)
        gap.SPrintf("%.1lf weeks", d / 604800);
    else if (d > 86400)
        gap.SPrintf("%.1lf days", d / 86400);
    else if (d > 3600)
        gap.SPrintf("%.1lf hours", d / 3600);
    else
        gap.SPrintf("%.1lf minutes", d / 60);
    out = "Unsynchronized clocks, can not open this file successfully for another ";
    out += gap;
    out += ". Corvex must quit.";
}

// ---- CvxI: id order and unique names ----

int CvxI::FindIndexByRUID(RUID id, int nodeClass, int idAttr) const {
    int lo = -1, hi = GetCount(nodeClass);
    if (hi <= 0) return -1;
    for (;;) {
        int mid = (lo + hi) / 2;
        RUID v = GetRUID(nodeClass, mid, idAttr);
        if (id < v) {
            if (mid - lo <= 1) return -1;
            hi = mid;
        } else if (id == v) {
            return mid;
        } else {
            if (hi - mid < 2) return -1;
            lo = mid;
        }
    }
}

int CvxI::SortSlotByRUID(int nodeClass, int idAttr, int pairedClass) {
    int count = GetCount(nodeClass);
    if (count < 2) return 0;
    int swaps = 0;
    for (;;) {
        int pass = 0;
        for (int i = 0; i + 1 < count; i++) {
            if (GetRUID(nodeClass, i + 1, idAttr) < GetRUID(nodeClass, i, idAttr)) {
                if (!SwapWithNext(nodeClass, i)) continue;
                if (pairedClass >= 0) SwapWithNext(pairedClass, i);
                pass++;
            }
        }
        swaps += pass;
        if (!pass) return swaps;
    }
}

bool CvxI::CheckHighWater() {
    RUID n = CreateNewRUID();
    RUID h = GetRUID(kClassScene, kSceneHighWater);
    if (n >= h) return true;
    double d = double(h - n) * 1e-7;
    if (d <= kMaxWaitSeconds) {
        RString msg;
        msg.SPrintf("Resynchronizing clocks, please wait for %.1f seconds", d + 0.5);
        if (loggia) loggia->ReportInfo(msg);
        Sleep(static_cast<DWORD>(std::lround((d + 0.5) * 1000)));
        return true;
    }
    RString msg;
    ClockGapMessage(d, msg);
    // The library build shows no message box, so the log keeps the reason.
    if (loggia) loggia->ReportError(msg);
    MessageBox(hMainWindow, msg, "Corvex", kWarningBox);
    if (!(GetAsyncKeyState('Q') & 0x8000)) PostQuitMessage(0);
    return false;
}

namespace {

// One more than the decimal number `text` starts with, in digits, for a
// number too large for a long: the digits as strtol reads them, without
// leading zeros, raised by one.
std::string DigitsPlusOne(const char* text) {
    while (std::isspace(static_cast<unsigned char>(*text))) text++;
    if (*text == '+') text++;
    while (*text == '0') text++;
    std::string digits;
    while (std::isdigit(static_cast<unsigned char>(*text))) digits += *text++;
    int i = static_cast<int>(digits.size()) - 1;
    for (; i >= 0 && digits[i] == '9'; i--) digits[i] = '0';
    if (i >= 0)
        digits[i]++;
    else
        digits.insert(digits.begin(), '1');
    return digits;
}

}  // namespace

void CvxI::CreateUniqueName(int nodeClass, int nameAttr, const char* prefix, RString& out) const {
    if (!prefix) prefix = "";
    size_t plen = std::strlen(prefix);
    long number = 0;
    std::string rest;
    RString name;
    for (int i = 0; i < GetCount(nodeClass); i++) {
        GetRS(name, nodeClass, i, nameAttr);
        if (size_t(name.Len()) > plen && std::strncmp(name, prefix, plen) == 0) {
            rest = static_cast<const char*>(name) + plen;
            number = std::strtol(rest.c_str(), nullptr, 10);
        }
    }
    // strtol stops at the largest long: one more would wrap to a negative number.
    if (number == LONG_MAX)
        out.SPrintf("%s%s", prefix, DigitsPlusOne(rest.c_str()).c_str());
    else
        out.SPrintf("%s%ld", prefix, number + 1);
}

void CvxI::MakeNamesUnique(int nodeClass, int first, int nameAttr) {
    const int count = GetCount(nodeClass);
    if (first < 0) first = 0;
    // The names of the items before the one at hand, case folded. An item's
    // new name is the first of its raised numbers that none of them has:
    // where raising, walking past equal neighbours and starting again ends,
    // found without reading the earlier items again.
    std::unordered_set<std::string> taken;
    // Taken name -> a later name of its raised numbers that was free when last
    // looked for, all between being taken: later searches jump ahead.
    std::unordered_map<std::string, std::string> ahead;
    std::vector<std::string> path;
    RString read;
    std::string name, back;
    int stuck = 0;
    for (int i = 0; i < count; i++) {
        GetRS(read, nodeClass, i, nameAttr);
        name = static_cast<const char*>(read);
        if (name.empty()) continue;  // an empty name is left alone and matches nothing after it
        std::string key = Folded(name);
        if (taken.insert(key).second || i < first) continue;

        // Without a cycle each step lands on another taken name, so more steps
        // than there are taken names mean the numbers came round again.
        path.clear();
        std::string at = key;
        bool free = false;
        for (size_t steps = 0; steps <= taken.size() && !free; steps++) {
            path.push_back(at);
            auto jump = ahead.find(at);
            at = jump != ahead.end() ? jump->second : Raised(at);
            free = taken.count(at) == 0;
        }
        if (!free) {
            stuck++;
            continue;
        }
        for (const std::string& p : path) ahead[p] = at;
        const std::string wanted = Recased(name, at);
        // A record that cannot hold the new name (a hostile file's list or
        // datum where a record belongs) reads back otherwise: it keeps that.
        const int set = SetS(wanted.c_str(), nodeClass, i, nameAttr);
        GetRS(read, nodeClass, i, nameAttr);
        back = static_cast<const char*>(read);
        if (!set || wanted != back) {
            stuck++;
            if (!back.empty()) taken.insert(Folded(back));
            continue;
        }
        taken.insert(at);
    }
    if (stuck && loggia) {
        RString msg;
        msg.SPrintf("%d names of node class %d could not be made unique.", stuck, nodeClass);
        loggia->ReportLogged(msg);
    }
}
