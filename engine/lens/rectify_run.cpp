// The grid rectifier's run: the option string, the stages in their fixed
// order (points, fit, tilt, plan, maps), the summary, and the shot binding's
// script entry.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "engine/lens/lens_solver.h"
#include "engine/lens/rectify.h"
#include "engine/platform/loggia.h"
#include "engine/scenedb/cvxi.h"

namespace {

// Saturates: a number past an int stays at the end of the range it left.
int RectifyInt(const RString& v) {
    const long n = std::strtol(v, nullptr, 10);
    // Where long is wider than int, a plain cast could turn a huge number negative: "3000000000"
    // clamps to 2147483647 here. Text without digits gives 0.
    return static_cast<int>(std::clamp<long>(n, INT_MIN, INT_MAX));
}
// Text without digits reads as 0, with no error. For the spacing and distance options, CorrectTilt
// later refuses that 0.
double RectifyReal(const RString& v) { return std::strtod(v, nullptr); }

}  // namespace

// Reads one letter at a time; a letter that needs a value takes the last "$...;" seen before it.
// The value stays in force until the next "$", so "$5;bp" sets the border to 0.05 and the padding
// to 5. A null string counts as empty. Any other character, a space included, fails with a message
// in text, and settings read before it stay changed.
int Rectify::ParseArgs(const char* options, RString& text) {
    RString value;
    const char* s = options ? options : "";
    while (*s) {
        const char c = *s++;
        if (c == '$') {
            // The value runs to the next ";" or to the end, which ends the string.
            const char* end = s;
            while (*end && *end != ';') end++;
            value.Substr(s, 0, static_cast<int>(end - s));
            if (!*end) return 1;
            s = end + 1;
            continue;
        }
        switch (c) {
            case 'A':
                // The switches are counters that the code here tests only for nonzero, so
                // repeating a letter does no harm.
                writeAlpha++;
                break;
            case 'C':
                compression = value;
                break;
            case 'D':
                cameraDistance = RectifyReal(value);
                break;
            case 'F':
                fitDataFile = value;
                break;
            case 'G': {
                int a, b, cc, d;
                // The second and third numbers swap places on the way in: "1 8 2 6" gives RecT{1,
                // 2, 8, 6}. Unless all four numbers parse, the range keeps its earlier value.
                if (std::sscanf(value, "%d%d%d%d", &a, &b, &cc, &d) == 4) fitGridRange = RecT{a, cc, b, d};
                break;
            }
            case 'S':
                gridSpacing = RectifyReal(value);
                break;
            case 'T':
                tiltCount++;
                break;
            case 'W':
                weightConstant = RectifyReal(value);
                break;
            case 'a':
                sameAspect++;
                break;
            case 'b':
                // Given in percent and kept as a fraction: "5" is stored as 0.05, and Summarize
                // multiplies it by 100 again.
                border = RectifyReal(value) * 0.01;
                break;
            case 'c':
                clamp++;
                break;
            case 'f':
                fitFlags = RectifyInt(value);
                break;
            case 'g':
                fileGridRows = RectifyInt(value);
                // A value without digits arrives as 0 and is refused here too.
                if (fileGridRows < 1 || fileGridRows > kRectifyMaxGridRows) {
                    text.SPrintf("Bad RectiFit grid rows %d (1 to %d)", fileGridRows, kRectifyMaxGridRows);
                    return 0;
                }
                break;
            case 'm':
                multipleOf16++;
                break;
            case 'o':
                onePass++;
                break;
            case 'p':
                padding = RectifyInt(value);
                if (padding < 0) {
                    text.SPrintf("Bad padding %d: it cannot be negative", padding);
                    return 0;
                }
                break;
            case 'q':
                squarePixels++;
                break;
            case 'r': {
                int a, b;
                // One number means a single frame, so "12" sets both ends to 12. An empty value
                // makes sscanf return EOF, which ends in the error branch.
                const int n = std::sscanf(value, "%d%d", &a, &b);
                if (n == 2) {
                    fitFirstFrame = a;
                    fitLastFrame = b;
                } else if (n == 1) {
                    fitFirstFrame = fitLastFrame = a;
                } else {
                    text = "Bad RectiFit frame range";
                    return 0;
                }
                break;
            }
            case 's':
                keepSharp++;
                break;
            case 'w':
                weightMode = RectifyInt(value);
                break;
            case 'x': {
                int w, h;
                // Both sizes must be present and at least 1; otherwise both become 0, so one is
                // never set without the other. "640 0" gives 0 and 0, not an error.
                if (std::sscanf(value, "%d %d", &w, &h) != 2 || w < 1 || h < 1) w = h = 0;
                fixedWidth = w;
                fixedHeight = h;
                break;
            }
            default:
                text = "Bad character in argument string";
                return 0;
        }
    }
    return 1;
}

// Appends to text, so the caller must have emptied it. The notes that the stages gathered in
// report come last.
void Rectify::Summarize(RString& text) {
    auto yn = [](int v) { return v ? "Y" : "N"; };
    RString line;
    line.SPrintf("Rectify Grid (%.1f secs):    %s-Pass\n", stopwatch.Read(), onePass ? "One" : "Two");
    text += line;
    line.SPrintf("Maintain sharpness: %s    ", yn(keepSharp));
    text += line;
    line.SPrintf("Square pixels: %s    ", yn(squarePixels));
    text += line;
    line.SPrintf("Border: %g\n", border * 100);
    text += line;
    line.SPrintf("Padding: %d    ", padding);
    text += line;
    line.SPrintf("Same aspect: %s    ", yn(sameAspect));
    text += line;
    line.SPrintf("Multiple of 16: %s\n", yn(multipleOf16));
    text += line;
    // Inverted on purpose of the label: clamping on prints "N", because no value may then go out
    // of range.
    line.SPrintf("Out of range: %s    ", clamp ? "N" : "Y");
    text += line;
    line.SPrintf("Write alpha: %s    ", yn(writeAlpha));
    text += line;
    line.SPrintf("Compression: %s\n", static_cast<const char*>(compression));
    text += line;
    text += report;
}

// Returns 1 only when both maps were written. On 0 the reason is in text, and size and plate may
// or may not have been set, so the caller must test the result before using them.
int Rectify::Run(int atFrame, const char* undistortPath, const char* redistortPath, const char* options,
                 POINT& size, double& plate, RString& text) {
    text = "";
    frame = atFrame;
    // Must come before the path checks, because the option string is what supplies fitDataFile.
    if (!ParseArgs(options, text)) return 0;
    // Paths come from scripts: refuse the unusable ones before any work.
    RString why;
    if (!KvCheckOutputPath(undistortPath, why) || !KvCheckOutputPath(redistortPath, why) ||
        (fitDataFile.Len() && !RectifyCheckInputPath(fitDataFile, why))) {
        text = why;
        return 0;
    }
    // Started after the checks, so the seconds that Summarize prints cover the loading, the fit
    // and the maps.
    stopwatch.Start();
    if (fitDataFile.Len())
        ReadRFdata();
    else
        GetTrackers();
    if (fitFlags & 1) RectiFit();
    // Counted after loading and the optional fit, so one test serves points from the data file and
    // from the trackers alike.
    if (gridPoints.size() < 4) {
        text = "Too few trackers to calibrate.";
        return 0;
    }
    if (tiltCount > 0 && !CorrectTilt()) {
        // Maps of the uncorrected grid would still hold the tilt that was asked away.
        text = report;
        text += "Tilt correction failed: no maps were written.";
        if (loggia) loggia->ReportUnforwarded(text);
        return 0;
    }
    // Tilt correction replaces both point lists, so the dimensions and the maps must be worked out
    // after it.
    if (!PlanDimensions(text)) return 0;
    ComputeBackPlate();
    const int undistorted = GenerateUndistort(undistortPath);
    const int redistorted = GenerateRedistort(redistortPath);  // stops at its first tile when cancelled

    // A cancel that arrives once both maps are written is ignored and the run counts as a success.
    // A missing map without a cancel is an ordinary failure, handled below.
    if (!(undistorted && redistorted) && Cancelling()) {
        // A cancelled run has failed: it reports only the maps it wrote.
        text = "Rectify cancelled.\n";
        RString line;
        if (undistorted) {
            line.SPrintf("Wrote undistort map to %s\n", undistortPath);
            text += line;
        }
        if (redistorted) {
            line.SPrintf("Wrote redistort map to %s\n", redistortPath);
            text += line;
        }
        if (loggia) loggia->ReportUnforwarded(text);
        return 0;
    }
    size.x = outWidth;
    size.y = outHeight;
    plate = outPlateWidth;
    Summarize(text);
    if (fitFlags & 1) ShowUtoP(text);
    if (loggia) loggia->ReportUnforwarded(text);
    // A map that could not be written fails the run; the report says which.
    return undistorted && redistorted ? 1 : 0;
}

// Runs one rectification on a fresh Rectify, so option counters never carry over between calls.
// Valid shots run from 0 to NShot() - 1.
int ShotRectify(CvxI* engine, ShInt shot, int frame, const char* undistortPath, const char* redistortPath,
                const char* options, CvxCancellableThing* canceller, RectifyReply& reply) {
    // Cleared first, so a failed call leaves the default point and plate width beside its message.
    reply = RectifyReply();
    if (!engine || shot < 0 || shot >= engine->NShot()) {
        reply.message = "Rectify: no such shot.";
        return 0;
    }
    Rectify r(engine, shot, canceller);
    // Run can fill these in and still fail, so they are held here and copied into the reply only
    // on success.
    POINT size{0, 0};
    double plate = 0;
    reply.ok = r.Run(frame, undistortPath, redistortPath, options, size, plate, reply.message);
    if (reply.ok) {
        reply.point = size;
        reply.plateWidth = plate;
    }
    return reply.ok;
}
