// A frame's pose for an object: a closed-form start (single-frame search,
// tripod estimate, or the general projection) then the frame polish.

#include "engine/solver/driver/crank.h"

// Gives the frame a starting pose, copied from frame source when that is 0 or more and otherwise
// computed afresh, then hands it to Polish, with the lens mode deciding whether the focal value is
// free. A return of 0 can leave a new start in Rc, Pc and sclrat, since these are written before
// Polish runs.
int Crank::EstimObj(int obj, int frame, int source, int keepFocal) {
    if (obj < 0 || obj >= nobject || !object[obj]) return 0;
    ObjTrace* o = object[obj];
    LensTrace* L = o->lens;
    if (frame < 0 || frame >= o->nframe || source >= o->nframe) return 0;
    int solveFocal = 0;
    switch (L->lens_mode) {
        case 1:
        case 3:
            solveFocal = keepFocal ? 0 : 1;
            break;
        case 2:
            // A nonzero lock holds the focal value: a lock of 3 with gscl 2 stores 1.5 and
            // solveFocal stays 0. keepFocal has no effect in this mode.
            if (!L->lensLock.empty() && L->lensLock[frame] != 0)
                L->sclrat[frame] = L->lensLock[frame] / L->gscl;
            else
                solveFocal = 1;
            break;
        default:
            break;
    }

    if (source >= 0) {
        o->Rc[frame] = o->Rc[source];
        if (!o->Rca.empty()) o->Rca[frame] = o->Rca[source];
        o->Pc[frame] = o->Pc[source];
        if (solveFocal) L->sclrat[frame] = L->sclrat[source];
    } else if (o->tripod) {
        if (!(L->isVR ? VREstimTrip(obj, frame) : EstimTrip(obj, frame, solveFocal))) return 0;
    } else if (L->isVR) {
        if (!VREstimChurch(obj, frame)) return 0;
    } else if (!EstimChurch(obj, frame, solveFocal)) {
        // EstimChurch stores no pose when it fails, so this fallback must fill Rc, Pc and any free
        // focal value itself.
        Matrix P(3, 4), R(3, 3), S(3, 1);
        if (!EstimGenCam(obj, frame, P)) return 0;
        R.Zero();
        S.Zero();
        double f = 0;
        Orthogonalize(P, obj, frame, f, R, S);
        if (R.MaxAbs(nullptr) == 0 || !(f > 0)) return 0;  // a projection with a zero row holds no camera
        o->Rc[frame] = R;
        o->Pc[frame] = S;
        ToSolvingFormat(obj, frame);
        if (solveFocal) L->sclrat[frame] = f / L->gscl;
    }

    o->MarkRollHandOver(frame, source);
    if (!Polish(obj, frame, solveFocal)) return 0;
    o->SetCamValid(frame, 1);
    L->SetLensValid(frame, 1);
    return 1;
}
