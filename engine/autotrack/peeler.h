#pragma once
// Peeler: one peeling run over an object's blip trails. It gathers every
// trail that starts on a frame of the shot, cleans it (cut where its velocity
// jumps or where it is dragged along the image border, single-frame spikes
// smoothed), then picks trails one by one where they add most to the
// per-frame coverage of a 12 x 8 grid, until the object's maximum tracker
// count is reached and no frame lacks its minimum; each pick becomes a locked
// tracker.
//
// Gathering and scoring run on the engine pool; both give the same result on
// any thread count (see GetLifeTimes and PeelEvalTask::Totalize).

#include <cstdint>
#include <vector>

#include "engine/platform/fpoint.h"
#include "engine/platform/parallel_server.h"
#include "engine/platform/tab.h"
#include "engine/scene/handles.h"

class CvxI;
struct PoinT;

// One entry of a trail being gathered; a trail holds one entry per frame from
// its first frame to its last.
struct Scrubbee {
    int32_t frame;
    // Index in that frame's blip list; -1 for a filled-in skipped frame.
    int32_t blip;
    // Normalised position of the blip, or the interpolated one.
    FPoint pos;
};

// One candidate trail.
struct LifeTime {
    int32_t firstBlip;
    int32_t firstFrame;
    int32_t lastFrame;  // inclusive
    float roughness;    // PathRMS of the trail
    // Coverage cell of entry k (frame firstFrame + k); -1 off the grid.
    Tab<int> cells;
};

// Coverage of one shot frame: existing trackers and chosen trails that step
// from this frame to the next, per cell.
struct CoverageGrid {
    static constexpr int kCells = 96;
    uint16_t counts[kCells];
    int32_t total;  // sum of every increment of this frame's cells
};

class MSPmatcher;
class MSPhalf;
class StereoPeelEvalTask;

class Peeler {
public:
    explicit Peeler(CvxI* cvx);
    ~Peeler();
    Peeler(const Peeler&) = delete;
    Peeler& operator=(const Peeler&) = delete;

    // Peels one camera or object alone: Setup, CheckGolden, GetLifeTimes, the
    // choosing loop, FinalPeel. Refuses (a log line, no tracker) an object
    // whose maximum tracker count or minimum trackers per frame is below 1.
    void Run(Pint obj);
    // Peels the two eyes of a stereo pair together (stereo trail matching).
    void RunStereo(Pint left, Pint right);

    // False, with a log line naming the object and the setting, when the
    // object's maximum tracker count or minimum trackers per frame is below 1
    // (the scores divide by both).
    bool SettingsUsable(Pint obj) const;

    // Preparation, in this order.
    void Setup(Pint obj);
    void CheckGolden();
    void GetLifeTimes();

    // Gathers and scrubs the trails that begin on frame into out (pieces
    // split off them are gathered at once from their new first frame).
    void GetLivesOnFrame(int frame, Tab<LifeTime*>& out);
    // Cleans one gathered trail; appends it to out when it survives.
    void Scrubber(Tab<Scrubbee>& trail, Tab<LifeTime*>& out);
    // Cuts the trail before entry i, in the trail and in the stored links.
    void SplitBefore(Tab<Scrubbee>& trail, int i);
    // Velocity of entry i less the shot's average image motion on its frame;
    // false (out unchanged) unless 1 <= i < entries.
    bool DeltaV(Tab<Scrubbee>& trail, int i, FPoint& out);

    // Whether the shot's average image motion on frame f is exactly none
    // next to a frame on which it is not: a frame shown again.
    bool ImageStops(int f) const;
    // Whether entry i is a blip standing exactly where entry i - 1 stood on
    // such a frame.
    bool ShownAgain(Tab<Scrubbee>& trail, int i) const;
    // Whether any of count entries from i on, stepping by dir, is one.
    bool AnyShownAgain(Tab<Scrubbee>& trail, int i, int dir, int count) const;
    // How many frames' time the step into entry i spans, where the shot's
    // average image velocity there is itself a velocity spike against those
    // of entries i - 1 and i + 1: 0 (not to be judged) where the image stops
    // on one of the three frames, the multiple of its neighbours' mean where
    // it is 1.5 to 4.5 times that and in its direction (frames dropped
    // before entry i); else 1.
    double StepFrames(Tab<Scrubbee>& trail, int i, double limit) const;

    // Trail tests: true when the u or the v component passes the scalar test
    // (the velocity spike, tail spike and tail drag not across a frame shown
    // again, the velocity spike judged over the frames' time a step spans).
    bool IsVSpike(Tab<Scrubbee>& trail, int i, double limit);
    bool IsTailSpike(Tab<Scrubbee>& trail, int i, int dir, double limit);
    bool IsTailDrag(Tab<Scrubbee>& trail, int i, int dir, double limit);
    bool IsPSpike(Tab<Scrubbee>& trail, int i, double limit);
    // Scalar tests on one velocity component.
    static bool IsVSpike(double a, double b, double c, double limit);
    static bool IsTailSpike(double a, double b, double c, double limit);
    bool IsTailDrag(float* v, double p, double limit);
    static bool IsPSpike(float* v, double limit);

    // RMS distance of the trail from its Gaussian-smoothed self (v scaled by
    // invAspect); 0 under 3 entries.
    double PathRMS(Tab<Scrubbee>& trail);

    // Scoring, given the number picked so far.
    int GenCoverage(int picked);
    void GenDensity(int picked);
    double Eval(LifeTime* life);
    void BurnIn(LifeTime* life, int delta);
    // True when the life spans a frame that is under-covered now.
    bool CrossesShort(const LifeTime* life) const;

    // Makes the trackers of the chosen trails, by first then last frame.
    void FinalPeel();

    // Cell of a normalised position; -1 off the grid.
    int CellOf(const FPoint& p) const;

    // Fields, in this order.
    CvxI* cvx;
    Peeler* partner;  // the other eye in a stereo run (owned)
    Pint object;
    int32_t existing;
    Tab<LifeTime*> chosen;      // owned, in order of choice
    Tab<LifeTime*> candidates;  // owned
    Tab<CoverageGrid*> coverage;  // one per shot frame, owned
    Tab<double> frameWeight;
    Tab<double> density;
    Tab<int> shortBefore;
    ShInt shot;
    double smoothWidth;
    double invAspect;
    int32_t firstFrame, lastFrame, nFrames;
    int32_t minLength;
    int32_t maxCount;
    int32_t minPerFrame;
    double pSpikeLimit;
    double vSpikeLimit;
    double edgeLimit;
    int32_t columns, rows;
    int32_t config;
    Tab<FPoint> avgVel;  // indexed by absolute frame number
    Tab<double> gauss;   // smoothing weights

private:
    friend class MSPmatcher;
    friend class MSPhalf;
    friend class StereoPeelEvalTask;
    friend class LifeTimeTask;

    // Walks the trail that begins at blip of frame and, when long enough,
    // scrubs it into out; then does the same for every piece split off it, on
    // this thread, so that no other thread touches those blips.
    void GatherFrom(int frame, int blip, Tab<LifeTime*>& out);
    // Scrubber and SplitBefore that note the head of every piece split off
    // (frame and blip) in pieces when it is given.
    void ScrubInto(Tab<Scrubbee>& trail, Tab<LifeTime*>& out, Tab<Scrubbee>* pieces);
    void Cut(Tab<Scrubbee>& trail, int i, Tab<Scrubbee>* pieces);
    // Gathering searches frames firstFrame .. SearchEnd() - 1.
    int SearchEnd() const;
    // Heads of the trails (blips of the object with no previous) per frame,
    // taken before gathering starts, so that no thread reads a blip that a
    // scrub on another thread may be writing.
    Tab<int> heads_;
    // Frame f's heads are heads_[headStart_[k] .. headStart_[k + 1] - 1], k = f - firstFrame.
    Tab<int> headStart_;
    bool haveHeads_ = false;
    // The shot's skip flags, by absolute frame.
    Tab<uint8_t> skip_;
};

// Gathering on the pool: each slot names a frame (-1 none); each thread
// gathers into its own list, and the lists are joined after the run.
class LifeTimeTask : public ParallelTask {
public:
    // threads: the pool's worker count N.
    LifeTimeTask(Peeler* peeler, int threads);
    ~LifeTimeTask() override;
    LifeTimeTask(const LifeTimeTask&) = delete;
    LifeTimeTask& operator=(const LifeTimeTask&) = delete;

    // Slots for frames first .. end - 1 in rounds of threads x chunk slots, so
    // that one chunk visits frames `threads` apart.
    void Build(int first, int end, int chunk);
    void Run(int start, int count, int thread) override;
    // Appends the threads' lists to the peeler's candidates, in thread order.
    void Totalize();

    Peeler* peeler;
    int threads;
    Tab<int> slots;
    std::vector<Tab<LifeTime*>> lists;  // one per pool thread; owned until Totalize
};

// Scoring of every candidate on the pool: each thread keeps its own best.
class PeelEvalTask : public ParallelTask {
public:
    explicit PeelEvalTask(Peeler* peeler);
    ~PeelEvalTask() override = default;

    void Run(int start, int count, int thread) override;
    // Merges the threads: a higher score wins, an equal score with a smaller
    // roughness wins, and a full tie goes to the lower candidate index (the
    // serial pick), whichever thread scored it.
    void Totalize();

    struct Slot {
        int32_t best = -1;
        double score = 0;
        double roughness = 100.0;
        int32_t crossing = 0;  // candidates that cross an under-covered frame
    };
    Peeler* peeler;
    std::vector<Slot> slots;
    Slot total;
};

// True when both coordinates lie strictly inside (-1, 1).
bool OnScreen(PoinT& p);
bool OnScreen(FPoint& p);
