// World size of each object trace and the stereo scale activation.

#include "engine/solver/driver/world_scale.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "engine/solver/driver/crank.h"

namespace {

// Layout is minima in box[0..2], maxima in box[3..5]. The box starts inverted, so the first Extend
// on an axis sets both ends, and an axis nothing reached still has its minimum above its maximum,
// which CheckWorldScale tests for.
void EmptyBox(double box[6]) {
    for (int a = 0; a < 3; a++) {
        box[a] = FLT_MAX;
        box[3 + a] = -FLT_MAX;
    }
}

void Extend(double box[6], int a, double v) {
    box[a] = std::min(box[a], v);
    box[3 + a] = std::max(box[3 + a], v);
}

double Median3(double a, double b, double c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// Three-way quickselect over v[lo, hi), recursing only into the parts that
// hold a wanted index.
void Select(double* v, int lo, int hi, int i1, int i2, double& out1, double& out2) {
    while (hi - lo > 0) {
        bool want1 = i1 >= lo && i1 < hi, want2 = i2 >= lo && i2 < hi;
        if (!want1 && !want2) return;
        // The pivot is an element of the range, so the equal band holds at least one entry and
        // each pass shrinks the range.
        double pivot = Median3(v[lo], v[lo + (hi - lo) / 2], v[hi - 1]);
        // [lo, lt) smaller, [lt, gt) equal, [gt, hi) larger.
        int lt = lo, i = lo, gt = hi;
        // After a swap with the top end, i stays put because the value brought down has not been
        // compared yet.
        while (i < gt) {
            if (v[i] < pivot)
                std::swap(v[lt++], v[i++]);
            else if (v[i] > pivot)
                std::swap(v[i], v[--gt]);
            else
                i++;
        }
        // The equal band already sits at its sorted positions, so a wanted index inside it is
        // answered by the pivot.
        if (want1 && i1 >= lt && i1 < gt) out1 = pivot;
        if (want2 && i2 >= lt && i2 < gt) out2 = pivot;
        bool left1 = want1 && i1 < lt, left2 = want2 && i2 < lt;
        bool right1 = want1 && i1 >= gt, right2 = want2 && i2 >= gt;
        // Reached only when the two indexes part to opposite sides. Each side then holds one
        // wanted index and cannot split again, so the recursion goes one level deep at most.
        if ((left1 || left2) && (right1 || right2)) {
            Select(v, lo, lt, i1, i2, out1, out2);
            lo = gt;
        } else if (left1 || left2) {
            hi = lt;
        } else if (right1 || right2) {
            lo = gt;
        } else {
            return;
        }
    }
}

}  // namespace

void QuickRange(double* values, int n, int i1, int i2, double& out1, double& out2) {
    if (!values || n <= 0) return;
    Select(values, 0, n, i1, i2, out1, out2);
}

// Fills the list with 1, 2 and 5 times each power of ten from 1e-10 to 1e10, in ascending order,
// which the search in SnapWorldScale relies on.
void Crank::BuildWorldScales() {
    worldScaleList.ZeroCount();
    for (int e = -10; e <= 10; e++) {
        double x = std::exp(e * std::log(10.0));
        // exp of a logarithm is inexact; rounding makes the powers from 1 upwards whole numbers,
        // so 1000 is exactly 1000.
        if (x > 0.99 && x < 1.01e12) x = std::round(x);
        worldScaleList.Append(x);
        worldScaleList.Append(2 * x);
        worldScaleList.Append(5 * x);
    }
}

// Picks the list entry nearest to h by ratio, clamped to the ends of the list; with an empty list
// h comes back unchanged.
double Crank::SnapWorldScale(double h) const {
    const int n = worldScaleList.Count();
    if (n == 0) return h;
    if (h >= worldScaleList[n - 1]) return worldScaleList[n - 1];
    if (h <= worldScaleList[0]) return worldScaleList[0];
    for (int i = 0; i + 1 < n; i++) {
        double a = worldScaleList[i], b = worldScaleList[i + 1];
        if (h == a) return a;
        if (h == b) return b;
        // The switch point is the geometric mean. Between 2 and 5 it is about 3.16, so 3 gives 2
        // and 3.2 gives 5.
        if (h > a && h < b) return std::sqrt(a * b) <= h ? b : a;
    }
    return worldScaleList[n - 1];
}

// Grows the caller's box and never resets it, so several objects can be merged into one; the
// caller runs EmptyBox first.
void ObjTrace::MergeObjectPath(double box[6], int withConstraints) const {
    for (int f = 0; f < nframe; f++)
        if (camValid[f])
            for (int a = 0; a < 3; a++) Extend(box, a, Pc[f].data[a]);
    std::vector<const PtTrace*> solid;
    // Far trackers are left out because UpdateWorldScale places them at a distance equal to the
    // scale: they would measure the scale itself.
    for (const PtTrace* t : pt)
        if (t->valid && !t->isFar) solid.push_back(t);
    const int n = static_cast<int>(solid.size());
    if (n > 2) {
        // The middle 40 percent of the trackers: strays do not set the size.
        int lo = static_cast<int>(std::lround(0.3 * (n - 1)));
        // With 11 trackers the kept positions are 3 and 7; with 3 trackers both round to 1, the
        // median.
        int hi = static_cast<int>(std::lround(0.7 * (n - 1)));
        std::vector<double> v(n);
        for (int a = 0; a < 3; a++) {
            // Refilled for each axis, since QuickRange leaves the array permuted.
            for (int i = 0; i < n; i++) v[i] = solid[i]->pos.data[a];
            double low = 0, high = 0;
            QuickRange(v.data(), n, lo, hi, low, high);
            Extend(box, a, low);
            Extend(box, a, high);
        }
    } else {
        for (const PtTrace* t : solid)
            for (int a = 0; a < 3; a++) Extend(box, a, t->pos.data[a]);
    }
    if (withConstraints) {
        for (const PtTrace* t : pt) {
            // Bits 0 to 2 of consMask stand for the axes, and only constrained axes count. These
            // coordinates enter untrimmed, whether or not the tracker is valid or far.
            if (t->link || !(t->consMask & 7)) continue;
            for (int a = 0; a < 3; a++)
                if (t->consMask & (1 << a)) Extend(box, a, t->cons.data[a]);
        }
    }
}

// Stores the scale and moves far trackers to that distance from the origin, keeping their
// direction: (3, 0, 4) at scale 100 becomes (60, 0, 80).
void ObjTrace::UpdateWorldScale(double scale) {
    wld_scale = scale;
    for (PtTrace* t : pt) {
        if (!t->isFar) continue;
        for (Matrix* m : {&t->pos, &t->cons}) {
            // Without a valid solve pos is left as it is, but cons is still rescaled.
            if (m == &t->pos && !t->valid) continue;
            Vector v = V3(*m);
            double l = Length(v);
            if (l > 0) SetV3(*m, v * (scale / l));
        }
    }
}

// Largest distance between the two paths over frames valid in both; 0 when there is nothing to
// compare.
double ObjTrace::MaxIOD(const ObjTrace* other) const {
    if (!other || is_object || !anyCamValid || !other->anyCamValid) return 0;
    double best = 0;
    int n = std::min(nframe, other->nframe);
    for (int f = 0; f < n; f++)
        if (camValid[f] && other->camValid[f]) best = std::max(best, Dist(Pc[f], other->Pc[f]));
    return best;
}

// Measures the diagonal of everything that shares this trace's world, snaps it to a round scale
// and hands that to the same group, so their far points stay at one distance.
void Crank::CheckWorldScale(int obj) {
    ObjTrace* o = object[obj];
    if (fixedWorldScale || !o || o->is_object == 2 || o->ignore || o->tripod || o->stereo == 2) return;
    double box[6];
    EmptyBox(box);
    o->MergeObjectPath(box, enable_constraints);
    ObjTrace* other = nullptr;
    double iod = 0;
    if (o->stereo == 1 && o->otherEye >= 0 && o->otherEye < nobject) {
        other = object[o->otherEye];
        if (other) {
            other->MergeObjectPath(box, enable_constraints);
            iod = o->MaxIOD(other);
        }
    }
    if (o->is_object == 0)
        for (int k = 0; k < nobject; k++) {
            ObjTrace* p = object[k];
            if (p && p != o && p->camno == o->camno && !p->ignore && p->is_object == 2)
                p->MergeObjectPath(box, enable_constraints);
        }
    // An axis still inverted received no point at all, so there is no size to measure.
    for (int a = 0; a < 3; a++)
        if (box[a] > box[3 + a]) return;
    double dx = box[3] - box[0], dy = box[4] - box[1], dz = box[5] - box[2];
    double h = std::sqrt(dx * dx + dy * dy + dz * dz);
    // Keeps the measure at 12 eye distances or more: a diagonal of 1 with eyes 0.5 apart gives 6,
    // which snaps to 5.
    if (iod != 0) h = std::max(h, 12 * iod);
    // A single point has no extent and would otherwise snap to the smallest scale in the list.
    if (h == 0) return;
    double m = SnapWorldScale(h);
    if (m == o->wld_scale) return;
    o->UpdateWorldScale(m);
    if (other) other->UpdateWorldScale(m);
    if (o->is_object == 0)
        for (int k = 0; k < nobject; k++) {
            ObjTrace* p = object[k];
            // Unlike the measuring loop, this one does not test ignore: an ignored object adds
            // nothing to the size but still takes the scale.
            if (p && p != o && p->camno == o->camno && p->is_object == 2) p->UpdateWorldScale(m);
        }
}

namespace {

// Scaling by ratio about P: identity rotation, translation P - ratio P.
Transform ScaleAbout(const Matrix& P, double ratio) {
    Transform T(1.0);
    // The offset keeps P fixed: with P at x = 2 and ratio 3 it is -4, and 3 * 2 - 4 = 2.
    T.SetOffset(V3(P) - V3(P) * ratio);
    return T;
}

}  // namespace

// Scales both eyes by one ratio so that their distance matches the lens channel's target over the
// shared valid frames. Returns 1 when it scaled them and 0 when a condition is missing, in which
// case nothing is changed.
int Crank::CheckStereoActivation(int camera) {
    ObjTrace* o = object[camera];
    if (!o || o->is_object || o->stereoActive || o->stereo != 1) return 0;
    if (o->otherEye < 0 || o->otherEye >= nobject || !object[o->otherEye]) return 0;
    ObjTrace* other = object[o->otherEye];
    const LensTrace* L = o->lens;
    if (!L->sterConstraint || !o->anyCamValid || !other->anyCamValid || L->chanMode[0] != 1) return 0;
    if (L->chanValue[0].empty()) return 0;
    double sum = 0;
    int count = 0, first = -1;
    int n = std::min(o->nframe, other->nframe);
    for (int f = 0; f < n; f++) {
        if (!o->camValid[f] || !other->camValid[f]) continue;
        double d = Dist(o->Pc[f], other->Pc[f]);
        double target = L->chanValue[0][f];
        // A non-positive target has no logarithm; such frames say nothing.
        if (d == 0 || !(target > 0)) continue;
        // Averaging logarithms gives the geometric mean, in which a frame twice too wide and one
        // twice too narrow cancel. Frame ratios of 3 and 12 give 6.
        sum += std::log(target / d);
        // Remembers the first frame that counted; both eyes are valid there, so either can supply
        // the centre of scaling.
        if (count++ == 0) first = f;
    }
    if (!count) return 0;
    double ratio = std::exp(sum / count);
    // The eye with the larger anyCamValid supplies the centre; on a tie it is the other eye.
    const Matrix& P = other->anyCamValid < o->anyCamValid ? o->Pc[first] : other->Pc[first];
    Transform T = ScaleAbout(P, ratio);
    o->ApplyAlign(ratio, T);
    other->ApplyAlign(ratio, T);
    o->IODadjusted = other->IODadjusted = 1;
    return 1;
}

// Scales an object pair so that the distance between its two traces matches that between their
// cameras. Unless both cameras have seed_mode 7, it waits for C1's IODadjusted, which
// CheckStereoActivation sets, so the cameras must be handled first.
int Crank::CheckStereoObjActivation(int objIndex) {
    ObjTrace* o = object[objIndex];
    if (!o || !o->is_object || o->stereo != 1) return 0;
    if (o->otherEye < 0 || o->otherEye >= nobject || !object[o->otherEye]) return 0;
    ObjTrace* other = object[o->otherEye];
    ObjTrace* C1 = o->lens->camera;
    ObjTrace* C2 = other->lens->camera;
    if (!C1 || !C2) return 0;
    const bool camsDisabled = C1->seed_mode == 7 && C2->seed_mode == 7;
    // The flag is set at the end, so a pair is not scaled a second time while it stands.
    if (o->IODadjusted) return 0;
    if (!camsDisabled && !C1->IODadjusted) return 0;
    if (!o->anyCamValid || !other->anyCamValid) return 0;
    auto ref = [](const ObjTrace* t, int f) {
        if (t->is_object == 1) {
            Matrix r(3, 1);
            r.TMul(t->Rc[f], t->Pc[f]);
            return V3(r);
        }
        return V3(t->Pc[f]);
    };
    double sum = 0;
    int count = 0, first = -1;
    int n = std::min({o->nframe, other->nframe, C1->nframe, C2->nframe});
    for (int f = 0; f < n; f++) {
        if (!o->camValid[f] || !other->camValid[f]) continue;
        if (!camsDisabled && (!C1->camValid[f] || !C2->camValid[f])) continue;
        double d = Length(ref(o, f) - ref(other, f));
        double b = Dist(C1->Pc[f], C2->Pc[f]);
        // A zero on either side has no usable logarithm, so the frame is skipped.
        if (d == 0 || b == 0) continue;
        sum += std::log(b / d);
        if (count++ == 0) first = f;
    }
    if (!count) return 0;
    double ratio = std::exp(sum / count);
    const Matrix& P = other->anyCamValid < o->anyCamValid ? o->Pc[first] : other->Pc[first];
    Transform T = ScaleAbout(P, ratio);
    // Only traces with is_object 2 get the offset about P; the others take the ratio with an
    // identity transform.
    for (ObjTrace* t : {o, other}) t->ApplyAlign(ratio, t->is_object == 2 ? T : Transform(1.0));
    o->IODadjusted = other->IODadjusted = 1;
    return 1;
}
