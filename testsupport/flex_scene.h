#pragma once
// Flex scenes with a known answer for the flex solver's tests and benchmark:
// a smooth 3-D arc (in the world, or in a moving object's coordinates) seen
// by a shot-kit camera whose true path and field of view are the scene's
// seeds, drawn on every frame as a 2-D curve through the arc's projected
// control points (pixel noise added), and a flex whose seeds are a rough
// version of the arc. Header only: the shot kit's library stays as it is.

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine/lens/solver_lens_engine.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/testsupport.h"

namespace corvex::test {

// X(u) for u in 0 .. 1: a bent, lifted arc about 36 units across (scaled).
struct FlexArc {
    double scale = 1;
    Vector At(double u) const {
        const double th = -1 + 2 * u;
        return Vector(18 * std::sin(th), 10 * std::cos(th), 3 + 6 * std::sin(M_PI * u)) * scale;
    }
    // Distance from p to the arc (dense sampling, then a local refinement).
    double DistanceTo(const Vector& p) const {
        constexpr int kSteps = 4000;
        int best = 0;
        double bestD = 1e300;
        for (int k = 0; k <= kSteps; k++) {
            const double d = Length(At(double(k) / kSteps) - p);
            if (d < bestD) bestD = d, best = k;
        }
        double lo = std::max(0, best - 1) / double(kSteps), hi = std::min(kSteps, best + 1) / double(kSteps);
        for (int it = 0; it < 60; it++) {
            const double a = lo + (hi - lo) / 3, b = hi - (hi - lo) / 3;
            if (Length(At(a) - p) < Length(At(b) - p))
                hi = b;
            else
                lo = a;
        }
        return std::min(bestD, Length(At((lo + hi) / 2) - p));
    }
};

struct FlexSceneOptions {
    int frames = 50;
    double noisePixels = 0.3;
    int controlPoints = 12;
    bool onObject = false;  // the arc rides on a moving object
    double distort = 0;     // the camera's classic lens distortion
    uint64_t seed = 7;
};

struct FlexScene {
    shotkit::ShotTruth truth;
    FlexArc arc;
    Pint cam = -1, object = -1;
    int flex = -1, curve = -1;
    double worldSize = 1;
};

inline shotkit::ShotKitOptions FlexShotOptions(const FlexSceneOptions& o) {
    shotkit::ShotKitOptions k;
    k.seed = o.seed;
    k.cameras[0].last = o.frames - 1;
    k.cameras[0].lens.distort = o.distort;
    k.points.count = 8;
    k.seedFov = true;
    k.seedPath = true;
    if (o.onObject) k.objects.push_back(shotkit::MovingObject{});
    return k;
}

// A 2-D curve of flex on camera, through the arc's projected control points
// on every frame of the camera's shot, each coordinate with normal noise of
// noisePixels pixels. owner: index into truth.objects whose pose carries the
// arc, -1 for a world arc.
inline int DrawArcCurve(CvxI& app, const shotkit::ShotTruth& truth, int camera, int owner, int flex,
                        const FlexArc& arc, int controlPoints, double noisePixels, std::mt19937_64& rng) {
    const shotkit::CameraTruth& ct = truth.cameras[size_t(camera)];
    const int curve = app.NewCurve(flex);
    app.SetCurveCam(curve, ct.object);
    for (int k = 0; k < controlPoints; k++) app.AddCurvePt(curve, k);
    SolverLensEngine lens(ct.lens, ct.aspect);
    corvex::test::Gaussian noise(0, noisePixels);
    const double px = 2.0 / ct.width, py = 2.0 * ct.aspect / ct.width;
    for (int f = 0; f <= ct.last; f++) {
        for (int k = 0; k < controlPoints; k++) {
            Vector X = arc.At(double(k) / (controlPoints - 1));
            if (owner >= 0) X = X * truth.objects[size_t(owner)].pose[size_t(f)];
            PoinT d;
            shotkit::ProjectCameraSpace(shotkit::WorldToCamera(ct.pose[size_t(f)], X, false),
                                        ct.fov[size_t(f)], ct.aspect, lens, d);
            if (noisePixels > 0) d = PoinT(d.x + noise(rng) * px, d.y + noise(rng) * py);
            app.SetCurvePtPos(curve, k, f, d, 0);
        }
    }
    return curve;
}

// The whole scene: the shot, the flex (on the object when asked) with seeds
// offset from the arc by up to offset world units, and its curve. Returns
// false with error set when the shot kit refuses.
inline bool BuildFlexScene(CvxI& app, const FlexSceneOptions& o, FlexScene& s, std::string* error,
                           double offset = 1.5, int seeds = 6) {
    if (!shotkit::BuildSyntheticShot(app, FlexShotOptions(o), s.truth, error)) return false;
    s.cam = s.truth.cameras[0].object;
    s.worldSize = app.GetObjWorldSize(s.cam);
    s.arc.scale = o.onObject ? 0.4 : 1;
    std::mt19937_64 rng(o.seed * 7919 + 3);
    app.Begin();
    s.flex = app.NewFlex();
    if (o.onObject) {
        s.object = s.truth.objects[0].object;
        app.SetFlexObject(s.flex, s.object);
    }
    std::uniform_real_distribution<double> jitter(-1, 1);
    const double off = offset * s.arc.scale;
    for (int k = 0; k < seeds; k++) {
        const Vector p = s.arc.At(double(k) / (seeds - 1));
        app.SetFlexSeed(s.flex, k, p + Vector(jitter(rng), jitter(rng), jitter(rng)) * off);
    }
    s.curve = DrawArcCurve(app, s.truth, 0, o.onObject ? 0 : -1, s.flex, s.arc, o.controlPoints,
                           o.noisePixels, rng);
    app.Accept("Flex scene");
    return true;
}

}  // namespace corvex::test
