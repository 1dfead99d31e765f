#pragma once
// The working pieces of zero-weighted tracker triangulation that the
// perspective, stereo-pair and 360-degree forms share. Everything is read
// through the phase the triangulation runs on and written back through it,
// so a zero-weighted tracker can be recomputed on any phase's view.
//
// Units: image positions are normalised (x across the width from -1 to +1,
// y downwards); errors are in half image widths, a vertical residual divided
// by the aspect first.

#include <cstdint>
#include <vector>

#include "engine/phases/phase.h"
#include "engine/platform/transform.h"
#include "engine/solver/numerics/matrix.h"

class SolverLensEngine;

// One tracker of a triangulation with what its observations depend on.
struct ZwtSide {
    ZwtSide(Phase& phase, TkInt tracker, int start);
    // The tracker's weight at frame f (read once at start when not animated).
    double Weight(int f) const;
    // Reads the camera's anamorphic distance at start (near trackers only).
    void ReadAlpha(int start);
    // The anamorphic distance of the camera at an accepted frame f.
    double Alpha(int f);

    Phase& phase;
    TkInt tracker;
    Pint object;
    Pint camera;  // the object itself for a tracker on a camera
    ShInt shot;
    double aspect;
    int weightAnimated;
    double weight;
    double alpha = 0;
    int alphaKeyed = 0;  // more than one anamorphic-distance key: read per frame
};

// One accepted frame of one tracker.
struct ZwtObservation {
    PoinT tracked;      // as read from the history (distorted)
    PoinT undistorted;  // lens distortion removed
    // Near: world (or moving object) coordinates to projection; far: the
    // inverse object transform times the projection.
    Transform M;
    int32_t frame = 0;
    double weight = 0;
    double focal = 0;  // 1 / tan(fov / 2)
    double alpha = 0;  // anamorphic distance (near only)
    Vector direction;  // far only: the weighted world viewing direction
    uint8_t side = 0;  // 0 the lead tracker, 1 its stereo partner
};

// Room for the observations of frames start .. end, perSide per frame, taken
// in 64 bits (a script or a stored scene sets any ends). Only a hint: past
// 2^20 frames the list grows as observations come, so that a long shot with
// few tracked frames asks for no more than it fills.
size_t ZwtReserve(int start, int end, int perSide);

// Reads frame f of side into obs. Returns 0 (obs partly written) when the
// frame has no tracked position, no object transform or, for a near tracker
// on a moving object, no camera transform. lens is rebuilt for the frame.
int ZwtAcceptFrame(ZwtSide& side, int f, int far, SolverLensEngine& lens, ZwtObservation& obs);

// Accumulates the two linear rows of a near observation into A (3 x 3) and
// b (3 x 1).
void ZwtAddLinearRows(const ZwtObservation& obs, Matrix& A, Matrix& b);

// The tracker's axis locks: bits 1 X, 2 Y, 4 Z, 8 hold at zero; a link to a
// tracker of another object locks all three axes at that tracker's position.
struct ZwtLock {
    int bits = 0;
    Vector ref;
    int Any() const { return bits & 7; }
    // The locked coordinates of X replaced.
    void Apply(Vector& X) const;
};
ZwtLock ZwtReadLock(Phase& phase, TkInt tracker, Pint object);

// A far tracker's position: the summed direction S at the world size, the
// locked coordinates replaced and the result brought back to the world size.
// Returns 0 (X zero) when there is no direction to go by, before or after
// the locks.
int ZwtFarPosition(const Vector& S, const ZwtLock& lock, double worldSize, Vector& X);

// Whether X lies in front of the camera on every observation. A point
// behind the cameras fits its lines of sight as well as its mirror in front
// does, so its reprojection error cannot tell it from a real one.
bool ZwtInFront(const std::vector<ZwtObservation>& obs, const Vector& X);

// Gauss-Newton refinement of a near X from the stored observations, at most
// 6 iterations; locked axes keep their values. aspect[side] per observation.
void ZwtRefine(const std::vector<ZwtObservation>& obs, const double aspect[2], const ZwtLock& lock,
               double worldSize, Vector& X);

// The weighted RMS reprojection error of X over the observations, each
// distorted with its own side's camera lens at its own frame.
double ZwtReprojectionError(const std::vector<ZwtObservation>& obs, ZwtSide* const sides[2], int far,
                            const Vector& X);

// Results, under the tracker critical section of the engine behind the
// phase, one section for all trackers given.
void ZwtWriteSolved(Phase& phase, const TkInt* trackers, int n, const Vector& X, double error, int far);
// The unsolved result: position (0, 0, 0) with state 0 and error 0; the
// got-far flag is left as it was.
void ZwtWriteUnsolved(Phase& phase, const TkInt* trackers, int n);
