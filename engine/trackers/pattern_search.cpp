// The placement searches of the pattern search: SAD on 8-bit and 16-bit
// windows, half-turn symmetry, the weighted spot search, and the channel
// copies of the search images.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/images/sub_images.h"
#include "engine/images/tracker_images.h"
#include "engine/platform/kernel_dispatch.h"
#include "engine/platform/pixel_kernels.h"
#include "engine/trackers/sym_search.h"
#include "engine/trackers/tracker_access.h"

namespace {

constexpr double kLowFull = 765.0;      // 3 x 255
constexpr double kHighFull = 196605.0;  // 3 x 65535

inline const LoPix* LowRow(const LowImage* image, int y) {
    return reinterpret_cast<const LoPix*>(image->pixels) + static_cast<size_t>(y) * image->stride;
}

inline const Pixel* SubRow(const SubImage* image, int y) {
    return image->pixels + image->first + static_cast<size_t>(y) * image->stride;
}

// The value a channel copies into all three components.
inline int ChannelValue(int channel, int r, int g, int b) {
    switch (channel) {
    case 1: return r;
    case 2: return g;
    case 3: return b;
    default: return (r + 2 * g + b) >> 2;
    }
}

inline bool ChannelMakesCopy(int channel) { return channel >= 1 && channel <= 4; }

// The round weighting mask of a Wp x Hp spot pattern: cos(rho pi / 2) in 16
// bits inside the inscribed ellipse, rows padded with zeros to whole groups
// of eight so that BWFilter needs no tail.
void BuildSpotMask(int Wp, int Hp, std::vector<uint16_t>& mask, int& stride, double& norm) {
    stride = (Wp + 7) & ~7;
    mask.assign(static_cast<size_t>(stride) * Hp, 0);
    double sum = 0;
    for (int i = 1; i <= Hp; i++) {
        const double e = 2.0 * i / (Hp + 1) - 1;
        for (int j = 1; j <= Wp; j++) {
            const double f = 2.0 * j / (Wp + 1) - 1;
            const double rho = std::sqrt(e * e + f * f);
            if (rho > 1) continue;
            const double w = std::nearbyint(std::cos(rho * M_PI / 2) * 65535);
            mask[static_cast<size_t>(i - 1) * stride + (j - 1)] = static_cast<uint16_t>(w);
            sum += w;
        }
    }
    norm = Hp < 1 ? 0 : sum * 65535.0 / 65536.0;
}

}  // namespace

void FreeLowImage(LowImage* image) {
    if (!image) return;
    std::free(image->pixels);
    delete image;
}

double ParabolaVertex(double a, double b, double c) {
    const double d = a - 2 * b + c;
    return d == 0 ? 0 : (a - c) / (2 * d);
}

int FitScoreGrid(const double* scores, int nx, int ny, PoinT& at, double& best, int bestIndex) {
    if (nx <= 0 || ny <= 0) return 0;
    int k = bestIndex;
    if (k < 0) {
        k = 0;
        const int n = nx * ny;
        for (int q = 1; q < n; q++)
            if (scores[q] < scores[k]) k = q;
    }
    const int i = k / nx, j = k % nx;
    best = scores[k];
    if (j > 0 && j < nx - 1 && i > 0 && i < ny - 1) {
        const double* row = scores + static_cast<size_t>(i) * nx;
        at = PoinT(j + ParabolaVertex(row[j - 1], row[j], row[j + 1]),
                   i + ParabolaVertex(row[j - nx], row[j], row[j + nx]));
        return 1;
    }
    at = PoinT(j, i);
    return kSearchBorder;
}

namespace {

// The SAD search over the nx by ny placements of a pattern Hp rows high.
// rowsSad(i, j, rows, count, start, bound, &done) adds to start the sums of
// the pattern rows rows[0], rows[1], ... at placement row i, column j until
// the total exceeds bound after a row or count rows are summed, and returns
// the total (done: the rows summed). The full score of every placement is not
// needed: the rows go in the order given (the pattern's most telling rows
// first), so that a partial sum soon stands for the whole pattern, and a
// placement is dropped once its partial sum exceeds the smallest score known.
// Its own score is larger still, so it is neither the first smallest score
// nor tied with it: the best placement, its neighbours' scores and so the
// result are exactly those of summing everything, in any order of rows.
template <typename RowsSad>
int PrunedSadSearch(int nx, int ny, int Hp, const int32_t* order, RowsSad rowsSad, double full, PoinT& at,
                    double& fom) {
    const int n = nx * ny;
    // A placement's sum covers its first summed[q] rows of the order; its
    // score is known when that is all Hp. The arrays are the thread's, reused
    // by every search it runs.
    thread_local std::vector<uint64_t> sums;
    thread_local std::vector<int> summed, start, visits;
    thread_local std::vector<double> scores;
    sums.assign(size_t(n), 0);
    summed.assign(size_t(n), 0);
    // More rows of q until its sum exceeds bound or covers every row; true
    // when its score is then known.
    auto advance = [&](int q, uint64_t bound) {
        const int from = summed[size_t(q)];
        int rows = 0;
        sums[size_t(q)] = rowsSad(q / nx, q % nx, order + from, Hp - from, sums[size_t(q)], bound, &rows);
        summed[size_t(q)] = from + rows;
        return summed[size_t(q)] == Hp;
    };
    constexpr uint64_t kNoBound = ~uint64_t(0);
    // The middle placement, where the prediction puts the pattern, gives the
    // first bound; then rings around it, where the bound tightens fastest.
    // The order of visits changes no score that is kept.
    const int ci = ny / 2, cj = nx / 2;
    advance(ci * nx + cj, kNoBound);
    uint64_t bound = sums[size_t(ci * nx + cj)];
    {
        const int rings = std::max(std::max(ci, ny - 1 - ci), std::max(cj, nx - 1 - cj)) + 1;
        start.assign(static_cast<size_t>(rings) + 1, 0);
        visits.resize(static_cast<size_t>(n));
        auto ring = [&](int q) { return std::max(std::abs(q / nx - ci), std::abs(q % nx - cj)); };
        for (int q = 0; q < n; q++) start[size_t(ring(q)) + 1]++;
        for (int d = 0; d < rings; d++) start[size_t(d) + 1] += start[size_t(d)];
        for (int q = 0; q < n; q++) visits[size_t(start[size_t(ring(q))]++)] = q;
        for (int q : visits)
            if (summed[size_t(q)] < Hp && advance(q, bound)) bound = std::min(bound, sums[size_t(q)]);
    }
    // The first smallest score in row order.
    int bestQ = -1;
    uint64_t best = 0;
    for (int q = 0; q < n; q++) {
        if (summed[size_t(q)] < Hp) continue;
        const uint64_t v = sums[size_t(q)];
        if (bestQ < 0 || v < best) {
            best = v;
            bestQ = q;
        }
    }
    // The parabola fit reads the four neighbours of an inner best placement,
    // summed to the end from where they were dropped. Scores are whole
    // numbers, exact as doubles.
    scores.resize(size_t(n));
    scores[size_t(bestQ)] = double(best);
    const int bi = bestQ / nx, bj = bestQ % nx;
    if (bj > 0 && bj < nx - 1 && bi > 0 && bi < ny - 1)
        for (int q : {bestQ - 1, bestQ + 1, bestQ - nx, bestQ + nx}) {
            if (summed[size_t(q)] < Hp) advance(q, kNoBound);
            scores[size_t(q)] = double(sums[size_t(q)]);
        }
    double bestScore = 0;
    const int code = FitScoreGrid(scores.data(), nx, ny, at, bestScore, bestQ);
    fom = bestScore / (static_cast<double>(full));
    return code;
}

// The rows of a pattern h rows high in the order the search sums them: most
// contrast first (contrast(k, next): the differences within row k from one
// sample to the next and from row k to row next), where a misplaced pattern
// differs most. Ties keep row order.
template <typename Contrast>
void RowOrder(int h, Contrast contrast, std::vector<int32_t>& order) {
    thread_local std::vector<uint64_t> value;
    value.resize(size_t(h));
    for (int k = 0; k < h; k++) value[size_t(k)] = contrast(k, k + 1 < h ? k + 1 : (k > 0 ? k - 1 : k));
    // Insertion: a few dozen rows, and nothing to allocate.
    order.resize(size_t(h));
    for (int k = 0; k < h; k++) {
        int m = k;
        for (; m > 0 && value[size_t(order[size_t(m - 1)])] < value[size_t(k)]; m--)
            order[size_t(m)] = order[size_t(m - 1)];
        order[size_t(m)] = k;
    }
}

}  // namespace

int TrackerAccess::LowSearch(LowImage* search, LowImage* pattern, PoinT& at, double& fom) {
    if (!search || !pattern) return 0;
    const int Wp = pattern->width, Hp = pattern->height;
    const int nx = search->width - Wp, ny = search->height - Hp;
    if (nx <= 0 || ny <= 0 || Wp <= 0 || Hp <= 0) return 0;
    thread_local std::vector<int32_t> order;
    auto contrast = [&](int k, int next) {
        const LoPix* row = LowRow(pattern, k);
        return uint64_t(uint32_t(Sad(row + 1, row, Wp - 1))) + uint32_t(Sad(LowRow(pattern, next), row, Wp));
    };
    RowOrder(Hp, contrast, order);
    auto rowsSad = [&](int i, int j, const int32_t* rows, int count, uint64_t sum, uint64_t bound,
                       int* done) {
        int m = 0;
        while (m < count) {
            const int r = rows[m++];
            sum += uint32_t(Sad(LowRow(search, i + r) + j, LowRow(pattern, r), Wp));
            if (sum > bound) break;
        }
        *done = m;
        return sum;
    };
    return PrunedSadSearch(nx, ny, Hp, order.data(), rowsSad, static_cast<double>(Wp) * Hp * kLowFull, at,
                           fom);
}

namespace {

// Values a SadU16Rows row may read past its end.
constexpr int kSadU16Overrun = 16;

// The red, green and blue samples of an image's rows, alpha left out, rows
// of 3 * width values one after the other, padded at the end for the kernel's
// overrun: a quarter fewer values for every placement the search scores.
const uint16_t* PackRGB(const SubImage* image, std::vector<uint16_t>& packed) {
    const int w = image->width, h = image->height;
    packed.resize(size_t(3) * w * h + kSadU16Overrun);
    const auto pack = KernelsUseAVX2() ? PackRGB16_AVX2 : PackRGB16_AVX;
    uint16_t* out = packed.data();
    for (int y = 0; y < h; y++, out += 3 * w) pack(SubRow(image, y), out, w);
    std::fill(out, out + kSadU16Overrun, uint16_t(0));
    return packed.data();
}

// The one value of every sample of an image whose samples are all grey (red,
// green and blue equal), rows of width values one after the other, padded as
// PackRGB's; null as soon as a row holds a sample that is not grey.
const uint16_t* PackGrey(const SubImage* image, std::vector<uint16_t>& packed) {
    const int w = image->width, h = image->height;
    packed.resize(size_t(w) * h + kSadU16Overrun);
    const auto pack = KernelsUseAVX2() ? PackGrey16_AVX2 : PackGrey16_AVX;
    uint16_t* out = packed.data();
    for (int y = 0; y < h; y++, out += w)
        if (!pack(SubRow(image, y), out, w)) return nullptr;
    std::fill(out, out + kSadU16Overrun, uint16_t(0));
    return packed.data();
}

}  // namespace

int TrackerAccess::HighSearch(SubImage* search, SubImage* pattern, PoinT& at, double& fom) {
    if (!search || !pattern) return 0;
    const int Wp = pattern->width, Hp = pattern->height;
    const int nx = search->width - Wp, ny = search->height - Hp;
    if (nx <= 0 || ny <= 0 || Wp <= 0 || Hp <= 0) return 0;
    const auto sad = KernelsUseAVX2() ? SadU16RowsBounded_AVX2 : SadU16RowsBounded_AVX;
    // Kept per thread: the search runs once per tracker and frame.
    thread_local std::vector<uint16_t> searchValues, patternValues;
    // When both images are grey (grey footage, or a channel copied to all
    // three) every difference is three equal ones: one value per sample,
    // the sums times three, the same scores.
    const uint16_t* p0 = PackGrey(pattern, patternValues);
    const uint16_t* s0 = p0 ? PackGrey(search, searchValues) : nullptr;
    const int c = s0 ? 1 : 3;
    if (!s0) {
        s0 = PackRGB(search, searchValues);
        p0 = PackRGB(pattern, patternValues);
    }
    // A grey sum counts three times: the bound is compared with it so.
    const uint64_t times = 3 / c;
    const ptrdiff_t ss = c * ptrdiff_t(search->width), ps = c * ptrdiff_t(Wp);
    thread_local std::vector<int32_t> order;
    const auto rowSad = KernelsUseAVX2() ? SadU16Rows_AVX2 : SadU16Rows_AVX;
    auto contrast = [&](int k, int next) {
        const uint16_t* row = p0 + k * ps;
        return rowSad(row + c, 0, row, 0, c * (Wp - 1), 1) + rowSad(p0 + next * ps, 0, row, 0, c * Wp, 1);
    };
    RowOrder(Hp, contrast, order);
    auto rowsSad = [&](int i, int j, const int32_t* rows, int count, uint64_t sum, uint64_t bound,
                       int* done) {
        return times * sad(s0 + i * ss + c * j, ss, p0, ps, c * Wp, rows, count, sum / times, bound / times,
                           done);
    };
    return PrunedSadSearch(nx, ny, Hp, order.data(), rowsSad, static_cast<double>(Wp) * Hp * kHighFull, at,
                           fom);
}

namespace {

// Each packed row (c values a sample) with its samples in reverse order, the
// values of a sample kept in order: sample p of row y lands at w - 1 - p.
// Mirroring turns the half-turn comparison into a plain SAD of rows read
// forwards. Padded at the end as PackRGB's.
const uint16_t* MirrorRows(const uint16_t* packed, int w, int h, int c, std::vector<uint16_t>& mirrored) {
    mirrored.resize(size_t(c) * w * h + kSadU16Overrun);
    uint16_t* out = mirrored.data();
    for (int y = 0; y < h; y++) {
        const uint16_t* row = packed + size_t(c) * w * y;
        uint16_t* mrow = out + size_t(c) * w * y;
        if (c == 1) {
            std::reverse_copy(row, row + w, mrow);
            continue;
        }
        for (int p = 0; p < w; p++)
            for (int k = 0; k < c; k++) mrow[size_t(c) * (w - 1 - p) + k] = row[size_t(c) * p + k];
    }
    std::fill(out + size_t(c) * w * h, out + mirrored.size(), uint16_t(0));
    return mirrored.data();
}

}  // namespace

int TrackerAccess::HighSearchSym(SubImage* search, const RecT& pattern, PoinT& at, double& fom) {
    if (!search) return 0;
    const int Wp = pattern.Width(), Hp = pattern.Height();
    const int Ws = search->width;
    const int nx = Ws - Wp, ny = search->height - Hp;
    if (nx <= 0 || ny <= 0 || Wp <= 0 || Hp <= 0) return 0;
    // Row pair k compares row k of a placement with row Hp - 1 - k turned
    // half round; the middle row of an odd height is compared with itself.
    const int pairs = (Hp + 1) / 2;
    thread_local std::vector<uint16_t> values, mirrored;
    const uint16_t* s0 = PackGrey(search, values);
    const int c = s0 ? 1 : 3;
    if (!s0) s0 = PackRGB(search, values);
    // Grey: eight placements side by side.
    if (c == 1 && int64_t(Wp) * pairs <= kSymGreyMaxCells)
        return SymGreySearchOrdered(s0, Ws, search->height, Wp, Hp, at, fom);
    // A grey sum counts three times, as SymPix counts each channel.
    const uint64_t times = 3 / c;
    const ptrdiff_t ss = c * ptrdiff_t(Ws);
    const auto sad = KernelsUseAVX2() ? SadU16RowsBounded_AVX2 : SadU16RowsBounded_AVX;
    const auto rowSad = KernelsUseAVX2() ? SadU16Rows_AVX2 : SadU16Rows_AVX;
    // Samples j + x of row i + k meet samples j + Wp - 1 - x of row
    // i + Hp - 1 - k, which in the mirrored rows read forwards from
    // Ws - Wp - j; the mirrored rows are walked upwards (stride -ss).
    thread_local std::vector<int32_t> order;
    const int ci = ny / 2, cj = nx / 2;
    auto contrast = [&](int k, int next) {
        // Contrast of the middle placement's rows: where a misplaced window
        // differs most from its half turn.
        const uint16_t* row = s0 + (ci + k) * ss + c * cj;
        return rowSad(row + c, 0, row, 0, c * (Wp - 1), 1) +
               rowSad(s0 + (ci + next) * ss + c * cj, 0, row, 0, c * Wp, 1);
    };
    RowOrder(pairs, contrast, order);
    const uint16_t* m0 = MirrorRows(s0, Ws, search->height, c, mirrored);
    auto rowsSad = [&](int i, int j, const int32_t* rows, int count, uint64_t sum, uint64_t bound,
                       int* done) {
        return times * sad(s0 + i * ss + c * j, ss, m0 + (i + Hp - 1) * ss + c * (Ws - Wp - j), -ss, c * Wp,
                           rows, count, sum / times, bound / times, done);
    };
    return PrunedSadSearch(nx, ny, pairs, order.data(), rowsSad, static_cast<double>(Wp) * Hp * kHighFull, at,
                           fom);
}

int TrackerAccess::HighSearchBW(SubImage* search, const RecT& pattern, PoinT& at, double& fom, double sign,
                                TrackerCache* cache) {
    if (!search) return 0;
    const int Wp = pattern.Width(), Hp = pattern.Height();
    const int Ws = search->width, Hs = search->height;
    const int nx = Ws - Wp, ny = Hs - Hp;
    if (nx <= 0 || ny <= 0 || Wp <= 0 || Hp <= 0) return 0;

    // Grey rows padded with zeros past Ws so that eight-wide reads at the
    // last placement stay inside the row.
    const int gStride = (Ws + 15) & ~7;
    std::vector<uint16_t> grey(static_cast<size_t>(gStride) * Hs, 0);
    for (int y = 0; y < Hs; y++)
        MakeGray(SubRow(search, y), grey.data() + static_cast<size_t>(y) * gStride, Ws);

    std::vector<uint16_t> localMask;
    const uint16_t* mask = nullptr;
    int mStride = 0;
    double norm = 0;
    if (cache && cache->spotMask && cache->spotWidth == Wp && cache->spotHeight == Hp) {
        mask = cache->spotMask;
        mStride = cache->spotStride;
        norm = cache->spotNorm;
    } else {
        BuildSpotMask(Wp, Hp, localMask, mStride, norm);
        mask = localMask.data();
        if (cache) {
            delete[] cache->spotMask;
            cache->spotMask = new uint16_t[localMask.size()];
            std::memcpy(cache->spotMask, localMask.data(), localMask.size() * sizeof(uint16_t));
            cache->spotWidth = Wp;
            cache->spotHeight = Hp;
            cache->spotStride = mStride;
            cache->spotNorm = norm;
            mask = cache->spotMask;
        }
    }

    std::vector<double> scores(static_cast<size_t>(nx) * ny);
    for (int i = 0; i < ny; i++)
        for (int j = 0; j < nx; j++) {
            double s = 0;
            for (int k = 0; k < Hp; k++)
                s += BWFilter(grey.data() + static_cast<size_t>(i + k) * gStride + j,
                              mask + static_cast<size_t>(k) * mStride, Wp);
            scores[static_cast<size_t>(i) * nx + j] = sign < 0 ? -s : s;
        }
    double best = 0;
    const int code = FitScoreGrid(scores.data(), nx, ny, at, best);
    fom = norm > 0 ? std::fabs(best) / norm : 0;
    return code;
}

LowImage* TrackerAccess::LowImgChan(LowImage* image, int channel) {
    if (!image || !ChannelMakesCopy(channel)) return image;
    LowImage* out = new LowImage;
    out->width = image->width;
    out->height = image->height;
    out->stride = (image->width + 3) & ~3;
    out->left = image->left;
    out->top = image->top;
    out->right = image->right;
    out->bottom = image->bottom;
    const size_t bytes = static_cast<size_t>(out->stride) * out->height * 3;
    out->pixels = static_cast<uint8_t*>(std::calloc(bytes ? bytes : 1, 1));
    if (!out->pixels) {
        delete out;
        FreeLowImage(image);
        return nullptr;
    }
    for (int y = 0; y < image->height; y++) {
        const uint8_t* s = image->pixels + static_cast<size_t>(y) * image->stride * 3;
        uint8_t* d = out->pixels + static_cast<size_t>(y) * out->stride * 3;
        for (int x = 0; x < image->width; x++, s += 3, d += 3) {
            // Bytes are blue, green, red.
            const uint8_t v = static_cast<uint8_t>(ChannelValue(channel, s[2], s[1], s[0]));
            d[0] = d[1] = d[2] = v;
        }
    }
    FreeLowImage(image);
    return out;
}

SubImage* TrackerAccess::SubImgChan(SubImage* image, int channel) {
    if (!image || !ChannelMakesCopy(channel)) return image;
    SubImage* out = new SubImage;
    out->width = image->width;
    out->height = image->height;
    out->stride = (image->width + 3) & ~3;
    out->first = 0;
    out->capacity = out->stride * out->height;
    out->left = image->left;
    out->top = image->top;
    out->right = image->right;
    out->bottom = image->bottom;
    out->srcWidth = image->srcWidth;
    out->srcHeight = image->srcHeight;
    // Room for two records past the end, as every SubImage block has.
    out->pixels = static_cast<Pixel*>(std::calloc(static_cast<size_t>(out->capacity) + 2, sizeof(Pixel)));
    if (!out->pixels) {
        delete out;
        FreeSubImage(image);
        return nullptr;
    }
    for (int y = 0; y < image->height; y++) {
        const Pixel* s = SubRow(image, y);
        Pixel* d = out->pixels + static_cast<size_t>(y) * out->stride;
        for (int x = 0; x < image->width; x++) {
            const uint16_t v = static_cast<uint16_t>(ChannelValue(channel, s[x].r, s[x].g, s[x].b));
            d[x] = Pixel{v, v, v, 0};
        }
    }
    FreeSubImage(image);
    return out;
}
