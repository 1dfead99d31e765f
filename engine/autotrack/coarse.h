#pragma once
// Coarse motion analysis: for one object, how the image moved between two
// frames before any blip is linked, as a CoarseCoef. Golden trackers decide
// when the object has any valid at both frames; otherwise the strongest big
// blips of both frames are paired into translation hypotheses, each checked
// against the pattern of neighbouring big blips and scored by how many strong
// blips it matches both ways.
//
// A Coarse is made per object and frame pair, analysed once and destroyed.
// One thread per instance; it only reads the store.

#include <vector>

#include "engine/autotrack/blip.h"
#include "engine/scene/handles.h"
#include "engine/scene/object_access.h"

class CvxI;
class Coarse;
class Neighborhood;

// One big blip of a frame: its index in the frame's list, a copy of it, and
// the indices (into the same VIBSet) of its neighbours, nearest first.
struct VIBlip {
    int index;
    Blip blip;
    std::vector<int> adj;
};

// The big blips of one object in one frame, strongest first: entries below
// tier1 are the hypothesis anchors, entries below tier2 the candidate pool and
// pattern neighbours (tier2 >= tier1), indexed in their own neighbourhood.
class VIBSet {
public:
    VIBSet(CvxI* app, Coarse* owner, ShInt shot, int object, int frame);
    ~VIBSet();
    VIBSet(const VIBSet&) = delete;
    VIBSet& operator=(const VIBSet&) = delete;

    // The leading run of same-size blips of the frame that belong to the
    // object, sorted by amplitude (largest first; ties in any order).
    void GetBigList(ShInt shot, int frame);
    // Tier counts: n1st (then n1st + n2nd) entries, extended over ties.
    void TopHat();
    void BuildHood();
    // Each tier-2 blip's neighbours within radius (itself excluded), only
    // tier-1 ones unless allTiers.
    void FindAdj(double radius, int allTiers);
    // Diagnostic: the frame's display image with one pixel per big blip (red
    // tier 1, yellow the rest of tier 2, blue the others) as a BMP file.
    // Nothing is written when the frame has no image.
    void Save(const char* path);

    CvxI* app;
    Coarse* coarse;
    ShInt shot;
    int object;
    int frame;
    std::vector<VIBlip> blips;
    int tier1 = 0;
    int tier2 = 0;
    Neighborhood* hood = nullptr;
};

// One translation hypothesis from the earlier to the later frame.
struct CoarseCandidate {
    int later;    // anchor index in the later frame's set
    int earlier;  // index in the earlier frame's set
    double tx, ty;
    int matches;   // confirmed tier-1 matches
    double score;  // mean forward plus backward match distance; smaller is better
};

class Coarse {
public:
    explicit Coarse(CvxI* app);
    ~Coarse();
    Coarse(const Coarse&) = delete;
    Coarse& operator=(const Coarse&) = delete;

    // Leaves the estimate in coef. 1 when it came from golden trackers or the
    // big-blip analysis is disabled, 0 when the big-blip analysis ran.
    int Analyze(ShInt shot, int object, int earlier, int later);
    // 1 (and the estimate set) when at least one golden tracker was found.
    int CheckGolden(Pint object, int earlier, int later);
    // Scores hypothesis (later anchor i, earlier blip j) and files it; 0 when
    // it is rejected outright.
    int Eval(int i, int j);
    // 1 when the earlier blip has a neighbour of a matching type at offset.
    int Covered(VIBlip* earlier, PoinT offset, int type);

    CvxI* app;
    ShInt shot = -1;
    int earlier = -1;
    int later = -1;
    int width = 0;
    int height = 0;
    double bigSize = 0;  // big-blip size in normalised units
    int conf = 0;
    VIBSet* laterSet = nullptr;
    VIBSet* earlierSet = nullptr;
    std::vector<CoarseCandidate> candidates;
    CoarseCoef coef;
    // Tuning values of the object's configuration.
    int m1st = 0, n1st = 0, n2nd = 0, mmat = 0, mxad = 0;
    double adjd = 0, cdis = 0, mpan = 0, rctr = 0;

    // The most results one adjacency query can hold.
    static constexpr int kMaxAdjacent = 32;

private:
    void ReadTuning(Pint object);
};
