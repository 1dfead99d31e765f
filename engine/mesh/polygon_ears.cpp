/*
 * Fills the caller's list with the triangles of one polygon: k - 2 of them for k corners, none for
 * fewer than three. Three corners, outlines without area, convex ones and very large ones go
 * straight to a fan. The rest are projected to two dimensions and cut ear by ear from a linked
 * ring of the corners still left. Both ways end in emit, which works on the original corner
 * numbers and so keeps the edge flags right.
 */
#include "engine/mesh/polygon_ears.h"

#include <cmath>

namespace {

struct P2 {
    double x, y;
};

double Cross(const P2& a, const P2& b, const P2& c) {
    return (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
}

// p inside triangle (a, b, c) of orientation s, its edges included.
bool InTriangle(const P2& p, const P2& a, const P2& b, const P2& c, double s) {
    auto side = [&](const P2& u, const P2& v) {
        return s * ((v.x - u.x) * (p.y - u.y) - (v.y - u.y) * (p.x - u.x));
    };
    return side(a, b) >= 0 && side(b, c) >= 0 && side(c, a) >= 0;
}

bool Same(const P2& a, const P2& b) { return a.x == b.x && a.y == b.y; }

}  // namespace

void TriangulatePolygon(const std::vector<Vector>& corners, std::vector<PolygonTriangle>& out) {
    out.clear();
    const int k = int(corners.size());
    if (k < 3) return;
    auto emit = [&](int a, int b, int c) {
        // Bit 1 stands for edge a-b, 2 for b-c and 4 for c-a, each set only between neighbouring
        // corners. A square fans into (0, 1, 2) with flags 3 and (0, 2, 3) with flags 6, the
        // shared diagonal hidden in both.
        const int flags =
            ((a + 1) % k == b ? 1 : 0) | ((b + 1) % k == c ? 2 : 0) | ((c + 1) % k == a ? 4 : 0);
        out.push_back(PolygonTriangle{flags, a, b, c});
    };
    auto fan = [&](const std::vector<int>& ring) {
        for (size_t i = 1; i + 1 < ring.size(); i++) emit(ring[0], ring[i], ring[i + 1]);
    };
    std::vector<int> all(static_cast<size_t>(k));
    for (int i = 0; i < k; i++) all[size_t(i)] = i;
    if (k == 3) {
        fan(all);
        return;
    }
    // The plane: Newell's normal; the polygon is seen along its largest axis.
    double nx = 0, ny = 0, nz = 0;
    for (int i = 0; i < k; i++) {
        const Vector& p = corners[size_t(i)];
        const Vector& q = corners[size_t((i + 1) % k)];
        nx += (p.y - q.y) * (p.z + q.z);
        ny += (p.z - q.z) * (p.x + q.x);
        nz += (p.x - q.x) * (p.y + q.y);
    }
    const double ax = std::fabs(nx), ay = std::fabs(ny), az = std::fabs(nz);
    // The negated test also sends NaN coordinates to the fan, along with corners that all lie on
    // one line or point.
    if (!(ax + ay + az > 0)) {
        fan(all);
        return;
    }
    std::vector<P2> p(static_cast<size_t>(k));
    double s;  // the orientation of the projected outline
    for (int i = 0; i < k; i++) {
        const Vector& c = corners[size_t(i)];
        // The axis pairs are cyclic (xy, yz, zx), so the projected outline turns the way the sign
        // of the dropped normal component says; swapping a pair would make s wrong.
        p[size_t(i)] = az >= ax && az >= ay ? P2{c.x, c.y} : ax >= ay ? P2{c.y, c.z} : P2{c.z, c.x};
    }
    s = az >= ax && az >= ay ? (nz > 0 ? 1 : -1) : ax >= ay ? (nx > 0 ? 1 : -1) : (ny > 0 ? 1 : -1);
    bool convex = true;
    for (int i = 0; i < k && convex; i++)
        if (s * Cross(p[size_t((i + k - 1) % k)], p[size_t(i)], p[size_t((i + 1) % k)]) < 0) convex = false;
    if (convex || k > kMostEarCorners) {
        fan(all);
        return;
    }
    std::vector<int> prev(static_cast<size_t>(k)), next(static_cast<size_t>(k));
    for (int i = 0; i < k; i++) {
        prev[size_t(i)] = (i + k - 1) % k;
        next[size_t(i)] = (i + 1) % k;
    }
    auto isEar = [&](int b) {
        const int a = prev[size_t(b)], c = next[size_t(b)];
        const P2 &pa = p[size_t(a)], &pb = p[size_t(b)], &pc = p[size_t(c)];
        // Strictly positive, so a straight corner, whose triangle has no area, is not taken for an
        // ear.
        if (!(s * Cross(pa, pb, pc) > 0)) return false;
        for (int v = next[size_t(c)]; v != a; v = next[size_t(v)]) {
            const P2& q = p[size_t(v)];
            // A corner repeated at an ear's corner does not block it.
            if (Same(q, pa) || Same(q, pb) || Same(q, pc)) continue;
            if (InTriangle(q, pa, pb, pc, s)) return false;
        }
        return true;
    };
    int left = k, at = 0, misses = 0;
    while (left > 3) {
        if (isEar(at)) {
            const int a = prev[size_t(at)], c = next[size_t(at)];
            emit(a, at, c);
            next[size_t(a)] = c;
            prev[size_t(c)] = a;
            left--;
            misses = 0;
            // Stepping back retests a, whose angle this cut has changed.
            at = a;
            continue;
        }
        at = next[size_t(at)];
        // No ear in a whole round: the outline crosses itself or folds back.
        // What is left is fanned, which always ends.
        if (++misses > left) {
            std::vector<int> ring;
            int v = at;
            do {
                ring.push_back(v);
                v = next[size_t(v)];
            } while (v != at);
            fan(ring);
            return;
        }
    }
    emit(prev[size_t(at)], at, next[size_t(at)]);
}
