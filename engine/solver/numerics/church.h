#pragma once
// Church: the pose of a camera on one frame from that frame's observations of
// trackers with known 3-D positions (a space resection), optionally with the
// field of view. No starting guess: seeds all around the normalised point
// cloud each solve the three-point problem for every candidate focal value;
// the distinct solutions are polished on all points and one is chosen.
//
// Camera model: c = R (P - S), looking along -z; image point
// (f c_x / -c_z, f c_y / c_z), the vertical coordinate already divided by the
// shot aspect. Positions are in the normalised frame (centroid at the origin,
// radius 1) until Crank::EstimChurch undoes it.

#include <cstdint>
#include <vector>

#include "engine/platform/transform.h"

class Crank;
struct PolishCache;

// One candidate pose.
struct Pew {
    double error = 0;  // weighted RMS image error, set by the polish
    double focal = 0;
    double position[3] = {0, 0, 0};
    double rotation[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};  // row by row
    int32_t seed = 0;
    int32_t edge = 0;   // 1 when the focal value is an end of the sweep
    int32_t steps = 0;  // converging iteration (-1 none), plus one per duplicate merged
    int32_t solved = 0;
};

class Church {
public:
    Church(Crank* crank, int obj, int frame, int solveFov);

    // ---- Gathering and the candidate search ----
    void GetPnts(int obj, int frame);
    // count candidates 80/31 degrees apart from 10 degrees: 32 end at 90.
    void LenSweep(int count = 32);
    // 0 when the world points all coincide (no scale to normalise by).
    int Centroid();
    int Sharpest() const;
    void CurveLeft();
    void CurveRight();
    void BringTo(int from, int to);
    void CheckPlanarity();
    void MakePews();
    // The same spiral on a sphere of the given radius.
    void MakePews(double radius);
    // Three-point solve from the record's position and focal; 1 on success.
    int Chart(Pew& p) const;
    void EvalPews();
    // 1 when p duplicated an entry (whose steps then grew by one).
    static int AddSacred(std::vector<Pew>& list, const Pew& p);
    static void AddSacredList(std::vector<Pew>& list, const std::vector<Pew>& from);

    // ---- Refinement and selection ----
    double RMSErr(const Pew& p, int unused) const;
    // 1 converged, 0 not (the step applied, or no solvable step), -1 a step
    // that would drive the focal value to 0 or below (refused, nothing applied).
    int PolishStep(double scale, Pew& p, int refineFocal, PolishCache* cache) const;
    int Polish(Pew& p, int refineFocal) const;
    void PolishAll();
    // Each seed group's best candidate by error (sanctuary sorted by seed),
    // -1 for a group whose every candidate ran off.
    std::vector<int> GroupBests() const;
    int Select();
    // After Select: 1 when some seed's best candidate was the widest of the
    // sweep, refused as an end of it.
    int WidestEndWon() const;
    int Run();

    Crank* crank;
    int32_t solveFov;
    double aspect = 1, invAspect = 1;
    std::vector<double> focals;
    std::vector<int32_t> edges;
    std::vector<PoinT> image;
    std::vector<Vector> world;
    std::vector<double> weights;
    int32_t offPlane = 0;
    double imageCentroid[2] = {0, 0};
    double worldCentroid[3] = {0, 0, 0};
    double radius = 0;
    std::vector<Pew> seeds;
    std::vector<Pew> sanctuary;
    Pew result;
};

// Sign of the turn p0 -> p1 -> p2: 1 to the left, -1 to the right, 0 straight.
int TurningLeft(const PoinT& p0, const PoinT& p1, const PoinT& p2);
// Seed ascending, then focal descending.
bool SortByDirIDScl(const Pew& a, const Pew& b);
