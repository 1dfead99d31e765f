// Derivatives of a rotated point by a frame's rotation increments.

#include "engine/solver/driver/obj_trace.h"

void ObjTrace::RotationPartials(int frame, const Matrix& P, Matrix& out) const {
    out.DimAtLeast(3, 3);
    out.DimDown(3, 3);
    const Matrix& R = Rc[frame];
    if (Rca.empty()) {
        // FromXYZ(t) R P ~ (I + [t]) R P: the derivative is Skew(R P).
        Matrix a(3, 1);
        a.Mul(R, P);
        out.Skew(a);
        return;
    }
    // The rotation is rebuilt from its angles: central differences of that
    // rebuild, exact to well below what a polish step resolves.
    const double h = 1e-6;
    Matrix ang(3, 1), Rp(3, 3), Rm(3, 3), ap(3, 1), am(3, 1);
    for (int c = 0; c < 3; c++) {
        ang = Rca[frame];
        ang.data[c] += h;
        RfromTPR(Rp, ang, is_object);
        ang.data[c] -= 2 * h;
        RfromTPR(Rm, ang, is_object);
        ap.Mul(Rp, P);
        am.Mul(Rm, P);
        for (int i = 0; i < 3; i++) out(i, c) = (ap.data[i] - am.data[i]) / (2 * h);
    }
}
