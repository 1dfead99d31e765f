// Samples of the hierarchy tracker: mapping into pixels, reference patterns,
// patches and their window-weighted difference.

#include "engine/hierarchy/arb_samples.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "engine/hierarchy/arb_circular_masker.h"
#include "engine/hierarchy/arb_element.h"
#include "engine/hierarchy/arb_fom.h"
#include "engine/lens/solver_lens_engine.h"
#include "engine/planar/zp_image.h"

// ---- SOA arrays ----

template <class T, int K>
void SOAArrays<T, K>::Free() {
    for (T*& p : a_) {
        if (p) ::operator delete[](p, std::align_val_t(64));
        p = nullptr;
    }
}

// Makes room for n values per array. Growing discards the old contents and leaves the new ones
// uninitialised; shrinking keeps the buffers, so capacity does not go down.
template <class T, int K>
void SOAArrays<T, K>::SetCount(int n) {
    n = std::max(n, 0);
    count = n;
    if (n <= capacity) return;
    Free();
    for (T*& p : a_) p = static_cast<T*>(::operator new[](sizeof(T) * size_t(n), std::align_val_t(64)));
    capacity = n;
}

// The bodies live in this file, so a combination used elsewhere must be listed here or it will not
// link.
template class SOAArrays<double, 3>;
template class SOAArrays<double, 2>;
template class SOAArrays<float, 3>;

// ---- Mapping ----

namespace {

// Distortion-free (k = 0) and pure quadratic lenses are applied here; every
// other lens goes through the lens engine.
bool GeneralLens(const SolverLensEngine* lens, double* k) {
    *k = 0;
    // True sends the caller to LensApply; on false, *k holds all there is to apply, with 0 for no
    // distortion.
    if (!lens || lens->undistorted) return false;
    if (lens->plainQuad) {
        *k = lens->model.distort;
        return false;
    }
    return true;
}

}  // namespace

// Takes points in world space and stores them in object space under the present W. Mapping
// multiplies by W again, so the samples follow the object when its pose changes later.
void ArbElement::SetSamples(const std::vector<Vector>& points) {
    sampleCount = int(points.size());
    samples.SetCount(sampleCount);
    const Transform inv = W.Inv();
    for (int i = 0; i < sampleCount; i++) {
        const Vector p = points[size_t(i)] * inv;
        samples.x()[i] = p.x;
        samples.y()[i] = p.y;
        samples.z()[i] = p.z;
    }
}

// Whole blocks of 64 go through the vector path and the rest through the scalar one: 200 samples
// split into 192 and 8. The box starts inside out, so with no usable sample its minimum stays
// above its maximum. Both paths widen the same box.
void ArbElement::MapSamples() {
    mapped.SetCount(sampleCount);
    bbox[0] = bbox[1] = 1e30;
    bbox[2] = bbox[3] = -1e30;
    const int blocks = sampleCount > 63 ? sampleCount / 64 * 64 : 0;
    if (blocks) MapAVXSamples(0, blocks);
    MapSingleSamples(blocks, sampleCount);
}

// Fills x and y of mapped with pixels and z with a validity word. Rejected samples keep their
// slot, so index i means the same sample in samples, mapped and refPats.
void ArbElement::MapSingleSamples(int first, int end) {
    const Transform m = W * worldToCamera * lensTransform;
    double k;
    const bool general = GeneralLens(lensEngine, &k);
    const double lo = totalMargin, hiX = width - 1 - totalMargin, hiY = height - 1 - totalMargin;
    const double* sx = samples.x();
    const double* sy = samples.y();
    const double* sz = samples.z();
    for (int i = first; i < end; i++) {
        // The sums are grouped as in MapAVXSamples, so that both paths add in the same order;
        // change the two together.
        const double x = ((sx[i] * m.r[0][0] + sy[i] * m.r[1][0]) + sz[i] * m.r[2][0]) + m.t[0];
        const double y = ((sx[i] * m.r[0][1] + sy[i] * m.r[1][1]) + sz[i] * m.r[2][1]) + m.t[1];
        const double w = ((sx[i] * m.r[0][2] + sy[i] * m.r[1][2]) + sz[i] * m.r[2][2]) + m.t[2];
        if (!(w > nearLimit)) {
            mapped.x()[i] = mapped.y()[i] = 0;
            mapped.z()[i] = ArbValidWord(false);
            continue;
        }
        bool ok = true;
        const double inv = w == 0 ? 1 : 1 / w;
        double u = x * inv, v = y * inv;
        if (general) {
            int lensOk = 0;
            const PoinT q = lensEngine->LensApply(PoinT(u, v), fovScale, &lensOk);
            if (!lensOk) ok = false;
            u = q.x;
            v = q.y;
        } else if (k != 0) {
            const double ua = u * aspect;
            // The radius is measured with u scaled by aspect, but the factor applies to plain u
            // and v. With k = -0.1, ua = 1 and v = 1, g is 0.8.
            const double g = 1 + k * (ua * ua + v * v);
            u = u * g;
            v = v * g;
            // Along a radius r the result is r + k r^3, whose slope reaches zero at k r^2 = -1/3,
            // where g is 2/3. Beyond that the mapping folds back, and two points could share a
            // pixel.
            if (k < 0 && g < 2.0 / 3) ok = false;
        }
        const double px = u * pixelMap[0] + pixelMap[2];
        const double py = v * pixelMap[1] + pixelMap[3];
        // Both edges are inclusive: a width of 1920 with a margin of 10 accepts 10 to 1909. NaN
        // fails the comparisons.
        ok = ok && lo <= px && px <= hiX && lo <= py && py <= hiY;
        mapped.x()[i] = px;
        mapped.y()[i] = py;
        mapped.z()[i] = ArbValidWord(ok);
        if (ok) {
            bbox[0] = std::min(bbox[0], px);
            bbox[1] = std::min(bbox[1], py);
            bbox[2] = std::max(bbox[2], px);
            bbox[3] = std::max(bbox[3], py);
        }
    }
}

// Handles whole blocks of 64 from first; a remainder below 64 would be left untouched, so
// MapSamples passes a multiple. The aligned loads need 32-byte alignment, which the 64-byte
// aligned buffers of SOAArrays give as long as first is a multiple of 4.
void ArbElement::MapAVXSamples(int first, int end) {
    const Transform m = W * worldToCamera * lensTransform;
    double k;
    const bool general = GeneralLens(lensEngine, &k);
    const double* sx = samples.x();
    const double* sy = samples.y();
    const double* sz = samples.z();
    double* mx = mapped.x();
    double* my = mapped.y();
    double* mz = mapped.z();
    __m256d r[3][3], t[3];
    for (int a = 0; a < 3; a++) {
        t[a] = _mm256_set1_pd(m.t[a]);
        for (int b = 0; b < 3; b++) r[a][b] = _mm256_set1_pd(m.r[a][b]);
    }
    const __m256d one = _mm256_set1_pd(1), zero = _mm256_setzero_pd();
    const __m256d nearV = _mm256_set1_pd(nearLimit);
    const __m256d lo = _mm256_set1_pd(totalMargin);
    const __m256d hiX = _mm256_set1_pd(width - 1 - totalMargin),
                  hiY = _mm256_set1_pd(height - 1 - totalMargin);
    const __m256d pm0 = _mm256_set1_pd(pixelMap[0]), pm1 = _mm256_set1_pd(pixelMap[1]);
    const __m256d pm2 = _mm256_set1_pd(pixelMap[2]), pm3 = _mm256_set1_pd(pixelMap[3]);
    __m256d bMinX = _mm256_set1_pd(1e30), bMinY = bMinX;
    __m256d bMaxX = _mm256_set1_pd(-1e30), bMaxY = bMaxX;
    alignas(32) double us[64], vs[64], okv[64];
    for (int base = first; base + 64 <= end; base += 64) {
        // Steps 1-3: homogeneous product, depth test, division.
        for (int j = 0; j < 64; j += 4) {
            const __m256d px = _mm256_load_pd(sx + base + j);
            const __m256d py = _mm256_load_pd(sy + base + j);
            const __m256d pz = _mm256_load_pd(sz + base + j);
            __m256d c[3];
            for (int col = 0; col < 3; col++)
                c[col] = _mm256_add_pd(
                    _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(px, r[0][col]), _mm256_mul_pd(py, r[1][col])),
                                  _mm256_mul_pd(pz, r[2][col])),
                    t[col]);
            // The comparison gives all-ones or all-zero lanes that travel as doubles. okv holds
            // the same kind of word as mapped.z, to be tested with ArbUsable and not compared as a
            // number.
            const __m256d ok = _mm256_cmp_pd(c[2], nearV, _CMP_GT_OQ);
            const __m256d inv =
                _mm256_blendv_pd(_mm256_div_pd(one, c[2]), one, _mm256_cmp_pd(c[2], zero, _CMP_EQ_OQ));
            _mm256_store_pd(us + j, _mm256_mul_pd(c[0], inv));
            _mm256_store_pd(vs + j, _mm256_mul_pd(c[1], inv));
            _mm256_store_pd(okv + j, ok);
        }
        // Step 4: the lens.
        if (general) {
            for (int j = 0; j < 64; j++) {
                if (!ArbUsable(okv[j])) continue;
                int lensOk = 0;
                const PoinT q = lensEngine->LensApply(PoinT(us[j], vs[j]), fovScale, &lensOk);
                us[j] = q.x;
                vs[j] = q.y;
                if (!lensOk) okv[j] = ArbValidWord(false);
            }
        } else if (k != 0) {
            const __m256d kv = _mm256_set1_pd(k), av = _mm256_set1_pd(aspect);
            const __m256d twoThirds = _mm256_set1_pd(2.0 / 3);
            for (int j = 0; j < 64; j += 4) {
                const __m256d u = _mm256_load_pd(us + j), v = _mm256_load_pd(vs + j);
                const __m256d ua = _mm256_mul_pd(u, av);
                const __m256d g = _mm256_add_pd(
                    one, _mm256_mul_pd(kv, _mm256_add_pd(_mm256_mul_pd(ua, ua), _mm256_mul_pd(v, v))));
                _mm256_store_pd(us + j, _mm256_mul_pd(u, g));
                _mm256_store_pd(vs + j, _mm256_mul_pd(v, g));
                if (k < 0)
                    _mm256_store_pd(okv + j, _mm256_andnot_pd(_mm256_cmp_pd(g, twoThirds, _CMP_LT_OQ),
                                                              _mm256_load_pd(okv + j)));
            }
        }
        // Steps 5-7: pixels, margins, bounding box.
        for (int j = 0; j < 64; j += 4) {
            const __m256d px = _mm256_add_pd(_mm256_mul_pd(_mm256_load_pd(us + j), pm0), pm2);
            const __m256d py = _mm256_add_pd(_mm256_mul_pd(_mm256_load_pd(vs + j), pm1), pm3);
            __m256d ok = _mm256_load_pd(okv + j);
            ok = _mm256_and_pd(ok, _mm256_cmp_pd(lo, px, _CMP_LE_OQ));
            ok = _mm256_and_pd(ok, _mm256_cmp_pd(px, hiX, _CMP_LE_OQ));
            ok = _mm256_and_pd(ok, _mm256_cmp_pd(lo, py, _CMP_LE_OQ));
            ok = _mm256_and_pd(ok, _mm256_cmp_pd(py, hiY, _CMP_LE_OQ));
            _mm256_store_pd(mx + base + j, px);
            _mm256_store_pd(my + base + j, py);
            _mm256_store_pd(mz + base + j, ok);
            // Blending by ok leaves the old bound in rejected lanes; a plain minimum would let
            // points outside the image stretch the box.
            bMinX = _mm256_blendv_pd(bMinX, _mm256_min_pd(bMinX, px), ok);
            bMinY = _mm256_blendv_pd(bMinY, _mm256_min_pd(bMinY, py), ok);
            bMaxX = _mm256_blendv_pd(bMaxX, _mm256_max_pd(bMaxX, px), ok);
            bMaxY = _mm256_blendv_pd(bMaxY, _mm256_max_pd(bMaxY, py), ok);
        }
    }
    alignas(32) double b[4][4];
    _mm256_store_pd(b[0], bMinX);
    _mm256_store_pd(b[1], bMinY);
    _mm256_store_pd(b[2], bMaxX);
    _mm256_store_pd(b[3], bMaxY);
    for (int l = 0; l < 4; l++) {
        bbox[0] = std::min(bbox[0], b[0][l]);
        bbox[1] = std::min(bbox[1], b[1][l]);
        bbox[2] = std::max(bbox[2], b[2][l]);
        bbox[3] = std::max(bbox[3], b[3][l]);
    }
}

// Gradients of the projected x and y with respect to p, by the quotient rule: the gradient of x /
// w is cX / w - cW x / w^2. At x = 1, w = 2 that is 0.5 cX - 0.25 cW, then times half the width.
// Lens distortion is not included, and p must not have depth 0.
void ArbElement::PartialDerivs(const Vector& p, Vector& dx, Vector& dy) const {
    const Transform m = W * worldToCamera * lensTransform;
    const Vector q = p * m;
    const Vector cX(m.r[0][0], m.r[1][0], m.r[2][0]);
    const Vector cY(m.r[0][1], m.r[1][1], m.r[2][1]);
    const Vector cW(m.r[0][2], m.r[1][2], m.r[2][2]);
    const double w = q.z, w2 = q.z * q.z;
    dx = (cX * (1 / w) - cW * (q.x / w2)) * (width / 2.0);
    dy = (cY * (1 / w) - cW * (q.y / w2)) * (height / 2.0);
}

// Pairs tracker i with sample i, so the points given to SetSamples must be in the order of
// trackers. Values are weighted squared distances, scaled by worldSize squared for 3D trackers and
// by invSqWidth for 2D ones.
void ArbElement::ComputeFOMhybrid(ArbFOMElement* out) {
    const int n = std::min({int(trackers.size()), sampleCount, out->NSamples()});
    for (int i = 0; i < n; i++) {
        const ArbTrackerRec& t = trackers[size_t(i)];
        double value;
        if (t.is3D) {
            const Vector p = Vector(samples.x()[i], samples.y()[i], samples.z()[i]) * W;
            const double dx = p.x - t.worldX, dy = p.y - t.worldY, dz = p.z - t.worldZ;
            value = t.weight * (dx * dx + dy * dy + dz * dz) / (worldSize * worldSize);
        } else if (i >= mapped.count) {
            out->SetSample(i, 0, 0);  // not mapped at this pose
            continue;
        } else {
            const double dx = mapped.x()[i] - t.imageX, dy = (mapped.y()[i] - t.imageY) / aspect;
            value = t.weight * (dx * dx + dy * dy) * invSqWidth;
        }
        out->SetSample(i, value, t.weight);
    }
}

// ---- Reference patterns ----

void ArbElement::ReleaseRefs(ZPImage**& set, int& count) {
    // Entries may be null, which delete accepts. Pointer and count are taken by reference and
    // reset, so a second release does nothing.
    if (set)
        for (int i = 0; i < count; i++) delete set[i];
    delete[] set;
    set = nullptr;
    count = 0;
}

namespace {

// Cuts the reference patterns of samples [first, first + count); each index
// writes only its own entry.
class ArbRefPatTask : public ParallelTask {
public:
    ArbRefPatTask(const ArbElement& e, const ZPImage* image, ZPImage** out)
        : e_(e), image_(image), out_(out) {}
    void Run(int first, int count, int) override {
        for (int i = first; i < first + count; i++) {
            if (!ArbUsable(e_.mapped.z()[i])) continue;
            auto* pattern = new ZPImage(16, 16, image_->channels);
            if (pattern->pix && ArbSampleNR(e_.mapped.x()[i], e_.mapped.y()[i], image_, pattern) == 0)
                out_[i] = pattern;
            else
                delete pattern;
        }
    }

private:
    const ArbElement& e_;
    const ZPImage* image_;
    ZPImage** out_;
};

}  // namespace

// Needs MapSamples to have run for the present pose, as the patterns are cut around mapped pixels.
// With no image or too few mapped samples, the set has the right length but holds nulls.
void ArbElement::GetRefPats(const ZPImage* image) {
    ReleaseRefs(refPats, refCount);
    refCount = sampleCount;
    refPats = new ZPImage*[size_t(std::max(sampleCount, 1))]();
    if (!image || mapped.count < sampleCount) return;
    ArbRefPatTask task(*this, image, refPats);
    if (task_server && task_server->Threads() > 0)
        task_server->Run(&task, 0, sampleCount, 16);
    else
        task.Run(0, sampleCount, 0);
}

// Moves ownership of the current set to a store one level deep: a second push deletes the first
// set. The current set is empty until GetRefPats or PopRefs fills it.
void ArbElement::PushRefs() {
    ReleaseRefs(pushedRefs, pushedCount);
    pushedRefs = refPats;
    pushedCount = refCount;
    refPats = nullptr;
    refCount = 0;
}

void ArbElement::PopRefs() {
    ReleaseRefs(refPats, refCount);
    refPats = pushedRefs;
    refCount = pushedCount;
    pushedRefs = nullptr;
    pushedCount = 0;
}

// Freezes the camera relative to the object, to be taken while both are at the pose the references
// were cut at. ImageRotVsRef multiplies by W again, so with nothing moved the turn is 0.
void ArbElement::SetRefCam2Obj() { refCam2Obj = cameraTransform * W.Inv(); }

double ArbElement::ImageRotVsRef() const {
    // The key camera's x axis as the object carries it, in the current
    // camera, whose y runs up: the image's rows run down, so the turn in the
    // image, by which the patches are cut, is the opposite angle.
    const Vector a = MapNoTrans(MapNoTrans(refCam2Obj.Row(0), W), worldToCamera);
    return -std::atan2(a.y, a.x);
}

// ---- Patches ----

int ArbSampleNR(double x, double y, const ZPImage* image, ZPImage* patch) {
    if (!image || !patch || !image->pix || !patch->pix) return 1;
    // Rejects NaN, and keeps the conversion to int in range.
    if (!(std::fabs(x) < 1e9 && std::fabs(y) < 1e9)) return 1;
    // A 16-pixel patch has its centre 7.5 from its first pixel. For x = 100.25 the start is 92.75,
    // so x0 is 92 and fx 0.75.
    const int x0 = int(x - 7.5), y0 = int(y - 7.5);
    const float fx = float((x - 7.5) - x0), fy = float((y - 7.5) - y0);
    const int ix = x0 - image->originX, iy = y0 - image->originY;
    // 17, not 16, because the interpolation reads one column and one row past the patch.
    if (!(ix >= 0 && iy >= 0 && ix + 17 <= image->width && iy + 17 <= image->height)) return 1;
    const float w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy, w11 = fx * fy;
    const int planes = std::min(image->channels, patch->channels);
    for (int c = 0; c < planes; c++)
        for (int r = 0; r < 16; r++) {
            const float* a = image->Row(iy + r, c) + ix;
            const float* b = image->Row(iy + r + 1, c) + ix;
            float* out = patch->Row(r, c);
            for (int k = 0; k < 16; k++) out[k] = w00 * a[k] + w10 * a[k + 1] + w01 * b[k] + w11 * b[k + 1];
        }
    return 0;
}

int ArbSampleRot(double x, double y, double cosT, double sinT, const ZPImage* image, ZPImage* patch) {
    if (!image || !patch || !image->pix || !patch->pix) return 1;
    const double xl = x - image->originX, yl = y - image->originY;
    if (!(std::fabs(xl) < 1e9 && std::fabs(yl) < 1e9)) return 1;
    const long fxr = std::lround(xl), fyr = std::lround(yl);
    // A corner of the turned patch lies up to 10.61 from the centre, and rounding adds up to 0.5,
    // which stays under 12; the 13 on the far side includes the extra pixel the interpolation
    // reads.
    if (!(fxr >= 12 && fyr >= 12 && fxr + 13 <= image->width && fyr + 13 <= image->height)) return 1;
    const int planes = std::min(image->channels, patch->channels);
    for (int r = 0; r < 16; r++)
        for (int c = 0; c < 16; c++) {
            const double u = xl + (c - 7.5) * cosT - (r - 7.5) * sinT;
            const double v = yl + (c - 7.5) * sinT + (r - 7.5) * cosT;
            const int iu = int(u), iv = int(v);
            const float fu = float(u - iu), fv = float(v - iv);
            for (int p = 0; p < planes; p++) {
                const float* a = image->Row(iv, p) + iu;
                const float* b = image->Row(iv + 1, p) + iu;
                patch->At(c, r, p) =
                    (1 - fu) * (1 - fv) * a[0] + fu * (1 - fv) * a[1] + (1 - fu) * fv * b[0] + fu * fv * b[1];
            }
        }
    return 0;
}

// Sum of absolute differences, weighted by one mask plane shared by the channels; equal patches
// give 0. So do a null argument, a reference without 1 or 3 channels, and a patch with fewer
// channels than the reference.
double ArbMaskFOM(const ZPImage* reference, const ZPImage* patch, const ZPImage* mask) {
    if (!reference || !patch || !mask) return 0;
    const int planes = reference->channels;
    if ((planes != 1 && planes != 3) || patch->channels < planes) return 0;
    double total = 0;
    for (int p = 0; p < planes; p++)
        for (int r = 0; r < 16; r++) {
            const float* a = reference->Row(r, p);
            const float* b = patch->Row(r, p);
            const float* m = mask->Row(r, 0);
            for (int g = 0; g < 16; g += 8) {
                // A float sum covers eight terms and then joins the double total; another grouping
                // could change the last digits.
                float s = 0;
                for (int k = g; k < g + 8; k++) s += std::fabs(a[k] - b[k]) * m[k];
                total += s;
            }
        }
    return total;
}

// ---- Image figure of merit ----

ArbComputeFOMTask::ArbComputeFOMTask(int channels) {
    // The running pool may hand out more slots than the last pool built.
    numScratch = PoolSlots();
    scratch = new ZPImage*[size_t(numScratch)];
    for (int i = 0; i < numScratch; i++) scratch[i] = new ZPImage(16, 16, channels);
}

ArbComputeFOMTask::~ArbComputeFOMTask() {
    for (int i = 0; i < numScratch; i++) delete scratch[i];
    delete[] scratch;
}

// Must precede Run for each element and image. refs is borrowed from the element, so renewing,
// pushing or popping its references calls for another Setup before the next Run.
void ArbComputeFOMTask::Setup(ArbElement* e, ArbFOMElement* o, const ZPImage* img) {
    element = e;
    out = o;
    image = img;
    refs = e->refPats;
    // Dividing by the white level makes values comparable between images of different ranges; a
    // level of 0 or no image counts as 1.
    valueScale = myMask.Normaliser() / (img && img->whiteLevel != 0 ? img->whiteLevel : 1.0f);
    cosT = 1;
    sinT = 0;
    if (e->spinny) {
        const double theta = e->ImageRotVsRef();
        cosT = std::cos(theta);
        sinT = std::sin(theta);
    }
}

// Calls running at the same time need different thread numbers, since the number picks the scratch
// patch to be overwritten.
void ArbComputeFOMTask::Run(int first, int count, int thread) {
    ZPImage* patch = scratch[std::min(std::max(thread, 0), numScratch - 1)];
    const ArbElement& e = *element;
    for (int i = first; i < first + count; i++) {
        const bool have =
            i < e.refCount && refs && refs[i] && i < e.mapped.count && ArbUsable(e.mapped.z()[i]);
        if (!have) {
            // Weight 0 as well as value 0: value 0 with weight 1 would look like a perfect match.
            out->SetSample(i, 0, 0);
            continue;
        }
        const double px = e.mapped.x()[i], py = e.mapped.y()[i];
        const int fail =
            e.spinny ? ArbSampleRot(px, py, cosT, sinT, image, patch) : ArbSampleNR(px, py, image, patch);
        if (fail) {
            // Set when a usable sample's patch cannot be cut from the image, not for samples
            // without a reference.
            lost = 1;
            out->SetSample(i, 0, 0);
        } else {
            out->SetSample(i, ArbMaskFOM(refs[i], patch, myMask.Window()) * valueScale, 1.0);
        }
    }
}
