/*
 * Maps colours through optional per-channel shaper curves and then a 3-D grid with trilinear
 * interpolation. The grid is kept twice, as 16-bit words for the integer Lookup and as floats for
 * the other, and StoreNext fills both. To load one, set the sizes, call Build, and pass the
 * triples to StoreNext in file order; StartLoad chooses that order and must come before the first
 * triple. A missing shaper or grid simply drops that stage from both lookups.
 */
#include "engine/prep/color_map.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/platform/parallel_server.h"

namespace {

// One entry for each 16-bit value, so a sample can index a shaper table without a bounds check.
constexpr int kCurveEntries = 65536;

// v x 65535 rounded to nearest (ties to even) within 0..65535; NaN gives 0.
uint16_t To16(double v) {
    double s = v * 65535.0;
    if (!(s > 0)) return 0;
    if (s >= 65535.0) return 65535;
    return static_cast<uint16_t>(std::nearbyint(s));
}

// Rounded index on the 16-bit axis (values may lie outside it).
long Index16(double x) {
    // The limits keep lrint's result within a 32-bit long; BuildMap has already skipped points
    // that are not finite.
    double s = x * 65535.0;
    if (s < -1e9) s = -1e9;
    if (s > 1e9) s = 1e9;
    return std::lrint(s);
}

// NaN compares as nothing, so it becomes 0 here rather than an index.
inline double Clamp01(double v) { return v >= 0 ? (v <= 1 ? v : 1) : 0; }

}  // namespace

// ---- PreColorMap ----

PreColorMap::PreColorMap(const Tab<double>& in, const Tab<double>& out) {
    count = in.Count();
    // At least one element is requested, because malloc(0) may return null and would look like a
    // failure.
    inputs = static_cast<double*>(std::malloc(sizeof(double) * (count > 0 ? count : 1)));
    outputs = static_cast<double*>(std::malloc(sizeof(double) * (count > 0 ? count : 1)));
    curve16 = static_cast<uint16_t*>(std::calloc(kCurveEntries, sizeof(uint16_t)));
    if (!inputs || !outputs || !curve16) {
        // With no points, map returns its input unchanged.
        count = 0;
        return;
    }
    for (int i = 0; i < count; i++) {
        inputs[i] = in[i];
        outputs[i] = i < out.Count() ? out[i] : 0;
    }
}

PreColorMap::~PreColorMap() {
    std::free(inputs);
    std::free(outputs);
    std::free(curve16);
}

// Piecewise linear, flat beyond both ends; inputs must be ascending for the search to work. With
// inputs 0, 0.5, 1 and outputs 0, 0.8, 1, x = 0.25 gives 0.4. NaN fails the first comparison and
// gets the first output.
double PreColorMap::map(double x) const {
    if (count <= 0) return x;
    if (!(x > inputs[0])) return outputs[0];
    if (x >= inputs[count - 1]) return outputs[count - 1];
    int lo = 0, hi = count - 1;
    // Throughout the search x lies strictly between inputs[lo] and inputs[hi], until the two are
    // neighbours.
    while (hi - lo > 1) {
        int mid = (lo + hi) / 2;
        if (inputs[mid] == x) return outputs[mid];
        if (inputs[mid] < x)
            lo = mid;
        else
            hi = mid;
    }
    double span = inputs[hi] - inputs[lo];
    if (!(span > 0)) return outputs[lo];
    return outputs[lo] + (x - inputs[lo]) * (outputs[hi] - outputs[lo]) / span;
}

// ---- ColorMap ----

ColorMap::ColorMap() = default;

// The map owns its shapers as well as its grids, so a shaper must not be shared between maps.
ColorMap::~ColorMap() {
    FreeGrids();
    delete shaperR;
    delete shaperG;
    delete shaperB;
}

void ColorMap::FreeGrids() {
    std::free(grid16);
    std::free(gridFloat);
    grid16 = nullptr;
    gridFloat = nullptr;
}

int ColorMap::AddRef() { return __atomic_add_fetch(&refCount, 1, __ATOMIC_ACQ_REL); }

// The last release deletes the object, so it must have been created with new, and only the local
// count may be used afterwards.
int ColorMap::Release() {
    int n = __atomic_sub_fetch(&refCount, 1, __ATOMIC_ACQ_REL);
    if (n <= 0) delete this;
    return n;
}

void ColorMap::StartLoad(int blue) {
    blueFastest = blue;
    loadR = loadG = loadB = 0;
    stored_ = 0;
}

// The old grids go first, so a failed Build leaves none and the lookups apply just the shapers.
// The loading cursor is reset too, but the axis order set by StartLoad stays.
int ColorMap::Build() {
    FreeGrids();
    auto ok = [](int n) { return n >= kColorMapMinGrid && n <= kColorMapMaxGrid; };
    if (!ok(sizeR) || !ok(sizeG) || !ok(sizeB)) return 0;
    const size_t cells = size_t(sizeR) * size_t(sizeG) * size_t(sizeB);
    // Four words per cell here, the fourth always zero, against three floats in the other grid;
    // the strides in the two lookups depend on this.
    grid16 = static_cast<uint16_t*>(std::calloc(cells * 4, sizeof(uint16_t)));
    gridFloat = static_cast<float*>(std::calloc(cells * 3, sizeof(float)));
    if (!grid16 || !gridFloat) {
        FreeGrids();
        return 0;
    }
    lastR = sizeR - 1;
    lastG = sizeG - 1;
    lastB = sizeB - 1;
    lastRd = lastR;
    lastGd = lastG;
    lastBd = lastB;
    loadR = loadG = loadB = 0;
    stored_ = 0;
    return 1;
}

// Returns 0 once the grid is full or if there is none. The float grid keeps the value as given,
// while the 16-bit grid and the caller's rgb get it limited to 0..1.
int ColorMap::StoreNext(float* rgb) {
    if (!gridFloat || stored_ >= Cells()) return 0;
    // Blue is always adjacent in memory, whatever the file order. In a 2 x 2 x 2 grid the second
    // triple goes to cell 4 if red is fastest and to cell 1 if blue is.
    const size_t cell = (size_t(loadR) * sizeG + loadG) * sizeB + loadB;
    float* f = gridFloat + cell * 3;
    uint16_t* w = grid16 + cell * 4;
    for (int c = 0; c < 3; c++) {
        f[c] = rgb[c];
        float v = rgb[c];
        v = v >= 0 ? (v <= 1 ? v : 1) : 0;
        rgb[c] = v;
        w[c] = To16(v);
    }
    w[3] = 0;
    stored_++;
    // Advance the cursor: the fastest axis first, wrapping into the next.
    int32_t* axis[3] = {&loadR, &loadG, &loadB};
    const int32_t sizes[3] = {sizeR, sizeG, sizeB};
    for (int k = 0; k < 3; k++) {
        int a = blueFastest ? 2 - k : k;
        if (++*axis[a] < sizes[a]) break;
        *axis[a] = 0;
    }
    return 1;
}

// Null means no shaper, which the lookups treat as identity; it is also returned for unusable
// points. The identity tolerance is just under half a 16-bit step.
PreColorMap* ColorMap::BuildMap(const Tab<double>& x, const Tab<double>& y) {
    const int n = x.Count();
    if (n != y.Count() || n < 2) return nullptr;
    if (x[0] == 0 && x[n - 1] == 1 && y[0] == 0 && y[n - 1] == 1) {
        bool identity = true;
        for (int i = 0; i < n && identity; i++) identity = std::fabs(x[i] - y[i]) <= 0x1p-17;
        if (identity) return nullptr;
    }
    PreColorMap* m = new PreColorMap(x, y);
    if (!m->curve16) {
        delete m;
        return nullptr;
    }
    // These bound the table entries written so far, so that the ends can be filled afterwards.
    long lowest = kCurveEntries, highest = -1;
    for (int i = 1; i < n; i++) {
        double x0 = x[i - 1], x1 = x[i], y0 = y[i - 1], y1 = y[i];
        // Points that are not numbers make no segment.
        if (!std::isfinite(x0) || !std::isfinite(x1) || !std::isfinite(y0) || !std::isfinite(y1)) continue;
        if (x1 < 0 || x0 > 1) continue;
        double xs = x0, ys = y0, xe = x1, ye = y1;
        // Segments are cut to 0..1 by interpolation: from (-0.5, 0) to (0.5, 1), the part kept
        // starts at 0 with y = 0.5.
        if (x0 < 0) {
            xs = 0;
            ys = y0 + (0 - x0) * (y1 - y0) / (x1 - x0);
        }
        if (x1 > 1) {
            xe = 1;
            ye = y0 + (1 - x0) * (y1 - y0) / (x1 - x0);
        }
        long start = Index16(xs), end = Index16(xe);
        if (start > end) continue;
        if (start < 0) start = 0;
        if (end > kCurveEntries - 1) end = kCurveEntries - 1;
        // Points closer than one entry share an index. Neighbouring segments also share their end
        // entry and the later one overwrites it, so at a vertical jump the value after the jump
        // wins.
        if (start == end) {
            m->curve16[start] = To16(ys);
        } else {
            const double step = (ye - ys) / double(end - start);
            for (long k = start; k <= end; k++) m->curve16[k] = To16(ys + double(k - start) * step);
        }
        if (start < lowest) lowest = start;
        if (end > highest) highest = end;
    }
    if (highest < 0) {
        delete m;
        return nullptr;
    }
    // Entries outside the covered range repeat the nearest one written, matching the flat ends of
    // map.
    for (long k = 0; k < lowest; k++) m->curve16[k] = m->curve16[lowest];
    for (long k = highest + 1; k < kCurveEntries; k++) m->curve16[k] = m->curve16[highest];
    return m;
}

void ColorMap::Lookup(const Pixel* in, Pixel* out, int n) const {
    const uint16_t* sr = shaperR ? shaperR->curve16 : nullptr;
    const uint16_t* sg = shaperG ? shaperG->curve16 : nullptr;
    const uint16_t* sb = shaperB ? shaperB->curve16 : nullptr;
    const uint32_t Lr = uint32_t(lastR), Lg = uint32_t(lastG), Lb = uint32_t(lastB);
    const size_t strideR = size_t(sizeG) * sizeB * 4, strideG = size_t(sizeB) * 4;
    for (int i = 0; i < n; i++) {
        uint32_t r = in[i].r, g = in[i].g, b = in[i].b;
        if (sr) r = sr[r];
        if (sg) g = sg[g];
        if (sb) b = sb[b];
        if (!grid16) {
            out[i].r = uint16_t(r);
            out[i].g = uint16_t(g);
            out[i].b = uint16_t(b);
            continue;
        }
        // 16.16 grid positions; 65535 lands on the last cell with weight 65535.
        uint32_t pr = r * Lr, pg = g * Lg, pb = b * Lb;
        // Stretches the scale so that 65535 reaches the far end without leaving the grid: with Lr
        // = 32 the product 2097120 gains 31 and becomes 0x1FFFFF, cell 31 with weight 65535. The
        // upper neighbour therefore always exists.
        pr += pr >> 16;
        pg += pg >> 16;
        pb += pb >> 16;
        const uint32_t fr = pr & 0xFFFF, fg = pg & 0xFFFF, fb = pb & 0xFFFF;
        // Each pair of weights adds up to 65536, so a blend of two 16-bit values still fits in 32
        // bits.
        const uint32_t cr = 65536 - fr, cg = 65536 - fg, cb = 65536 - fb;
        const uint16_t* c000 = grid16 + (pr >> 16) * strideR + (pg >> 16) * strideG + (pb >> 16) * 4;
        const uint16_t* c100 = c000 + strideR;
        const uint16_t* c010 = c000 + strideG;
        const uint16_t* c110 = c100 + strideG;
        uint16_t res[3];
        for (int c = 0; c < 3; c++) {
            // Blends along red, then green, then blue; c + 4 is the next cell on the blue axis.
            uint32_t a00 = (c000[c] * cr + c100[c] * fr) >> 16;
            uint32_t a10 = (c010[c] * cr + c110[c] * fr) >> 16;
            uint32_t a01 = (c000[c + 4] * cr + c100[c + 4] * fr) >> 16;
            uint32_t a11 = (c010[c + 4] * cr + c110[c + 4] * fr) >> 16;
            uint32_t b0 = (a00 * cg + a10 * fg) >> 16;
            uint32_t b1 = (a01 * cg + a11 * fg) >> 16;
            res[c] = uint16_t((b0 * cb + b1 * fb) >> 16);
        }
        out[i].r = res[0];
        out[i].g = res[1];
        out[i].b = res[2];
        out[i].a = 0;
    }
}

void ColorMap::Lookup(const FPixel* in, FPixel* out, int n) const {
    const size_t strideR = size_t(sizeG) * sizeB * 3, strideG = size_t(sizeB) * 3;
    for (int i = 0; i < n; i++) {
        double v[3] = {in[i].r, in[i].g, in[i].b};
        // Uses the exact points rather than the 65536-entry table, so float input is not rounded
        // to 16 bits.
        if (shaperR) v[0] = shaperR->map(v[0]);
        if (shaperG) v[1] = shaperG->map(v[1]);
        if (shaperB) v[2] = shaperB->map(v[2]);
        if (!gridFloat) {
            out[i].r = float(v[0]);
            out[i].g = float(v[1]);
            out[i].b = float(v[2]);
            continue;
        }
        const double L[3] = {lastRd, lastGd, lastBd};
        const size_t step[3] = {strideR, strideG, 3};
        size_t base = 0, up[3];
        double w[3];
        for (int c = 0; c < 3; c++) {
            double x = Clamp01(v[c]);
            // With 33 cells on an axis, 0.51 gives t = 16.32: cell 16, weight 0.32.
            double t = x * L[c];
            double k = std::trunc(t);
            w[c] = t - k;
            base += size_t(k) * step[c];
            // At 1 the base is already the last cell, so the step becomes 0 and the neighbour
            // reads stay inside the grid.
            up[c] = x >= 1 ? 0 : step[c];
        }
        const float* p = gridFloat + base;
        double res[3];
        for (int c = 0; c < 3; c++) {
            double a00 = p[c] + (double(p[up[0] + c]) - p[c]) * w[0];
            double a10 = p[up[1] + c] + (double(p[up[0] + up[1] + c]) - p[up[1] + c]) * w[0];
            double a01 = p[up[2] + c] + (double(p[up[0] + up[2] + c]) - p[up[2] + c]) * w[0];
            double a11 =
                p[up[1] + up[2] + c] + (double(p[up[0] + up[1] + up[2] + c]) - p[up[1] + up[2] + c]) * w[0];
            double b0 = a00 + (a10 - a00) * w[1];
            double b1 = a01 + (a11 - a01) * w[1];
            res[c] = b0 + (b1 - b0) * w[2];
        }
        out[i].r = float(res[0]);
        out[i].g = float(res[1]);
        out[i].b = float(res[2]);
    }
}

namespace {

// Rows of one float image; every row is mapped by itself, so the split over
// workers cannot change the result.
class LookupRowsTask : public ParallelTask {
public:
    LookupRowsTask(const ColorMap* map, FPixel* pixels, int width, int stride)
        : map_(map), pixels_(pixels), width_(width), stride_(stride) {}
    void Run(int first, int count, int) override {
        for (int y = first; y < first + count; y++) {
            FPixel* row = pixels_ + size_t(y) * size_t(stride_);
            // Input and output may be the same row because Lookup copies a pixel's channels before
            // writing them.
            map_->Lookup(row, row, width_);
        }
    }

private:
    const ColorMap* map_;
    FPixel* pixels_;
    int width_, stride_;
};

}  // namespace

// Maps the image in place; stride counts pixels, not bytes. The task lives on the stack, so this
// relies on the server's Run returning only when all rows are done.
void ColorMap::LookupImage(FPixel* pixels, int width, int height, int stride) const {
    if (!pixels || width <= 0 || height <= 0) return;
    LookupRowsTask task(this, pixels, width, stride);
    if (task_server)
        task_server->Run(&task, 0, height, 0);
    else
        task.Run(0, height, 0);
}
