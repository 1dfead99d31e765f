// Hardwired coordinate constraints: where the user's constraints leave the
// position, orientation or scale of an object's solution open, the object
// holds a few of its own well-established trackers softly where they are, so
// that the bundle's normal equations stay regular. Also the start-up scale
// normalisation and the random jiggles of a solution.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "engine/solver/driver/crank.h"
#include "engine/solver/driver/lens_trace.h"
#include "engine/solver/driver/obj_trace.h"

namespace {

// Trackers needed for the must-hold flags 0 .. 7 of a non-tripod object.
constexpr int kNeeded[8] = {0, 2, 3, 3, 1, 2, 3, 3};

struct VSCElement {
    int32_t tracker;
    double x, y, z;
};
struct DSCElement {
    int32_t tracker;
    double value;
};
struct CSCElement {
    int32_t tracker;
    int32_t count;
};

int Sign(double a, double b) { return a < b ? -1 : (a > b ? 1 : 0); }

int VSCElementCompareX(const void* a, const void* b) {
    return Sign(static_cast<const VSCElement*>(a)->x, static_cast<const VSCElement*>(b)->x);
}
int VSCElementCompareY(const void* a, const void* b) {
    return Sign(static_cast<const VSCElement*>(a)->y, static_cast<const VSCElement*>(b)->y);
}
int VSCElementCompareZ(const void* a, const void* b) {
    return Sign(static_cast<const VSCElement*>(a)->z, static_cast<const VSCElement*>(b)->z);
}
int DSCElementCompare(const void* a, const void* b) {
    return Sign(static_cast<const DSCElement*>(a)->value, static_cast<const DSCElement*>(b)->value);
}
int CSCElementCompare(const void* a, const void* b) {
    return static_cast<const CSCElement*>(a)->count - static_cast<const CSCElement*>(b)->count;
}
int IntgrCompare(const void* a, const void* b) {
    return *static_cast<const int32_t*>(a) - *static_cast<const int32_t*>(b);
}

using Cmp = int (*)(const void*, const void*);

Vector Unit(const Vector& v) {
    double l = Length(v);
    return l != 0 ? v / l : Vector(0, 0, 0);
}

double Coord(const VSCElement& e, int axis) { return axis == 0 ? e.x : (axis == 1 ? e.y : e.z); }

// The spreading axis from the box extents: 0 X, 1 Y, 2 Z, -1 none.
int SpreadAxis(double ex, double ey, double ez) {
    if (!(ex > 0)) ex = 0;
    if (ey > ex && ez <= ey) return 1;
    if ((ez > ey && ey > ex) || (ey <= ex && ez > ex)) return 2;
    if (ex > 0) return 0;
    return -1;
}

const Cmp kAxisCmp[3] = {VSCElementCompareX, VSCElementCompareY, VSCElementCompareZ};

// Frames with a non-zero weight (NaN counts).
int Lifetime(const PtTrace* t) {
    int n = 0;
    for (const PtSample& s : t->samples)
        if (s.weight != 0) n++;
    return n;
}

bool FlagAt(const std::vector<uint8_t>& v, int f) { return !v.empty() && v[f]; }

// Rows of the temporary constraints, in the order they are inserted.
enum : uint32_t {
    kHwAxis1 = 1u << 0,
    kHwAxis2 = 1u << 1,
    kHwPlane = 1u << 2,
    kHwOrig = 1u << 3,    // three bits, x y z
    kHwSecond = 1u << 6,  // three bits, x y z
    kHwDist = 1u << 9,
    kHwAlong = 1u << 10,
    // In the distance's place, one coordinate of its first or its second
    // tracker (three bits each, x y z); only where chosen, never by default.
    kHwDistAt1 = 1u << 11,
    kHwDistAt2 = 1u << 14,
};
constexpr uint32_t kHwDistAtRows = (7u * kHwDistAt1) | (7u * kHwDistAt2);

// How fast a held quantity changes under a small motion of the whole
// solution, dP = w x P + t + s P: seven rates (w, t, s), the turn and the
// growth taken per world size so that all seven are alike in size.
struct MotionRate {
    double v[7];
};

MotionRate RateOfAxis(const Vector& P, int k, bool far, double L) {
    const Vector e(k == 0 ? 1 : 0, k == 1 ? 1 : 0, k == 2 ? 1 : 0);
    const Vector c = Cross(P, e);
    MotionRate r{{c.x / L, c.y / L, c.z / L, far ? 0 : e.x, far ? 0 : e.y, far ? 0 : e.z,
                  far ? 0
                      : (k == 0   ? P.x
                         : k == 1 ? P.y
                                  : P.z) /
                            L}};
    return r;
}

// Of the difference P(b) - P(a) along e.
MotionRate RateOfSpan(const Vector& d, const Vector& e, double L) {
    const Vector c = Cross(d, e);
    return MotionRate{{c.x / L, c.y / L, c.z / L, 0, 0, 0, Dot(d, e) / L}};
}

// Gram-Schmidt against the rates held so far: true (and r taken in) when r
// holds a motion none of them does.
bool TakesNew(std::vector<MotionRate>& basis, MotionRate r) {
    double n0 = 0;
    for (double x : r.v) n0 += x * x;
    if (!(n0 > 0) || basis.size() >= 7) return false;
    for (int pass = 0; pass < 2; pass++)
        for (const MotionRate& b : basis) {
            double d = 0;
            for (int i = 0; i < 7; i++) d += b.v[i] * r.v[i];
            for (int i = 0; i < 7; i++) r.v[i] -= d * b.v[i];
        }
    double n = 0;
    for (double x : r.v) n += x * x;
    // What is left of it is rounding where the others hold it already.
    if (!(n > 1e-12 * n0)) return false;
    for (double& x : r.v) x /= std::sqrt(n);
    basis.push_back(r);
    return true;
}

}  // namespace

double SmallestDrop(const Vector& a, const Vector& b, const Vector& c) {
    double f = Length(b - c), l = Length(a - c), m = Length(a - b);
    double s = (f + l + m) / 2;
    double area = std::sqrt(s * (s - f) * (s - l) * (s - m));
    return 2 * area / std::max(f, std::max(l, m));
}

int ObjTrace::UsedForHardwired(int t) const {
    return t == hwire_axis1 || t == hwire_axis2 || t == hwire_plane1 || t == hwire_plane2 ||
           t == hwire_porig || t == hwire_psecond || t == hwire_dp1 || t == hwire_dp2 || t == hwire_along1 ||
           t == hwire_along2;
}

void ObjTrace::AdjustHardwiredConstraints(int keep) {
    if (!anyCamValid || seed_mode == 9 || seed_mode == 10 || seed_mode == 7) return;
    if (IsDominant() == -1) return;
    int flags;
    if (keep) {
        flags = static_cast<int>(hwire_nail);
    } else {
        flags = crank->MustNail(obj, -2, -1, nullptr);
        // Rebuilt as well where the user's constraints come to hold more of
        // the motions the temporary ones hold (more locked trackers solved).
        if (flags == static_cast<int>(hwire_nail)) {
            int userRank = -1;
            if (flags != 0) OpenRows(userRank);
            if (flags == 0 || userRank == hwire_userRank) return;
        }
    }
    if (flags == 0)
        ResetAllHardwired();
    else if (tripod)
        AdjustHWTripod(flags);
    else
        AdjustHWNormal(flags);
}

void ObjTrace::ModifyHardwired(int tracker) {
    if (!UsedForHardwired(tracker)) return;
    ResetAllHardwired();
    AdjustHardwiredConstraints(1);
}

void ObjTrace::AdjustHWNormal(int flags) {
    flags &= 7;
    int n = kNeeded[flags];
    int p = -1, q = -1, r = -1;
    if (n > 0 && !FindNeededPoints(n, p, q, r)) {
        crank->CrankMessage("Couldn't create needed temporary constraints");
        return;
    }
    auto P = [&](int i) { return V3(pt[i]->pos); };
    if (flags & 4) {
        hwire_porig = p;
        SetV3(hwire_orig, P(p));
    }
    switch (flags) {
        case 1:
        case 5:
            hwire_dp1 = p;
            hwire_dp2 = q;
            hwire_d = Length(P(p) - P(q));
            break;
        case 2:
        case 3:
        case 6: {
            hwire_axis1 = p;
            hwire_axis2 = q;
            Vector u = Unit(P(q) - P(p));
            Vector h = std::fabs(u.z) < 0.5 ? Vector(0, 0, 1) : Vector(1, 0, 0);
            Vector e1 = Unit(Cross(u, h));
            SetV3(hwire_perpax1, e1);
            SetV3(hwire_perpax2, Unit(Cross(u, e1)));
            hwire_plane1 = p;
            hwire_plane2 = r;
            SetV3(hwire_plnrm, Unit(Cross(P(q) - P(p), P(r) - P(p))));
            if (flags == 3) {
                hwire_along1 = p;
                hwire_along2 = q;
                SetV3(hwire_along, u);
                hwire_d = Length(P(p) - P(q));
            }
            break;
        }
        case 7: {
            // The nail of the first frame's pose damps every motion of the
            // whole solution, those the user's constraints hold as well:
            // where they hold some (trackers locked on z alone), it damped
            // the moves that meet them, and the first adjustment stopped
            // bent at 1.3-2.4 hpix against 0.40 free, which a solve's
            // error limit stops on. The trackers' rows hold only what the
            // user's constraints leave free. (Beside a distance lock the
            // distance's tracker holds the size that three heights leave
            // open: held by the rows from the start instead, three z locks
            // and the radius met the camera 57 units above its height.)
            int userRank = -1;
            if (glitch_mode != 0 && valueDistance.empty()) OpenRows(userRank);
            if (glitch_mode == 0 || userRank > 0) {
                // Neither the nail nor the distance of a layout built
                // before the user's constraints held any stays.
                if (glitch_mode != 0) hwire_frame = hwire_dp1 = hwire_dp2 = -1;
                hwire_psecond = q;
                SetV3(hwire_second, P(q));
                hwire_plane1 = r;
                hwire_plane2 = -1;
                Vector nrm = Unit(Cross(P(q) - P(p), P(r) - P(p)));
                SetV3(hwire_plnrm, nrm);
                hwire_plnd = Dot(P(p), nrm);
            } else {
                hwire_frame = -2;
                hwire_porig = -1;
                hwire_dp1 = p;
                hwire_dp2 = q;
                hwire_d = Length(P(p) - P(q));
            }
            break;
        }
        default:
            break;
    }
    hwire_nail = static_cast<uint32_t>(flags);
    if (hwire_dp1 >= 0) SetV3(hwire_dpAt1, P(hwire_dp1));
    if (hwire_dp2 >= 0) SetV3(hwire_dpAt2, P(hwire_dp2));
    int userRank = -1;
    hwire_rows = OpenRows(userRank);
    hwire_userRank = userRank;
}

uint32_t ObjTrace::OpenRows(int& userRank) const {
    userRank = -1;
    // Angle locks hold turns this does not write as rates; a tripod or a
    // stereo pair keeps its own rules.
    if (tripod || stereo != 0 || rollIsLocked) return ~0u;
    const bool E = crank->enable_constraints != 0;
    const bool indirect = seed_mode == 6;
    const double L = wld_scale > 0 ? wld_scale : 1;
    int self = -1;
    for (int i = 0; i < crank->nobject; i++)
        if (crank->object[i] == this) self = i;
    std::vector<MotionRate> basis;
    // The user's locks on one coordinate of points, axis by axis.
    std::vector<MotionRate> onAxis[3];
    // Coordinate k of a point locked: a far point's holds no shift or size.
    auto lockedAxis = [&](const Vector& P, int k, bool far) {
        TakesNew(basis, RateOfAxis(P, k, far, L));
        if (!far) TakesNew(onAxis[k], RateOfAxis(P, k, false, L));
    };
    for (const PtTrace* t : pt) {
        if (!t->valid) continue;
        const int m = t->consMask & 7;
        const Vector P = V3(t->pos);
        const PtTrace* lk = t->link;
        if (m && !lk) {
            if (E || indirect)
                for (int k = 0; k < 3; k++)
                    if (m & (1 << k)) lockedAxis(P, k, t->isFar);
            continue;
        }
        if (!lk || !lk->valid) continue;
        if (t->link_o == self) {
            const Vector d = P - V3(lk->pos);
            if (t->link_d > 0 && m != 7 && E) TakesNew(basis, MotionRate{{0, 0, 0, 0, 0, 0, Length(d) / L}});
            if ((E || indirect) && m)
                for (int k = 0; k < 3; k++)
                    if (m & (1 << k)) TakesNew(basis, RateOfSpan(d, Vector(k == 0, k == 1, k == 2), L));
        } else if (t->link_o >= 0 && m && (E || indirect)) {
            for (int k = 0; k < 3; k++) TakesNew(basis, RateOfAxis(P, k, t->isFar, L));
        }
    }
    if (E && !pathIsLocked.empty()) {
        for (int f = 0; f < nframe; f++) {
            if (!camValid[f] || !pathIsLocked[f]) continue;
            if (pathIsLocked[f] & 0x38) return ~0u;
            // A moving object's position is in its camera's frame.
            if (is_object) return ~0u;
            if (pathLock.empty()) continue;
            for (int k = 0; k < 3; k++)
                if (pathIsLocked[f] & (1 << k)) lockedAxis(V3(Pc[f]), k, false);
        }
    }
    userRank = static_cast<int>(basis.size());
    if (basis.empty()) return ~0u;
    auto P = [&](int i) { return V3(pt[i]->pos); };
    // The nail of a frame's pose only damps its steps: it holds nothing the
    // user's constraints could fight, and stays.
    uint32_t rows = 0;
    auto take = [&](uint32_t bit, const MotionRate& r) {
        if (TakesNew(basis, r)) rows |= bit;
    };
    if (hwire_axis1 >= 0) {
        const Vector d = P(hwire_axis2) - P(hwire_axis1);
        take(kHwAxis1, RateOfSpan(d, V3(hwire_perpax1), L));
        take(kHwAxis2, RateOfSpan(d, V3(hwire_perpax2), L));
    }
    if (hwire_plane2 >= 0 && hwire_plane1 >= 0) {
        take(kHwPlane, RateOfSpan(P(hwire_plane2) - P(hwire_plane1), V3(hwire_plnrm), L));
    } else if (hwire_plane1 >= 0) {
        const Vector n = V3(hwire_plnrm), a = P(hwire_plane1);
        const Vector c = Cross(a, n);
        take(kHwPlane, MotionRate{{c.x / L, c.y / L, c.z / L, n.x, n.y, n.z, Dot(a, n) / L}});
    }
    for (int k = 0; k < 3 && hwire_porig >= 0; k++)
        take(kHwOrig << k, RateOfAxis(P(hwire_porig), k, false, L));
    for (int k = 0; k < 3 && hwire_psecond >= 0; k++)
        take(kHwSecond << k, RateOfAxis(P(hwire_psecond), k, false, L));
    if (hwire_dp1 >= 0) {
        // One coordinate locked on three points holds three of the four
        // motions that move it (its shift, the two tilts across it, the
        // size), and leaves a mix of tilt and size free in which the size
        // cannot fall below what the heights need. Held where the start had
        // it, the size can come to lie below that as the solve takes shape,
        // and then no move meets the locks: they bent the solve (three
        // trackers' z at 2.2 hpix against 0.4). That coordinate of one of
        // the distance's trackers holds the size instead: all four heights
        // are then met by one move of the whole solution, whatever its shape.
        bool held = false;
        for (int k = 0; k < 3 && !held; k++) {
            if (onAxis[k].size() != 3) continue;
            const int at[2] = {hwire_dp1, hwire_dp2};
            for (int i = 0; i < 2 && !held; i++) {
                if (at[i] < 0 || pt[at[i]]->isFar) continue;
                std::vector<MotionRate> axis = onAxis[k], all = basis;
                const MotionRate r = RateOfAxis(P(at[i]), k, false, L);
                if (!TakesNew(axis, r) || !TakesNew(all, r)) continue;
                basis.swap(all);
                rows |= (i ? kHwDistAt2 : kHwDistAt1) << k;
                held = true;
            }
        }
        if (!held) take(kHwDist, MotionRate{{0, 0, 0, 0, 0, 0, Length(P(hwire_dp1) - P(hwire_dp2)) / L}});
    }
    if (hwire_along1 >= 0) take(kHwAlong, RateOfSpan(P(hwire_along2) - P(hwire_along1), V3(hwire_along), L));
    return rows;
}

void ObjTrace::AdjustHWTripod(int flags) {
    int p = -1, q = -1;
    if (flags & 2) {
        if (!FindNeededTripodPoints(2, p, q)) {
            crank->CrankMessage("Couldn't create needed temporary constraints");
            return;
        }
        Vector N = Unit(Cross(V3(pt[q]->pos), V3(pt[p]->pos)));
        if (flags & 4) {
            hwire_porig = p;
            hwire_orig = pt[p]->pos;
            hwire_plane1 = q;
            hwire_plane2 = -1;
            SetV3(hwire_plnrm, N);
            hwire_plnd = 0;
        } else {
            hwire_plane1 = p;
            hwire_plane2 = q;
            SetV3(hwire_plnrm, N);
        }
    } else if (flags & 4) {
        if (!FindNeededTripodPoints(1, p, q)) {
            crank->CrankMessage("Couldn't create needed temporary constraints");
            return;
        }
        hwire_porig = p;
        hwire_orig = pt[p]->pos;
    }
    hwire_nail = static_cast<uint32_t>(flags & ~1);
}

void ObjTrace::EarlyBirds(Tab<int>& list) {
    int first = -1;
    for (int f = 0; f < nframe; f++)
        if (camValid[f]) {
            first = f;
            break;
        }
    if (first < 0) return;
    list.Reserve(200);
    std::vector<uint8_t> taken(np, 0);
    for (int i = 0; i < list.Count(); i++)
        if (list[i] >= 0 && list[i] < np) taken[list[i]] = 1;
    for (int f = first; f < nframe && list.Count() <= 199; f++) {
        if (!camValid[f] || FlagAt(at_hold, f) || FlagAt(freeze, f)) continue;
        for (int i = 0; i < np; i++) {
            const PtTrace* t = pt[i];
            if (taken[i] || !t->valid || t->isFar || !(t->samples[f].weight > 0)) continue;
            taken[i] = 1;
            list.Append(i);
        }
    }
}

void ObjTrace::AgeDiscrimination(Tab<int>& list) {
    const int n = list.Count();
    if (n <= 9) return;
    std::vector<int32_t> life(n), sorted(n);
    for (int i = 0; i < n; i++) life[i] = sorted[i] = Lifetime(pt[list[i]]);
    std::qsort(sorted.data(), n, sizeof(int32_t), IntgrCompare);
    const int low = sorted[n / 4], high = sorted[3 * n / 4];
    int k = 0;
    for (int i = 0; i < n; i++)
        if (life[i] >= low && life[i] <= high) list[k++] = list[i];
    list.SetCount(k);
}

int ObjTrace::FindNeededPoints(int n, int& p, int& q, int& r) {
    p = q = r = -1;
    if (n == 0) return 1;
    const char* nm = static_cast<const char*>(name);
    if (np == 0) {
        crank->CrankMessage("%s: Couldn't make constraints because there aren't any trackers", nm);
        return 0;
    }
    Tab<int> cand;
    EarlyBirds(cand);
    AgeDiscrimination(cand);
    std::vector<VSCElement> el;
    double lo[3] = {1e10, 1e10, 1e10}, hi[3] = {-1e10, -1e10, -1e10};
    for (int i : cand) {
        Vector v = V3(pt[i]->pos);
        el.push_back({i, v.x, v.y, v.z});
        double c[3] = {v.x, v.y, v.z};
        for (int a = 0; a < 3; a++) {
            lo[a] = std::min(lo[a], c[a]);
            hi[a] = std::max(hi[a], c[a]);
        }
    }
    const int count = static_cast<int>(el.size());

    if (n == 1) {
        if (count == 0) return 0;
        std::vector<VSCElement> s = el;
        double med[3];
        for (int a = 0; a < 3; a++) {
            std::qsort(s.data(), count, sizeof(VSCElement), kAxisCmp[a]);
            med[a] = Coord(s[count / 2], a);
        }
        double best = 1e10;
        for (const VSCElement& e : el) {
            if (pt[e.tracker]->link) continue;
            double d = Length(Vector(e.x - med[0], e.y - med[1], e.z - med[2]));
            if (d < best) {
                best = d;
                p = e.tracker;
            }
        }
        return p >= 0 ? 1 : 0;
    }

    int axis = SpreadAxis(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]);
    if (axis < 0) {
        if (count > 0) {
            crank->CrankMessage("%s: all the solved trackers are at the same location?", nm);
        } else {
            crank->CrankMessage(
                "%s: No trackers with solved 3-D positions; all are unsolved, far, or linked.", nm);
            crank->CrankMessage("%s: Are you doing a 3D solve, but all trackers are Far? That won't work.",
                                nm);
        }
        return 0;
    }
    std::qsort(el.data(), count, sizeof(VSCElement), kAxisCmp[axis]);
    const double m = Coord(el[count / 2], axis);
    int trim =
        count > 50 ? static_cast<int>(std::floor(0.4 * count)) : static_cast<int>(std::floor(0.2 * count));
    int first = 0, last = count - 1;  // the remaining range
    for (int k = 0; k < trim && first <= last; k++) {
        if (Coord(el[last], axis) - m > m - Coord(el[first], axis))
            last--;
        else
            first++;
    }
    if (first > last) {
        crank->CrankMessage("%s: there aren't two distinct trackers", nm);
        return 0;
    }
    p = el[first].tracker;
    q = el[last].tracker;
    if (p == q || last - first + 1 < 2) {
        crank->CrankMessage("%s: there aren't two distinct trackers", nm);
        return 0;
    }
    const Vector Pp = V3(pt[p]->pos), Pq = V3(pt[q]->pos);
    if (Length(Pp - Pq) == 0) {
        crank->CrankMessage("%s: trackers at same location A", nm);
        return 0;
    }
    if (n == 2) return 1;
    std::vector<DSCElement> drops;
    for (int i = first; i <= last; i++) {
        int t = el[i].tracker;
        if (t == p || t == q || pt[t]->link) continue;
        drops.push_back({t, SmallestDrop(Pp, Pq, V3(pt[t]->pos))});
    }
    if (drops.empty()) return 0;
    const int k = static_cast<int>(drops.size());
    std::qsort(drops.data(), k, sizeof(DSCElement), DSCElementCompare);
    r = drops[3 * k / 4].tracker;
    return 1;
}

int ObjTrace::FindNeededTripodPoints(int n, int& p, int& q) {
    p = q = -1;
    if (n == 0) return 1;
    if (np == 0) {
        crank->CrankMessage("%s: Couldn't make constraints because there aren't any trackers",
                            static_cast<const char*>(name));
        return 0;
    }
    std::vector<CSCElement> pairs;
    for (int i = 0; i < np; i++) {
        const PtTrace* t = pt[i];
        if (!t->valid || !t->isFar) continue;
        int c = Lifetime(t);
        if (c >= 1) pairs.push_back({i, c});
    }
    const int count = static_cast<int>(pairs.size());
    if (count < n) return 0;
    std::qsort(pairs.data(), count, sizeof(CSCElement), CSCElementCompare);
    p = pairs[count - 1].tracker;
    if (n == 1) return 1;
    const int d = count < 6 ? 0 : static_cast<int>(std::floor(2.0 * count / 3));
    const Vector up = Unit(V3(pt[p]->pos));
    double best = 1;
    for (int i = d; i < count; i++) {
        const PtTrace* t = pt[pairs[i].tracker];
        if (!t->valid || !t->isFar || t->link) continue;
        double c = std::fabs(Dot(up, Unit(V3(t->pos))));
        if (c < best) {
            best = c;
            q = pairs[i].tracker;
        }
    }
    return q >= 0 ? 1 : 0;
}

void ObjTrace::HardwiredCoSys(Crank* c, int insert, double v, double&, double&) {
    if (!insert) return;
    const double W = weightMultiplier;
    auto P = [&](int i) { return V3(pt[i]->pos); };
    auto col = [&](int i) { return pt[i]->pCol; };
    Matrix ga(3, 1), gb(3, 1);
    // A row on two trackers; one without a column cannot take a row.
    auto two = [&](int a, int b, const Vector& ja, const Vector& jb, double res) {
        if (col(a) < 0 || col(b) < 0) return;
        SetV3(ga, ja);
        SetV3(gb, jb);
        c->InsertConstraint(col(a), ga, col(b), gb, res);
    };
    auto one = [&](int a, const Vector& ja, double res) {
        if (col(a) < 0) return;
        SetV3(ga, ja);
        c->InsertConstraint(col(a), ga, -1, gb, res);
    };
    const uint32_t rows = hwire_rows;
    if (hwire_axis1 >= 0) {
        const int a = hwire_axis1, b = hwire_axis2;
        const Vector d = P(b) - P(a);
        for (int i = 0; i < 2; i++) {
            if (!(rows & (i ? kHwAxis2 : kHwAxis1))) continue;
            Vector e = V3(i ? hwire_perpax2 : hwire_perpax1);
            two(a, b, e * -W, e * W, -W * v * Dot(d, e));
        }
    }
    if (!(rows & kHwPlane)) {
    } else if (hwire_plane2 >= 0) {
        const int a = hwire_plane1, b = hwire_plane2;
        Vector e = V3(hwire_plnrm);
        if (a >= 0) two(a, b, e * -W, e * W, -W * v * Dot(P(b) - P(a), e));
    } else if (hwire_plane1 >= 0) {
        const int a = hwire_plane1;
        Vector e = V3(hwire_plnrm);
        one(a, e * W, -W * v * (Dot(P(a), e) - hwire_plnd));
    }
    auto hold = [&](int a, const Matrix& at, uint32_t first) {
        for (int k = 0; k < 3; k++) {
            if (!(rows & (first << k))) continue;
            // All rows by default is none of those chosen in another's place.
            if (rows == ~0u && ((first << k) & kHwDistAtRows)) continue;
            Vector e(k == 0 ? W : 0, k == 1 ? W : 0, k == 2 ? W : 0);
            one(a, e, W * v * (at.data[k] - pt[a]->pos.data[k]));
        }
    };
    if (hwire_porig >= 0) hold(hwire_porig, hwire_orig, kHwOrig);
    if (hwire_psecond >= 0) hold(hwire_psecond, hwire_second, kHwSecond);
    if (hwire_dp1 >= 0) hold(hwire_dp1, hwire_dpAt1, kHwDistAt1);
    if (hwire_dp2 >= 0) hold(hwire_dp2, hwire_dpAt2, kHwDistAt2);
    if (hwire_dp1 >= 0 && hwire_d != 0 && (rows & kHwDist)) {
        const int a = hwire_dp1, b = hwire_dp2;
        const Vector delta = P(a) - P(b);
        const double L = Length(delta);
        const double f = wld_scale / hwire_d;
        two(a, b, delta * f, delta * -f, (hwire_d - L) / hwire_d);
    }
    if (hwire_along1 >= 0 && (rows & kHwAlong)) {
        const int a = hwire_along1, b = hwire_along2;
        Vector e = V3(hwire_along);
        two(a, b, e * -W, e * W, W * v * (hwire_d - Dot(P(b) - P(a), e)));
    }
}

int ObjTrace::NormalizeObjectScale() {
    if (seed_mode == 4 || seed_mode == 1) return 1;
    if (np == 0) return 0;
    std::vector<VSCElement> el;
    double lo[3] = {1e10, 1e10, 1e10}, hi[3] = {-1e10, -1e10, -1e10};
    for (int i = 0; i < np; i++) {
        const PtTrace* t = pt[i];
        if (!t->valid || t->isFar || t->link) continue;
        Vector v = V3(t->pos);
        el.push_back({i, v.x, v.y, v.z});
        double c[3] = {v.x, v.y, v.z};
        for (int a = 0; a < 3; a++) {
            lo[a] = std::min(lo[a], c[a]);
            hi[a] = std::max(hi[a], c[a]);
        }
    }
    int axis = SpreadAxis(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]);
    if (axis < 0) return 0;
    const int k = static_cast<int>(el.size());
    std::qsort(el.data(), k, sizeof(VSCElement), kAxisCmp[axis]);
    if (k <= 1) return 0;
    const int i = el[static_cast<int>(std::ceil(0.2 * k))].tracker;
    const int j = el[static_cast<int>(std::floor(0.8 * (k - 1)))].tracker;
    if (i == j) return 0;
    const double D = Length(V3(pt[i]->pos) - V3(pt[j]->pos));
    if (D == 0) return 0;
    double E = 0;
    for (int f = 0; f < nframe; f++)
        if (camValid[f]) E = std::max(E, Length(V3(Pc[f])));
    if (E == 0) E = D;
    const double s = std::min(0.6 * wld_scale / D, 0.8 * wld_scale / E);
    const Transform identity(1.0);
    ApplyAlign(s, identity);
    if (seed_mode == 8 && otherEye >= 0 && otherEye < crank->nobject && crank->object[otherEye])
        crank->object[otherEye]->ApplyAlign(s, identity);
    return 1;
}

void ObjTrace::JigglePoints(double x) {
    const double amount = x * wld_scale;
    if (amount == 0) return;
    for (PtTrace* t : pt) {
        if (!t->valid || t->link) continue;
        for (int k = 0; k < 3; k++)
            if (!(t->pegMask & (1 << k))) t->pos.data[k] += (2 * crank->rng.Dbl() - 1) * amount;
        if (t->isFar) {
            Vector v = V3(t->pos);
            double l = Length(v);
            SetV3(t->pos, l > 0 ? v * (wld_scale / l) : Vector(0, 0, 0));
        }
    }
}

double ObjTrace::JigglePath(double x) {
    double last = 0;
    if (tripod) return last;
    const double amount = x * wld_scale;
    if (amount == 0) return last;
    const bool locks = crank->enable_constraints && !pathLock.empty() && !pathZap.empty();
    for (int f = 0; f < nframe; f++) {
        if (!camValid[f] || FlagAt(at_hold, f)) continue;
        for (int k = 0; k < 3; k++) {
            if (locks && (pathZap[f] & (1 << k))) continue;
            last = Pc[f].data[k] += (2 * crank->rng.Dbl() - 1) * amount;
        }
    }
    return last;
}

void ObjTrace::JiggleRotate(double x) {
    const double amount = x * 1.7453292519943295;
    if (amount == 0) return;
    const bool locks = crank->enable_constraints && !rotateLock.empty() && !pathZap.empty();
    Matrix ang(3, 1);
    for (int f = 0; f < nframe; f++) {
        if (!camValid[f] || FlagAt(at_hold, f)) continue;
        int bits = locks ? pathZap[f] : (RollHeld(f) ? 32 : 0);
        double step[3] = {0, 0, 0};
        for (int k = 0; k < 3; k++)
            if (!(bits & (8 << k))) step[k] = (2 * crank->rng.Dbl() - 1) * amount;
        Matrix& a = Rca.empty() ? ang : Rca[f];
        if (Rca.empty()) TPRfromR(ang, Rc[f], is_object);
        for (int k = 0; k < 3; k++) a.data[k] += step[k];
        RfromTPR(Rc[f], a, is_object);
    }
}
