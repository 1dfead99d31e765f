/*
 * Compares and adjusts masked planar images. Columns and Rows cut a rectangle to the plane,
 * RowSums gathers the weighted differences of a row, and Finish turns the totals into a score; the
 * serial and the pooled score share these steps and differ in how the row sums are added up.
 * ZMatchUniform takes the same rectangle to find and subtract a mean offset per value plane. The
 * threshold functions instead walk whole images and write new weights into one plane.
 */
#include "engine/planar/zmask_compare.h"

#include <cmath>
#include <memory>

#include "engine/planar/zp_image.h"
#include "engine/platform/parallel_server.h"

namespace {

// Columns of the rectangle widened to whole groups of 8 inside the plane
// stride (the padding carries zero weight).
void Columns(const ZPImage* a, const RecT& r, int& x0, int& x1) {
    // Left 13 and right 21 become 8 and 23. planeStride is a multiple of 16, so cutting x1 to its
    // last column still ends on a whole group. A rectangle wholly beside the plane ends with x1
    // below x0, and the loops then do nothing.
    x0 = r.left < 0 ? 0 : r.left & ~7;
    x1 = (r.right | 7);
    if (x1 >= a->planeStride) x1 = a->planeStride - 1;
}

int Rows(const ZPImage* a, const RecT& r, int& y0, int& y1) {
    y0 = r.top < 0 ? 0 : r.top;
    y1 = r.bottom >= a->height ? a->height - 1 : r.bottom;
    return y1 >= y0;
}

// Difference and weight sums of one row.
void RowSums(const ZPImage* ref, const ZPImage* img, int y, int x0, int x1, double& e, double& w) {
    const int values = ref->channels == 4 ? 3 : (ref->channels == 2 ? 1 : 0);
    const float* r0 = ref->Row(y, 0);
    const float* i0 = img->Row(y, 0);
    float wRow = 0;
    for (int g = x0; g <= x1; g += 8) {
        // A group is summed in float and only then added to the double total; another group size
        // or order can change the last digits of the score.
        float eg = 0;
        for (int x = g; x < g + 8 && x <= x1; x++) {
            const float wx = i0[x] * r0[x];
            for (int c = 1; c <= values; c++) eg += std::fabs((ref->Row(y, c)[x] - img->Row(y, c)[x]) * wx);
            wRow += wx;
        }
        e += double(eg);
    }
    w += double(wRow);
}

class MaskFOMTask : public ParallelTask {
public:
    MaskFOMTask(const ZPImage* r, const ZPImage* i, int y0, int x0, int x1, double* e, double* w)
        : ref(r), img(i), y0(y0), x0(x0), x1(x1), e(e), w(w) {}
    void Run(int first, int count, int) override {
        // Row k of the range is image row y0 + k and has its own slots in e and w, so threads need
        // no lock.
        for (int k = first; k < first + count; k++) RowSums(ref, img, y0 + k, x0, x1, e[k], w[k]);
    }
    const ZPImage *ref, *img;
    int y0, x0, x1;
    double *e, *w;
};

double Finish(const ZPImage* ref, double e, double w, double* weight) {
    if (weight) *weight = w;
    const int values = ref->channels == 4 ? 3 : (ref->channels == 2 ? 1 : 0);
    // No weighted pixel: the score of a comparison without a valid pixel.
    if (!(w > 0) || values == 0) return 1000;
    // The weight counts once per pixel while e sums over the value planes: e = 6 and w = 4 with
    // three value planes give 6 / 12 = 0.5.
    return e / (values * w);
}

}  // namespace

double ZMaskFOM(const ZPImage* ref, const ZPImage* img, const RecT& rect, double* weight) {
    if (!(rect.left < rect.right && rect.top < rect.bottom)) return 0;
    int x0, x1, y0, y1;
    Columns(ref, rect, x0, x1);
    double e = 0, w = 0;
    if (Rows(ref, rect, y0, y1))
        for (int y = y0; y <= y1; y++) RowSums(ref, img, y, x0, x1, e, w);
    return Finish(ref, e, w, weight);
}

double ZParMaskFOM(const ZPImage* ref, const ZPImage* img, const RecT& rect, double* weight) {
    if (!(rect.left < rect.right && rect.top < rect.bottom)) return 0;
    int x0, x1, y0, y1;
    Columns(ref, rect, x0, x1);
    double e = 0, w = 0;
    if (Rows(ref, rect, y0, y1)) {
        const int rows = y1 - y0 + 1;
        // RowSums adds to its targets, so the trailing parentheses that zero both arrays are
        // needed.
        std::unique_ptr<double[]> es(new double[rows]()), ws(new double[rows]());
        MaskFOMTask task(ref, img, y0, x0, x1, es.get(), ws.get());
        if (task_server)
            task_server->Run(&task, 0, rows, 4);
        else
            task.Run(0, rows, 0);
        for (int k = 0; k < rows; k++) {
            e += es[k];
            w += ws[k];
        }
    }
    return Finish(ref, e, w, weight);
}

void ZMatchUniform(ZPImage* img, const ZPImage* ref, const RecT& rect, int) {
    if (!(rect.left < rect.right && rect.top < rect.bottom)) return;
    const int values = img->channels == 4 ? 3 : (img->channels == 2 ? 1 : 0);
    if (values == 0) return;
    int x0, x1, y0, y1;
    Columns(img, rect, x0, x1);
    if (!Rows(img, rect, y0, y1)) return;
    // s gathers image minus reference times weight. Image values 5 and 7 against 4 and 4, with
    // weights 1 and 3, give s = 1 + 9 = 10 and W = 4; subtracting 2.5 leaves 2.5 and 4.5, whose
    // weighted mean is 4 like the reference's.
    double s[3] = {0, 0, 0}, W = 0;
    for (int y = y0; y <= y1; y++) {
        float wRow = 0;
        for (int x = x0; x <= x1; x++) {
            const float w = img->Row(y, 0)[x] * ref->Row(y, 0)[x];
            for (int c = 1; c <= values; c++) s[c - 1] += double((img->Row(y, c)[x] - ref->Row(y, c)[x]) * w);
            wRow += w;
        }
        W += wRow;
    }
    if (W == 0) return;
    const int ox0 = rect.left < 0 ? 0 : rect.left & ~3;
    int ox1 = rect.right | 3;
    // The padding stays zero.
    if (ox1 >= img->width) ox1 = img->width - 1;
    for (int c = 1; c <= values; c++) {
        const float off = float(s[c - 1] / W);
        for (int y = y0; y <= y1; y++) {
            float* row = img->Row(y, c);
            for (int x = ox0; x <= ox1; x++) row[x] -= off;
        }
    }
}

double ZFindBestOffset(int, const ZPImage*, const ZPImage*, float) { return 0.0; }

ZPImage* ZThresDifference(const ZPImage* a, const ZPImage* b, float t, const double* o) {
    if (!a || !b || a->width != b->width || a->height != b->height || a->planeStride != b->planeStride ||
        a->rowStride != b->rowStride || a->channels != b->channels)
        return nullptr;
    ZPImage* out = NewZPImage(a->width, a->height, 1);
    if (!out) return nullptr;
    // All three offsets are read whatever the plane count, so o needs four entries; o[0] is not
    // used.
    const float o1 = float(o[1]), o2 = float(o[2]), o3 = float(o[3]);
    for (int y = 0; y < a->height; y++) {
        float* row = out->Row(y, 0);
        for (int x = 0; x < a->width; x++) {
            float d;
            bool hit;
            if (a->channels == 2) {
                d = std::fabs(a->At(x, y, 1) - b->At(x, y, 1) - o1);
                hit = d >= t;
            } else {
                d = std::fabs(a->At(x, y, 1) - b->At(x, y, 1) - o1) +
                    std::fabs(a->At(x, y, 2) - b->At(x, y, 2) - o2) +
                    std::fabs(a->At(x, y, 3) - b->At(x, y, 3) - o3);
                // With t = 0.1, differences of 0.2, 0.1 and 0.05 sum to 0.35 and pass the limit of
                // 0.3.
                hit = d >= 3 * t;
            }
            row[x] = hit ? a->At(x, y, 0) * b->At(x, y, 0) : 0.0f;
        }
        out->ZeroPadding(y);
    }
    return out;
}

namespace {

template <bool kOver>
void Threshold(ZPImage* image, float t) {
    for (int y = 0; y < image->height; y++) {
        float* row = image->Row(y, 0);
        for (int x = 0; x < image->width; x++) row[x] = (kOver ? row[x] >= t : row[x] < t) ? 1.0f : 0.0f;
        // Padding is set, not compared: with a positive t a zero there would pass the Under test
        // and become a weight of 1.
        for (int x = image->width; x < image->planeStride; x++) row[x] = 0;
    }
}

}  // namespace

void ZThresholdUnder(ZPImage* image, float t) { Threshold<false>(image, t); }
void ZThresholdOver(ZPImage* image, float t) { Threshold<true>(image, t); }
