/*
 * Turns the settings of a run into a line of text and back. Encode appends the items one after
 * another, partly through the AddArg overloads. Decode walks the text once, holds the value read
 * last and stores it when it meets a letter. The letter alone ties a value to its field, so the
 * letters in Encode and in Decode's switch must agree. The small readers at the top decide what
 * malformed or partial numbers give. A new setting needs a line in Reset, Decode, Encode and
 * operator==.
 */
#include "engine/viewshift/view_shift_args.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/platform/loggia.h"

namespace {

// strtol's reading (blanks and a sign allowed, 0 without digits), cut to 32
// bits by dropping the high bits.
int32_t ReadInt(const char* s, const char** end = nullptr) {
    char* e = nullptr;
    errno = 0;
    const long v = std::strtol(s, &e, 10);
    if (end) *end = e;
    // The casts go through unsigned types so that dropping the high bits is plain modular
    // arithmetic: where long has 64 bits, 4294967297 gives 1.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long>(v)));
}

// An optional "-" and decimal digits, read into 64 bits (wrapping, as the
// digits of an id never overflow); nothing else is accepted before them.
RUID ReadId(const char* s) {
    const bool negative = *s == '-';
    if (negative) s++;
    uint64_t v = 0;
    for (; *s >= '0' && *s <= '9'; s++) v = v * 10 + uint64_t(*s - '0');
    // The sign is applied in unsigned arithmetic, so the most negative id needs no positive
    // counterpart in the signed type. For "-5", v is 5, 0 - v wraps to 2^64 - 5, and the cast
    // gives -5.
    return static_cast<RUID>(negative ? 0 - v : v);
}

// "%d,%d": the second limit only when the first number and the comma read.
void ReadRange(const char* s, int32_t out[2]) {
    const char* e = nullptr;
    const int32_t first = ReadInt(s, &e);
    // strtol leaves e at s when it finds no digits, so ",5" changes neither limit. "7" sets the
    // first limit and keeps the second, as does "7,x".
    if (e == s) return;
    out[0] = first;
    if (*e != ',') return;
    const char* t = e + 1;
    const int32_t second = ReadInt(t, &e);
    if (e != t) out[1] = second;
}

// The whole number, then the fraction dropped (2.7 gives 2, 1e+06 gives
// 1000000). A text without a finite number gives 0, as no digits did.
double ReadWholeFrame(const char* s) {
    // AddArg writes this setting with %g, which can produce an exponent. An integer reader would
    // stop at the "e" and take 1e+06 for 1.
    const double v = std::strtod(s, nullptr);
    return std::isfinite(v) ? std::trunc(v) : 0.0;
}

}  // namespace

ViewShiftArgs::ViewShiftArgs() { Reset(); }

// The constructor relies on this to give the number fields their first values. Decode does not
// call it, so a caller who wants unnamed fields at their defaults must reset first.
void ViewShiftArgs::Reset() {
    viewCam = 0;
    viewFrames[0] = 0;
    viewFrames[1] = 1000000000;
    outType = 0;
    texWidth = 2048;
    texHeight = 2048;
    edgeAA = 1;
    interp = 1;
    clipMap = 0;
    srcCam = 0;
    timeMode = 0;
    limitSrc = 0;
    srcFrames[0] = 0;
    srcFrames[1] = 1000000000;
    phaseIndex = -1;
    frameControl = 0;
    distance = 0;
    honorSrc = 0;
    honorView = 0;
    honorGarbage = 0;
    honorIllum = 0;
    removalMeshes.Clear();
    ignoreMeshes.Clear();
    playWhenDone = 1;
    pullIn = 0;
    pushOut = 0;
}

void ViewShiftArgs::Decode(const char* text) {
    if (!text) return;
    RString value;
    // The loop has no step of its own because a value item advances p past its ";" while a letter
    // advances it by one. In "$640;w$480;h" the first pass stores 640 as text, the second assigns
    // it to texWidth, and the next two do the same for texHeight. The value stays in hand after
    // its letter, so "$512;wh" sets both sides.
    for (const char* p = text; *p;) {
        if (*p == '$') {
            const char* end = std::strchr(p + 1, ';');
            if (!end) return;  // an unterminated item is dropped and ends the text
            value.Substr(p + 1, 0, int(end - (p + 1)));
            p = end + 1;
            continue;
        }
        const char* v = value;
        // Letter case matters: "l" is honorIllum and "L" is limitSrc. An unknown letter is skipped
        // and reading goes on behind it.
        switch (*p) {
            case 'A':
                frameControl = ReadWholeFrame(v);
                break;
            case 'a':
                edgeAA = ReadInt(v);
                break;
            case 'C':
                srcCam = ReadId(v);
                break;
            case 'c':
                viewCam = ReadId(v);
                break;
            case 'D':
                playWhenDone = ReadInt(v);
                break;
            case 'd':
                distance = std::strtod(v, nullptr);
                break;
            case 'F':
                ReadRange(v, srcFrames);
                break;
            case 'f':
                ReadRange(v, viewFrames);
                break;
            case 'g':
                honorGarbage = ReadInt(v);
                break;
            case 'h':
                texHeight = ReadInt(v);
                break;
            case 'i':
                interp = ReadInt(v);
                break;
            case 'I':
                ignoreMeshes = value;
                break;
            case 'l':
                honorIllum = ReadInt(v);
                break;
            case 'L':
                limitSrc = ReadInt(v);
                break;
            case 'o':
                outType = ReadInt(v);
                break;
            case 'p':
                pullIn = std::strtod(v, nullptr);
                break;
            case 'P':
                pushOut = std::strtod(v, nullptr);
                break;
            case 'r':
                removalMeshes = value;
                break;
            case 'S':
                honorSrc = ReadInt(v);
                break;
            case 's':
                honorView = ReadInt(v);
                break;
            case 't':
                timeMode = ReadInt(v);
                break;
            case 'w':
                texWidth = ReadInt(v);
                break;
            case 'x':
                clipMap = ReadInt(v);
                break;
            default:
                break;
        }
        p++;
    }
}

void ViewShiftArgs::AddArg(int letter, int value, RString& out) {
    RString item;
    item.SPrintf("$%d;%c", value, letter);
    out += item;
}

void ViewShiftArgs::AddArg(int letter, double value, RString& out) {
    RString item;
    // %g keeps six significant digits, so 0.12345678 goes out as 0.123457.
    item.SPrintf("$%g;%c", value, letter);
    out += item;
}

void ViewShiftArgs::AddArg(int letter, const char* value, RString& out) {
    if (!value) value = "";
    // Decode ends a value at its first ";" and reads what follows as letters. A value "a;t" under
    // letter r would set removalMeshes to "a" and, on the way, timeMode to 0.
    if (std::strchr(value, ';')) {
        RString msg;
        msg.SPrintf("View shift: setting '%c' left out of the settings text: its value holds a ';'", letter);
        if (loggia) loggia->ReportLogged(msg);
        return;
    }
    RString item;
    item.SPrintf("$%s;%c", value, letter);
    out += item;
}

void ViewShiftArgs::Encode(RString& out) const {
    RString item;
    // Ids are 64 bits wide and ranges hold two numbers, so neither fits an AddArg overload. Their
    // formats match what ReadId and ReadRange accept.
    auto id = [&](int letter, RUID v) {
        item.SPrintf("$%lld;%c", static_cast<long long>(v), letter);
        out += item;
    };
    auto range = [&](int letter, const int32_t r[2]) {
        item.SPrintf("$%d,%d;%c", r[0], r[1], letter);
        out += item;
    };
    AddArg('A', frameControl, out);
    AddArg('a', edgeAA, out);
    id('C', srcCam);
    id('c', viewCam);
    AddArg('D', playWhenDone, out);
    AddArg('d', distance, out);
    range('F', srcFrames);
    range('f', viewFrames);
    AddArg('g', honorGarbage, out);
    AddArg('h', texHeight, out);
    AddArg('i', interp, out);
    AddArg('I', static_cast<const char*>(ignoreMeshes), out);
    AddArg('l', honorIllum, out);
    AddArg('L', limitSrc, out);
    AddArg('o', outType, out);
    AddArg('p', pullIn, out);
    AddArg('P', pushOut, out);
    AddArg('r', static_cast<const char*>(removalMeshes), out);
    AddArg('S', honorSrc, out);
    AddArg('s', honorView, out);
    AddArg('t', timeMode, out);
    AddArg('w', texWidth, out);
    AddArg('x', clipMap, out);
}

// phaseIndex counts here although the text form leaves it out, so settings decoded into a fresh
// object can differ from the encoded ones in that field alone.
bool ViewShiftArgs::operator==(const ViewShiftArgs& o) const {
    return viewCam == o.viewCam && viewFrames[0] == o.viewFrames[0] && viewFrames[1] == o.viewFrames[1] &&
           outType == o.outType && texWidth == o.texWidth && texHeight == o.texHeight && edgeAA == o.edgeAA &&
           interp == o.interp && clipMap == o.clipMap && srcCam == o.srcCam && timeMode == o.timeMode &&
           limitSrc == o.limitSrc && srcFrames[0] == o.srcFrames[0] && srcFrames[1] == o.srcFrames[1] &&
           phaseIndex == o.phaseIndex && frameControl == o.frameControl && distance == o.distance &&
           honorSrc == o.honorSrc && honorView == o.honorView && honorGarbage == o.honorGarbage &&
           honorIllum == o.honorIllum && removalMeshes.Cmp(o.removalMeshes) == 0 &&
           ignoreMeshes.Cmp(o.ignoreMeshes) == 0 && playWhenDone == o.playWhenDone && pullIn == o.pullIn &&
           pushOut == o.pushOut;
}
