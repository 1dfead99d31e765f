/*
 * Scores candidate corners of a plane by warping the source onto the reference, and runs two
 * optimisers over such candidates. MainOptim stores the inputs, clears the memo and calls Setup
 * before Optimize; FOM turns vars into corners through ZPlanar and remembers the figure. The work
 * image belongs to one MainOptim call, so FOM is only usable inside it.
 */
#include "engine/planar/planar_varmet.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "engine/planar/zmask_compare.h"
#include "engine/planar/zp_image.h"
#include "engine/planar/zplanar.h"
#include "engine/planar/zsample_filters.h"
#include "engine/planar/zwarper.h"
#include "engine/platform/parallel_server.h"

// Slots are handed out in the order of bits, not by bit value: 0x0A has no rotation, so slots
// becomes {-1, 2, 3} and the count is 4.
int Planar2DVars(int motionType, int slots[3]) {
    int n = 2;
    const int bits[3] = {0x04, 0x02, 0x08};
    for (int k = 0; k < 3; k++) slots[k] = (motionType & bits[k]) ? n++ : -1;
    return n;
}

double ZPlanar::ScoreCorners(const Vector* c, const ResampleData* src, const ZPImage* ref, ZPImage* work,
                             const RecT& rect) const {
    // This path gets a work image of only PoolSlots() rows, so work never holds a whole warped
    // picture here.
    if (lighting == 0)
        return ZParWarpFOM(ref, work, src, c, is3D, ref->width, ref->height, rect, nullptr,
                           RefSame(ref, rect));
    // The order matters: the warp fills work, the uniform match then works on it, and the mask
    // comparison reads it last.
    if (!ZParWarper(work, src, c, is3D, ref->width, ref->height, rect)) return 1000;
    if (lighting == 1) ZMatchUniform(work, ref, rect, 1);
    return ZParMaskFOM(ref, work, rect, nullptr);
}

// Gives a stored refSame value only if both the image and the rectangle match; odd entries are the
// low ones and pair with lowRect. The rectangle still decides when both sizes share one image.
int ZPlanar::RefSame(const ZPImage* ref, const RecT& rect) const {
    const ZPImage* refs[4] = {refWarped, refWarpedLow, wholeWarped, wholeWarpedLow};
    auto same = [](const RecT& a, const RecT& b) {
        return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    };
    for (int i = 0; i < 4; i++)
        if (ref && ref == refs[i] && same(rect, i % 2 ? lowRect : fullRect)) return refSame[i];
    return 0;
}

double ZPlanar::VarMet2DFOM(const double* v, const ResampleData* src, const ZPImage* ref, ZPImage* work,
                            const RecT& rect, Vector* corners) const {
    int slots[3];
    Planar2DVars(motionType, slots);
    const double X = searchCenter.x + v[0] * posStepU, Y = searchCenter.y + v[1] * posStepV;
    const double th = slots[0] >= 0 ? v[slots[0]] * rotStep : 0;
    // Exponential, so steps v and -v give reciprocal scales.
    const double g = slots[1] >= 0 && logScaleStep != 0 ? std::exp(logScaleStep * v[slots[1]]) : 1;
    // The 0.4 cancels the variable's limit of 2.5: at v = 2.5 the factor is 1 + aspectRange.
    const double a = slots[2] >= 0 ? 1 + 0.4 * aspectRange * v[slots[2]] : 1;
    PoinT p[4];
    for (int i = 0; i < 4; i++) p[i] = PoinT(X, Y) + Rotate(cornerOffsets[i], g, th);
    if (a != 1) HScale2D(p, a);
    for (int i = 0; i < 4; i++) corners[i] = Vector(p[i].x, p[i].y, 1);
    // Without a reference the caller wants just the corners, and src and work stay untouched.
    if (!ref) return 0;
    return ScoreCorners(corners, src, ref, work, rect);
}

double ZPlanar::VarMet3DFOM(const ZPlanarPose* pose, const ResampleData* src, const ZPImage* ref,
                            ZPImage* work, const RecT& rect) const {
    Vector c[4];
    ZDecodePose(*pose, aspect, c);
    if (!std::isfinite(c[0].x) || !std::isfinite(c[0].y)) return 1000;
    return ScoreCorners(c, src, ref, work, rect);
}

namespace {

// Lighting 0 warps one row per pool slot; otherwise the whole reference.
ZPImage* WorkImage(const ZPlanar& z, const ResampleData* src, const ZPImage* ref) {
    const int planes = src->channels < 3 ? 2 : 4;
    return NewZPImage(ref->width, z.lighting ? ref->height : PoolSlots(), planes);
}

}  // namespace

bool PlanarFomMemo::Find(const double* v, int n, double* f) const {
    // Longer vectors would overrun a row, so they are never stored or found.
    if (n > kVars) return false;
    for (int k = 0; k < used; k++)
        if (std::memcmp(vars[k], v, sizeof(double) * size_t(n)) == 0) {
            *f = value[k];
            return true;
        }
    return false;
}

void PlanarFomMemo::Put(const double* v, int n, double f) {
    if (n > kVars) return;
    std::memcpy(vars[next], v, sizeof(double) * size_t(n));
    value[next] = f;
    // A ring: the 33rd figure overwrites the oldest, while used stays at 32.
    next = (next + 1) % kSize;
    if (used < kSize) used++;
}

double Planar2DVarMet::FOM() {
    double f;
    if (memo.Find(vars, nVars, &f)) return f;
    Vector c[4];
    f = planar->VarMet2DFOM(vars, source, reference, work, rect, c);
    memo.Put(vars, nVars, f);
    return f;
}

double Planar2DVarMet::MainOptim(const ResampleData* src, const ZPImage* ref, const RecT& r,
                                 Vector* corners) {
    source = src;
    reference = ref;
    rect = r;
    std::unique_ptr<ZPImage> w(WorkImage(*planar, src, ref));
    if (!w) return 1000;
    work = w.get();
    // Figures of an earlier source, reference or rectangle would otherwise be returned for equal
    // variables.
    memo.Clear();
    int slots[3];
    Setup(Planar2DVars(planar->motionType, slots));
    Optimize();
    // FOM discards its corners, so they are rebuilt from the final vars.
    planar->VarMet2DFOM(vars, src, nullptr, nullptr, rect, corners);
    work = nullptr;
    return fom;
}

Planar3DVarMet::Planar3DVarMet(ZPlanar* z, double aspect) : planar(z), motionType(z->motionType), A(aspect) {
    const double half = 1.5707963267948966, roll = 3.490658503988659;
    // Limits in the order of PoseToVars. The vertical range shrinks with the aspect: A = 2 gives
    // -1 to 1. Roll may reach 200 degrees either way.
    const double l[7] = {-2, -2 / A, -half, -half, -roll, 0.001, 0.001};
    const double h[7] = {2, 2 / A, half, half, roll, 2, 10};
    for (int i = 0; i < 7; i++) {
        lo[i] = l[i];
        hi[i] = h[i];
        kind[i] = 2;
    }
    kind[6] = (motionType & 0x10) ? 2 : 0;
}

namespace {

void PoseToVars(const ZPlanarPose& p, double* v) {
    v[0] = p.px, v[1] = p.py, v[2] = p.pitch, v[3] = p.yaw, v[4] = p.roll, v[5] = p.height, v[6] = p.rscale;
}

}  // namespace

double Planar3DVarMet::FOM() {
    ZPlanarPose p;
    p.px = vars[0], p.py = vars[1], p.pitch = vars[2], p.yaw = vars[3], p.roll = vars[4], p.height = vars[5];
    p.aspect = fixedAspect;
    // Without bit 0x10 only six variables are set up, so the scale comes from the starting pose.
    p.rscale = (motionType & 0x10) ? vars[6] : fixedRScale;
    double f;
    if (memo.Find(vars, nVars, &f)) return f;
    f = planar->VarMet3DFOM(&p, source, reference, work, rect);
    memo.Put(vars, nVars, f);
    return f;
}

double Planar3DVarMet::MainOptim(const ResampleData* src, const ZPImage* ref, const RecT& r,
                                 ZPlanarPose* pose) {
    source = src;
    reference = ref;
    rect = r;
    std::unique_ptr<ZPImage> w(WorkImage(*planar, src, ref));
    if (!w) return 1000;
    work = w.get();
    memo.Clear();
    const int n = (motionType & 0x10) ? 7 : 6;
    Setup(n);
    double v[7];
    PoseToVars(*pose, v);
    // With n = 6 the pose's rscale is not copied; FOM takes it from fixedRScale.
    for (int i = 0; i < n; i++) vars[i] = v[i];
    fixedAspect = pose->aspect;
    fixedRScale = pose->rscale;
    Optimize();
    // The aspect is never written back, and a failed allocation above leaves the whole pose as it
    // was.
    pose->px = vars[0], pose->py = vars[1], pose->pitch = vars[2], pose->yaw = vars[3], pose->roll = vars[4];
    pose->height = vars[5];
    if (n == 7) pose->rscale = vars[6];
    work = nullptr;
    return fom;
}
