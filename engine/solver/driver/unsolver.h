#pragma once
// Unsolver: takes the bad end (or start, or play range) of an object's solve
// back out of the stored scene. The solved path keys of the range become
// unsolved, then trackers left with too few solved frames and frames left
// with too few solved trackers are unsolved in turn until nothing changes,
// the remaining solution is checked for frame-to-frame breaks, and the
// object is switched to a refine mode. Lives on the stack of CvxI::Unsolve.
//
// Per-frame arrays cover only the frames that can hold a solved key: frame
// 0 and up (path keys are indexed by frame), the shot's range, and below the
// object's path-key count; every other frame reads as unsolved and untracked.

#include <cstdint>
#include <vector>

#include "engine/platform/rstring.h"
#include "engine/scene/handles.h"

class CvxI;

class Unsolver {
public:
    Unsolver(CvxI* engine, Pint object, int count, int mode, int everywhere, int minFrames, int minTrackers);
    // 1 when ready, 0 when the object has no path keys (or no usable shot).
    int Setup();
    void Run();
    int UnsolveFrames(int first, int last);
    int UnsolveImplem();
    int Continuity();
    int FullContinuity();

    CvxI* engine;
    Pint object;
    int32_t shot = -1;
    int32_t shotStart = 0, shotEnd = -1;
    int32_t solverMode = 0;
    int32_t isTripod = 0;
    int32_t isSurvey = 0;
    int32_t count = 0, mode = 0, everywhere = 0, minFrames = 0, minTrackers = 0;
    std::vector<int32_t> trackers;
    RString message;
    int32_t framesUnsolved = 0, trackersUnsolved = 0;
    int32_t breaks = 0;

    // Frames [base, last] carry per-frame state; below base or beyond last
    // nothing is solved.
    int32_t base = 0, last = -1;
    bool Solved(int f) const { return f >= base && f <= last && solved[f - base]; }
    bool Touched(int f) const { return f >= base && f <= last && touched[f - base]; }

private:
    // Listed trackers tracked (outcome bit 4) on both frames.
    int Common(int f, int g);
    // Stored history status of t at frame f (0 outside its history).
    int StoredStatus(TkInt t, int f);

    std::vector<int32_t> perFrame;
    std::vector<uint8_t> solved, touched;
};
