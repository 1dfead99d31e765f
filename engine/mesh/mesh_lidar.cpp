// Point-cloud import. The file is sampled for a point estimate and colour
// range, the options dialog starts a worker that reads it whole into
// memory, and only a complete, clean read is stored: a cancel, a short read
// or a non-finite number leaves every mesh as it was.

#include "engine/mesh/mesh_lidar.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <new>

#include "engine/mesh/mesh_access.h"
#include "engine/mesh/mesh_import.h"
#include "engine/platform/loggia.h"
#include "engine/platform/placeholders.h"
#include "engine/platform/progress_dialog.h"
#include "engine/platform/rrand48.h"
#include "engine/platform/threads.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/platform/window_gdi.h"
#include "engine/platform/window_geometry.h"
#include "engine/prefs/color_prefs.h"
#include "engine/prefs/prefs.h"
#include "engine/prefs/remembered_settings.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/panel_tips.h"

namespace {

constexpr double kFloatMax = 3.4028234663852886e38;
constexpr int kSampleBytes = 32768;
constexpr int kMaskBits = 2039;
constexpr const char* kScan = "%lg %lg %lg %lg %lg %lg %lg %lg %lg";

constexpr int kPrefLimit = 217;
constexpr int kPrefPattern = 218;
constexpr int kPrefRecenter = 241;
constexpr int kPrefAxes = 254;

constexpr int kDialog = 221;
constexpr int kIdPath = 1333, kIdEstimate = 2190, kIdTarget = 2191, kIdAxes = 1121, kIdColors = 2173,
              kIdRecenter = 2172, kIdBar = 1338, kIdProgress = 1341;
constexpr UINT kInitDialog = 272, kTimer = 275, kBarSetPos = 1026, kSetCurSel = 334;
constexpr UINT kBarSetBackColor = 1033, kBarSetBarColor = 1034;
constexpr UINT kCtlColorFirst = 0x0132, kCtlColorLast = 0x0138;
constexpr int kPrefBack = 88, kPrefBar = 261, kPrefBarBack = 262;
// The list index type bounds the points one mesh can hold.
constexpr size_t kMostPoints = 2000000000;

const ToolTip kTips[] = {
    {uint32_t(kIdTarget), "Decimate lidar data to approximately this many million points"},
    {uint32_t(kIdAxes), "Interpret the LIDAR file as being in this axis mode. NOT the scene's axis mode."},
    {uint32_t(kIdColors), "Set the range of the color values"},
    {uint32_t(kIdRecenter), "Recenter lidar data to the origin if it is substantially offcenter"},
    {uint32_t(kIdBar), "Progress bar"},
    {0, nullptr},
};

// The negated test sends NaN to 0 along with negatives; the upper bound of 2000000000 still fits
// an int.
int Count(double n) { return !(n > 0) ? 0 : n >= double(kMostPoints) ? int(kMostPoints) : int(n); }
constexpr UINT_PTR kTick = 1;

void LogText(const char* path, const char* what) {
    char text[1300];
    std::snprintf(text, sizeof text, "ReadLidar: %.1000s %s", path, what);
    if (loggia) loggia->ReportLogged(text);
}

bool Digit(char c) { return c >= '0' && c <= '9'; }

// Commas separate numbers, except in a line written with decimal commas (a
// spreadsheet in a locale that writes 1,5): numbers set apart by blanks or
// tabs, none with a point, each comma between two digits and none with two.
// Read as separators such a line's numbers would be split in two and read
// as other points with colours.
void Commas(char* line) {
    // "1,5 2,5 3,5" has three words with one inner comma each and becomes "1.5 2.5 3.5"; "1,2,3"
    // has two commas in one word and becomes "1 2 3".
    int words = 0, commas = 0;
    bool decimal = true;
    for (const char* c = line; *c && decimal;) {
        while (*c == ' ' || *c == '\t') c++;
        if (!*c) break;
        words++;
        int inWord = 0;
        for (; *c && *c != ' ' && *c != '\t'; c++) {
            if (*c == '.') decimal = false;
            if (*c == ',') {
                inWord++;
                // A comma at the start or end of a word, as in "1, 2, 3", is a separator. c[1] may
                // be the closing 0, which is no digit.
                if (c == line || !Digit(c[-1]) || !Digit(c[1])) decimal = false;
            }
        }
        if (inWord > 1) decimal = false;
        commas += inWord;
    }
    // A point needs three numbers, so with fewer words the commas must separate: "1,5 2,5" is read
    // as the four numbers 1 5 2 5.
    decimal = decimal && commas > 0 && words >= 3;
    for (char* c = line; *c; c++)
        if (*c == ',') *c = decimal ? '.' : ' ';
}

// Scans up to nine numbers of a line whose commas Commas has settled.
int ScanLine(char* line, double v[9]) {
    Commas(line);
    const int n = std::sscanf(line, kScan, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8]);
    return n < 0 ? 0 : n;
}

// The first colour number (0-based) of a line of n numbers.
int ColorStart(int n) { return n == 7 ? 4 : 3; }

}  // namespace

AdvLidarReader::AdvLidarReader(CvxI* a) : app(a) {
    box.lo = Vector(kFloatMax, kFloatMax, kFloatMax);
    box.hi = Vector(-kFloatMax, -kFloatMax, -kFloatMax);
}

AdvLidarReader::~AdvLidarReader() { Close(); }

// stat comes before fopen, so a pipe is refused without waiting on it. The length taken here
// bounds later reads: bytes added meanwhile are ignored, and bytes gone show as readError.
int AdvLidarReader::Open(const char* p) {
    path = p ? p : "";
    struct stat st;
    if (!p || stat(p, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return 0;
    length = st.st_size;
    f_ = std::fopen(p, "rb");
    if (!f_) return 0;
    buffer_.assign(kBufferSize, 0);
    pos_ = fill_ = 0;
    filePos_ = 0;
    return 1;
}

void AdvLidarReader::Close() {
    if (f_) std::fclose(f_);
    f_ = nullptr;
    buffer_.clear();
    buffer_.shrink_to_fit();
}

int AdvLidarReader::Seek(int64_t at) {
    if (!f_ || at < 0 || at > length || fseeko(f_, at, SEEK_SET) != 0) return 0;
    filePos_ = at;
    pos_ = fill_ = 0;
    bytesRead.store(at, std::memory_order_relaxed);
    return 1;
}

// 0 means the end of the file or a failed read; readError tells which. A short read counts as
// failure and none of its bytes are handed out.
int AdvLidarReader::FillBuffer() {
    pos_ = fill_ = 0;
    if (!f_ || filePos_ >= length) return 0;
    const int64_t left = length - filePos_;
    const int want = int(left < kBufferSize ? left : kBufferSize);
    const size_t got = std::fread(buffer_.data(), 1, size_t(want), f_);
    if (got != size_t(want)) {
        readError = 1;
        return 0;
    }
    fill_ = want;
    filePos_ += want;
    bytesRead.store(filePos_, std::memory_order_relaxed);
    return 1;
}

int AdvLidarReader::GetChar() {
    if (pos_ >= fill_ && !FillBuffer()) return -1;
    // Without the cast a byte of 0xFF would be -1 where char is signed and end the file early.
    return static_cast<unsigned char>(buffer_[size_t(pos_++)]);
}

// Learns from one sampled line whether the file has colours, and their scale. line needs room for
// a 0 at k, and k may be at most kLineRoom + 1, the most that words can hold with its 0.
void AdvLidarReader::SampleColours(char* line, int k) {
    colourLineSeen_ = true;
    line[k] = 0;
    double v[9];
    const int count = ScanLine(line, v);
    char words[kLineRoom + 2];
    std::memcpy(words, line, size_t(k) + 1);
    if (count >= 6) {
        hasColor = 1;
        const int c0 = ColorStart(count);
        bool fraction = false;
        for (int j = 0; j < 3; j++)
            if (v[c0 + j] != std::floor(v[c0 + j])) fraction = true;
        // The colour words themselves: a "." marks values written as 0..1.
        int word = 0;
        for (char* c = words; *c;) {
            while (*c == ' ' || *c == '\t') c++;
            if (!*c) break;
            char* end = c;
            while (*end && *end != ' ' && *end != '\t') end++;
            // "1.0 0.0 0.0" has whole values, so the test on the numbers alone would miss it; the
            // points in the words suggest a 0..1 scale.
            if (word >= c0 && word < c0 + 3 && std::memchr(c, '.', size_t(end - c))) fraction = true;
            word++;
            c = end;
        }
        // Only values within 0..1 are written as 0..1: "255.000" or 127.5
        // is 0..255 written with a point, and scaling it would saturate; so
        // would a black "0.000 0.000 0.000" sampled in such a file.
        for (int j = 0; j < 3; j++)
            if (!(v[c0 + j] <= 1)) colorAboveOne = true;
        // colorAboveOne lasts across samples, so one value such as 200 settles the scale at 1
        // whatever later samples hold. Whole 0 and 1 without a point decide nothing and leave the
        // scale as it was.
        if (colorAboveOne)
            colorScale = 1;
        else if (fraction)
            colorScale = 255;
    }
}

// Average bytes per line in sample s, or a value of 0 or below where it gives no answer, which
// EstimPoints skips. On the way it may hand SampleColours one whole line.
double AdvLidarReader::AvgLineLength(int s) {
    if (!f_ || length <= 0) return -1;
    // The samples start midway in each sixteenth of the file: for 3200 bytes sample 0 starts at
    // 100 and sample 15 at 3100.
    const int64_t at = int64_t(s) * length / 16 + length / 32;
    const int64_t left = length - at;
    const int n = int(left < kSampleBytes ? left : kSampleBytes);
    if (n <= 0) return -1;
    std::vector<char> b(static_cast<size_t>(n));
    if (fseeko(f_, at, SEEK_SET) != 0 || std::fread(b.data(), 1, size_t(n), f_) != size_t(n)) return 0;
    int lf = 0, cr = 0, first = -1, last = -1;
    for (int i = 0; i < n; i++) {
        if (b[size_t(i)] == '\n' || b[size_t(i)] == '\r') {
            (b[size_t(i)] == '\n' ? lf : cr)++;
            if (first < 0) first = i;
            last = i;
        }
    }
    // CR LF counts in both lf and cr; taking the larger keeps it one line end.
    const int m = lf > cr ? lf : cr;
    if (m < 2) return -1;
    // From first to last line end lie m - 1 lines: ends at 9, 19 and 29 give (29 - 9) / 2 = 10
    // bytes.
    const double estimate = double(last - first) / double(m - 1);
    // Colour detection on the first whole line after the first line end.
    int i = first;
    while (i < n && (b[size_t(i)] == '\n' || b[size_t(i)] == '\r')) i++;
    char line[kLineRoom + 2];
    int k = 0;
    for (; i < n && b[size_t(i)] != '\n' && b[size_t(i)] != '\r'; i++) {
        if (k > kLineRoom) return estimate;
        line[k++] = b[size_t(i)];
    }
    if (i >= n) return estimate;  // the line runs past the sample
    SampleColours(line, k);
    return estimate;
}

// Divides the file length by the mean of the usable samples: 1000000 bytes at 25 a line make 40000
// points. Leaves the file position wherever the sampling ended, so Read seeks back to the start.
double AdvLidarReader::EstimPoints() {
    double sum = 0;
    int n = 0;
    for (int s = 0; s < 16; s++) {
        const double e = AvgLineLength(s);
        if (e > 0) {
            sum += e;
            n++;
        }
    }
    // No sample saw two line ends: too few lines to need decimation.
    estimate = n > 0 ? double(length) / (sum / n) : 0;
    // A file of one or two lines gives the samples no whole line between two
    // line ends; its colours would be read as none, so its first line speaks.
    if (!colourLineSeen_ && f_ && length > 0 && fseeko(f_, 0, SEEK_SET) == 0) {
        char line[kLineRoom + 2];
        int k = 0, c;
        if (length >= 3) {
            unsigned char bom[3];
            if (std::fread(bom, 1, 3, f_) != 3 || std::memcmp(bom, "\xEF\xBB\xBF", 3) != 0)
                fseeko(f_, 0, SEEK_SET);
        }
        while ((c = std::fgetc(f_)) != EOF && c != '\n' && c != '\r' && k <= kLineRoom) line[k++] = char(c);
        if (k > 0 && k <= kLineRoom) SampleColours(line, k);
    }
    return estimate;
}

void AdvLidarReader::BuildDecimation() {
    masked = false;
    std::memset(mask, 0, sizeof mask);
    rate = estimate > 0 ? target / estimate : 1;
    // Above three quarters everything is kept, and rate 0 tells the final report that nothing was
    // thinned. An estimate of 0 gives rate 1 and lands here; the negated test catches NaN too.
    if (!(rate <= 0.75)) {
        rate = 0;
        capacity = Count(estimate);
        return;
    }
    if (rate < 0) rate = 0;
    capacity = Count(estimate * rate);
    masked = true;
    if (pattern) {
        // Spaces the kept lines evenly: at rate 0.25 a reaches 1 at j = 4 and is set back to 0.25,
        // so bits 4, 8, 12 and so on are set.
        double a = rate;
        for (int j = 1; j < kMaskBits; j++) {
            if (a >= 1) {
                mask[j >> 3] |= uint8_t(1 << (j & 7));
                a = a - 1 + rate;
            } else {
                a += rate;
            }
        }
    } else {
        // The fixed seed makes a second import of the same file at the same rate keep the same
        // points.
        RRand48 r(343984784);
        for (int j = 0; j < kMaskBits; j++)
            if (r.Dbl() < rate) mask[j >> 3] |= uint8_t(1 << (j & 7));
    }
}

// Runs on the worker thread. 0 means a stop, a failed read, a bad number or too many points, with
// readError, badNumber and tooMany telling them apart; points and colors may then hold part of the
// file.
int AdvLidarReader::Read() {
    box.lo = Vector(kFloatMax, kFloatMax, kFloatMax);
    box.hi = Vector(-kFloatMax, -kFloatMax, -kFloatMax);
    points.clear();
    colors.clear();
    pointLines = 0;
    if (!Seek(0) || !FillBuffer()) return 0;
    // A text editor's UTF-8 byte order mark would make the first line no
    // number and lose its point.
    if (fill_ >= 3 && std::memcmp(buffer_.data(), "\xEF\xBB\xBF", 3) == 0) pos_ = 3;
    char line[kLineRoom + 2];
    int lineNo = 0;  // of lines with three numbers, in the 2039-line cycle
    for (;;) {
        if (app && app->progressStop.load(std::memory_order_relaxed)) return 0;
        int k = 0, c;
        bool tooLong = false;
        while ((c = GetChar()) >= 0 && c != '\n' && c != '\r') {
            // line keeps its last place for the closing 0. The rest of a long line is still
            // consumed, or its tail would be read as a line of its own.
            if (k < kLineRoom + 1)
                line[k++] = char(c);
            else
                tooLong = true;
        }
        if (k > kLineRoom) tooLong = true;
        // A last line without a line end still has k > 0 and goes through; the test after the
        // parse then ends the loop. CR LF shows up as an extra empty line, skipped by k > 0.
        if (c < 0 && k == 0) break;
        if (!tooLong && k > 0) {
            line[k] = 0;
            double v[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
            const int n = ScanLine(line, v);
            if (n >= 3) {
                // Only the numbers kept must be finite: an intensity is
                // dropped, and so are the colours of a file read without them.
                const int c0 = ColorStart(n);
                const bool colored = hasColor && n >= 6;
                for (int j = 0; j < c0 + 3; j++)
                    if ((j < 3 || (colored && j >= c0)) &&
                        (!std::isfinite(v[j]) || std::fabs(v[j]) > kFloatMax)) {
                        badNumber = 1;
                        return 0;
                    }
                pointLines++;
                // Moved on before the mask test, so the first point line uses bit 1, and bit 0
                // comes after bit 2038.
                lineNo = lineNo + 1 == kMaskBits ? 0 : lineNo + 1;
                if (!masked || (mask[lineNo >> 3] & (1 << (lineNo & 7)))) {
                    Vector p(v[0], v[1], v[2]);
                    // Turns y-up files to z up: (1, 2, 3) becomes (1, -3, 2) in mode 1 and (1, 3,
                    // 2) in mode 2.
                    if (axisMode == 1) p = Vector(v[0], -v[2], v[1]);
                    if (axisMode == 2) p = Vector(v[0], v[2], v[1]);
                    box.lo =
                        Vector(std::fmin(box.lo.x, p.x), std::fmin(box.lo.y, p.y), std::fmin(box.lo.z, p.z));
                    box.hi =
                        Vector(std::fmax(box.hi.x, p.x), std::fmax(box.hi.y, p.y), std::fmax(box.hi.z, p.z));
                    if (points.size() >= kMostPoints) {
                        tooMany = 1;
                        return 0;
                    }
                    if (points.size() == points.capacity()) {
                        // Grows by an eighth, 8000000 points to 9000000, which keeps the peak
                        // below that of a doubling while old and new arrays exist together.
                        const size_t grow = points.size() / 8 > 0 ? points.size() / 8 : 1;
                        points.reserve(points.size() + grow);
                        if (hasColor) colors.reserve(points.size() + grow);
                    }
                    points.push_back(p);
                    if (hasColor) {
                        // In a coloured file a line with fewer than six numbers gets opaque black,
                        // so colors stays in step with points.
                        int word = int(0xFF000000u);
                        if (n >= 6) {
                            const int c0 = ColorStart(n);
                            int cc[3];
                            for (int j = 0; j < 3; j++) {
                                const double x = v[c0 + j] * colorScale;
                                // With scale 255 a value of 0.5 gives 127.5, rounded to 128.
                                // Colour numbers 255, 128 and 0 pack to 0xFF0080FF, the first in
                                // the low byte; the clamp keeps each within its byte.
                                cc[j] = int(std::lround(x < 0 ? 0 : x > 255 ? 255 : x));
                            }
                            word = int(0xFF000000u | uint32_t(cc[2]) << 16 | uint32_t(cc[1]) << 8 |
                                       uint32_t(cc[0]));
                        }
                        colors.push_back(word);
                    }
                }
            }
        }
        if (c < 0) break;
    }
    // GetChar gives the same -1 for a failed read as for the end, so the loop above cannot tell
    // them apart.
    if (readError) return 0;
    return app && app->progressStop.load(std::memory_order_relaxed) ? 0 : 1;
}

// Moves a far-off cloud to the origin. It must run after Read, whose box it uses and rebuilds.
// offset keeps what was taken away, so a point plus offset is its place before the move, in axes
// already turned.
int AdvLidarReader::DoAnyOffset() {
    offset = Vector(0, 0, 0);
    if (!recenter || points.empty() || !app) return 0;
    const Pint active = app->activeObj;
    const Pint cam = active >= 0 ? app->GetObjEffCamera(active) : -1;
    const double s = cam >= 0 ? app->GetObjWorldSize(cam) : 0;
    Vector c((box.lo.x + box.hi.x) / 2, (box.lo.y + box.hi.y) / 2, (box.lo.z + box.hi.z) / 2);
    // A centre within twice the camera's world size stays put; without a camera s is 0 and this
    // passes any centre but the origin itself.
    if (std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z) <= 2 * s) return 0;
    const double ex = box.hi.x - box.lo.x, ey = box.hi.y - box.lo.y, ez = box.hi.z - box.lo.z;
    // x from 500000 to 500100 has centre 500050 and extent 100, well past 4 * 100, so the cloud
    // moves. One such axis is enough.
    if (!(std::fabs(c.x) > 4 * ex || std::fabs(c.y) > 4 * ey || std::fabs(c.z) > 4 * ez)) return 0;
    // On an axis wider than 6 the offset becomes a whole number, which leaves the cloud at most
    // 0.5 off centre.
    if (ex > 6) c.x = std::round(c.x);
    if (ey > 6) c.y = std::round(c.y);
    if (ez > 6) c.z = std::round(c.z);
    box.lo = Vector(kFloatMax, kFloatMax, kFloatMax);
    box.hi = Vector(-kFloatMax, -kFloatMax, -kFloatMax);
    for (Vector& p : points) {
        p = Vector(p.x - c.x, p.y - c.y, p.z - c.z);
        box.lo = Vector(std::fmin(box.lo.x, p.x), std::fmin(box.lo.y, p.y), std::fmin(box.lo.z, p.z));
        box.hi = Vector(std::fmax(box.hi.x, p.x), std::fmax(box.hi.y, p.y), std::fmax(box.hi.z, p.z));
    }
    offset = c;
    return 1;
}

// BuildDecimation comes first, since the reserve needs its capacity and Read its mask; the offset
// comes last, on a complete read. Colour modes 0 and 2 override the sampled scale, mode 1 keeps
// it.
void AdvLidarReader::Thread() {
    BuildDecimation();
    if (colorMode == 0) colorScale = 1;
    if (colorMode == 2) colorScale = 255;
    // Sized from the estimate with 1 % spare, bounded by what the file can hold.
    // A point takes at least six bytes ("0 0 0\n").
    double room = std::round(capacity * 1.01);
    // A wrong estimate cannot ask for more than the bytes allow: 600 bytes leave room for at most
    // 116 points.
    if (room > double(length) / 6 + 16) room = double(length) / 6 + 16;
    try {
        points.reserve(size_t(room));
        if (hasColor) colors.reserve(size_t(room));
        readResult = Read();
    } catch (const std::bad_alloc&) {
        outOfMemory = 1;
        readResult = 0;
        points = std::vector<Vector>();
        colors = std::vector<int>();
    }
    Close();
    if (Complete()) DoAnyOffset();
}

namespace {

void LidarWorker(void* arg) {
    auto* r = static_cast<AdvLidarReader*>(arg);
    r->Thread();
    // The reader may go as soon as the running mark drops: only locals after it.
    // The close is answered before the worker stops counting, so that a window
    // host waiting on the count still sees the dialog end.
    HWND d = r->dialog.exchange(nullptr);
    // Has to drop before the message goes out, because the WM_CLOSE case ignores a close while the
    // mark is set.
    r->workerRunning.store(0);
    if (d) SendMessage(d, WM_CLOSE, 0, 0);
    NoteProgressWorker(-1);
}

AdvLidarReader* ReaderOf(HWND w) {
    return reinterpret_cast<AdvLidarReader*>(GetWindowLongPtr(w, GWLP_USERDATA));
}

}  // namespace

// Hands the settings to the worker through the reader. Button 1 starts the worker, button 2 stops
// it or leaves, and the timer shows progress. The dialog ends with 1 when closed and 2 when given
// up or when no thread started.
INT_PTR AdvLidarDlgProc(HWND w, UINT message, WPARAM p1, LPARAM p2) {
    AdvLidarReader* r = ReaderOf(w);
    switch (message) {
        case kInitDialog: {
            r = reinterpret_cast<AdvLidarReader*>(p2);
            SetWindowLongPtr(w, GWLP_USERDATA, p2);
            if (r->app) {
                // Clears a stop left by an earlier import, which would end Read at its first line.
                r->app->progressStop.store(0);
                r->app->progressFraction.store(0);
                r->app->progressFrame.store(0);
                r->app->progressBias.store(0);
            }
            char text[64];
            SetDlgItemText(w, kIdPath, r->path.c_str());
            std::snprintf(text, sizeof text, "%.1fM", r->estimate / 1e6);
            SetDlgItemText(w, kIdEstimate, text);
            std::snprintf(text, sizeof text, "%.1f", PrefD(kPrefLimit));
            SetDlgItemText(w, kIdTarget, text);
            // The order of the entries gives axisMode and colorMode their values, which Read and
            // Thread test by number.
            for (const char* s : {"Z Up (MAX)", "Y Up (Maya)", "Y Up Left (LW)"})
                AddComboboxRString(w, kIdAxes, s);
            for (const char* s : {"0..255", "Auto", "0..1"}) AddComboboxRString(w, kIdColors, s);
            const int axes = allglobal.lidar_axismode >= 0 ? allglobal.lidar_axismode : PrefI(kPrefAxes);
            SendDlgItemMessage(w, kIdAxes, kSetCurSel, WPARAM(axes < 0 || axes > 2 ? 0 : axes), 0);
            SendDlgItemMessage(w, kIdColors, kSetCurSel, WPARAM(allglobal.lidar_colormode), 0);
            const int rc = allglobal.lidar_recenter >= 0 ? allglobal.lidar_recenter : PrefI(kPrefRecenter);
            CheckDlgButton(w, kIdRecenter, rc ? 1 : 0);
            SendDlgItemMessage(w, kIdBar, kBarSetBarColor, 0, ColorPref(kPrefBar));
            SendDlgItemMessage(w, kIdBar, kBarSetBackColor, 0, ColorPref(kPrefBarBack));
            if (r->app) r->app->PanelTips(kTips, w, 0);
            SetTimer(w, kTick, 1000, nullptr);
            GossipToListeners(w, kDialog, 4);
            return 1;
        }
        case WM_COMMAND:
            if (!r) return 0;
            GossipToListeners(w, static_cast<unsigned long>(p1), 1);
            // started keeps a second press from starting another worker on the same reader.
            if (LOWORD(p1) == 1 && !r->started) {
                r->started = true;
                EnableWindow(GetDlgItem(w, 1), 0);
                const LRESULT axes = SendDlgItemMessage(w, kIdAxes, CB_GETCURSEL, 0, 0);
                const LRESULT colors = SendDlgItemMessage(w, kIdColors, CB_GETCURSEL, 0, 0);
                r->axisMode = axes >= 0 && axes <= 2 ? int(axes) : 0;
                r->colorMode = colors >= 0 && colors <= 2 ? int(colors) : 1;
                r->recenter = IsDlgButtonChecked(w, kIdRecenter) ? 1 : 0;
                allglobal.lidar_axismode = r->axisMode;
                allglobal.lidar_colormode = r->colorMode;
                allglobal.lidar_recenter = r->recenter;
                char text[64] = {0};
                GetDlgItemText(w, kIdTarget, text, sizeof text);
                char* end = nullptr;
                double millions = std::strtod(text, &end);
                if (end == text || !std::isfinite(millions)) millions = PrefD(kPrefLimit);
                // The text counts in millions: 2.5 gives 2500000 points. The top of 2000 million
                // equals kMostPoints.
                millions = millions < 0 ? 0 : millions > 2000 ? 2000 : millions;
                r->target = millions * 1e6;
                r->pattern = PrefI(kPrefPattern) != 0;
                for (int id : {kIdTarget, kIdAxes, kIdColors, kIdRecenter})
                    EnableWindow(GetDlgItem(w, id), 0);
                r->cursor = SetCursor(LoadCursor(nullptr, "wait"));
                // Set before the thread starts, since the worker may finish and clear them before
                // StartThread returns; a failed start undoes all three by hand.
                r->dialog.store(w);
                r->workerRunning.store(1);
                NoteProgressWorker(1);
                if (!StartThread(LidarWorker, 0, r)) {
                    r->dialog.store(nullptr);
                    r->workerRunning.store(0);
                    NoteProgressWorker(-1);
                    LogText(r->path.c_str(), "not read: the reading thread could not be started.");
                    KillTimer(w, kTick);
                    EndDialog(w, 2);
                }
            } else if (LOWORD(p1) == 2) {
                // A running worker is asked to stop and the dialog stays up; LidarWorker then
                // closes it through WM_CLOSE.
                if (r->workerRunning.load()) {
                    if (r->app) r->app->progressStop.store(1);
                } else {
                    KillTimer(w, kTick);
                    EndDialog(w, 2);
                }
            }
            GossipToListeners(w, static_cast<unsigned long>(p1), 2);
            return 1;
        case WM_CLOSE:
            // A close before any start also ends with 1, so that result does not prove a read;
            // ReadLidar asks Complete() as well.
            if (r && !r->workerRunning.load()) {
                KillTimer(w, kTick);
                EndDialog(w, 1);
            }
            return 1;
        case kTimer:
            if (r && r->workerRunning.load() && r->length > 0) {
                const double percent = double(r->bytesRead.load()) * 100.0 / double(r->length);
                if (r->app) r->app->progressFraction.store(float(percent));
                char text[64];
                std::snprintf(text, sizeof text, "Completed %.1f%%", percent);
                SetDlgItemText(w, kIdProgress, text);
                SendDlgItemMessage(w, kIdBar, kBarSetPos, WPARAM(std::lround(percent)), 0);
            }
            return 1;
        case WM_DESTROY:
            GossipToListeners(w, kDialog, 5);
            if (r && r->cursor) SetCursor(r->cursor);
            return 0;
        case WM_ERASEBKGND: {
            RECT area;
            GetClientRect(w, &area);
            FillRect(reinterpret_cast<HDC>(p1), &area, PrefBrush(kPrefBack));
            return 1;
        }
        default:
            if (message >= kCtlColorFirst && message <= kCtlColorLast) {
                return PrefControlColors(reinterpret_cast<HDC>(p1));
            }
            return 0;
    }
}

// No mesh is touched until the worker has finished and its result has been checked, so the earlier
// returns need no clean-up. *mesh is written on success alone.
int CvxI::ReadLidar(const char* path, Mint* mesh) {
    {
        // Regular files only, looked at without blocking: a pipe would hold
        // the open until a writer came, a device would never end.
        ImportFile probe;
        if (!probe.Open("ReadLidar", path)) {
            if (path && access(path, R_OK) != 0) LogText(path, "could not be opened.");
            return 0;
        }
    }
    if (mesh && *mesh >= 0 && !MeshCheck(*mesh, "Lidar import")) return 0;
    AdvLidarReader reader(this);
    if (!reader.Open(path)) {
        LogText(path, "is empty or could not be opened.");
        return 0;
    }
    reader.EstimPoints();
    const INT_PTR shown = DialogBoxParam(nullptr, reinterpret_cast<const char*>(uintptr_t(kDialog)),
                                         hMainWindow, AdvLidarDlgProc, reinterpret_cast<LPARAM>(&reader));
    // A window layer that gave up on a running worker: stop it before the
    // reader it uses goes away.
    if (reader.workerRunning.load()) {
        // The worker uses the reader on this stack, so leaving before its mark drops would pull
        // the memory from under it. The stop word is cleared again for whatever reads it next.
        progressStop.store(1);
        while (reader.workerRunning.load()) Sleep(5);
        progressStop.store(0);
    }
    if (shown != 1 || !reader.Complete()) {
        if (reader.readError)
            LogText(path, "could not be read to its end; nothing was stored.");
        else if (reader.badNumber)
            LogText(path, kImportNonFinite);
        else if (reader.tooMany)
            LogText(path, "holds more points than one mesh can; nothing was stored.");
        else if (reader.outOfMemory)
            LogText(path, "does not fit in memory; nothing was stored.");
        else
            LogText(path, "not read: the import was cancelled or its options dialog not shown.");
        return 0;
    }
    // Not a line of three numbers in the file: garbage, not an empty cloud
    // (a target of 0 keeps no point of a real one, and says so).
    if (reader.pointLines == 0) {
        LogText(path, kImportNoGeometry);
        return 0;
    }
    const bool fresh = !mesh || *mesh < 0;
    const Mint m = PrepareImportMesh(*this, path, mesh);
    if (m < 0) return 0;
    // A new mesh has points and no faces, so its vertices are shown to make it visible; a refilled
    // mesh keeps its own type and display.
    if (!mesh || *mesh < 0) {
        SetMeshType(m, "Lidar");
        SetShowMeshVertices(m, 1);
    }
    MeshGeometry g;
    g.vertices = std::move(reader.points);
    g.colors = std::move(reader.colors);
    if (!StoreMeshGeometry(*this, m, g, MeshListDefaults{Vector(1, 0, 0), int(0xFF000000u), 0})) {
        LogText(path, kImportNoMemory);
        DropFailedImport(*this, m, fresh);
        return 0;
    }
    // PrepareImportMesh has done this for a fresh mesh already.
    if (!fresh) FinishImportMesh(*this, m, path);
    // The box of an empty cloud is still inverted at the float limits and is not stored.
    if (!g.vertices.empty()) SetMeshBoundBox(m, reader.box);
    char report[400];
    int at = std::snprintf(report, sizeof report, "Read %d points. ", int(g.vertices.size()));
    const Vector& o = reader.offset;
    if (o.x != 0 || o.y != 0 || o.z != 0)
        at += std::snprintf(report + at, sizeof report - size_t(at),
                            " Offset by %.12lg,%.12lg,%.12lg (Z-Up).", o.x, o.y, o.z);
    if (!g.colors.empty())
        at += std::snprintf(report + at, sizeof report - size_t(at), " Includes color data.");
    if (reader.rate != 0) {
        // Rate 0.25 reports ~4 : 1, rate 0.4 reports ~2.5 : 1.
        const double inv = 1 / reader.rate;
        std::snprintf(report + at, sizeof report - size_t(at),
                      inv >= 4 ? " Decimated ~%.0lf : 1." : " Decimated ~%.1lf : 1.", inv);
    }
    // Comes after the last change to the geometry, since it digests what the mesh then holds.
    NoteImportedGeometry(*this, m, path);
    if (mesh) *mesh = m;
    MessageBox(hMainWindow, report, "Corvex", 48);
    return 1;
}
