// The two forms of a trace's pose and the angle conventions.
//
// Estimation form: R, P as the single-frame estimators build them. Solving
// form (the resting state): unchanged for a camera; t = -R P for a moving
// object; R' = K.R' R, P' = K.P - R' P for a moving object with path or roll
// locks, K being the camera the object shares its lens with. Nothing records
// which form a trace is in, so callers keep the conversions paired.

#include <cmath>

#include "engine/platform/euler.h"
#include "engine/solver/driver/crank.h"
#include "engine/solver/driver/lens_trace.h"
#include "engine/solver/driver/obj_trace.h"

namespace {

// Rotation about x by 90 degrees, rows (1, 0, 0), (0, 0, -1), (0, 1, 0).
Transform X90() {
    Transform t(1.0);
    t.SetRow(1, Vector(0, 0, -1));
    t.SetRow(2, Vector(0, 1, 0));
    return t;
}

// The transform whose block is the matrix R as stored (by rows).
Transform BlockOf(const Matrix& R) {
    Transform t(1.0);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) t.r[i][j] = R(i, j);
    return t;
}

void RefreshAngles(ObjTrace* o, int f) {
    if (o->Rca.empty()) return;
    TPRfromR(o->Rca[f], o->Rc[f], o->is_object);
}

}  // namespace

void TPRfromR(Matrix& angles, const Matrix& R, int object, unsigned parts) {
    Vector e;
    if (!object) {
        // The camera's world transform (its block is Rc as stored, as
        // PathTransform gives it) then X90: the angles its path keys show,
        // so that a lock's tilt, pan and roll are the scene's.
        Transform a = BlockOf(R) * X90();
        ToZXYParts(a, parts, e);
        angles.data[0] = e.x;
        angles.data[1] = e.y;
        angles.data[2] = e.z;
    } else {
        // A locked object's Rc is the column form of its world rotation: the
        // world transform's block is Rc transposed (PathTransform), and its
        // angles are the ones the object's path keys show.
        ToYXZParts(BlockOf(R).Flip(), (parts & 1) | ((parts & 2) << 1) | ((parts & 4) >> 1), e);
        angles.data[0] = e.x;
        angles.data[1] = e.z;
        angles.data[2] = e.y;
    }
}

void RfromTPR(Matrix& R, const Matrix& angles, int object) {
    Transform t;
    if (!object) {
        Transform z;
        z.FromZXY(Vector(angles.data[0], angles.data[1], angles.data[2]));
        t = z * X90().Flip();
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) R(i, j) = t.r[i][j];
    } else {
        t.FromYXZ(Vector(angles.data[0], angles.data[2], angles.data[1]));
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) R(i, j) = t.r[j][i];
    }
}

namespace {

template <typename Fn>
void ForSelected(Crank* c, int object, int frame, Fn fn) {
    for (int k = 0; k < c->nobject; k++) {
        if (object >= 0 && k != object) continue;
        ObjTrace* o = c->object[k];
        if (!o) continue;
        if (frame >= 0) {
            if (frame < o->nframe) fn(o, frame);
            continue;
        }
        for (int f = 0; f < o->nframe; f++)
            if (o->camValid[f]) fn(o, f);
    }
}

}  // namespace

void Crank::ToSolvingFormat(int object, int frame) {
    Matrix r(3, 3), p(3, 1);
    ForSelected(this, object, frame, [&](ObjTrace* o, int f) {
        ObjTrace* K = o->lens ? o->lens->camera : nullptr;
        if (o->is_object == 1) {
            p.Mul(o->Rc[f], o->Pc[f]);
            o->Pc[f].Neg(p);
        } else if (o->is_object == 2 && K) {
            r.TMul(K->Rc[f], o->Rc[f]);
            p.Mul(r, o->Pc[f]);
            o->Pc[f].Sub(K->Pc[f], p);
            o->Rc[f] = r;
        }
        RefreshAngles(o, f);
    });
}

void Crank::ToEstimateFormat(int object, int frame) {
    Matrix r(3, 3), p(3, 1), d(3, 1);
    ForSelected(this, object, frame, [&](ObjTrace* o, int f) {
        ObjTrace* K = o->lens ? o->lens->camera : nullptr;
        if (o->is_object == 1) {
            p.TMul(o->Rc[f], o->Pc[f]);
            o->Pc[f].Neg(p);
        } else if (o->is_object == 2 && K) {
            r.Mul(K->Rc[f], o->Rc[f]);
            d.Sub(K->Pc[f], o->Pc[f]);
            p.TMul(o->Rc[f], d);
            o->Pc[f] = p;
            o->Rc[f] = r;
        }
        RefreshAngles(o, f);
    });
}

Transform ObjTrace::PathTransform(int frame) const {
    // [rotation | translation] in column-vector form, as the table of kinds
    // gives it; Transform's constructor turns it into the row-vector block.
    Matrix m(3, 4);
    const Matrix& R = Rc[frame];
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) m(i, j) = is_object == 0 ? R(j, i) : R(i, j);
        m(i, 3) = Pc[frame].data[i];
    }
    Transform t(m);
    if (is_object == 1 && lens && lens->camera && lens->camera != this)
        t = t * lens->camera->PathTransform(frame);
    return t;
}

void ObjTrace::SetPathFromTransform(int frame, const Transform& T) {
    Transform used = T;
    if (is_object == 2) {
        Rc[frame].RotationOf(T);
    } else if (is_object == 1) {
        if (lens && lens->camera && lens->camera != this) used = T * lens->camera->PathTransform(frame).Inv();
        Rc[frame].RotationOf(used);
    } else {
        Rc[frame].TRotationOf(T);
    }
    Pc[frame].OffsetOf(used);
    if (!Rca.empty()) TPRfromR(Rca[frame], Rc[frame], is_object);
}
