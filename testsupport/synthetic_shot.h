#pragma once
// The synthetic shot kit: one generator of scenes with a known answer for the
// solver's tests, its benchmarks and the demo. Given cameras (a path, a lens
// and a frame range each), world points (some at infinity) and moving
// objects with points of their own, BuildSyntheticShot replaces the engine
// object's document by a scene made through the engine's own accessors:
// one shot per camera, the cameras and objects, and one tracker per point and
// camera with a tracked 2-D position on every frame where the point is seen,
// then, on request, pixel noise, outliers, dropped frames and short tracks.
// The truth (poses, fields of view, lens, 3-D points, exact projections, which
// tracker is an outlier) is kept beside the scene for comparison.
//
// It links the engine only (no test framework). Everything random comes from
// the options' seed through a generator of its own, so equal options give an
// equal scene.
//
// Conventions (those of the engine and its solver):
// - World: z is up. A Transform maps a row vector v to v R + t. A camera's
//   pose C maps camera space to world space; its rotation rows are the
//   camera's right, up and back axes in world space, and it looks down its
//   -z axis. A moving object's pose O maps object space to world space; its
//   points are stored in object space, as the engine keeps them.
// - Projection of a world point X by camera pose C (rotation R, offset t),
//   horizontal field of view fov and shot aspect a (width / height):
//       c = (X - t) R^T                  camera space (R is orthonormal)
//       F = 1 / tan(fov / 2)
//       q = (F c.x, -F a c.y, -c.z)      the lens transform diag(F, -F a, -1)
//       seen only when q.z > 0 (in front of the camera)
//       u = (q.x / q.z, q.y / q.z)       undistorted normalised image point
//       d = SolverLensEngine(model, a).LensApply(u, F, &ok)
//   with model = ObjectAccess::GetObjLensModel(camera, frame), read back from
//   the scene the kit wrote. A point of a moving object is X = p O first. A
//   point at infinity is a unit direction D: c = D R^T (no offset).
// - Normalised image coordinates: x from -1 (left edge) to +1 (right edge),
//   y from -1 (top) to +1 (bottom). A point is visible when it is in front,
//   the lens maps it (ok) and |d.x| <= 1 and |d.y| <= 1.
// - Pixels: the image is width pixels wide and width / aspect high; one pixel
//   is 2 / width in x and 2 aspect / width in y. Noise of sigma pixels adds
//   independent normal offsets of sigma pixels to each coordinate.
// - Trackers store positions per frame in their history (status tracked,
//   enabled and processed, 32-bit floats: the stored value is the float
//   rounding of the observation). Frames where a tracker is not seen keep no
//   position. Shots run over frames 0 .. last with start first and end last;
//   the frame step is shot attribute 122; skipped frames are flagged on the
//   shot and still carry positions (the solver leaves them out).

#include <cstdint>
#include <string>
#include <vector>

#include "engine/lens/solver_lens_model.h"
#include "engine/platform/transform.h"
#include "engine/scene/handles.h"

class CvxI;
class SolverLensEngine;

namespace corvex::shotkit {

enum class PathKind {
    Orbit,  // circles the target at constant height, looking at it
    Dolly,  // moves along a straight line, orientation fixed (pure translation)
    Pan,    // turns about the world z axis, standing still (tripod) unless panTravel
    Zoom,   // stands still looking at the target while the field of view changes
};

struct CameraPath {
    PathKind kind = PathKind::Orbit;
    Vector target{0, 0, 0};
    // Start position: distance from the target horizontally at azimuth
    // startDeg (0 along +x, 90 along +y), height above it.
    double distance = 120;
    double height = 25;
    double startDeg = -90;
    // Orbit: azimuth swept over the range; Pan: the pan angle swept.
    double sweepDeg = 40;
    // Dolly: travel over the range along direction (normalised).
    double travel = 40;
    Vector direction{1, 0, 0};
    // Pan: travel over the range along direction while it turns (0: a tripod).
    double panTravel = 0;
};

struct ShotLens {
    double fovDeg = 50;  // horizontal field of view at the first frame
    // A zoom: the field of view changes linearly to endFovDeg at the last
    // frame when it is above 0 (a Zoom path without one zooms to half).
    double endFovDeg = 0;
    int lensMode = 0;  // stored lens mode: 0 Known, 1 Fixed unknown, 2 Zoom, 3 Guess
    int type = 1;      // lens type code: 1 classic, 2 .. 12 advanced
    // Classic lens (type 1), as the object stores it.
    double distort = 0, cubic = 0, quartic = 0;
    PoinT center;
    double eccentricity = 1;
    double squashFovDeg = 60;
    double squashSlope = 1;
    // Advanced lens: parameters in the type's order; those not given keep
    // their nominal values.
    std::vector<double> adv;
    double squeeze = 1;  // the shot's anamorphic squeeze
};

struct ShotCamera {
    CameraPath path;
    ShotLens lens;
    int first = 0, last = 39;  // frame range: the shot holds frames 0 .. last
    // A stop: over frames stopFirst .. stopLast the camera stands where its
    // path has reached (the path resumes from there and still ends where it
    // would), panning about the world z axis out to stopPanDeg and back
    // over the stop, as on a tripod. It slows down into the stop and speeds
    // up out of it over stopEase frames (0: it stops dead). stopFirst < 0:
    // none.
    int stopFirst = -1, stopLast = -1, stopEase = 0;
    double stopPanDeg = 0;
    int step = 1;              // the shot's frame step (1 or more)
    std::vector<int> skipFrames;
    double aspect = 16.0 / 9.0;
    int width = 1920;  // pixels, for the noise and outlier sizes
    // A rig: rigOf >= 0 (an earlier camera) replaces the path, the pose on
    // each frame being rigOffset followed by that camera's pose.
    int rigOf = -1;
    Transform rigOffset{1.0};
};

struct WorldPoints {
    int count = 80;  // points uniformly in the box centre +- halfSize
    Vector center{0, 0, 0};
    Vector halfSize{40, 40, 10};
    // Points at infinity: directions through random image points (within
    // 0.8 of the edges) of the first camera at its middle frame.
    int farCount = 0;
    bool markFar = true;  // far trackers are flagged want-far
};

struct MovingObject {
    int camera = 0;  // seen by this camera, on its shot
    int points = 16;
    Vector halfSize{6, 6, 6};  // points uniformly in the object-space box
    // Origin from start (first frame) to end (last frame) in a straight line;
    // rotation by spinDeg x, y, z (applied in that order) times the progress,
    // added to the turn it starts with, startDeg.
    Vector start{-15, 0, 10};
    Vector end{15, 0, 10};
    Vector spinDeg{0, 0, 60};
    Vector startDeg{0, 0, 0};
};

struct ShotKitOptions {
    uint64_t seed = 1;
    std::vector<ShotCamera> cameras{ShotCamera{}};
    WorldPoints points;
    std::vector<MovingObject> objects;
    // Corruption. Outliers: trackers whose every stored position jumps off
    // the true one by 0.5 .. 1 outlierPixels in a random direction, drawn
    // afresh each frame. Short tracks: trackers kept only on a window of
    // shortMin .. shortMax frames within the frames where they are seen.
    // Noise is added to every stored position, outliers included.
    double noisePixels = 0;
    // A real tracker's slow error (drift, sub-pixel bias): every tracker's
    // positions wander up to driftPixels off the truth along a direction of
    // its own, a sine of driftPeriod frames from a phase of its own. Its
    // jitter stays the noise's.
    double driftPixels = 0;
    int driftPeriod = 80;
    double outlierFraction = 0;  // share of trackers made outliers (rounded)
    double outlierPixels = 40;
    // Steady outliers keep one offset on every frame (a tracker locked onto
    // the wrong feature nearby): they do not jitter.
    bool outlierSteady = false;
    double shortFraction = 0;  // share of trackers cut short (rounded)
    int shortMin = 6, shortMax = 15;
    double dropRate = 0;  // each seen frame of a tracker is lost with this chance
    // Seed data written to the scene: the true field of view on every frame
    // (what a Known lens needs; without it a camera keeps a new camera's seed
    // of 45 degrees at frame 0), the true paths as seed paths (without them
    // cameras and objects keep a new one's single seed key at frame 0).
    bool seedFov = true;
    bool seedPath = false;
};

struct CameraTruth {
    Pint object = -1;
    ShInt shot = -1;
    int first = 0, last = 0, step = 1;
    double aspect = 1;
    int width = 0;
    std::vector<Transform> pose;  // camera to world, by frame (0 .. last)
    std::vector<double> fov;      // horizontal field of view in radians, by frame
    SolverLensModel lens;         // as GetObjLensModel reads it back
};

struct ObjectTruth {
    Pint object = -1;
    int camera = 0;
    std::vector<Transform> pose;  // object to world, by frame (0 .. last)
};

struct TrackerTruth {
    TkInt tracker = -1;
    Pint object = -1;
    int camera = 0;  // index into ShotTruth::cameras
    int owner = -1;  // index into ShotTruth::objects, -1 for a world point
    bool far = false;
    bool outlier = false;
    bool isShort = false;
    int windowFirst = 0, windowLast = 0;  // the kept window of a short track
    Vector pos;                           // object space (world for world points); a unit direction when far
    // By frame (0 .. last):
    std::vector<uint8_t> visible;  // seen by the exact projection
    std::vector<uint8_t> stored;   // a position was written
    std::vector<PoinT> exact;      // exact distorted projection (where visible)
    std::vector<PoinT> observed;   // the position written (where stored), before float rounding
};

struct ShotTruth {
    std::vector<CameraTruth> cameras;
    std::vector<ObjectTruth> objects;
    std::vector<TrackerTruth> trackers;
};

// Replaces the document of app by the synthetic scene (undo history empty)
// and fills truth. Preferences must be loaded (ResetPrefs). Returns 1, or 0
// with error set when the options cannot be built (nothing is left half
// made beyond the new empty scene).
int BuildSyntheticShot(CvxI& app, const ShotKitOptions& options, ShotTruth& truth,
                       std::string* error = nullptr);

// The orbit the whole-solve tests, the benchmarks and the demo share: the
// camera circles 90 degrees at 200 units around a 80 x 80 x 40 box of points,
// 45-degree lens of unknown (fixed) field of view, nothing seeded.
ShotKitOptions OrbitShot(int frames, int points, double noisePixels, uint64_t seed = 21);
// The object tests' shot: that orbit (40 frames, 60 points, 0.3 px of noise)
// through its known lens, its field of view seeded, and an object of 24
// points, halfSize each way, that tumbles {35, -25, 60} degrees about the
// three axes from the start turn given as it crosses the view.
ShotKitOptions TumblingObjectOrbit(const Vector& startDeg, double halfSize = 10);
// The pan the blip-trail and peeling tests render: 24 degrees through a
// distorting lens (0.04) over 160 points, the width in pixels given.
ShotKitOptions TrailPanShot(int width, int frames);

// The exact projection above for one camera-space point c (camera space, or
// a direction for a far point): writes d and returns 1 when visible.
int ProjectCameraSpace(const Vector& c, double fov, double aspect, const SolverLensEngine& lens, PoinT& d);
// World point (or direction when far) to camera space under pose C.
Vector WorldToCamera(const Transform& C, const Vector& x, bool far);

}  // namespace corvex::shotkit
