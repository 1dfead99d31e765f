/*
 * Sets up synthetic shots, copies chosen parts of their truth into the solver's traces and
 * measures how far the traces are from it. Build has to run first, since it fills the truth, the
 * tracker index and camObj that the other methods read. A frame argument i is an index into the
 * solve's frames, and realFrame turns it into the shot frame under which the truth is stored.
 */
#include "engine/solver/numerics/tests/pose_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/phases/regular_phases.h"
#include "engine/scenedb/cvxi.h"

namespace pose_test {

ShotKitOptions Orbit40(uint64_t seed) {
    ShotKitOptions o;
    o.seed = seed;
    o.cameras[0].last = 29;
    o.cameras[0].path.sweepDeg = 60;
    o.cameras[0].path.distance = 200;
    o.cameras[0].path.height = 40;
    o.points.count = 40;
    o.points.halfSize = Vector(30, 30, 15);
    return o;
}

ShotKitOptions WithObject(uint64_t seed) {
    ShotKitOptions o = Orbit40(seed);
    corvex::shotkit::MovingObject m;
    m.points = 40;
    m.halfSize = Vector(12, 12, 12);
    m.start = Vector(-20, 0, 10);
    m.end = Vector(20, 10, 15);
    o.objects.push_back(m);
    return o;
}

// The camera sees a world point X at C.r (X - C.t), and an object point p lies at O.r' p + O.t.
// Together they give R = C.r O.r' and T = C.r (O.t - C.t), so equal rotations give R = I.
void PoseTest::TrueObjectPose(int i, Matrix& R, Matrix& T) const {
    const int f = Cam()->realFrame[i];
    const Transform& C = truth.cameras[0].pose[f];
    const Transform& O = truth.objects.at(0).pose[f];
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) {
            double s = 0;
            for (int k = 0; k < 3; k++) s += C.r[r][k] * O.r[c][k];
            R(r, c) = s;
        }
        double t = 0;
        for (int k = 0; k < 3; k++) t += C.r[r][k] * (O.t[k] - C.t[k]);
        T.data[r] = t;
    }
}

void PoseTest::CollectMessages() {
    messages.clear();
    app->messageCallback = [this](const char* t) { messages.push_back(t); };
    RString n;
    phase->GetObjName(camObj, n);
    name = static_cast<const char*>(n);
}

void PoseTest::Build(const ShotKitOptions& o) {
    // A failed ASSERT leaves only Build; the calling test goes on unless it checks for that.
    ASSERT_TRUE(BuildShot(o));
    Remodel();
    byTracker.clear();
    for (size_t k = 0; k < truth.trackers.size(); k++) byTracker[truth.trackers[k].tracker] = k;
    camObj = truth.cameras[0].object;
    ASSERT_TRUE(Cam());
    LensTrace* L = Cam()->lens;
    L->gscl = 1;
    for (int i = 0; i < L->nframe; i++) L->sclrat[i] = TrueFocal(i);
}

double PoseTest::TrueFocal(int i) const {
    // The fov is in radians: pi/2 gives a focal value of 1, and narrower views give more.
    return 1 / std::tan(truth.cameras[0].fov[Cam()->realFrame[i]] / 2);
}

void PoseTest::SetTruePose(int i, bool valid) {
    ObjTrace* o = Cam();
    const Transform& C = truth.cameras[0].pose[o->realFrame[i]];
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) o->Rc[i](r, c) = C.r[r][c];
        o->Pc[i].data[r] = C.t[r];
    }
    // With valid false the marks stay as they were; they are not cleared.
    if (valid) {
        o->SetCamValid(i, 1);
        o->lens->SetLensValid(i, 1);
    }
}

int PoseTest::SetTruePoints(int i) {
    int n = 0;
    for (PtTrace* t : Cam()->pt) {
        const TrackerTruth& tt = Truth(t);
        // Cleared before the skip, so a tracker marked for an earlier frame does not stay
        // estimated on this one.
        t->valid = 0;
        if (tt.far || t->samples[i].weight == 0) continue;
        SetV3(t->pos, tt.pos);
        t->valid = 1;
        n++;
    }
    return n;
}

double PoseTest::CentreError(int i) const {
    const Transform& C = truth.cameras[0].pose[Cam()->realFrame[i]];
    return Length(V3(Cam()->Pc[i]) - Vector(C.t[0], C.t[1], C.t[2]));
}

double PoseTest::RotationError(int i) const {
    const Transform& C = truth.cameras[0].pose[Cam()->realFrame[i]];
    double d = 0;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) d = std::max(d, std::fabs(Cam()->Rc[i](r, c) - C.r[r][c]));
    return d;
}

double PoseTest::SceneDistance(int i) const {
    const Transform& C = truth.cameras[0].pose[Cam()->realFrame[i]];
    return Length(Vector(C.t[0], C.t[1], C.t[2]));
}

}  // namespace pose_test
