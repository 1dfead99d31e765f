/*
 * Turns camera-space line pairs into closed screen contours, and answers crossing queries over a
 * quadtree of segments. Process drives the tracing: SetPoints clips and projects, Fragment cuts
 * lines at their crossings, then each round indexes the segment ends, walks one contour from the
 * rightmost point and discards what that contour touches or encloses. These steps share points by
 * number, so two lines are joined only where they use the same number. Fragment also relies on
 * cache numbers matching segment numbers. A tracing step that finds no memory sets failed, which
 * ends the run.
 */
#include "engine/viewshift/outline_trace.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "engine/roto/pnpoly.h"

namespace {

QuadBox BoxOf(const PoinT& a, const PoinT& b) {
    return QuadBox{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

// Closed comparisons: boxes that merely touch overlap, so the zero-width box of a vertical segment
// still takes part.
bool Overlap(const QuadBox& a, const QuadBox& b) {
    return a.x0 <= b.x1 && a.x1 >= b.x0 && a.y0 <= b.y1 && a.y1 >= b.y0;
}

// A position on a middle line counts as right or upper. One quadrant is enough there, because
// QuadFiler::Route treats a box touching the middle as straddling it and files it on both sides or
// in the node's own list.
int QuadrantOf(const VSegNode* n, const PoinT& p) {
    const double mx = (n->x0 + n->x1) / 2, my = (n->y0 + n->y1) / 2;
    return (p.x >= mx ? 1 : 0) + (p.y >= my ? 2 : 0);
}

// Points in front of the camera have negative z, so signs flip: (-5, 0, -10) lands at x = 0.5.
PoinT ScreenOf(const Vector& p) { return p.z != 0 ? PoinT(p.x / p.z, p.y / p.z) : PoinT(0, 0); }

}  // namespace

// ---- VSCurve ----

const QuadBox& VSCurve::BBox() {
    // Computed once and kept; after a later change to points, boxValid must be cleared or the old
    // box is returned.
    if (!boxValid) {
        box = QuadBox{1e30, 1e30, -1e30, -1e30};
        for (const PoinT& p : points) {
            box.x0 = std::min(box.x0, p.x);
            box.y0 = std::min(box.y0, p.y);
            box.x1 = std::max(box.x1, p.x);
            box.y1 = std::max(box.y1, p.y);
        }
        boxValid = 1;
    }
    return box;
}

int VSCurve::Contains(const PoinT& p) const {
    // wn_PnPoly takes the number of edges and reads one point past it, so the last point has to
    // repeat the first, as it does when Chase walks back to its start.
    return points.Count() > 1 && wn_PnPoly(p, points.begin(), points.Count() - 1) != 0 ? 1 : 0;
}

// ---- VSegmentCache ----

QuadBox VSegmentCache::SegBox(int k) const { return BoxOf(starts[k], ends[k]); }

// Frees the store first, which leaves every node pointer dangling, hence the null root. With
// memoryLost set, AddSeg refuses more segments until Root clears it.
void VSegmentCache::Lost() {
    store.FreeAll();
    root = nullptr;
    starts.ZeroCount();
    ends.ZeroCount();
    memoryLost = 1;
}

int VSegmentCache::Root(const QuadBox& r) {
    store.FreeAll();
    root = nullptr;
    starts.ZeroCount();
    ends.ZeroCount();
    dropCount = 0;
    memoryLost = 0;
    try {
        // Root never asks for an item's box, so the box function is only a placeholder for the
        // template.
        root = QuadFiler(store, [](int) { return QuadBox{}; }).Root(r);
    } catch (const std::bad_alloc&) {
        Lost();
        return 0;
    }
    return 1;
}

int VSegmentCache::Build(const DRect& r) { return Root(QuadBox{r.left, r.top, r.right, r.bottom}); }

// The extent is measured first because the root's rectangle is fixed before any segment is filed.
// With n below 2 no segment is stored and the call still succeeds.
int VSegmentCache::Build(const PoinT* pts, int n) {
    bounds = QuadBox{1e30, 1e30, -1e30, -1e30};
    for (int i = 0; i < n; i++)
        bounds = QuadBox{std::min(bounds.x0, pts[i].x), std::min(bounds.y0, pts[i].y),
                         std::max(bounds.x1, pts[i].x), std::max(bounds.y1, pts[i].y)};
    if (!Root(bounds)) return 0;
    for (int i = 0; i + 1 < n; i++)
        if (AddSeg(pts[i], pts[i + 1], 1) < 0) return 0;
    return 1;
}

int VSegmentCache::Build(const PoinT* a, const PoinT* b, int n) {
    bounds = QuadBox{1e30, 1e30, -1e30, -1e30};
    for (int i = 0; i < n; i++)
        for (const PoinT& p : {a[i], b[i]})
            bounds = QuadBox{std::min(bounds.x0, p.x), std::min(bounds.y0, p.y), std::max(bounds.x1, p.x),
                             std::max(bounds.y1, p.y)};
    if (!Root(bounds)) return 0;
    for (int i = 0; i < n; i++)
        if (AddSeg(a[i], b[i], 1) < 0) return 0;
    return 1;
}

// Only points named by a pair widen the bounds; pairs holds 2 * n numbers, so pair i sits at 2i
// and 2i + 1.
int VSegmentCache::Build(const PoinT* pts, const int* pairs, int n) {
    bounds = QuadBox{1e30, 1e30, -1e30, -1e30};
    for (int i = 0; i < 2 * n; i++) {
        const PoinT& p = pts[pairs[i]];
        bounds = QuadBox{std::min(bounds.x0, p.x), std::min(bounds.y0, p.y), std::max(bounds.x1, p.x),
                         std::max(bounds.y1, p.y)};
    }
    if (!Root(bounds)) return 0;
    for (int i = 0; i < n; i++)
        if (AddSeg(pts[pairs[2 * i]], pts[pairs[2 * i + 1]], 1) < 0) return 0;
    return 1;
}

// The segment goes into starts and ends before it is filed, since Insert reads its box back
// through SegBox. An unfiled segment still takes a number, but no query finds it.
int VSegmentCache::AddSeg(const PoinT& a, const PoinT& b, int insert) {
    if (memoryLost) return -1;
    const int k = starts.Append(a);
    if (k < 0) return -1;
    if (ends.Append(b) < 0) {
        // Undoes the first append so that both tables keep the same length and k stays one number
        // for both.
        starts.SetCount(k);
        return -1;
    }
    if (insert) {
        // A split that finds no memory part way has taken segments out of
        // the tree that it had not yet filed again.
        try {
            if (!root) root = QuadFiler(store, [](int) { return QuadBox{}; }).Root(BoxOf(a, b));
            Insert(k);
        } catch (const std::bad_alloc&) {
            Lost();
            return -1;
        }
    }
    return k;
}

// After the first drop there may be free slots behind the head block, so the filer is told to
// search the whole chain.
void VSegmentCache::Insert(int k) {
    QuadFiler(
        store, [this](int s) { return SegBox(s); }, dropCount != 0)
        .Insert(k, root);
}

// Takes the segment out of the tree but leaves its end points, so other numbers do not shift. Its
// ends must be unchanged since filing, as the box steers the search for its copies.
void VSegmentCache::DropSeg(int k) {
    if (k < 0 || k >= starts.Count()) return;
    if (root) DropAt(root, k, SegBox(k));
    dropCount++;
}

// Follows the quadrants the filing could have chosen and clears the segment from each node that
// lists it. Route's half-cover test is left out, so a child without a copy may be visited, at no
// harm.
void VSegmentCache::DropAt(VSegNode* n, int k, const QuadBox& b) {
    for (VSegBlock* blk = n->items; blk; blk = blk->next) {
        int at = -1;
        for (int i = 0; i < VSegBlock::kSlots && blk->slot[i] >= 0; i++)
            if (blk->slot[i] == k) {
                at = i;
                break;
            }
        if (at < 0) continue;
        // Closes the gap, because a -1 ends a block's list: dropping 7 from 4, 7, 9 must give 4,
        // 9, -1, or 9 would no longer be seen.
        for (int i = at; i + 1 < VSegBlock::kSlots; i++) blk->slot[i] = blk->slot[i + 1];
        blk->slot[VSegBlock::kSlots - 1] = -1;
        break;
    }
    const double mx = (n->x0 + n->x1) / 2, my = (n->y0 + n->y1) / 2;
    const bool below = b.y1<my, above = b.y0> my;
    int quads[2] = {-1, -1};
    // In a node 0..10 both ways, a box x 1..2, y 3..6 lies left and straddles the middle 5, so
    // quadrants 0 and 2 are searched. A box straddling both middles can only be in this node's own
    // list.
    if (b.x1 < mx || b.x0 > mx) {
        const int side = b.x1 < mx ? 0 : 1;
        if (below)
            quads[0] = side;
        else if (above)
            quads[0] = side + 2;
        else {
            quads[0] = side;
            quads[1] = side + 2;
        }
    } else if (below || above) {
        quads[0] = below ? 0 : 2;
        quads[1] = quads[0] + 1;
    }
    for (int q : quads)
        if (q >= 0 && n->child[q]) DropAt(n->child[q], k, b);
}

// Tests the node's own list, then descends into the quadrants pq passes. The first hit is
// returned, which need not be the one nearest p.
int VSegmentCache::IntersectAt(const VSegNode* n, const PoinT& p, const PoinT& q, const QuadBox& pq,
                               bool middle, double* s) const {
    for (const VSegBlock* blk = n->items; blk; blk = blk->next)
        for (int i = 0; i < VSegBlock::kSlots && blk->slot[i] >= 0; i++) {
            const int k = blk->slot[i];
            if (!Overlap(SegBox(k), pq)) continue;
            const PoinT &A = starts[k], &B = ends[k];
            // Pieces that meet at a shared point must not split each other there again; the exact
            // comparison works because they hold the same stored point.
            if (middle && (p == A || p == B || q == A || q == B)) continue;
            // The determinant of the two directions: 0 for parallel lines and for a zero-length
            // segment, so collinear overlaps are never reported.
            const double r = (q.x - p.x) * (A.y - B.y) - (A.x - B.x) * (q.y - p.y);
            if (r == 0) continue;
            // Splitting, segments parallel but for rounding (pieces of lines
            // drawn along each other) do not cross: their crossing could lie
            // anywhere along the overlap, and its pieces would again be such
            // a pair.
            if (middle &&
                std::fabs(r) <= 1e-12 * std::hypot(q.x - p.x, q.y - p.y) * std::hypot(A.x - B.x, A.y - B.y))
                continue;
            // For pq from (2,-1) to (2,3) and AB from (0,0) to (4,0), r is 16, sp is 4/16 = 0.25
            // and u is 8/16 = 0.5, which puts the crossing at (2,0).
            const double sp = ((A.x - p.x) * (A.y - B.y) - (A.x - B.x) * (A.y - p.y)) / r;
            const double u = ((q.x - p.x) * (A.y - p.y) - (A.x - p.x) * (q.y - p.y)) / r;
            if (sp >= 0 && sp <= 1 && u >= 0 && u <= 1) {
                if (s) *s = sp;
                return k;
            }
        }
    // The first test stops at an inverted root, as built from no points. The second prunes by the
    // node's box, so segments are expected to lie within the root.
    if (!(n->x0 <= n->x1 && n->y0 <= n->y1) || !Overlap(QuadBox{n->x0, n->y0, n->x1, n->y1}, pq)) return -1;
    bool visit[4] = {false, false, false, false};
    const int qp = QuadrantOf(n, p), qq = QuadrantOf(n, q);
    visit[qp] = visit[qq] = true;
    if ((qp ^ qq) == 3) {
        // Diagonally opposite: the line passes the quadrant that holds the
        // foot of the perpendicular from the centre.
        const PoinT c((n->x0 + n->x1) / 2, (n->y0 + n->y1) / 2), d = q - p;
        // For a centre (2,2), p (1,0) and q (4,3), t is 9/18 = 0.5 and the foot (2.5,1.5) adds
        // quadrant 1. The divisor is not 0, since p and q are in different quadrants.
        const double t = ((c.x - p.x) * d.x + (c.y - p.y) * d.y) / (d.x * d.x + d.y * d.y);
        visit[QuadrantOf(n, p + d * t)] = true;
    }
    for (int k = 0; k < 4; k++) {
        if (!visit[k] || !n->child[k]) continue;
        const int got = IntersectAt(n->child[k], p, q, pq, middle, s);
        if (got >= 0) return got;
    }
    return -1;
}

int VSegmentCache::Intersect(const PoinT& p, const PoinT& q, double* s) const {
    return root ? IntersectAt(root, p, q, BoxOf(p, q), false, s) : -1;
}

int VSegmentCache::IntersectMiddle(const PoinT& p, const PoinT& q, double* s) const {
    return root ? IntersectAt(root, p, q, BoxOf(p, q), true, s) : -1;
}

// Returns the index of the query segment, not the stored one; *s is then the position along that
// query segment.
int VSegmentCache::Intersects(const PoinT* pts, int n, double* s) const {
    for (int i = 0; i + 1 < n; i++)
        if (Intersect(pts[i], pts[i + 1], s) >= 0) return i;
    return -1;
}

int VSegmentCache::Intersects(const PoinT* a, const PoinT* b, int n, double* s) const {
    for (int i = 0; i < n; i++)
        if (Intersect(a[i], b[i], s) >= 0) return i;
    return -1;
}

// ---- VSTrout ----

int VSTrout::FindPoint(const PoinT& p) {
    // pointIndex lists point numbers ordered by x, then y. The search ends at the first entry not
    // below p, which is either p itself or the place to insert it.
    int lo = 0, hi = pointIndex.Count();
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        const PoinT& m = points[pointIndex[mid]];
        if (m.x < p.x || (m.x == p.x && m.y < p.y))
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < pointIndex.Count() && points[pointIndex[lo]] == p) return pointIndex[lo];
    const int n = points.Count();
    const unsigned char no = 0;
    // visited grows along with points, so Chase can index it by any point number.
    if (points.Append(p) < 0 || visited.Append(no) < 0 || pointIndex.Insert(lo, 1, &n) < 0) {
        failed = 1;
        return -1;
    }
    return n;
}

int VSTrout::CrossingPoint(const Pair& si, const Pair& sd, const PoinT& c) {
    // A crossing within rounding of a point already drawn (an end of either
    // segment, or where another line through the same point was cut) is that
    // point. Taken as a new point a hair from it, the hair-long pieces
    // between the two cross the lines through them again, each time at yet
    // another such point, and the splitting never ends.
    auto length = [&](const Pair& g) {
        return std::hypot(points[g.b].x - points[g.a].x, points[g.b].y - points[g.a].y);
    };
    // Scaled to the segments, so it holds at any size: two lengths of 4 give a reach of 8e-9.
    const double reach = 1e-9 * (length(si) + length(sd));
    int lo = 0, hi = pointIndex.Count();
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (points[pointIndex[mid]].x < c.x - reach)
            lo = mid + 1;
        else
            hi = mid;
    }
    int best = -1;
    double bestD = reach;
    // Sorting by x bounds the candidates to a strip 2 * reach wide; the true distance then picks
    // the nearest.
    for (int k = lo; k < pointIndex.Count() && points[pointIndex[k]].x <= c.x + reach; k++) {
        const PoinT& q = points[pointIndex[k]];
        const double dist = std::hypot(c.x - q.x, c.y - q.y);
        if (dist <= bestD) {
            bestD = dist;
            best = pointIndex[k];
        }
    }
    return best >= 0 ? best : FindPoint(c);
}

// Keeps the part of each line with z at or below -near and projects it. Pairs with a number out of
// range, and lines of almost no length, are skipped.
void VSTrout::SetPoints(const Tab<FVectoR>& pts, const Tab<int>& lines, double near) {
    points.ZeroCount();
    pointIndex.ZeroCount();
    visited.ZeroCount();
    segments.ZeroCount();
    used.ZeroCount();
    endIndex.ZeroCount();
    for (int i = 0; i + 1 < lines.Count(); i += 2) {
        const int ia = lines[i], ib = lines[i + 1];
        if (ia < 0 || ib < 0 || ia >= pts.Count() || ib >= pts.Count()) continue;
        Vector A(pts[ia]), B(pts[ib]);
        if (Length(B - A) < 1e-9) continue;
        if (A.z > -near) {
            if (B.z >= -near) continue;
            // With near 1, A.z = 1 and B.z = -3 the factor is -2 / -4 = 0.5, which moves A to z =
            // -1. Clipping has to precede the projection, which divides by z.
            A = A + (B - A) * ((-near - A.z) / (B.z - A.z));
        } else if (B.z > -near) {
            if (A.z == -near) continue;
            B = B + (A - B) * ((-near - B.z) / (A.z - B.z));
        }
        const int a = FindPoint(ScreenOf(A));
        const int b = a < 0 ? -1 : FindPoint(ScreenOf(B));
        if (b < 0) return;
        // A line seen end-on is a point: it would end a contour where it
        // stands.
        if (a == b) continue;
        if (segments.Append(Pair{a, b}) < 0) {
            failed = 1;
            return;
        }
    }
}

// Compacts in place, keeping the order. It renumbers the segments, so endIndex is stale until
// CreateIndex runs again; used must hold one entry per segment.
void VSTrout::Drop() {
    int kept = 0;
    for (int i = 0; i < segments.Count(); i++)
        if (!used[i]) segments[kept++] = segments[i];
    segments.SetCount(kept);
    used.SetCount(kept);
    for (unsigned char& u : used) u = 0;
}

// Takes segments in turn and files each one that crosses nothing filed so far. Otherwise both
// partners are retired and their pieces appended, to be tested when the loop reaches them; further
// crossings of the same line are found through its pieces.
void VSTrout::Fragment() {
    QuadBox box{1e30, 1e30, -1e30, -1e30};
    for (const Pair& s : segments)
        for (int k : {s.a, s.b})
            box = QuadBox{std::min(box.x0, points[k].x), std::min(box.y0, points[k].y),
                          std::max(box.x1, points[k].x), std::max(box.y1, points[k].y)};
    VSegmentCache cache;
    if (!cache.Build(DRect{box.x0, box.y0, box.x1, box.y1}) || !used.SetCount(segments.Count())) {
        failed = 1;
        return;
    }
    for (unsigned char& u : used) u = 0;
    const unsigned char no = 0;
    for (int i = 0; i < segments.Count(); i++) {
        // Copies, because the appends below may move the tables.
        const Pair si = segments[i];
        const PoinT A = points[si.a], B = points[si.b];
        double s = 0;
        const int d = used[i] ? -1 : cache.IntersectMiddle(A, B, &s);
        // Filed only when it stays; the numbers stay those of the segments.
        if (cache.AddSeg(A, B, !used[i] && d < 0) < 0) {
            failed = 1;
            return;
        }
        if (used[i] || d < 0) continue;
        const Pair sd = segments[d];
        // Both lines are cut at one point number, which is what later lets Chase turn from one
        // onto the other.
        const int p = CrossingPoint(si, sd, A + (B - A) * s);
        if (p < 0) return;
        used[i] = used[d] = 1;
        // A crossing at an end of either segment leaves that end whole.
        for (Pair piece : {Pair{si.a, p}, Pair{p, si.b}, Pair{sd.a, p}, Pair{p, sd.b}}) {
            if (piece.a == piece.b) continue;
            if (segments.Append(piece) < 0 || used.Append(no) < 0) {
                failed = 1;
                return;
            }
        }
        // The retired partner must leave the tree, or its own pieces and later lines would be
        // tested against it.
        cache.DropSeg(d);
    }
    Drop();
}

// Enters each segment under both its ends and sorts by point, so all segments at a point lie side
// by side for Chase.
void VSTrout::CreateIndex() {
    endIndex.ZeroCount();
    if (!endIndex.Reserve(2 * segments.Count())) {
        failed = 1;
        return;
    }
    for (int i = 0; i < segments.Count(); i++) {
        endIndex.Append(Pair{segments[i].a, i});
        endIndex.Append(Pair{segments[i].b, i});
    }
    std::sort(endIndex.begin(), endIndex.end(),
              [](const Pair& x, const Pair& y) { return x.a < y.a || (x.a == y.a && x.b < y.b); });
}

int VSTrout::FindVtxInIndex(int point) const {
    const Pair* at = std::lower_bound(endIndex.begin(), endIndex.end(), point,
                                      [](const Pair& e, int p) { return e.a < p; });
    return at != endIndex.end() && at->a == point ? int(at - endIndex.begin()) : -1;
}

// The rightmost end in use is on the outer boundary of what remains, which makes it a sure start
// for an outer contour. Returns -1 without segments.
int VSTrout::Rightmost() const {
    int best = -1;
    for (const Pair& s : segments)
        for (int k : {s.a, s.b})
            if (best < 0 || points[k].x > points[best].x) best = k;
    return best;
}

// At each point takes the segment reached first when turning counterclockwise (y up) from the way
// back, which keeps the walk on the outside. It ends at a point already visited or at a dead end.
void VSTrout::Chase(int start, VSCurve* curve) {
    if (curve->points.Append(points[start]) < 0) {
        failed = 1;
        return;
    }
    visited[start] = 1;
    // Nothing lies to the right of the start, so the first sweep can begin at angle 0.
    double ref = 0;
    int incoming = -1, cur = start;
    for (;;) {
        double best = 1e10, bestAngle = 0;
        int bestSeg = -1, bestOther = -1;
        const int first = FindVtxInIndex(cur);
        for (int e = first; e >= 0 && e < endIndex.Count() && endIndex[e].a == cur; e++) {
            const int seg = endIndex[e].b;
            if (seg == incoming) continue;
            const int other = segments[seg].a == cur ? segments[seg].b : segments[seg].a;
            const double angle = std::atan2(points[other].y - points[cur].y, points[other].x - points[cur].x);
            // Brings the turn into 0 to 2 pi. Arriving along angle 0 makes ref pi: a branch at
            // -pi/2 turns by pi/2 and wins over one at pi/2, which turns by 3 pi/2.
            const double turn = (angle < ref ? angle + 2 * M_PI : angle) - ref;
            if (turn < best) {
                best = turn;
                bestSeg = seg;
                bestOther = other;
                bestAngle = angle;
            }
        }
        if (bestSeg < 0) return;
        if (curve->points.Append(points[bestOther]) < 0) {
            failed = 1;
            return;
        }
        used[bestSeg] = 1;
        const bool seen = visited[bestOther] != 0;
        visited[bestOther] = 1;
        ref = bestAngle > 0 ? bestAngle - M_PI : bestAngle + M_PI;
        if (seen) return;
        cur = bestOther;
        incoming = bestSeg;
    }
}

// Marks for Drop the segments that meet the contour or start inside it. One end can stand for the
// whole segment because Fragment has already cut lines where they cross.
void VSTrout::CheckContainment(VSCurve* curve) {
    for (int i = 0; i < segments.Count(); i++) {
        if (used[i]) continue;
        const Pair& s = segments[i];
        if (visited[s.a] || visited[s.b] || curve->Contains(points[s.a])) used[i] = 1;
    }
}

// Each round uses up at least the one segment Chase leaves the start by, so the loop ends.
int VSTrout::Process(const Tab<FVectoR>& pts, const Tab<int>& lines, double near, Tab<VSCurve*>& curves) {
    failed = 0;
    SetPoints(pts, lines, near);
    if (!failed) Fragment();
    while (!failed && segments.Count() > 0) {
        CreateIndex();
        if (failed) break;
        for (unsigned char& u : used) u = 0;
        for (unsigned char& v : visited) v = 0;
        auto* curve = new VSCurve;
        Chase(Rightmost(), curve);
        // A curve that did not get into the list still belongs to this method; those appended
        // earlier stay with the caller.
        if (failed || curves.Append(curve) < 0) {
            delete curve;
            failed = 1;
            break;
        }
        CheckContainment(curve);
        Drop();
    }
    segments.ZeroCount();
    return failed ? 0 : 1;
}

void VSTrout::Regen(Tab<VSCurve*>& curves, Tab<FVectoR>& pts, Tab<int>& lines) {
    pts.ZeroCount();
    lines.ZeroCount();
    for (VSCurve* c : curves) {
        // Point numbers run on across curves, so each curve's pairs are offset by the points
        // already written.
        const int base = pts.Count(), n = c->points.Count();
        for (const PoinT& p : c->points) pts.Append(FVectoR(float(-10 * p.x), float(-10 * p.y), -10.0f));
        for (int i = 0; i < n; i++) {
            // The last point pairs with the first: base 4 and n 3 give 4-5, 5-6, 6-4. Where the
            // contour already repeats its first point, that pair has no length and SetPoints would
            // skip it.
            const int a = base + i, b = base + (i + 1 < n ? i + 1 : 0);
            lines.Append(a);
            lines.Append(b);
        }
        delete c;
    }
    curves.ZeroCount();
}
