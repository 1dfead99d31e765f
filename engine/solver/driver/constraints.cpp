// The user's coordinate constraints as scalar residuals in the bundle's
// normal equations: trackers locked to coordinates, links between trackers,
// far trackers held at one world size, the camera-path distance and the nail
// of the coordinate system on one frame. Residuals are in world sizes.

#include <cmath>

#include "engine/solver/driver/crank.h"
#include "engine/solver/driver/lens_trace.h"
#include "engine/solver/driver/obj_trace.h"
#include "engine/solver/numerics/strident.h"

namespace {

// Splits a two-tracker link evenly: the gradient entries kHalfRoot2 and -kHalfRoot2 have squares
// that sum to 1, so such a row has the same overall strength as a one-tracker row with gradient 1.
constexpr double kHalfRoot2 = 0.707107;
constexpr double kLinkScale = 0.35355339;

// The range test comes first because frame numbers such as -1 reach this and would index camValid
// out of bounds.
bool HasPose(const ObjTrace* o, int f) { return f >= 0 && f < o->nframe && o->camValid[f]; }

}  // namespace

// Adds one scalar row to the normal equations: g times its own transpose to the matrix and g * r
// to the right side. Here r is target minus current value and g the derivative of the value, both
// already multiplied by the root of the row's weight. A negative col2 means the row has one
// tracker only, and g2 is then not read.
void Crank::InsertConstraint(int col1, Matrix& g1, int col2, Matrix& g2, double r) {
    // A tracker without a column has no unknowns to take the row.
    if (col1 < 0) return;
    Strident N(reducedMatrix);
    Strident(N, col1, col1, 3, 3).MulAcc(Strident(g1.data, 3, 1, 1), Strident(g1.data, 1, 3, 3));
    for (int i = 0; i < 3; i++) reducedRhs.data[col1 + i] += g1.data[i] * r;
    if (col2 < 0) return;
    Strident(N, col2, col2, 3, 3).MulAcc(Strident(g2.data, 3, 1, 1), Strident(g2.data, 1, 3, 3));
    for (int i = 0; i < 3; i++) reducedRhs.data[col2 + i] += g2.data[i] * r;
    // The cross block lives in the lower triangle only.
    if (col1 < col2)
        Strident(N, col2, col1, 3, 3).MulAcc(Strident(g2.data, 3, 1, 1), Strident(g1.data, 1, 3, 3));
    else
        Strident(N, col1, col2, 3, 3).MulAcc(Strident(g1.data, 3, 1, 1), Strident(g2.data, 1, 3, 3));
    MarkDDirty(col1, col2, 3, 3);
}

// Walks the active objects, summing squared residuals in S and weights in M. With obj < 0 it also
// adds the rows to the equations; with an object index it only measures that object, so the
// matrices stay untouched.
double Crank::InsertConstraints(int obj, double* sumSq, double* count) {
    const int insert = obj < 0 ? 1 : 0;
    double S = 0, M = 0;
    Matrix g1(3, 1), g2(3, 1);
    for (int k = 0; k < nobject; k++) {
        if (obj >= 0 && k != obj) continue;
        ObjTrace* o = object[k];
        if (!o || o->seed_mode == 7 || o->seed_mode == 9 || !o->active) continue;
        const double s = 1.0 / o->wld_scale;
        // Rows on frame poses need the frame blocks to be laid out for this object; without them
        // only the error is counted.
        const bool layout = nblk > 0 && static_cast<int>(o->frameBlk.size()) == o->nframe;

        o->HardwiredCoSys(this, insert, s, S, M);

        // Distance between the camera positions on two frames, on the second.
        const int f1 = o->hwire_pathf1, f2 = o->hwire_pathf2;
        if (HasPose(o, f1) && HasPose(o, f2)) {
            Vector u = V3(o->Pc[f2]) - V3(o->Pc[f1]);
            const double L = Length(u);
            // Two cameras at the same point give no direction. u then stays zero, so the row adds
            // its error but no pull.
            if (L != 0) u = u / L;
            // The squared weight is a quarter of the frame count, so one distance row keeps its
            // say against a long shot: 100 frames give w = 5 and add 25 to M.
            const double w = std::sqrt(0.25 * o->nframe);
            const double r = (o->hwire_d - L) * s;
            S += r * r * w * w;
            M += w * w;
            if (insert && layout) {
                const Vector g = u * w;
                const double gv[3] = {g.x, g.y, g.z};
                const bool held = !o->holdCol.empty() && o->holdCol[f2] >= 0;
                // The row moves only the camera on f2; f1 is taken as it stands. A frame inside a
                // hold has its position in the shared columns of the reduced system, any other
                // frame in its own block, three columns after its rotation.
                if (held) {
                    const int c = o->holdCol[f2];
                    for (int i = 0; i < 3; i++) {
                        for (int j = 0; j < 3; j++) reducedMatrix(c + i, c + j) += gv[i] * gv[j];
                        reducedRhs.data[c + i] += gv[i] * r * w;
                    }
                } else if (o->frameBlk[f2] >= 0 && !o->tripod) {
                    Matrix& D = blockDiag[o->frameBlk[f2]];
                    Matrix& B = blockRhs[o->frameBlk[f2]];
                    const int c = o->frameCol[f2] + 3;
                    for (int i = 0; i < 3; i++) {
                        for (int j = 0; j < 3; j++) D(c + i, c + j) += gv[i] * gv[j];
                        B.data[c + i] += gv[i] * r * w;
                    }
                }
            }
        }

        // The nail of the coordinate system on one frame.
        if (insert && layout) {
            // -2 asks for the first frame with a pose. The choice is stored in the object, so
            // later calls nail the same frame; with no posed frame it becomes -1 and nothing is
            // nailed.
            if (o->hwire_frame == -2) {
                o->hwire_frame = -1;
                for (int f = 0; f < o->nframe; f++)
                    if (o->camValid[f]) {
                        o->hwire_frame = f;
                        break;
                    }
            }
            const int f = o->hwire_frame;
            if (f >= 0 && f < o->nframe && o->frameBlk[f] >= 0) {
                Matrix& D = blockDiag[o->frameBlk[f]];
                const int c = o->frameCol[f];
                // Adding 1 to the diagonal with nothing on the right side pulls the increment
                // towards zero, which stops the whole solution from drifting freely. Bit 2 holds
                // the rotation and bit 4 the position. None of this enters S or M.
                if (o->hwire_nail & 2)
                    for (int i = 0; i < 3; i++) D(c + i, c + i) += 1;
                if ((o->hwire_nail & 4) && !o->tripod) {
                    if (!o->holdCol.empty() && o->holdCol[f] >= 0) {
                        for (int i = 0; i < 3; i++) reducedMatrix(o->holdCol[f] + i, o->holdCol[f] + i) += 1;
                    } else {
                        for (int i = 0; i < 3; i++) D(c + 3 + i, c + 3 + i) += 1;
                    }
                }
            }
        }

        const bool constrain = enable_constraints || o->seed_mode == 6;
        for (PtTrace* t : o->pt) {
            if (!t->valid) {
                // An unused tracker may still own columns; a unit diagonal keeps them from making
                // the matrix singular.
                if (insert && t->pCol >= 0)
                    for (int i = 0; i < 3; i++) reducedMatrix(t->pCol + i, t->pCol + i) += 1;
                continue;
            }
            // One bit per axis: a mask of 5 locks axes 0 and 2.
            const int axes = t->consMask & 7;
            PtTrace* T = t->link;
            if (axes && !T && constrain) {
                for (int a = 0; a < 3; a++) {
                    if (!(axes & (1 << a))) continue;
                    // The gradient below is 1 without the factor s, so point increments are taken
                    // in world sizes, as r is.
                    const double r = (t->cons.data[a] - t->pos.data[a]) * s;
                    S += r * r;
                    M += 1;
                    if (insert) {
                        g1.Zero();
                        g1.data[a] = 1;
                        InsertConstraint(t->pCol, g1, -1, g2, r);
                    }
                }
            }
            // A distance is held only between trackers of one object. With all three axes linked
            // the two positions are tied together, so a distance would contradict them.
            if (T && T->obj == o && enable_constraints && axes != 7) {
                const double g = t->link_d * s;
                // Skips lengths too small to divide by, including the 0 that the Crank constructor
                // stores for a distance that is not finite.
                if (g >= 0.001) {
                    Vector d = (V3(t->pos) - V3(T->pos)) * s;
                    const double kk = kLinkScale / g;
                    // The error is relative to the wanted length. With g = 0.2 and a current
                    // length of 0.18, kk is about 1.768 and r about 0.035, the same as for any
                    // link 10% short.
                    const double r = (g - Length(d)) * kk;
                    S += r * r;
                    M += 1;
                    if (insert) {
                        SetV3(g1, d * (2 * kk));
                        SetV3(g2, d * (-2 * kk));
                        InsertConstraint(t->pCol, g1, T->pCol, g2, r);
                    }
                }
            }
            if (T && axes && constrain) {
                if (T->pCol < 0) {
                    // The linked tracker is fixed: this one is held to it.
                    if (T->valid) {
                        const bool noColumn = t->pCol < 0;
                        for (int a = 0; a < 3; a++) {
                            if (!(axes & (1 << a))) continue;
                            const double r = (T->pos.data[a] - t->pos.data[a]) * s;
                            S += r * r;
                            M += 1;
                            if (insert && !noColumn) {
                                g1.Zero();
                                g1.data[a] = 1;
                                InsertConstraint(t->pCol, g1, -1, g2, r);
                            }
                        }
                        if (insert && noColumn && !t->linkSkipLogged) {
                            t->linkSkipLogged = 1;
                            CrankMessage(
                                "%s: tracker %s has no solve column; its link to %s only counts in the error",
                                static_cast<const char*>(o->name), static_cast<const char*>(t->name),
                                static_cast<const char*>(T->name));
                        }
                    }
                } else if (T->pCol != t->pCol && T->valid) {
                    // Both trackers can move, so they share the correction. If t lies 0.1 world
                    // sizes above T on an axis, r is about -0.071, and this row alone would move t
                    // down 0.05 and T up 0.05.
                    for (int a = 0; a < 3; a++) {
                        if (!(axes & (1 << a))) continue;
                        const double r = -(t->pos.data[a] - T->pos.data[a]) * s * kHalfRoot2;
                        S += r * r;
                        M += 1;
                        if (insert) {
                            g1.Zero();
                            g2.Zero();
                            g1.data[a] = kHalfRoot2;
                            g2.data[a] = -kHalfRoot2;
                            InsertConstraint(t->pCol, g1, T->pCol, g2, r);
                        }
                    }
                }
            }
            // Applies whatever enable_constraints says. With wld_scale 100, a far tracker 120 from
            // the origin has length 1.2 and r = -0.1.
            if (t->isFar) {
                Vector d = V3(t->pos) * s;
                const double r = (1 - Length(d)) * 0.5;
                S += r * r;
                M += 1;
                if (insert) {
                    SetV3(g1, d);
                    InsertConstraint(t->pCol, g1, -1, g2, r);
                }
            }
            if (insert && t->pCol >= 0)
                for (int i = 0; i < 3; i++) {
                    // Diagonal entries collect squares, so exactly 0 means that no row has touched
                    // this unknown. The 1 lets the matrix be factorised and leaves that coordinate
                    // where it is.
                    double& e = reducedMatrix(t->pCol + i, t->pCol + i);
                    if (e == 0) e = 1;
                }
        }
    }
    // The totals are added to, not assigned, so a caller can gather several error terms and must
    // clear them itself first. The return value covers this call alone.
    if (sumSq) *sumSq += S;
    if (count) *count += M;
    return M > 0 ? std::sqrt(S / M) : 0;
}
