// Pins of a mesh (attributes 56-60), nulling their errors, and the pose fit.

#include "engine/mesh/mesh_pins.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/mesh/mesh_access.h"
#include "engine/mesh/mesh_geometry.h"
#include "engine/platform/loggia.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/numerics/svd.h"

namespace {

constexpr int kMesh = kClassMesh;
constexpr int kShotIDAttr = 105;
constexpr double kPi = 3.14159265358979323846;
constexpr double kTiltLimit = 1.2217304763960306;  // 70 degrees
constexpr double kFovLow = 0.017453292519943295;   // 1 degree
constexpr double kFovHigh = 2.0943951023931953;    // 120 degrees

void LogLine(const char* text) {
    if (loggia) loggia->ReportLogged(text);
}

}  // namespace

// ---- Pinata ----

void Pinata::Add(double* value, double lo, double hi) {
    // The three lists grow together, so index i names the same variable in addresses, in its
    // bounds (read back through MinV and MaxV) and in vars.
    addresses.Append(value);
    lower.Append(lo);
    upper.Append(hi);
    variableCount++;
}

// Resets every fitted member except fov, which the caller sets, so the fit starts exactly at
// startPose. It then picks variables, optimises, polishes and evaluates once more. It needs
// aspect, flags, pinCount, both pin lists and startPose filled in, and a startPose offset with
// non-zero z, because the direction is divided by it.
int Pinata::Pin() {
    const Vector t = startPose.Offset();
    startDistance = Length(t);
    const double az = std::fabs(t.z);
    // Dividing by |z| leaves the third component at +1 or -1. It is never fitted, so the origin
    // stays on its side of the camera. An offset of (2, 1, -4) gives (0.5, 0.25, -1) and a
    // startDistance of about 4.58; Residuals normalises and rescales these back to (2, 1, -4).
    direction[0] = t.x / az;
    direction[1] = t.y / az;
    direction[2] = t.z / az;
    distanceFactor = 1;
    angles[0] = angles[1] = angles[2] = 0;
    overallScale = 1;
    axisScale[0] = axisScale[1] = axisScale[2] = 1;
    // A field of view of 90 degrees gives f = 1; with an aspect of 1.5 the projection is (1, -1.5,
    // -1). The minus on z makes the divisor positive for points in front of the camera, which
    // looks down -z, and the minus on y makes image y grow downwards.
    const double f = 1 / std::tan(fov / 2);
    projection[0] = f;
    projection[1] = -f * aspect;
    projection[2] = -1;
    fovFitted = scaleFitted = 0;
    variableCount = 0;
    addresses.ZeroCount();
    lower.ZeroCount();
    upper.ZeroCount();
    addresses.Reserve(10);
    lower.Reserve(10);
    upper.Reserve(10);

    // Variables in priority order while measurements remain.
    int r = 2 * pinCount;
    // A lambda called on the spot: each return ends the choice of variables, not Pin. r counts the
    // measurements still unspent. With kPinSpin and kPinTilt alone, one pin fits direction only,
    // two add spin and distance (4 of 4), and three add both tilts (6 of 6).
    [&] {
        if (r < 2) return;
        Add(&direction[0], -6, 6);
        Add(&direction[1], -6, 6);
        r -= 2;
        if (flags & kPinSpin) {
            if (r == 0) return;
            Add(&angles[2], -kPi, kPi);
            r -= 1;
        }
        // Scaling the mesh evenly about its origin changes the image just as a change of distance
        // does, so with all three scale flags set the distance stays fixed and scale takes its
        // place.
        if ((flags & kPinScaleAll) == kPinScaleAll) {
            const int t2 = (flags & kPinTilt) ? 2 : 0;
            // Too few measurements for three separate scales once the tilts are paid for: fit one
            // overall scale instead. With spin and tilt on, three pins leave r = 3, and 3 - 2 < 3
            // picks the overall scale. Four pins leave r = 5, which pays for the tilts and all
            // three axes. The test at r < 3 below then returns whenever the overall scale was
            // taken, so the two kinds are never fitted together.
            if (r - t2 < 3 && r > 0) {
                Add(&overallScale, 0.1, 10);
                r -= 1;
                scaleFitted = 1;
            }
            if (flags & kPinTilt) {
                if (r < 2) return;
                Add(&angles[0], -kTiltLimit, kTiltLimit);
                Add(&angles[1], -kTiltLimit, kTiltLimit);
                r -= 2;
            }
            if (r < 3) return;
            for (int k = 0; k < 3; k++) Add(&axisScale[k], 0.25, 4);
            r -= 3;
            scaleFitted = 1;
        } else {
            if (r == 0) return;
            Add(&distanceFactor, 0.1, 10);
            r -= 1;
            if (flags & kPinTilt) {
                if (r < 2) return;
                Add(&angles[0], -kTiltLimit, kTiltLimit);
                Add(&angles[1], -kTiltLimit, kTiltLimit);
                r -= 2;
            }
            int axes[3], na = 0;
            for (int k = 0; k < 3; k++)
                if (flags & (kPinScaleX << k)) axes[na++] = k;
            // The flagged axes are fitted all together or not at all; if they don't fit in r, the
            // field of view is not tried either.
            if (na > r) return;
            for (int k = 0; k < na; k++) Add(&axisScale[axes[k]], 0.25, 4);
            r -= na;
            if (na) scaleFitted = 1;
        }
        if ((flags & kPinFOV) && r != 0) {
            Add(&fov, kFovLow, kFovHigh);
            fovFitted = 1;
        }
    }();

    Setup(variableCount);
    // vars starts from the members just reset, so the optimiser's first evaluation is the start
    // pose itself.
    for (int i = 0; i < variableCount; i++) vars[i] = *addresses[i];
    const int result = Optimize();
    if (result) Polish();
    // Called for its side effect: Polish may have last evaluated a rejected step, and this brings
    // the members, fittedPose and projection back into line with vars.
    FOM();
    return result;
}

// Below a figure of 1 the optimiser's gradient test is absolute, and its
// step and line-search limits are too: on pins that fit exactly it stops
// 1e-4 to a few tenths of a pixel (1920-pixel frame) short, most on far
// poses or with the field of view fitted. Damped Gauss-Newton steps on the
// same errors, each kept only when it lowers the figure, finish the fit.
void Pinata::Polish() {
    const int k = variableCount, m = 2 * pinCount;
    if (k == 0 || m == 0) return;
    const size_t nk = static_cast<size_t>(k), nm = static_cast<size_t>(m);
    std::vector<double> x(vars, vars + k), step(nk), r0(nm), rp(nm), rm(nm);
    std::vector<double> J(nm * nk), A(nk * nk), g(nk), M(nk * nk), b(nk);
    std::vector<double> Ju(nm * nk), V(nk * nk), w(nk), scratch(nk), p(nk), penalty(nk * nk);
    // Evaluates the sum of squares at a point and writes the errors to r. It leaves vars, and the
    // members behind them, at that point, so the best point is kept separately in x.
    auto figure = [&](const double* at, double* r) {
        for (int i = 0; i < k; i++) vars[i] = at[i];
        Residuals(r);
        double sum = 0;
        for (int e = 0; e < m; e++) sum += r[e] * r[e];
        return sum;
    };
    double f0 = figure(x.data(), r0.data());
    double mu = 1e-3;
    for (int it = 0; it < 30 && f0 > 0 && std::isfinite(f0); it++) {
        std::vector<double> probe = x;
        for (int i = 0; i < k; i++) {
            // The probe distance follows each variable's half range, so a wide range such as a
            // scale's and a narrow one such as the field of view's are probed in proportion. The
            // central difference cancels the second-order error.
            const double h = halfRange[i] * delta;
            probe[size_t(i)] = x[size_t(i)] + h;
            figure(probe.data(), rp.data());
            probe[size_t(i)] = x[size_t(i)] - h;
            figure(probe.data(), rm.data());
            probe[size_t(i)] = x[size_t(i)];
            // J has one row per error and one column per variable, stored row by row.
            for (int e = 0; e < m; e++) J[size_t(e * k + i)] = (rp[size_t(e)] - rm[size_t(e)]) / (2 * h);
        }
        // Builds the normal equations: g = J'r and A = J'J. r0 must belong to x here, which is why
        // both are replaced together when a step is accepted.
        for (int i = 0; i < k; i++) {
            g[size_t(i)] = 0;
            for (int e = 0; e < m; e++) g[size_t(i)] += J[size_t(e * k + i)] * r0[size_t(e)];
            for (int j = 0; j < k; j++) {
                double s = 0;
                for (int e = 0; e < m; e++) s += J[size_t(e * k + i)] * J[size_t(e * k + j)];
                A[size_t(i * k + j)] = s;
            }
        }
        // Directions of the normalised variables that move no pin beyond the
        // rounding of the differences (the turn about a pinned line through
        // the mesh origin) leave A singular there: the elimination's pivot is
        // that rounding, and its step had sent such a turn thousands of
        // radians round. A stiff penalty keeps the step off them.
        for (int e = 0; e < m; e++)
            for (int i = 0; i < k; i++) Ju[size_t(e * k + i)] = J[size_t(e * k + i)] * halfRange[i];
        std::fill(penalty.begin(), penalty.end(), 0.0);
        // The decomposition needs at least as many errors as variables, and a return of -1 is what
        // counts as success here. Otherwise the penalty stays zero and damping alone limits the
        // step.
        if (m >= k && SVDdecompose(Ju.data(), V.data(), m, k, w.data(), scratch.data()) == -1) {
            double top = 0, stiff = 0;
            for (int i = 0; i < k; i++) {
                top = std::max(top, w[size_t(i)]);
                stiff = std::max(stiff, A[size_t(i * k + i)]);
            }
            for (int c = 0; c < k; c++) {
                // Relative to the largest singular value: with top = 5, a direction is penalised
                // when its value is 5e-8 or less.
                if (w[size_t(c)] > 1e-8 * top) continue;
                // The direction in the fitted members' units: p = n / halfRange.
                double pp = 0;
                for (int i = 0; i < k; i++) {
                    // With this division, the dot product of p and a step is the step's normalised
                    // component along the singular direction, so the outer product below charges
                    // for that component and nothing else.
                    p[size_t(i)] = V[size_t(i * k + c)] / halfRange[i];
                    pp += p[size_t(i)] * p[size_t(i)];
                }
                // Dividing by pp makes the trace of the added matrix 1e6 times the largest
                // diagonal entry of A, whatever the units of the variables.
                const double lambda = 1e6 * stiff / pp;
                for (int i = 0; i < k; i++)
                    for (int j = 0; j < k; j++)
                        penalty[size_t(i * k + j)] += lambda * p[size_t(i)] * p[size_t(j)];
            }
        }
        bool lowered = false;
        // The loop's mu *= 10 also runs after an accepted step, so success divides mu by 10 in
        // all: 1e-3 becomes 1e-5 below, then 1e-4. Each failure multiplies it by 10, so twelve
        // tries from 1e-3 reach 1e8, where steps are very short.
        for (int tries = 0; tries < 12 && !lowered; tries++, mu *= 10) {
            // (A + mu diag A + penalty) step = -g by elimination with partial pivoting.
            M = A;
            for (size_t i = 0; i < M.size(); i++) M[i] += penalty[i];
            for (int i = 0; i < k; i++) {
                // Damping in proportion to the variable's own diagonal entry keeps its effect
                // independent of units, which mix angles, ratios and scales.
                M[size_t(i * k + i)] += mu * A[size_t(i * k + i)];
                b[size_t(i)] = -g[size_t(i)];
            }
            bool singular = false;
            for (int c = 0; c < k && !singular; c++) {
                int piv = c;
                for (int q = c + 1; q < k; q++)
                    if (std::fabs(M[size_t(q * k + c)]) > std::fabs(M[size_t(piv * k + c)])) piv = q;
                // Written as a negated test so that a NaN pivot counts as singular as well as a
                // zero one. The try is then dropped and repeated with more damping.
                if (!(std::fabs(M[size_t(piv * k + c)]) > 0)) {
                    singular = true;
                    break;
                }
                if (piv != c) {
                    for (int j = 0; j < k; j++) std::swap(M[size_t(c * k + j)], M[size_t(piv * k + j)]);
                    std::swap(b[size_t(c)], b[size_t(piv)]);
                }
                for (int q = c + 1; q < k; q++) {
                    const double l = M[size_t(q * k + c)] / M[size_t(c * k + c)];
                    for (int j = c; j < k; j++) M[size_t(q * k + j)] -= l * M[size_t(c * k + j)];
                    b[size_t(q)] -= l * b[size_t(c)];
                }
            }
            if (singular) continue;
            // Back substitution from the last row up; each row uses the step entries already found
            // below it.
            for (int c = k - 1; c >= 0; c--) {
                double s = b[size_t(c)];
                for (int j = c + 1; j < k; j++) s -= M[size_t(c * k + j)] * step[size_t(j)];
                step[size_t(c)] = s / M[size_t(c * k + c)];
            }
            std::vector<double> trialX = x;
            for (int i = 0; i < k; i++) trialX[size_t(i)] += step[size_t(i)];
            const double f1 = figure(trialX.data(), rp.data());
            // A NaN figure fails this comparison, so a step to an impossible pose is rejected like
            // any other that doesn't improve the fit.
            if (f1 < f0) {
                x = trialX;
                r0 = rp;
                f0 = f1;
                lowered = true;
                mu = std::max(mu / 100, 1e-9);
            }
        }
        // No damping gave an improvement, so a further round would rebuild the same equations from
        // the same x.
        if (!lowered) break;
    }
    // The last evaluation may have been a rejected trial or a probe, so the best point is put
    // back.
    for (int i = 0; i < k; i++) vars[i] = x[size_t(i)];
}

double Pinata::FOM() {
    errors.resize(static_cast<size_t>(2 * pinCount));
    Residuals(errors.data());
    double sum = 0;
    for (double e : errors) sum += e * e;
    return sum;
}

// Copies vars into the members they stand for, rebuilds the pose from those members and projects
// each pin. Whatever is not being fitted keeps the value Pin gave it. fittedPose is therefore a
// by-product of the latest call.
void Pinata::Residuals(double* out) {
    for (int i = 0; i < variableCount; i++) *addresses[i] = vars[i];
    if (fovFitted) {
        const double f = 1 / std::tan(fov / 2);
        projection[0] = f;
        projection[1] = -f * aspect;
        projection[2] = -1;
    }
    const Vector d(direction[0], direction[1], direction[2]);
    // The direction is normalised first, so changing its x and y swings the origin round the
    // camera at constant distance, and distanceFactor alone alters how far away it is.
    const Vector T = d / Length(d) * (startDistance * distanceFactor);
    Transform R(1.0);
    R.FromZXY(Vector(angles[0], angles[1], angles[2]));
    // R comes after startPose, so the turns are about the camera's axes. The product also swings
    // the offset round the camera; SetOffset replaces it, which leaves the mesh turning about its
    // own origin.
    fittedPose = startPose * R;
    fittedPose.SetOffset(T);
    const Vector scale = Vector(axisScale[0], axisScale[1], axisScale[2]) * overallScale;
    for (int i = 0; i < pinCount; i++) {
        const Vector Q = Mul(pinPoints[i], scale) * fittedPose;
        double u = projection[0] * Q.x, v = projection[1] * Q.y;
        const double w = projection[2] * Q.z;
        // A point level with the camera is left undivided, which keeps its error finite.
        if (w != 0) {
            u /= w;
            v /= w;
        }
        // Horizontal positions are in half widths and vertical ones in half heights. Multiplying
        // by the aspect puts both in half heights, so equal distances on the image weigh the same.
        out[2 * i] = (u - pinPositions[i].x) * aspect;
        out[2 * i + 1] = v - pinPositions[i].y;
    }
}

// ---- Pin storage ----

int MeshAccess::NumMeshPin(Mint m) const {
    // Counts the points list alone; RunPinata compares it with the image list before relying on
    // both.
    return MeshCheck(m, "NumMeshPin") ? MeshListCount(m, kMeshAttrPinPoints) : 0;
}

void MeshAccess::GetMeshPin(Mint m, int i, Vector& point, PoinT& image) const {
    // Set first, so a bad mesh or index yields zeros. The lists are read separately, and an index
    // past the end of just one leaves that output at zero.
    point = Vector(0, 0, 0);
    image = PoinT(0, 0);
    if (!MeshCheck(m, "GetMeshPin") || i < 0) return;
    if (i < MeshListCount(m, kMeshAttrPinPoints))
        App().Get(kTypeVector, &point, sizeof point, kMesh, m, kMeshAttrPinPoints, i);
    if (i < MeshListCount(m, kMeshAttrPinImage))
        App().Get(kTypePoint, &image, sizeof image, kMesh, m, kMeshAttrPinImage, i);
}

void MeshAccess::SetMeshPin(Mint m, int i, const Vector& point, const PoinT& image) {
    // Both lists must take index i, so that they stay parallel.
    if (!MeshElemCheck(m, kMeshAttrPinPoints, i, "SetMeshPin") ||
        !MeshElemCheck(m, kMeshAttrPinImage, i, "SetMeshPin"))
        return;
    const Vector zero(0, 0, 0);
    const PoinT origin(0, 0);
    EnsureMeshList(m, kMeshAttrPinPoints, kTypeVector, &zero, sizeof zero);
    EnsureMeshList(m, kMeshAttrPinImage, kTypePoint, &origin, sizeof origin);
    App().Set(kTypeVector, &point, sizeof point, kMesh, m, kMeshAttrPinPoints, i);
    App().Set(kTypePoint, &image, sizeof image, kMesh, m, kMeshAttrPinImage, i);
}

void MeshAccess::DeleteMeshPin(Mint m, int i) {
    if (!MeshCheck(m, "DeleteMeshPin")) return;
    CvxI& app = App();
    for (int attr : {int(kMeshAttrPinPoints), int(kMeshAttrPinImage)}) {
        const int n = MeshListCount(m, attr);
        // A negative index deletes every pin, while one past the end does nothing. Each list is
        // held to its own length, in case the two differ.
        if (i < 0) {
            if (n > 0) app.Delete(n, kMesh, m, attr, 0);
        } else if (i < n) {
            app.Delete(1, kMesh, m, attr, i);
        }
    }
}

ShInt MeshAccess::GetMeshPinShot(Mint m) const {
    if (!MeshCheck(m, "GetMeshPinShot")) return -1;
    // The shot is stored as an ID and looked up at each call, so the result is its current index.
    // An ID of 0 means that no shot is set, reported as -1.
    const RUID id = App().GetRUID(kMesh, m, kMeshAttrPinShot);
    if (id == 0) return -1;
    return App().FindIndexByRUID(id, kClassShot, kShotIDAttr);
}

void MeshAccess::SetMeshPinShot(Mint m, ShInt s) {
    if (!MeshCheck(m, "SetMeshPinShot")) return;
    if (s >= App().NShot()) {
        char text[160];
        std::snprintf(text, sizeof text, "SetMeshPinShot: there is no shot %d; nothing done.", s);
        LogLine(text);
        return;
    }
    // A negative shot clears the setting by storing 0, which GetMeshPinShot reads back as -1.
    App().SetRUID(s >= 0 ? App().GetShotID(s) : 0, kMesh, m, kMeshAttrPinShot);
}

int MeshAccess::GetMeshPinFrame(Mint m) const {
    return MeshCheck(m, "GetMeshPinFrame") ? App().GetI(kMesh, m, kMeshAttrPinFrame) : -1;
}
void MeshAccess::SetMeshPinFrame(Mint m, int frame) {
    if (MeshCheck(m, "SetMeshPinFrame")) App().SetI(frame, kMesh, m, kMeshAttrPinFrame);
}
int MeshAccess::GetMeshPinFlags(Mint m) const {
    return MeshCheck(m, "GetMeshPinFlags") ? App().GetI(kMesh, m, kMeshAttrPinFlags) : 0;
}
void MeshAccess::SetMeshPinFlags(Mint m, int flags) {
    if (MeshCheck(m, "SetMeshPinFlags")) App().SetI(flags, kMesh, m, kMeshAttrPinFlags);
}

// ---- Nulling and fitting ----

void MeshAccess::NullPinErrors(Mint m) {
    // Leaves the mesh and camera where they are and moves each pin's image position to where its
    // point projects now, so its error becomes zero. Without a shot, frame or camera nothing
    // changes.
    const ShInt shot = GetMeshPinShot(m);
    const int frame = GetMeshPinFrame(m);
    if (shot < 0 || frame < 0) return;
    CvxI& app = App();
    const Pint cam = app.GetShotCamera(shot);
    if (cam < 0) return;
    double fov = 0;
    app.GetObjFOV(cam, frame, fov);
    const double f = 1 / std::tan(fov / 2), a = app.GetShotAspect(shot);
    const double d = app.GetObjAnamorphDistance(cam, frame);
    Transform N;
    GetMeshNetTrans(m, frame, N);
    // Transforms apply from left to right: mesh to world by N, then world to camera.
    const Transform M = N * app.GetObjTrans(cam, frame).Inv();
    const Vector s = GetMeshScale(m);
    for (int i = 0, n = NumMeshPin(m); i < n; i++) {
        Vector p;
        PoinT uv;
        GetMeshPin(m, i, p, uv);
        const Vector X = Mul(p, s) * M;
        const double q = -X.z;
        // Skips a pin that is behind the camera by both depths, and one whose depth is NaN; it
        // keeps its old position.
        if (!(q > 0 || q + d > 0)) continue;
        // The horizontal divides by the depth q, the vertical by q plus the anamorphic distance.
        // With f = 1, a = 1.5, d = 0 and X = (1, 1, -4), the pin lands at (0.25, -0.375).
        const PoinT at(f * X.x / q, -f * a * X.y / (q + d));
        // A pin on the image plane has no image position.
        if (!std::isfinite(at.x) || !std::isfinite(at.y)) continue;
        SetMeshPin(m, i, p, at);
    }
}

// Fits the pose and writes it to the mesh, its object or the camera, as the flags ask. Returns 1
// once written; every return of 0 comes before the first change to the scene.
int MeshAccess::RunPinata(Mint m) {
    const ShInt shot = GetMeshPinShot(m);
    const int frame = GetMeshPinFrame(m);
    if (shot < 0 || frame < 0) return 0;
    CvxI& app = App();
    const Pint cam = app.GetShotCamera(shot);
    if (cam < 0) return 0;

    Pinata fit;
    fit.aspect = app.GetShotAspect(shot);
    app.GetObjFOV(cam, frame, fit.fov);
    int flags = GetMeshPinFlags(m);
    // Moving the camera can't express a change of mesh scale, so those variables are dropped along
    // with the field of view, and distance is fitted in their place.
    if (flags & kPinMoveCamera) flags &= ~(kPinFOV | kPinScaleAll);
    fit.flags = flags;
    const Transform Cam = app.GetObjTrans(cam, frame);
    Transform N;
    GetMeshNetTrans(m, frame, N);
    fit.startPose = N * Cam.Inv();
    // The direction divides by the origin's depth: an origin on the camera's
    // image plane (to rounding) has none, and one beside it a direction far
    // outside the fitted range.
    const Vector origin = fit.startPose.Offset();
    // The limit is relative: an origin 10 units away needs |z| above 1e-8. The negated test also
    // refuses a zero offset, since 0 > 0 is false, and a NaN.
    if (!(std::fabs(origin.z) > 1e-9 * Length(origin)) || !std::isfinite(Length(origin))) {
        LogLine("RunPinata: the mesh origin lies on the camera's image plane; no fit.");
        return 0;
    }
    // Lists of different lengths (a damaged file) would give some pins the
    // image centre as their position, read past the end of the shorter one.
    if (MeshListCount(m, kMeshAttrPinImage) != NumMeshPin(m)) {
        LogLine("RunPinata: the mesh's pin points and pin positions differ in number; no fit.");
        return 0;
    }
    const Vector s = GetMeshScale(m);
    fit.pinCount = NumMeshPin(m);
    for (int i = 0; i < fit.pinCount; i++) {
        Vector p;
        PoinT uv;
        GetMeshPin(m, i, p, uv);
        // The points already carry the mesh's scale, so the scales fitted are factors on top of
        // it, multiplied back in when the scale is written at the end.
        fit.pinPoints.Append(Mul(p, s));
        fit.pinPositions.Append(uv);
    }
    if (!fit.Pin()) return 0;

    const Transform F = fit.fittedPose;
    const Pint o = GetMeshObject(m);
    const bool moveCamera = flags & kPinMoveCamera;
    // kPinMoveCamera wins when kPinMoveParent is set as well.
    const bool moveMesh = !moveCamera && !(flags & kPinMoveParent);
    const bool writeScale = fit.scaleFitted && !moveCamera;
    // A locked mesh would refuse these writes: refuse the fit before
    // anything is changed.
    if ((moveMesh || writeScale) && GetMeshLock(m)) {
        app.ReportLocked();
        return 0;
    }

    if (moveCamera) {
        // The new camera K must satisfy N * K.Inv() = F with the mesh unmoved, which gives K =
        // F.Inv() * N.
        const Transform K = F.Inv() * N;
        Transform D = Cam;
        app.GetObjDispTrans(cam, frame, D);
        // The change is taken relative to the displayed transform D, not Cam: D times this product
        // is K.
        app.ApplyTransform(cam, frame, 1.0, D.Inv() * K, 0, 0);
        // Stored only now, so that a failed fit leaves the pins as they were.
        SetMeshPinFlags(m, flags);
    } else if (moveMesh) {
        // The camera stays put, so the mesh's new world transform is the fitted camera-space pose
        // taken back through Cam.
        SetMeshNetTrans(m, frame, F * Cam);
    } else if (o < 0) {
        // The mesh has no object to move, so the camera takes the inverse motion. Unlike with
        // kPinMoveCamera, a fitted scale and field of view are still written below.
        app.SetObjDispTrans(cam, frame, F.Inv() * N, 2, xfkey_default_keytype);
        app.CalcPathSpline(cam, app.IsObjDispSeed(cam), 1);
    } else {
        // The mesh keeps its own transform and the object takes up the change: GetMeshTrans(m) * W
        // has to equal F * Cam.
        const Transform W = GetMeshTrans(m).Inv() * (F * Cam);
        if (app.IsArbObject(o)) {
            // With no key, or a single one on this very frame, there is no other keyed pose to
            // respect, so the object's whole pose is set; otherwise the partial update is used.
            const int keys = app.NObjArbKeyFrames(o);
            if (keys == 0 || (keys == 1 && app.GetObjArbKeyFrame(o, 0) == frame))
                app.SetObjArbWorldByPivot(o, frame, W);
            else
                app.UpdateArbPartialWorld(o, frame, W, app.mainView.adjustRig);
            app.SetObjArbKeyFrame(o, frame, 1);
            app.ArbSolve(o, frame, -99, 1);
        } else {
            app.SetObjDispTrans(o, frame, W, 2, xfkey_default_keytype);
            app.CalcPathSpline(o, app.IsObjDispSeed(o), 1);
        }
    }

    if (fit.fovFitted) {
        // In lens mode 2 the value is keyed on the pin frame, otherwise on the shot's first frame.
        const int key = app.GetObjLensMode(cam) == 2 ? frame : app.GetShotStart(shot);
        // The solved or the seed track is written, whichever the camera uses, and the spline of
        // that same track is then recalculated.
        if (app.GetObjHasFOVHistory(cam)) {
            app.SetObjSolveFOV(cam, key, fit.fov, 2);
            app.CalcFOVSpline(cam, 0, 1);
        } else {
            app.SetObjSeedFOV(cam, key, fit.fov, 2);
            app.CalcFOVSpline(cam, 1, 1);
        }
    }
    // A mesh scale of (2, 2, 2) with an overall factor of 1.5 and axis factors of 1 becomes (3, 3,
    // 3).
    if (writeScale)
        SetMeshScale(m,
                     Mul(s, Vector(fit.axisScale[0], fit.axisScale[1], fit.axisScale[2])) * fit.overallScale);
    return 1;
}
