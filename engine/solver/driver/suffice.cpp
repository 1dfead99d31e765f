#include "engine/solver/driver/suffice.h"

#include <algorithm>

#include "engine/solver/driver/crank.h"
#include "engine/solver/numerics/matrix.h"

namespace {

bool ValidInBoth(const ObjTrace* a, const ObjTrace* b, int f) {
    return f >= 0 && f < a->nframe && f < b->nframe && a->camValid[f] && b->camValid[f];
}

}  // namespace

Suffice::Suffice(Crank* c, int object, int frame, int otherFrame) : crank(c) {
    ObjTrace* o = crank->object[object];
    tripod = o->tripod ? 1 : 0;
    worldScale = o->wld_scale;
    if (otherFrame < 0) otherFrame = frame;

    ObjTrace* first = o;
    ObjTrace* second = nullptr;
    if (crank->IsDominant(object) == 1) {
        if (o->stereo == 2 && o->otherEye >= 0) first = crank->object[o->otherEye];
        if (first && first->otherEye >= 0 && first->otherEye < crank->nobject)
            second = crank->object[first->otherEye];
    }
    if (!first || !second) {
        BuildObj(object, frame, otherFrame, -1);
        return;
    }
    BuildObj(first->obj, frame, otherFrame, second->obj);
    BuildObj(second->obj, frame, otherFrame, first->obj);

    const LensTrace* L = first->lens;
    const int mode = L->chanMode[0];
    const int n = std::min(first->nframe, second->nframe);
    auto held = [&](int f) {
        return f >= 0 && f < static_cast<int>(L->axisLock.size()) && (L->axisLock[f] & 1);
    };
    if (mode == 1) {
        stereoScaleCount = 0;
        if (frame == -1) stereoScaleCount = 1;
        for (int f = 0; f < n && !stereoScaleCount; f++)
            if (ValidInBoth(first, second, f)) stereoScaleCount = 1;
    } else if (mode == 0 || mode == 2) {
        stereoScaleCount = 0;
    } else if (frame == -1) {
        for (int f = 0; f < L->nframe && !stereoScaleCount; f++)
            if (held(f)) stereoScaleCount = 1;
    } else if (frame == -2) {
        for (int f = 0; f < n; f++)
            if (ValidInBoth(first, second, f) && held(f)) stereoScaleCount++;
    } else {
        if (ValidInBoth(first, second, frame) && held(frame)) stereoScaleCount++;
        if (ValidInBoth(first, second, otherFrame) && held(otherFrame)) stereoScaleCount++;
    }
}

int Suffice::Usable(int, const PtTrace* t, int frame) const {
    if (frame == -1 || t->valid) return 1;
    return frame >= 0 && frame < t->nframe && t->samples[frame].weight != 0;
}

int Suffice::Mapped(PtTrace* t, int isFar) {
    for (int i = 0; i < points.Count(); i++)
        if (points[i].tracker == t) return i;
    SufficePoint p{{0, 0, 0}, t, 0, isFar ? 1 : 0, 0, -1};
    return points.Append(p);
}

void Suffice::BuildObj(int object, int frame, int otherFrame, int exclude) {
    ObjTrace* o = crank->object[object];
    if (!o) return;
    const bool E = crank->enable_constraints != 0;
    const bool indirect = o->seed_mode == 6;
    auto usableBoth = [&](const PtTrace* t) {
        return Usable(object, t, frame) && (frame == otherFrame || Usable(object, t, otherFrame));
    };
    for (PtTrace* t : o->pt) {
        if (!usableBoth(t)) continue;
        const int m = t->consMask & 7;
        PtTrace* L = t->link;
        if (m != 0 && !L) {
            if (E || indirect) {
                SufficeItem it{t->consMask,
                               Mapped(t, t->isFar),
                               {t->cons.data[0], t->cons.data[1], t->cons.data[2]},
                               -3,
                               0};
                items.Append(it);
            }
            continue;
        }
        if (!L) continue;
        if (t->link_o == object) {
            if (t->link_d > 0 && m != 7 && E && usableBoth(L)) {
                SufficeItem it{-2, Mapped(t, t->isFar), {0, 0, 0}, 0, t->link_d};
                it.target = Mapped(L, L->isFar);
                items.Append(it);
            }
            if ((E || indirect) && m != 0 && usableBoth(L)) {
                SufficeItem it{t->consMask, Mapped(t, t->isFar), {0, 0, 0}, 0, 0};
                it.target = Mapped(L, L->isFar);
                items.Append(it);
            }
        } else if (t->link_o >= 0) {
            if (m != 0 && (E || indirect) && t->link_o != exclude &&
                Usable(t->link_o, L, frame < 0 ? frame : -2)) {
                SufficeItem it{7, Mapped(t, t->isFar), {0, 0, 0}, -1, 0};
                items.Append(it);
            }
        }
    }

    rotLockCount0 = rotLockCount1 = rollLockCount = 0;
    auto selected = [&](int f) { return frame == -1 || o->camValid[f] || f == frame || f == otherFrame; };
    if (E && !o->pathIsLocked.empty()) {
        for (int f = 0; f < o->nframe; f++) {
            if (!selected(f)) continue;
            int bits = o->pathIsLocked[f];
            if (!bits) continue;
            if ((bits & 7) && !o->pathLock.empty()) {
                const Matrix& p = o->pathLock[f];
                SufficePoint pt{{p.data[0], p.data[1], p.data[2]}, nullptr, bits & 7, 0, 0, -1};
                points.Append(pt);
            }
            if (bits & 8) rotLockCount0++;
            if (bits & 16) rotLockCount1++;
            if (bits & 32) rollLockCount++;
        }
    }
    if (o->rollIsLocked) {
        if (frame == -1) {
            rollLockCount += o->nframe;
        } else {
            for (int f = 0; f < o->nframe; f++)
                if (selected(f)) rollLockCount++;
        }
    }
}

int Suffice::MustNail(int* partial) {
    const int np = points.Count();
    for (SufficePoint& p : points) {
        if (!p.tracker) continue;
        for (double& c : p.pos) c = (2 * crank->rng.Dbl() - 1) * worldScale;
        p.known = 0;
        p.cycle = 0;
        p.linkItem = -1;
    }

    for (int i = 0; i < items.Count(); i++) {
        const SufficeItem& it = items[i];
        SufficePoint& P = points[it.point];
        if (it.kind == -2) {
            distanceCount++;
        } else if (it.target == -3) {
            P.known |= it.kind & 7;
            for (int a = 0; a < 3; a++)
                if (it.kind & (1 << a)) P.pos[a] = (it.kind & 8) ? 0 : it.ref[a];
        } else if (it.target == -1) {
            P.known |= it.kind & 7;
        } else if (it.target >= 0) {
            P.linkItem = i;
        }
    }

    // Links copy the linked point's coordinates along the chain. A chain
    // that loops without coming back to P is cut after as many steps as
    // there are items.
    for (int i = 0; i < items.Count(); i++) {
        const SufficeItem& it = items[i];
        if (it.kind == -2 || it.target < 0) continue;
        SufficePoint& P = points[it.point];
        int m = it.kind & 7;
        P.known |= m;
        int q = it.target;
        for (int steps = 0; steps <= items.Count(); steps++) {
            if (q == it.point) {
                P.cycle = m;
                break;
            }
            const SufficePoint& Q = points[q];
            for (int a = 0; a < 3; a++)
                if (m & (1 << a)) P.pos[a] = Q.pos[a];
            int k = Q.linkItem;
            if (k < 0) break;
            m &= ~Q.cycle & items[k].kind;
            if (m == 0) break;
            q = items[k].target;
            if (q < 0) break;
        }
    }

    for (const SufficeItem& it : items) {
        if (it.kind != -2 || it.target < 0) continue;
        SufficePoint& P = points[it.point];
        SufficePoint& Q = points[it.target];
        int set = __builtin_popcount(P.known & 7) + __builtin_popcount(Q.known & 7);
        if (set != 5) continue;
        SufficePoint& miss = (P.known & 7) == 7 ? Q : P;
        const SufficePoint& other = &miss == &P ? Q : P;
        for (int a = 0; a < 3; a++)
            if (!(miss.known & (1 << a))) miss.pos[a] = other.pos[a] + it.distance;
        miss.known = 7;
    }

    for (int a = 0; a < 3; a++) {
        double sum = 0;
        int n = 0;
        for (const SufficePoint& p : points)
            if (!p.far && (p.known & (1 << a))) sum += p.pos[a], n++;
        if (!n) continue;
        double mean = sum / n;
        for (SufficePoint& p : points)
            if (!p.far && (p.known & (1 << a))) p.pos[a] -= mean;
    }

    const int rows = 3 * np + (tripod ? 3 : 0);
    int rank = rows, fullRank = rows;
    if (rows > 0) {
        // Padded to six rows, the rank is the motions' own even where the
        // count below goes by the rows alone.
        Matrix W(std::max(rows, 6), 6), u(3, 1), S(3, 3);
        W.Zero();
        for (int l = 0; l < np; l++) {
            const SufficePoint& p = points[l];
            for (int a = 0; a < 3; a++) u.data[a] = p.pos[a];
            S.Skew(u);
            for (int r = 0; r < 3; r++) {
                if (!(p.known & (1 << r))) continue;
                for (int c = 0; c < 3; c++) W(3 * l + r, c) = S(r, c);
                if (!p.far) W(3 * l + r, 3 + r) = 1;
            }
        }
        if (tripod)
            for (int r = 0; r < 3; r++) W(3 * np + r, 3 + r) = 1;
        fullRank = W.Rank(-1e-6);
        if (rows >= 6) rank = fullRank;
    }
    const int nullity = 6 - rank;
    heldMotions = fullRank;

    // Fully known points fix the scale only where two of them stand apart:
    // points locked to one place leave it open, and a solve that took it as
    // fixed shrinks the scene onto that place, meeting every lock exactly.
    int bits = 0, spread = 0;
    bool fullApart = false;
    const SufficePoint* firstFull = nullptr;
    for (const SufficePoint& p : points) {
        if (p.far) continue;
        bits |= p.known & 7;
        if ((p.known & 7) != 7) continue;
        if (!firstFull)
            firstFull = &p;
        else if (p.pos[0] != firstFull->pos[0] || p.pos[1] != firstFull->pos[1] ||
                 p.pos[2] != firstFull->pos[2])
            fullApart = true;
    }
    for (int a = 0; a < 3; a++) {
        bool any = false;
        double lo = 0, hi = 0;
        for (const SufficePoint& p : points) {
            if (p.far || !(p.known & (1 << a))) continue;
            if (!any) lo = hi = p.pos[a], any = true;
            lo = std::min(lo, p.pos[a]);
            hi = std::max(hi, p.pos[a]);
        }
        if (any && hi > lo) spread++;
    }
    const int rot = std::min(rotLockCount0, 2) + std::min(rotLockCount1, 2) + std::min(rollLockCount, 2);
    int K = nullity - std::min({nullity, 3, rot});
    if (rot > 0) {
        // Angle locks hold turns only: counted against the open shifts too,
        // a camera locked on every angle but placed by nothing was read as
        // free to turn, and its start was never turned onto the locks. The
        // shifts left open are the axes no fixed point holds.
        const int shifts = tripod ? 0 : 3 - __builtin_popcount(bits);
        const int turns = std::max(0, 6 - fullRank - shifts);
        K = turns - std::min({turns, 3, rot});
    }

    int mask = 0;
    if (bits != 7) mask |= 4;
    if (K > 0) mask |= 2;
    const bool scaleFixed =
        fullApart || distanceCount > 0 || tripod || stereoScaleCount > 0 || (K == 0 && spread > 0);
    if (!scaleFixed) mask |= 1;
    if (partial) {
        *partial = 0;
        if (bits > 0 && bits < 7) *partial |= 4;
        if (K >= 1 && K <= 2) *partial |= 2;
    }
    return mask;
}
