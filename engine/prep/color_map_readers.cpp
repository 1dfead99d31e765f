// The six lookup-table syntaxes. Grid sizes are bounded and weighed against
// the file's length before anything is allocated, and a grid must receive
// exactly one row per cell: a file with rows missing or left over is refused
// at the line where that shows. Every value must be a finite number: a NaN or
// an infinity would reach the lookups, whose grid index needs an ordered value.

#include <strings.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/platform/rstring.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/prep/color_map.h"

namespace {

constexpr UINT kWarningBox = 0x30;
// The shortest grid row ("0 0 0" and its line end).
constexpr long kShortestRow = 6;

thread_local RString last_message;

void Warn(const RString& text) {
    last_message = text;
    MessageBox(hMainWindow, text, "Corvex", kWarningBox);
}

int LineError(const char* path, int line) {
    RString text;
    text.SPrintf("Error in colormap information file '%s' line %d", path, line);
    Warn(text);
    return 0;
}

// One physical line at a time, cut to the reader's buffer size.
class LineFile {
public:
    LineFile(const char* path, int bufSize) : size_(bufSize) {
        file_ = std::fopen(path, "rb");
        if (!file_) return;
        if (std::fseek(file_, 0, SEEK_END) == 0) length_ = std::ftell(file_);
        std::rewind(file_);
        buf_ = static_cast<char*>(std::malloc(size_t(size_)));
        if (!buf_) {
            std::fclose(file_);
            file_ = nullptr;
        }
    }
    ~LineFile() {
        if (file_) std::fclose(file_);
        std::free(buf_);
    }
    bool Open() const { return file_ != nullptr; }
    long Length() const { return length_; }
    // The next line (without its end) or null at the end of the file.
    const char* Next() {
        int n = 0, c = 0;
        bool any = false;
        while ((c = std::fgetc(file_)) != EOF) {
            any = true;
            if (c == '\n') break;
            if (n < size_ - 1) buf_[n++] = char(c);
        }
        if (!any) return nullptr;
        buf_[n] = 0;
        return buf_;
    }

private:
    FILE* file_ = nullptr;
    char* buf_ = nullptr;
    int size_;
    long length_ = 0;
};

bool Blank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The first token of a line, cut to max bytes; false when the line has none.
bool FirstToken(const char* line, char* out, int max) {
    while (*line && Blank(*line)) line++;
    if (!*line) return false;
    int n = 0;
    while (*line && !Blank(*line) && n < max) out[n++] = *line++;
    out[n] = 0;
    return true;
}

// The rest of a line after its first token.
const char* AfterToken(const char* line) {
    while (*line && Blank(*line)) line++;
    while (*line && !Blank(*line)) line++;
    return line;
}

// Up to max numbers at the start of text (as "%f %f ..." reads them): how
// many; -1 when one of them is not finite.
int ScanFloats(const char* text, float* out, int max) {
    int n = 0;
    while (n < max) {
        char* end = nullptr;
        float v = std::strtof(text, &end);
        if (end == text) break;
        if (!std::isfinite(v)) return -1;
        out[n++] = v;
        text = end;
    }
    return n;
}

bool AllFinite(const float* v, int n) {
    for (int i = 0; i < n; i++)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// Every blank-separated token must be a number; 1 when exactly expected were
// read, -1 at a number that is not finite.
int ReadNums(const char* text, Tab<double>& values, int expected) {
    values.ZeroCount();
    while (true) {
        while (*text && Blank(*text)) text++;
        if (!*text) break;
        const char* tokenEnd = text;
        while (*tokenEnd && !Blank(*tokenEnd)) tokenEnd++;
        char token[91];
        int len = int(tokenEnd - text) < 90 ? int(tokenEnd - text) : 90;
        std::memcpy(token, text, size_t(len));
        token[len] = 0;
        char* end = nullptr;
        double v = std::strtod(token, &end);
        if (end == token) return 0;
        if (!std::isfinite(v)) return -1;
        values.Append(v);
        text = tokenEnd;
    }
    return values.Count() == expected ? 1 : 0;
}

// A grid of n x m x k cells fits the bounds and the file's bytes.
bool GridFits(long n, long m, long k, long fileLength) {
    auto ok = [](long v) { return v >= kColorMapMinGrid && v <= kColorMapMaxGrid; };
    return ok(n) && ok(m) && ok(k) && n * m * k * kShortestRow <= fileLength;
}

}  // namespace

const char* ColorMap::LastMessage() { return last_message; }

// ---- ".cube" and ".1dlut" ----

int ColorMap::ReadIridas(const char* file) {
    LineFile in(file, 1024);
    if (!in.Open()) return 0;
    StartLoad(0);
    double min1[3] = {0, 0, 0}, max1[3] = {1, 1, 1}, min3[3] = {0, 0, 0}, max3[3] = {1, 1, 1};
    int count1 = 0, size3 = 0;
    Tab<double> rows1[3];
    int line = 0;
    const char* text;
    while ((text = in.Next()) != nullptr) {
        line++;
        char token[201];
        if (!FirstToken(text, token, 200)) continue;
        auto is = [&](const char* k) { return strcasecmp(token, k) == 0; };
        if (is("TITLE") || is("BMD_TITLE")) {
            const char* p = AfterToken(text);
            while (*p == ' ' || *p == '\t') p++;
            RString t;
            if (*p == '"') {
                const char* q = std::strchr(p + 1, '"');
                t.Substr(p + 1, 0, q ? int(q - p - 1) : -1);
            } else {
                int n = 0;
                while (p[n] && p[n] != '\r' && p[n] != '\n') n++;
                if (n == 0) return LineError(file, line);
                t.Substr(p, 0, n);
            }
            title = t;
        } else if (is("LUT_1D_SIZE")) {
            // A second size would silently change the table read so far.
            int n;
            if (count1 > 0 || std::sscanf(text, "%*s %d", &n) != 1 || n < 2 || n > kColorMapMaxCurve)
                return LineError(file, line);
            count1 = n;
        } else if (is("LUT_3D_SIZE")) {
            // A second size would restart the grid and hide the first one's
            // missing rows.
            int n;
            if (size3 > 0 || std::sscanf(text, "%*s %d", &n) != 1 || !GridFits(n, n, n, in.Length()))
                return LineError(file, line);
            size3 = sizeR = sizeG = sizeB = n;
            if (!Build()) return LineError(file, line);
        } else if (is("LUT_1D_INPUT_RANGE") || is("LUT_3D_INPUT_RANGE")) {
            float lo, hi;
            if (std::sscanf(text, "%*s %f %f", &lo, &hi) != 2 || !std::isfinite(lo) || !std::isfinite(hi))
                return LineError(file, line);
            double* mn = is("LUT_1D_INPUT_RANGE") ? min1 : min3;
            double* mx = is("LUT_1D_INPUT_RANGE") ? max1 : max3;
            for (int c = 0; c < 3; c++) mn[c] = lo, mx[c] = hi;
        } else if (is("DOMAIN_MIN") || is("DOMAIN_MAX")) {
            float v[3];
            if (std::sscanf(text, "%*s %f %f %f", &v[0], &v[1], &v[2]) != 3 || !AllFinite(v, 3))
                return LineError(file, line);
            double* a = is("DOMAIN_MIN") ? min1 : max1;
            double* b = is("DOMAIN_MIN") ? min3 : max3;
            for (int c = 0; c < 3; c++) a[c] = b[c] = v[c];
        } else if (token[0] == '#') {
            continue;
        } else {
            float v[3];
            if (ScanFloats(text, v, 3) != 3) return LineError(file, line);
            if (count1 > 0 && rows1[0].Count() < count1) {
                for (int c = 0; c < 3; c++) rows1[c].Append(v[c]);
            } else if (size3 > 0) {
                if (!StoreNext(v)) return LineError(file, line);  // a row past the last cell
            }
        }
    }
    if (size3 > 0 && Stored() < Cells()) return LineError(file, line);  // rows missing

    if (count1 > 0) {
        const int n = rows1[0].Count();
        if (size3 > 0) {
            for (int c = 0; c < 3; c++) {
                double s = max3[c] == min3[c] ? 0 : 1 / (max3[c] - min3[c]);
                for (int i = 0; i < n; i++) rows1[c][i] = (rows1[c][i] - min3[c]) * s;
            }
        }
        PreColorMap** shapers[3] = {&shaperR, &shaperG, &shaperB};
        for (int c = 0; c < 3; c++) {
            Tab<double> x, y;
            for (int i = 0; i < n; i++) {
                // A domain running downwards takes its rows from the far end,
                // so that the curve's inputs ascend.
                const int k = max1[c] < min1[c] ? n - 1 - i : i;
                x.Append(n > 1 ? min1[c] + k * (max1[c] - min1[c]) / (n - 1) : min1[c]);
                y.Append(rows1[c][k]);
            }
            *shapers[c] = BuildMap(x, y);
        }
    } else if (size3 > 0) {
        PreColorMap** shapers[3] = {&shaperR, &shaperG, &shaperB};
        for (int c = 0; c < 3; c++) {
            if (min3[c] == 0 && max3[c] == 1) continue;
            // A domain running downwards maps its far end to 0, as above.
            const bool down = max3[c] < min3[c];
            Tab<double> x, y;
            x.Append(down ? max3[c] : min3[c]);
            x.Append(down ? min3[c] : max3[c]);
            y.Append(down ? 1 : 0);
            y.Append(down ? 0 : 1);
            *shapers[c] = BuildMap(x, y);
        }
    }
    return 1;
}

// ---- ".3dl" ----

int ColorMap::Read3DL(const char* file) {
    LineFile in(file, 1024);
    if (!in.Open()) return 0;
    StartLoad(1);
    bool header = false;
    int line = 0;
    const char* text;
    while ((text = in.Next()) != nullptr) {
        line++;
        char token[1001];
        if (!FirstToken(text, token, 1000) || token[0] == '#') continue;
        if (!header) {
            // The input code values: their count is the grid size.
            long n = 0;
            for (const char* p = text; *p;) {
                while (*p && Blank(*p)) p++;
                if (!*p) break;
                n++;
                while (*p && !Blank(*p)) p++;
            }
            if (!GridFits(n, n, n, in.Length())) return LineError(file, line);
            sizeR = sizeG = sizeB = int(n);
            if (!Build()) return LineError(file, line);
            StartLoad(1);
            header = true;
            continue;
        }
        float v[4];
        int n = ScanFloats(text, v, 4);
        if (n == 4) continue;
        if (n != 3) return LineError(file, line);
        for (int c = 0; c < 3; c++) v[c] /= 4095.0f;
        if (!StoreNext(v)) return LineError(file, line);
    }
    if (header && Stored() < Cells()) return LineError(file, line);
    return 1;
}

// ---- ".csp" ----

int ColorMap::ReadCSP(const char* file) {
    LineFile in(file, 262144);
    if (!in.Open()) return 0;
    StartLoad(0);
    bool metadata = false;
    int line = 0;  // significant lines only
    int points = 0;
    Tab<double> inputs, outputs;
    PreColorMap** shapers[3] = {&shaperR, &shaperG, &shaperB};
    const char* text;
    while ((text = in.Next()) != nullptr) {
        if (!*text || Blank(*text)) continue;
        if (std::strncmp(text, "BEGIN METADATA", 14) == 0) {
            metadata = true;
            continue;
        }
        if (std::strncmp(text, "END METADATA", 12) == 0) {
            metadata = false;
            continue;
        }
        if (metadata) continue;
        line++;
        char token[201];
        FirstToken(text, token, 200);
        if (line == 1) {
            if (strcasecmp(token, "CSPLUTV100") != 0) return LineError(file, line);
        } else if (line == 2) {
            if (strcasecmp(token, "3D") != 0) return LineError(file, line);
        } else if (line <= 11) {
            const int role = (line - 3) % 3;
            if (role == 0) {
                if (std::sscanf(text, "%d", &points) != 1) return LineError(file, line);
            } else if (role == 1) {
                if (ReadNums(text, inputs, -1) < 0) return LineError(file, line);  // any count
            } else {
                if (ReadNums(text, outputs, points) != 1) return LineError(file, line);
                PreColorMap*& s = *shapers[(line - 3) / 3];
                delete s;
                s = BuildMap(inputs, outputs);
            }
        } else if (line == 12) {
            long r, g, b;
            if (std::sscanf(text, "%ld %ld %ld", &r, &g, &b) != 3 || !GridFits(r, g, b, in.Length()))
                return LineError(file, line);
            sizeR = int(r);
            sizeG = int(g);
            sizeB = int(b);
            if (!Build()) return LineError(file, line);
        } else {
            float v[4];
            if (ScanFloats(text, v, 4) != 3) return LineError(file, line);
            if (!StoreNext(v)) return LineError(file, line);
        }
    }
    if (gridFloat && Stored() < Cells()) return LineError(file, line);
    return 1;
}

// ---- ".ilut" and ".olut" ----

int ColorMap::ReadResolve(const char* file, int olut) {
    LineFile in(file, 1024);
    if (!in.Open()) return 0;
    StartLoad(0);
    const int expected = olut ? 4096 : 16384;
    const double scale = olut ? 4095.0 : 16383.0;
    Tab<double> rows[3];
    int count = 0;
    const char* text;
    while ((text = in.Next()) != nullptr) {
        int v[3];
        if (std::sscanf(text, "%d,%d,%d", &v[0], &v[1], &v[2]) != 3) continue;
        if (count++ < expected)
            for (int c = 0; c < 3; c++) rows[c].Append(v[c] / scale);
    }
    if (count != expected) {
        RString msg;
        msg.SPrintf("Wrong number of data lines in colormap information file '%s', %d vs expected %d.", file,
                    count, expected);
        Warn(msg);
        return 0;
    }
    Tab<double> x;
    for (int i = 0; i < count; i++) x.Append(double(i) / (count - 1));
    shaperR = BuildMap(x, rows[0]);
    shaperG = BuildMap(x, rows[1]);
    shaperB = BuildMap(x, rows[2]);
    return 1;
}
