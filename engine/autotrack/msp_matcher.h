#pragma once
// Stereo trail matching: peels the two eyes of a stereo pair together. The
// candidate trails of both eyes are gathered and scrubbed by each eye's own
// Peeler; the matcher counts on how many frames a trail of one eye sits on a
// blip cross-matched to a blip of a trail of the other eye, joins the
// strongest co-occurrences into pairs of time-disjoint trail sets, elects
// pairs by the coverage scoring of both eyes at once and turns each elected
// pair into two trackers, "Tracker<n>L" and "Tracker<n>R", the one of the
// non-dominant eye linked to the other.
//
// Frames: the pair is walked on the left shot's frame numbers; the right
// eye's frame for left frame i is i - left start + right start, so each eye
// reads its own blips, cross indices and coverage tables by its own numbering.
// Two shots of different lengths are refused (a log line, no trackers).
//
// Order: everything but the evaluation in Elect runs on the caller's thread;
// ties are broken by fixed rules (trail order, element order, pair index), so
// the same trackers come out on any worker count.

#include <cstdint>

#include "engine/autotrack/peeler.h"
#include "engine/platform/parallel_server.h"
#include "engine/platform/tab.h"
#include "engine/scene/handles.h"

class CvxI;

// One trail of one eye in a pair.
struct TPairPiece {
    int32_t life;        // index of the trail in its eye's candidate list
    int32_t firstFrame;  // the trail's frames, inclusive
    int32_t lastFrame;
};

// One stereo candidate: time-disjoint trails of each eye, each list sorted by
// first frame.
struct TrackerPair {
    TrackerPair();
    Tab<TPairPiece> leftPieces;
    Tab<TPairPiece> rightPieces;
    double error;  // roughness of the pair (NetErrors), 0 until computed
};

// One co-occurrence count of a left and a right trail.
struct MSPelem {
    int32_t left;
    int32_t count;  // frames on which the two trails were cross-matched
    int32_t right;
};

// One trail's co-occurrences with the trails of the other eye.
struct MSPpotent {
    struct Meeting {
        int32_t count;
        int32_t other;
    };

    MSPpotent();
    // Counts one more frame with trail other; true when other is new.
    bool Record(int other);
    // One element per meeting, this trail (index self) on the left or the right.
    void GenElemL(int self, Tab<MSPelem>& out) const;
    void GenElemR(int self, Tab<MSPelem>& out) const;

    Tab<Meeting> records;
    int32_t curBlip;   // the trail's blip on the next frame of its eye; -1 before its first frame
    int32_t recorded;  // total number of recordings
};

// One eye's view of its candidate trails. Frames passed in are this eye's own.
class MSPhalf {
public:
    // Sorts the run's candidate list in place by first frame, last frame and
    // first blip (a trail's first frame and blip name it, so the order is total).
    explicit MSPhalf(Peeler* run);
    ~MSPhalf();
    MSPhalf(const MSPhalf&) = delete;
    MSPhalf& operator=(const MSPhalf&) = delete;

    // False on a skip frame of this eye's shot.
    bool Ready(int frame) const;
    // Retires the leading trails that ended before frame and enters those
    // that begin by it.
    void RollTo(int frame);
    // blipMap: blip index of the frame -> live trail on it, or -1.
    void BuildMap(int frame);
    // Records, for every live trail whose blip is cross-matched to a blip on
    // a trail of the other eye, a meeting with that trail. otherMap holds
    // otherCount entries (the other eye's blips on its frame).
    void Potentiate(int frame, const int* otherMap, int otherCount);
    // Every live trail on a blip of the frame steps to that blip's following.
    void Advance(int frame);
    // True while some trail has not ended.
    bool More() const;
    int CandidateIdx(int life) const;
    void AssignCandidate(int life, int pair);
    void GenElemL(Tab<MSPelem>& out) const;
    void GenElemR(Tab<MSPelem>& out) const;
    // Entries of blipMap that the last BuildMap filled (the frame's blips).
    int MapCount() const { return mapCount; }

    CvxI* cvx;
    Peeler* peeler;
    ShInt shot;
    LifeTime** lives;  // the run's candidates (not owned)
    int32_t nLives;
    MSPpotent* potents;  // one per trail
    int32_t firstLive;
    int32_t entered;
    int32_t* blipMap;
    int32_t blipMapSize;
    int32_t total;    // distinct (trail, other trail) meetings of this eye
    int32_t* pairOf;  // index of the pair each trail belongs to, -1 none

private:
    int32_t mapCount = 0;
};

class MSPmatcher;

// Scores the candidate pairs of one pick on the pool: per thread slot the best
// pair, its score and error and the count of pairs that can still help.
class StereoPeelEvalTask : public ParallelTask {
public:
    StereoPeelEvalTask(MSPmatcher* matcher, int slots);
    ~StereoPeelEvalTask() override;
    void Run(int start, int count, int thread) override;
    // Every slot back to no pair, score 0, error 100, no count.
    void Reset();
    // Merges the slots into best, bestScore, bestError and heroes.
    void Totalize();

    MSPmatcher* matcher;
    int slots;
    int32_t* bestIdx;
    double* bestScore;
    double* bestError;
    int32_t* heroCount;
    int32_t best = -1;
    double score = 0;
    double error = 100.0;
    int32_t heroes = 0;
};

class MSPmatcher {
public:
    // left owns right as its partner; the matcher owns neither.
    MSPmatcher(Peeler* left, Peeler* right);
    ~MSPmatcher();
    MSPmatcher(const MSPmatcher&) = delete;
    MSPmatcher& operator=(const MSPmatcher&) = delete;

    // All steps, in order; nothing when the two shots differ in length.
    void Run();

    void SetUpPotentials();
    void FlatElements();
    void Nominate();
    void CullCandidates();
    void NetErrors();
    void Elect();
    void MetaPeel();

    // True when the trail overlaps no piece of the list in time (pieces that
    // share an end frame overlap).
    bool CanAddToList(Tab<TPairPiece>& list, MSPhalf* half, int life);
    // Inserts the trail after every piece that begins on or before its first frame.
    void AddToList(Tab<TPairPiece>& list, MSPhalf* half, int life);
    // Moves every piece of pair g into pair f when all of them fit, frees g
    // and empties its slot; false (and nothing changed) otherwise. count, the
    // co-occurrence that asks for the merge, does not enter the rule.
    bool PotentialMerge(int f, int g, int count);
    double Eval(TrackerPair* pair);
    // The pieces whose trail crosses an under-covered frame of its own eye.
    int CanBeaHero(TrackerPair* pair);
    void BurnIn(TrackerPair* pair, int delta);
    void GenDensity(int picked);
    // One tracker of the object from the pieces' trails: enabled on each
    // trail's frames, off in the gaps.
    TkInt AnimPeel(Pint object, MSPhalf* half, Tab<TPairPiece>& pieces);

    // Full order of two evaluated pairs: greater score, then smaller error,
    // then the lower pair index.
    static bool Better(double score, double error, int index, double bestScore, double bestError,
                       int bestIndex);

    int32_t firstFrame, lastFrame;
    int32_t maxCount;
    Peeler* left;
    Peeler* right;
    MSPhalf* leftHalf;
    MSPhalf* rightHalf;
    Tab<MSPelem> elements;
    Tab<TrackerPair*> pairs;
    Tab<TrackerPair*> elected;

private:
    // Right frame minus left frame.
    int32_t rightShift = 0;
    CvxI* cvx;
};
