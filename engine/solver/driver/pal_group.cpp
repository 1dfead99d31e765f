/*
 * Turns an object's locks, tracker links and polarity hints into flat lists, then scores a
 * candidate similarity against them as one root-mean-square error. BuildNow fills the lists
 * through BuildObj, once for a lone object and once per eye for a stereo pair, then sets the
 * centres and rescales far directions. Eval, EvalTrip and CheckPolarity only read that state, so
 * the build must come first. The build appends without clearing, so a group is built once.
 */
#include "engine/solver/driver/pal_group.h"

#include <algorithm>
#include <cmath>

#include "engine/solver/driver/crank.h"
#include "engine/solver/driver/lens_trace.h"
#include "engine/solver/driver/obj_trace.h"

namespace {

Vector Vec(const double* p) { return Vector(p[0], p[1], p[2]); }

void Put(double* d, const Vector& v) {
    d[0] = v.x;
    d[1] = v.y;
    d[2] = v.z;
}

void Put(double* d, const Matrix& m) {
    for (int k = 0; k < 3; k++) d[k] = m.data[k];
}

double Axis(const Vector& v, int k) { return k == 0 ? v.x : (k == 1 ? v.y : v.z); }

// The residuals of one element whose ends are already aligned: its distance
// for a distance lock (lockBits -2), else each locked axis.
void AddLockResiduals(const PALElem& e, const Vector& P, const Vector& Q, double invScale, double& sum,
                      double& n) {
    // The distance test must come first: as a bit mask, -2 also has bits 2 and 4 set and would
    // read as held y and z.
    if (e.lockBits == -2) {
        const double r = (Length(P - Q) - e.dist) * invScale;
        sum += r * r;
        n++;
        return;
    }
    for (int k = 0; k < 3; k++) {
        if (!(e.lockBits & (1 << k))) continue;
        const double r = (Axis(P, k) - Axis(Q, k)) * invScale;
        sum += r * r;
        n++;
    }
}

// The polarity bits on one coordinate: the low bit asks for non-negative,
// the high one (used only without the low) for non-positive.
bool PolarityHolds(int bits, const Vector& v) {
    // Zero satisfies either sign. Bits 0x04 ask for z >= 0 and 0x40 for z <= 0; with 0x44 the low
    // bit wins.
    for (int k = 0; k < 3; k++) {
        const double c = Axis(v, k);
        if (bits & (1 << k)) {
            if (c < 0) return false;
        } else if ((bits & (0x10 << k)) && c > 0) {
            return false;
        }
    }
    return true;
}

// The camera a moving object is seen by: the first camera of its lens.
ObjTrace* CameraOf(const ObjTrace* o) {
    if (!o->lens) return nullptr;
    for (ObjTrace* c : o->lens->objs)
        if (c && !c->is_object) return c;
    return nullptr;
}

// A roll-locked object's solved orientations, one per valid frame, each
// held as it stands (bits 32).
void AddRollOrients(const ObjTrace* o, std::vector<PALOrient>& orients) {
    // The target keeps its zero initial value and only bit 32 is set, so OrientResiduals measures
    // the turned roll against zero and ignores tilt and pan.
    for (int f = 0; f < o->nframe; f++) {
        if (!o->camValid[f]) continue;
        PALOrient r{};
        for (int k = 0; k < 9; k++) r.m[k] = o->Rc[f].data[k];
        r.bits = 32;
        orients.push_back(r);
    }
}

}  // namespace

PALGroup::PALGroup(Crank* c) : crank(c) {}

void PALGroup::BuildNow(int object) {
    ObjTrace* o = crank->object[object];
    tripod = o->tripod ? 1 : 0;
    int partial = 0;
    // The mask marks freedoms left open: 1 scale, 2 orientation, 4 position. PreAlign takes its
    // fit flags from it, and SubApply changes the world scale only when bit 1 is set.
    nail = crank->MustNail(object, -2, -1, &partial);
    wscale = o->wld_scale;
    // Dividing every length residual by the world scale makes the error independent of scene
    // units, so it can be summed with angle residuals. The world scale must not be zero.
    invScale = 1.0 / o->wld_scale;
    // PreAlign uses the inverse to return to the original size: a world scale of 200 against an
    // original 100 gives 2, hence a start scale of 0.5.
    scaleRatio = o->wld_scale / o->original_wld_scale;
    for (int k = 0; k < 3; k++) cP[k] = cT[k] = 0;
    startScale = 0;
    hintFlags = 0;

    const int other = o->otherEye;
    if (o->stereo != 0 && other >= 0 && other < crank->nobject && crank->object[other]) {
        BuildObj(object, other);
        BuildObj(other, object);
        ObjTrace* b = crank->object[other];
        ObjTrace* left = o->stereo == 1 ? o : b;
        LensTrace* L = left->lens;
        const int mode = L ? L->chanMode[0] : -1;
        if (mode == 1 || mode == 3) {
            const int n = std::min(o->nframe, b->nframe);
            for (int f = 0; f < n; f++) {
                if (!o->camValid[f] || !b->camValid[f]) continue;
                // Mode 3 holds the eye distance only on frames whose lock bit is set; mode 1 holds
                // it on each frame that has a value.
                if (mode == 3 && (f >= static_cast<int>(L->axisLock.size()) || !(L->axisLock[f] & 1)))
                    continue;
                if (f >= static_cast<int>(L->chanValue[0].size())) continue;
                PALElem e{};
                Put(e.p, o->Pc[f]);
                Put(e.q, b->Pc[f]);
                // Both ends move with the candidate, so rotation and offset cancel and only scale
                // matters: eyes 2 apart with a held distance of 3 fit exactly at scale 1.5.
                e.dist = L->chanValue[0][f];
                e.lockBits = -2;
                e.twoPoint = 1;
                elems.push_back(e);
            }
        }
    } else {
        BuildObj(object, -1);
    }

    // Rotating and scaling about the centroid keeps the offset small while the fit turns the
    // points. The centres stay zero for is_object 2 because the row residual in Eval has no cP
    // term, and for a tripod because EvalTrip uses neither centre.
    if (!tripod && o->is_object != 2) {
        Vector sum(0, 0, 0);
        int n = 0;
        double tSum[3] = {0, 0, 0};
        int tN[3] = {0, 0, 0};
        for (const PALElem& e : elems) {
            if (e.isFar) continue;
            sum += Vec(e.p);
            n++;
            if (e.twoPoint) {
                sum += Vec(e.q);
                n++;
            } else if (!e.isRow && e.lockBits > 0) {
                for (int k = 0; k < 3; k++)
                    if (e.lockBits & (1 << k)) {
                        // Each axis averages only the targets that hold it: x locks at 4 and 6
                        // give 5, and an axis nobody holds stays 0.
                        tSum[k] += e.q[k];
                        tN[k]++;
                    }
            }
        }
        if (n) Put(cP, sum / n);
        for (int k = 0; k < 3; k++) cT[k] = tN[k] ? tSum[k] / tN[k] : 0;
    }

    // Far points are directions, so they are brought to length wscale and their residuals become
    // differences of unit vectors. A target held on only some axes is left alone, since
    // normalising would mix its unheld coordinates into the held ones.
    for (PALElem& e : elems) {
        if (!e.isFar) continue;
        Put(e.p, Normalized(Vec(e.p)) * wscale);
        if (e.twoPoint || (e.lockBits > 0 && (e.lockBits & 7) == 7)) Put(e.q, Normalized(Vec(e.q)) * wscale);
    }
}

// Appends the elements of object a; b is the stereo partner, or -1. Links from a to b are left
// out, as both eyes move together under the candidate.
void PALGroup::BuildObj(int a, int b) {
    ObjTrace* o = crank->object[a];
    const bool enabled = crank->enable_constraints != 0;
    const bool indirect = o->seed_mode == 6;
    // Seed mode 6 lets coordinate locks and links through even with constraints switched off;
    // distances, hints and path locks still need them on.
    const bool on = enabled || indirect;
    for (PtTrace* t : o->pt) {
        if (!t->valid) continue;
        if (t->polar && t->link_o < 0 && enabled) {
            PALHint h{};
            Put(h.p, t->pos);
            h.isFar = t->isFar;
            h.polar = t->polar;
            hints.push_back(h);
            // PreAlignTask reads the union of these bits: when it is zero, an upright test stands
            // in for the hints.
            hintFlags |= t->polar;
        }
        if ((t->consMask & 7) && t->link_o < 0 && on) {
            PALElem e{};
            Put(e.p, t->pos);
            Put(e.q, t->cons);
            e.lockBits = t->consMask;
            e.isFar = t->isFar;
            elems.push_back(e);
        }
        const bool linkValid = t->link && t->link->valid;
        // A fully locked tracker needs no distance. One that gets a distance element still goes on
        // to the link test below, which can add its held axes as well.
        if (t->link_o == a && t->link_d > 0 && (t->consMask & 7) != 7) {
            if (enabled) {
                if (!linkValid) continue;
                PALElem e{};
                Put(e.p, t->pos);
                Put(e.q, t->link->pos);
                e.dist = t->link_d;
                e.lockBits = -2;
                e.twoPoint = 1;
                e.isFar = t->isFar;
                elems.push_back(e);
            } else if (!(indirect && a != b)) {
                continue;
            }
        }
        if (t->link_o >= 0 && t->link_o != b && on && linkValid) {
            PALElem e{};
            Put(e.p, t->pos);
            Put(e.q, t->link->pos);
            e.isFar = t->isFar;
            if (t->link_o == a) {
                // Within one object the mask holds differences between two trackers: mask 4 asks
                // both to end at the same z. Polarity then applies to the difference too.
                e.lockBits = t->consMask;
                e.twoPoint = 1;
                e.polar = t->polar;
                hintFlags |= t->polar;
            } else {
                // The linked tracker belongs to another object, so its position serves as a fixed
                // target on all three axes.
                e.lockBits = 7;
            }
            elems.push_back(e);
        }
    }

    // Roll locks do not depend on the constraints switch, so they are added on this early way out
    // too.
    if (!o->anyCamValid || !enabled) {
        if (o->rollIsLocked) AddRollOrients(o, orients);
        return;
    }
    const bool havePath = !o->pathLock.empty() && !o->pathIsLocked.empty();
    const bool haveRot = !o->rotateLock.empty() && !o->pathIsLocked.empty();
    ObjTrace* cam = o->is_object == 2 ? CameraOf(o) : nullptr;
    for (int f = 0; f < o->nframe; f++) {
        if (!o->camValid[f] || o->pathIsLocked.empty()) continue;
        const int bits = o->pathIsLocked[f];
        if (o->is_object == 2) {
            if (!cam || f >= cam->nframe) continue;
            // In solving form the object's position is K.P - JO P, with JO = K.R' R. Under the
            // candidate it becomes K.P - x N - JO R'(cT + o), which is linear in scale and offset,
            // so each held axis is stored as one row: JO's row, N, and K.P minus the lock.
            Matrix J(3, 3);
            J.Trans(cam->Rc[f]);
            Matrix JO(3, 3);
            JO.Mul(J, o->Rc[f]);
            Matrix N(3, 1);
            N.Mul(JO, o->Pc[f]);
            for (int k = 0; k < 3; k++) {
                if (!(bits & (1 << k)) || !havePath) continue;
                PALElem e{};
                for (int c = 0; c < 3; c++) e.p[c] = JO(k, c);
                e.q[0] = N.data[k];
                e.q[1] = cam->Pc[f].data[k] - o->pathLock[f].data[k];
                e.isRow = 1;
                elems.push_back(e);
            }
            if ((bits & 56) && haveRot) {
                PALOrient r{};
                for (int k = 0; k < 9; k++) r.m[k] = JO.data[k];
                Put(r.target, o->rotateLock[f]);
                r.bits = bits & 56;
                r.relative = 1;
                orients.push_back(r);
            }
        } else {
            if ((bits & 7) && havePath) {
                PALElem e{};
                Put(e.p, o->Pc[f]);
                Put(e.q, o->pathLock[f]);
                e.lockBits = bits & 7;
                elems.push_back(e);
            }
            if ((bits & 56) && haveRot) {
                PALOrient r{};
                for (int k = 0; k < 9; k++) r.m[k] = o->Rc[f].data[k];
                Put(r.target, o->rotateLock[f]);
                r.bits = bits & 56;
                orients.push_back(r);
            }
        }
    }
    if (o->rollIsLocked) AddRollOrients(o, orients);
}

// With no rotation, p.x = 3, cP.x = 1, scale 2, cT.x = 5 and no offset, x aligns to (3 - 1) * 2 +
// 5 = 9. A far direction takes neither scale nor offset.
Vector PALGroup::Aligned(const double* p, int isFar, const Transform& R, const Vector& o, double x) const {
    if (isFar) return MapNoTrans(Vec(p), R);
    return MapNoTrans(Vec(p) - Vec(cP), R) * x + Vec(cT) + o;
}

// Adds the squares to the caller's sum and returns how many there were, so each held angle weighs
// as much as one held coordinate.
double PALGroup::OrientResiduals(const Transform& R, double& sum) const {
    if (orients.empty()) return 0;
    Matrix prod(3, 3), ang(3, 1);
    int n = 0;
    for (const PALOrient& r : orients) {
        // r.m times R's rotation, each entry summed as Matrix::Mul sums it
        // (from zero, k ascending): the optimiser's figure calls this for
        // every frame of every trial, and the general product's calls
        // cost more than the product.
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) {
                double v = 0;
                for (int k = 0; k < 3; k++) v = r.m[i * 3 + k] * R.r[k][j] + v;
                prod.data[i * 3 + j] = v;
            }
        // Only the angles held (bits 8, 16, 32) are measured.
        TPRfromR(ang, prod, r.relative, unsigned(r.bits >> 3) & 7);
        for (int k = 0; k < 3; k++) {
            if (!(r.bits & (8 << k))) continue;
            const double d = ang.data[k] - r.target[k];
            sum += d * d;
            n++;
        }
    }
    return n;
}

double PALGroup::Eval(const Transform& R, Vector offset, double scale) const {
    double sum = 0, n = 0;
    // This is cT + o turned back by R, the same for each row element, so it is worked out once.
    const Vector shifted = MapNoTrans(Vec(cT) + offset, R.Flip());
    for (const PALElem& e : elems) {
        if (e.isRow) {
            // The result is the lock minus the aligned position on that axis. With a row of (1, 0,
            // 0), shifted.x = 2, scale 3, q[0] = 4 and q[1] = 14, it is 2 + 12 - 14 = 0.
            const double r = (Dot(Vec(e.p), shifted) + scale * e.q[0] - e.q[1]) * invScale;
            sum += r * r;
            n++;
            continue;
        }
        const Vector P = Aligned(e.p, e.isFar, R, offset, scale);
        const Vector Q = e.twoPoint ? Aligned(e.q, e.isFar, R, offset, scale) : Vec(e.q);
        AddLockResiduals(e, P, Q, invScale, sum, n);
    }
    n += OrientResiduals(R, sum);
    // With nothing to measure, every candidate scores 0.
    return n > 0 ? std::sqrt(sum / n) : 0;
}

// OptimAlign::FOM uses this for a tripod: only rotation is scored, so near points too are turned
// without centring, scale or offset.
double PALGroup::EvalTrip(const Transform& R) const {
    double sum = 0, n = 0;
    for (const PALElem& e : elems) {
        if (e.isRow) continue;
        const Vector P = MapNoTrans(Vec(e.p), R);
        const Vector Q = e.twoPoint ? MapNoTrans(Vec(e.q), R) : Vec(e.q);
        AddLockResiduals(e, P, Q, invScale, sum, n);
    }
    n += OrientResiduals(R, sum);
    return n > 0 ? std::sqrt(sum / n) : 0;
}

// A pass or fail test kept out of the error; PALGroup::Optim turns a 0 into 1.2e30 after the fit,
// so hints reject a result but do not steer it.
int PALGroup::CheckPolarity(const Transform& R, Vector offset, double scale) const {
    for (const PALElem& e : elems) {
        if (e.isRow || !e.polar) continue;
        Vector v = Aligned(e.p, e.isFar, R, offset, scale);
        // For a linked pair the sign is asked of first minus second: bit 4 wants the first tracker
        // no lower in z than the second.
        if (e.twoPoint) v = v - Aligned(e.q, e.isFar, R, offset, scale);
        if (!PolarityHolds(e.polar, v)) return 0;
    }
    for (const PALHint& h : hints)
        if (!PolarityHolds(h.polar, Aligned(h.p, h.isFar, R, offset, scale))) return 0;
    return 1;
}
