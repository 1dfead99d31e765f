// Placing a mesh onto its solved trackers: the closed-form similarity fit
// (unit-quaternion absolute orientation) with an optional per-axis scale
// refinement, applied to the mesh or inversely to an object, and the
// incremental tie of one selected vertex to one tracker.
//
// Every fit computes its whole result before it writes anything, so a
// refused fit (locked mesh, degenerate points) leaves the geometry as it was.

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/mesh/mesh_geometry.h"
#include "engine/mesh/mesh_links.h"
#include "engine/platform/jacobi.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr const char* kNeedThree = "Need at least 3 solved and linked trackers for this operation";
constexpr const char* kLocked = "Trying to change something that is locked!";

// The row-vector transform of the rotation M (acting on column vectors).
Transform FromColumnRotation(const double M[3][3]) {
    Transform R(1.0);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) R.r[i][j] = M[j][i];
    return R;
}

// The rotation taking the orthonormal frame (a0, a1, a2) onto (b0, b1, b2).
Transform FrameToFrame(const Vector a[3], const Vector b[3]) {
    // p x R = sum_k (p . a_k) b_k, so R = sum_k a_k^T b_k.
    Transform R(0.0);
    for (int k = 0; k < 3; k++)
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) R.r[i][j] += a[k][i] * b[k][j];
    return R;
}

// The rotation R about the point c, as a row-vector transform.
Transform About(const Transform& R, const Vector& c) {
    Transform X = R;
    // The offset makes c the fixed point: c R + (c - c R) = c. With c = (1,0,0) and R turning x
    // onto y, the offset is (1,-1,0), and c goes to (0,1,0) + (1,-1,0) = (1,0,0).
    X.SetOffset(c - c * R);
    return X;
}

}  // namespace

// Gathers pairs of mesh point and tracker position at the given frame, centres both sets, and
// solves for scale s (bit 1 of flags) and rotation R, so that a mesh point W goes to s (W - cA) R
// + cB. With obj < 0 the mesh is moved; otherwise the mesh stays and the inverse goes to obj.
// Returns 1 on success and 0 on refusal.
int MeshAccess::GeneralAlignLinksUni(Mint m, int frame, RString& message, int flags, Pint obj) {
    if (m < 0 || m >= NMesh()) {
        message = "Must have a valid mesh";
        return 0;
    }
    CvxI& app = App();
    const int nt = app.TNTracker();
    // A link may name a vertex the mesh does not have (its geometry rebuilt,
    // or a script's link): it has no mesh point, the origin is not one.
    const int nv = NMeshVertex(m);
    auto have = [nv](int v) { return v >= 0 && v < nv; };
    std::vector<Vector> A, B;
    for (int i = 0, n = NumMeshLink(m); i < n; i++) {
        VertexTrackerLink l;
        GetMeshLink(m, i, l);
        Vector b, a;
        if (!have(l.vertex) || l.tracker < 0 || l.tracker >= nt || !app.GetTrackerIsSolved(l.tracker))
            continue;
        // A solved tracker may still have no position at this frame. Such links are skipped, so
        // the number of usable pairs can differ from frame to frame.
        if (!app.GetPointWorldPos(l.tracker, frame, b)) continue;
        GetMeshVertexWorld(m, l.vertex, a, frame);
        A.push_back(a);
        B.push_back(b);
    }
    for (int i = 0, n = NumMeshTriLink(m); i < n; i++) {
        TripleLink t;
        GetMeshTriLink(m, i, t);
        Vector b, a;
        if (!have(t.v[0]) || !have(t.v[1]) || !have(t.v[2])) continue;
        if (t.tracker < 0 || t.tracker >= nt || !app.GetTrackerIsSolved(t.tracker)) continue;
        if (!app.GetPointWorldPos(t.tracker, frame, b)) continue;
        for (int j = 0; j < 3; j++) {
            Vector w;
            GetMeshVertexWorld(m, t.v[j], w, frame);
            // A triple link stands for a point on or near a mesh face: the weighted sum of its
            // three vertices. Weights (0.5, 0.5, 0) give the midpoint of the first two.
            a += double(t.w[j]) * w;
        }
        A.push_back(a);
        B.push_back(b);
    }
    const int n = int(A.size());
    // One pair is accepted and gives a pure move, with s = 1 and R the identity. Two pairs are
    // refused because the turn about the line joining them would stay open.
    if (n == 0 || n == 2) {
        message = kNeedThree;
        return 0;
    }
    // The lock matters only when the mesh itself is to be moved; fitting an object against a
    // locked mesh writes nothing to the mesh.
    if (obj < 0 && GetMeshLock(m)) {
        message = kLocked;
        app.ReportLocked();
        return 0;
    }
    Vector cA, cB;
    for (int i = 0; i < n; i++) {
        cA += A[size_t(i)];
        cB += B[size_t(i)];
    }
    cA = cA / n;
    cB = cB / n;
    double sa = 0, sb = 0;
    for (int i = 0; i < n; i++) {
        // Centring removes the translation from the problem, so scale and rotation can be solved
        // alone; the centroids come back in the offset of T1.
        A[size_t(i)] -= cA;
        B[size_t(i)] -= cB;
        sa += Dot(A[size_t(i)], A[size_t(i)]);
        sb += Dot(B[size_t(i)], B[size_t(i)]);
    }
    if (n >= 3 && sa == 0) {
        // Every linked mesh point at one place: no scale and no turn follow.
        message = "The linked mesh points all lie at one place; nothing done";
        return 0;
    }
    if (n >= 3 && sb == 0) {
        // Every linked tracker at one place: the scale would be 0, and no
        // turn is fixed.
        message = "The linked trackers all lie at one place; nothing done";
        return 0;
    }
    double s = 1;
    if (n >= 3 && (flags & 1)) {
        // The scale is the ratio of the two spreads about their centroids and needs no rotation:
        // sa = 4 and sb = 16 give s = 2.
        s = std::sqrt(sb / sa);
        for (Vector& a : A) a = a * s;
    }
    Transform R(1.0);
    if (n > 1) {
        double S[3][3] = {};
        // S sums the products of mesh coordinate r and tracker coordinate c. The 4x4 symmetric H
        // is built from it so that its eigenvector of largest eigenvalue is the best-fitting unit
        // quaternion (w, x, y, z).
        for (int i = 0; i < n; i++)
            for (int r = 0; r < 3; r++)
                for (int c = 0; c < 3; c++) S[r][c] += A[size_t(i)][r] * B[size_t(i)][c];
        const double xx = S[0][0], xy = S[0][1], xz = S[0][2], yx = S[1][0], yy = S[1][1], yz = S[1][2],
                     zx = S[2][0], zy = S[2][1], zz = S[2][2];
        double H[16] = {xx + yy + zz, yz - zy,      zx - xz,       xy - yx,  //
                        yz - zy,      xx - yy - zz, xy + yx,       zx + xz,  //
                        zx - xz,      xy + yx,      -xx + yy - zz, yz + zy,  //
                        xy - yx,      zx + xz,      yz + zy,       -xx - yy + zz};
        double d[4], V[16];
        if (!JacobiEigen(H, 4, 4, d, V)) return 0;
        // The trace of H is zero, so its largest eigenvalue cannot be truly negative and -1 is a
        // low enough start. k stays -1 only if the values are not comparable, such as NaN.
        double best = -1;
        int k = -1;
        for (int i = 0; i < 4; i++)
            if (d[i] > best) {
                best = d[i];
                k = i;
            }
        if (k < 0) return 0;
        // The largest eigenvalue is double exactly when the points (or the
        // trackers) lie on one line: every turn about it fits as well, and
        // the rounding of the decomposition would choose one.
        double next = -HUGE_VAL;
        for (int i = 0; i < 4; i++)
            if (i != k && d[i] > next) next = d[i];
        // The gap is measured against the size of the data, so the test does not depend on scene
        // units. The negated form also refuses a NaN gap.
        if (!(best - next > 1e-10 * std::sqrt(sa * sb))) {
            message = "The linked points lie on one line, which leaves the turn about it open; nothing done";
            return 0;
        }
        // Eigenvectors are the columns of V, stored by rows, hence the stride of 4. The sign of
        // the quaternion is irrelevant, since M holds only products of two components.
        const double w = V[0 * 4 + k], x = V[1 * 4 + k], y = V[2 * 4 + k], z = V[3 * 4 + k];
        const double M[3][3] = {{w * w + x * x - y * y - z * z, 2 * (x * y - w * z), 2 * (x * z + w * y)},
                                {2 * (x * y + w * z), w * w - x * x + y * y - z * z, 2 * (y * z - w * x)},
                                {2 * (x * z - w * y), 2 * (y * z + w * x), w * w - x * x - y * y + z * z}};
        R = FromColumnRotation(M);
    }
    Transform N0;
    GetMeshNetTrans(m, frame, N0);
    Transform L = N0;
    L.NoTrans();
    Transform T1 = L * R;
    // The mesh scale acts about the mesh's own origin, not about cA. The term s * N0.Offset()
    // makes up for that: a point W lands at s (W - cA) R + cB, which carries cA exactly onto cB.
    T1.SetOffset((s * N0.Offset()) * R - (s * cA) * R + cB);
    if (obj < 0) {
        if (s != 1) SetMeshScale(m, GetMeshScale(m) * s);
        SetMeshNetTrans(m, frame, T1);
        return 1;
    }
    // N0.Inv() * T1 leaves just the rotation R once the offset is dropped, and its inverse turns
    // tracker directions back to mesh directions. The new offset sends cB to cA, so an object
    // takes the reverse of the mesh's fit: for s = 2 it is scaled by 0.5.
    Transform X = N0.Inv() * T1;
    X.NoTrans();
    X = X.Inv();
    X.SetOffset(cA - (1 / s) * (cB * X));
    app.ApplyTransform(obj, frame, 1 / s, X, 0, 0);
    return 1;
}

// Measures, for the mesh's current placement, how much each of its axes should still be stretched.
// It writes only k, and only on success; GeneralAlignLinks applies the factors and calls again
// until they settle near 1.
int MeshAccess::GeneralAlignLinksNonUniEval(Mint m, Vector& k) {
    if (m < 0 || m >= NMesh()) return 0;
    CvxI& app = App();
    const int nt = app.TNTracker();
    // Trackers are carried back through the mesh transform and divided by its scale, so they can
    // be compared axis by axis with the raw vertices from GetMeshVertex.
    const Transform Ti = GetMeshTrans(m).Inv();
    const Vector s = GetMeshScale(m);
    // A zero scale component has no per-axis correction.
    if (s.x == 0 || s.y == 0 || s.z == 0) return 0;
    const Vector inv(1 / s.x, 1 / s.y, 1 / s.z);
    const int nv = NMeshVertex(m);
    auto have = [nv](int v) { return v >= 0 && v < nv; };
    std::vector<Vector> A, B;
    for (int i = 0, n = NumMeshLink(m); i < n; i++) {
        VertexTrackerLink l;
        GetMeshLink(m, i, l);
        // Stricter than the uniform fit, which takes any nonzero solved state: here the state must
        // be exactly 1, and the position is the solve position, with no frame involved.
        if (!have(l.vertex) || l.tracker < 0 || l.tracker >= nt || app.GetTrackerIsSolved(l.tracker) != 1)
            continue;
        Vector a;
        GetMeshVertex(m, l.vertex, a);
        A.push_back(a);
        B.push_back(Mul(app.GetTrackerSolvePos(l.tracker) * Ti, inv));
    }
    for (int i = 0, n = NumMeshTriLink(m); i < n; i++) {
        TripleLink t;
        GetMeshTriLink(m, i, t);
        if (!have(t.v[0]) || !have(t.v[1]) || !have(t.v[2])) continue;
        if (t.tracker < 0 || t.tracker >= nt || app.GetTrackerIsSolved(t.tracker) != 1) continue;
        Vector a;
        for (int j = 0; j < 3; j++) {
            Vector v;
            GetMeshVertex(m, t.v[j], v);
            a += double(t.w[j]) * v;
        }
        A.push_back(a);
        B.push_back(Mul(app.GetTrackerSolvePos(t.tracker) * Ti, inv));
    }
    if (A.empty()) return 0;
    Vector cA, cB;
    for (size_t i = 0; i < A.size(); i++) {
        cA += A[i];
        cB += B[i];
    }
    cA = cA / double(A.size());
    cB = cB / double(A.size());
    Vector sa, sb;
    for (size_t i = 0; i < A.size(); i++) {
        const Vector a = A[i] - cA, b = B[i] - cB;
        sa += Mul(a, a);
        sb += Mul(b, b);
    }
    // An axis along which the trackers do not spread keeps its scale.
    for (int j = 0; j < 3; j++) k[j] = sa[j] == 0 || sb[j] == 0 ? 1 : std::sqrt(sb[j] / sa[j]);
    return 1;
}

// Bit 1 of flags asks for uniform scale, bit 2 for per-axis scale and bit 4 for burning the links
// afterwards. An object cannot take the last two, so they are masked off: 7 becomes 1.
int MeshAccess::GeneralAlignLinks(Mint m, int frame, RString& message, int flags, Pint obj) {
    if (obj >= 0) return GeneralAlignLinksUni(m, frame, message, flags & ~6, obj);
    int r;
    if (flags & 2) {
        r = GeneralAlignLinksUni(m, frame, message, flags | 1, -1);
        if (!r) return 0;
        // Changing the axis scales changes the best rotation, and a new rotation changes the axis
        // factors, so the two steps alternate. The loop ends when every factor is within 1e-7 of
        // 1, or after 50 rounds.
        for (int it = 0; it < 50; it++) {
            Vector k(1, 1, 1);
            if (!GeneralAlignLinksNonUniEval(m, k)) break;
            if (std::fabs(k.x - 1) < 1e-7 && std::fabs(k.y - 1) < 1e-7 && std::fabs(k.z - 1) < 1e-7) break;
            SetMeshScale(m, Mul(GetMeshScale(m), k));
            RString ignored;
            // The result and message of these repeat fits are dropped; the caller sees those of
            // the first fit.
            GeneralAlignLinksUni(m, frame, ignored, flags | 1, -1);
        }
    } else {
        r = GeneralAlignLinksUni(m, frame, message, flags, -1);
        if (!r) return 0;
    }
    if (flags & 4) BurnLinksToTrackers(m);
    return r;
}

// Ties one vertex to one tracker by using the freedom left by the mesh's n existing vertex links:
// none gives a move, one gives scale and turn about the linked tracker, two give a turn about the
// line through both trackers. Every refusal comes before the first write in its branch.
int MeshAccess::AlignLinkVertexToTracker(Mint m, TkInt tracker, int frame, RString& message) {
    CvxI& app = App();
    if (m < 0 || m >= NMesh()) {
        message = "Must have set an edit mesh";
        return 0;
    }
    if (tracker < 0 || tracker >= app.TNTracker()) {
        message = "Needs to be exactly one tracker selected";
        return 0;
    }
    if (NSelMeshVtx(m) != 1) {
        message = "Needs to be exactly one vertex selected";
        return 0;
    }
    const int n = NumMeshLink(m);
    if (n >= 3) {
        message = "Too many existing single-tracker links on this mesh for this operation";
        return 0;
    }
    if (!app.GetTrackerIsSolved(tracker)) {
        message = "The tracker must already be solved for this operation";
        return 0;
    }
    const int v = GetSelMeshVtx(m, 0);
    Vector P, V;
    if (!app.GetPointWorldPos(tracker, frame, P)) {
        message = "The tracker must already be solved for this operation";
        return 0;
    }
    GetMeshVertexWorld(m, v, V, frame);
    // The lookup goes by the tracker's shot, so a link of this vertex found for that shot blocks
    // the new one.
    if (GetMeshLink(m, v, app.GetTrackerShot(tracker)) >= 0) {
        message = "The vertex is already linked, remove that link";
        return 0;
    }
    if (CountMeshLinks(tracker, m) > 0) {
        message = "The tracker is already linked, remove that link";
        return 0;
    }
    if (GetMeshLock(m)) {
        message = kLocked;
        app.ReportLocked();
        return 0;
    }
    Transform N;
    GetMeshNetTrans(m, frame, N);
    const char* degenerate = "The points are in a degenerate configuration for this operation; nothing done";

    if (n == 0) {
        // Moves the mesh by P - V without turning it: V at x = 1 and P at x = 4 shift the offset
        // by 3.
        N.SetOffset(N.Offset() + P - V);
        SetMeshNetTrans(m, frame, N);
        SetMeshLink(m, v, tracker);
        return 1;
    }

    const int nv = NMeshVertex(m);
    const char* missing = "The linked vertex is not in the mesh, remove that link";
    VertexTrackerLink l1, l2;
    GetMeshLink(m, 0, l1);
    if (l1.vertex < 0 || l1.vertex >= nv) {
        message = missing;
        return 0;
    }
    Vector P1, V1;
    if (l1.tracker < 0 || l1.tracker >= app.TNTracker() || !app.GetPointWorldPos(l1.tracker, frame, P1)) {
        message = "The linked tracker must already be solved for this operation";
        return 0;
    }
    GetMeshVertexWorld(m, l1.vertex, V1, frame);

    if (n == 1) {
        const double dv = Length(V - V1);
        if (dv == 0) {
            message = degenerate;
            return 0;
        }
        // The scale makes the distance between the two vertices equal that between their trackers:
        // 2 against 6 gives k = 3.
        const double k = Length(P - P1) / dv;
        const Vector t = N.Offset();
        // World points after the uniform scale k of the mesh: t + k (W - t).
        const Vector V1s = t + k * (V1 - t), Vs = t + k * (V - t);
        // Scaling about the mesh origin moves the linked vertex off its place; this shift puts it
        // on P1, which the turn then keeps fixed.
        const Vector shift = P1 - V1s;
        const Vector Vm = Vs + shift;
        const Vector Um = Normalized(Vm - P1), Ut = Normalized(P - P1);
        const Vector ax = Normalized(Cross(Ut, Um));
        Transform Rot(1.0);
        if (Length(ax) == 0) {
            // Parallel directions: already turned when they agree, else the
            // axis of the half turn is not determined.
            if (!(Dot(Um, Ut) > 0)) {
                message = degenerate;
                return 0;
            }
        } else {
            // Both frames share ax, so the turn is about ax and takes Um onto Ut. The sign of ax
            // does not matter, because it changes both frames alike.
            const Vector a[3] = {Um, Cross(ax, Um), ax}, b[3] = {Ut, Cross(ax, Ut), ax};
            Rot = FrameToFrame(a, b);
        }
        Transform N2 = N;
        N2.SetOffset(t + shift);
        SetMeshScale(m, GetMeshScale(m) * k);
        SetMeshNetTrans(m, frame, N2 * About(Rot, P1));
        SetMeshLink(m, v, tracker);
        return 1;
    }

    GetMeshLink(m, 1, l2);
    if (l2.vertex < 0 || l2.vertex >= nv) {
        message = missing;
        return 0;
    }
    Vector P2;
    if (l2.tracker < 0 || l2.tracker >= app.TNTracker() || !app.GetPointWorldPos(l2.tracker, frame, P2)) {
        message = "The linked tracker must already be solved for this operation";
        return 0;
    }
    const Vector ax = Normalized(P2 - P1);
    // Bm and Bt are normals of the planes through the axis that hold the vertex and the tracker.
    // Turning one onto the other brings V to P's side of the axis, in P's plane. A point on the
    // axis has no such plane and is refused.
    const Vector Bm = Normalized(Cross(ax, V - P1)), Bt = Normalized(Cross(ax, P - P1));
    if (Length(ax) == 0 || Length(Bm) == 0 || Length(Bt) == 0) {
        message = degenerate;
        return 0;
    }
    const Vector a[3] = {Cross(Bm, ax), Bm, ax}, b[3] = {Cross(Bt, ax), Bt, ax};
    SetMeshNetTrans(m, frame, N * About(FrameToFrame(a, b), P1));
    // Read again after the turn, since the weights must describe the mesh where it now stands. The
    // turn alone need not bring V onto P, so the tracker is tied to a weighted mix of the three
    // vertices and not to v alone.
    Vector W[3];
    GetMeshVertexWorld(m, l1.vertex, W[0], frame);
    GetMeshVertexWorld(m, l2.vertex, W[1], frame);
    GetMeshVertexWorld(m, v, W[2], frame);
    Vector w;
    MixingCoefficients(W[0], W[1], W[2], P, &w);
    TripleLink t{tracker,
                 app.GetTrackerShot(tracker),
                 {l1.vertex, l2.vertex, v},
                 {float(w.x), float(w.y), float(w.z)}};
    const TripleLink none = [] {
        TripleLink x;
        // With all bytes 0xff, the vertex and tracker numbers read as -1, which the range checks
        // in both fits skip as no link.
        std::memset(&x, 0xff, sizeof x);
        return x;
    }();
    EnsureMeshList(m, kMeshAttrTriLinks, kTypeTripleLink, &none, sizeof none);
    // Writing at the current count appends the link and leaves earlier triple links as they were.
    SetMeshTriLink(m, NumMeshTriLink(m), t);
    return 1;
}
