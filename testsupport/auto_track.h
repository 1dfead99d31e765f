#pragma once
// The automatic run's tracking half on one camera or object, end to end:
// its automatic-tracking configuration applied, the shot's blips reset,
// detection and linking over the shot, the shot's non-golden trackers
// deleted and the object's trails peeled into trackers, all inside one whole-tree
// transaction ("Auto-track"). Then a whole-scene solve of what it made, and
// the ways to judge both against the rendered-footage kit's truth.
//
// A stand-in for the host interface's automatic track-and-solve run (which
// belongs in engine/api and adds fine-tuning, host point tracks, more
// trackers after the solve and clean-up): tests, benchmarks and the demo
// share it until that run exists. Links the engine only (no test framework).

#include <string>
#include <vector>

#include "engine/scene/handles.h"
#include "testsupport/rendered_footage.h"
#include "testsupport/synthetic_shot.h"

class CvxI;

namespace corvex::shotkit {

// The orbit of the automatic-tracking tests and benchmarks: OrbitShot's
// camera and its lens of unknown field of view at 1920 x 1080, through a
// classic lens of distortion 0.03, around 200 points; and its footage: dark
// and bright spots with 0.5 levels of noise on a plain ground. A shorter
// shot is the first frames of the same motion (the sweep cut to match).
ShotKitOptions TrackedOrbitShot(int frames);
FootageOptions TrackedOrbitFootage(const std::string& folder);

// Builds the shot's scene afresh (as BuildSyntheticShot), points its camera
// at the rendered footage and deletes every tracker of the kit: only what the
// images give is left to solve. The camera gets the built-in "Normal Motion"
// configuration ("ccf1") and its quadratic distortion solved. 1, or 0 with
// error set.
int OpenFootageOnly(CvxI& app, const ShotKitOptions& options, const FootageOptions& footageOptions,
                    const RenderedFootage& footage, ShotTruth& truth, std::string* error = nullptr);

// Opens the numbered image sequence of file (any one of its files) as shot
// 0 of the scene: every frame of it in range, the frame count and the image
// aspect (square pixels) from the files, as the host's set-up would give
// them. 1, or 0 with error set.
int OpenSequenceShot(CvxI& app, const std::string& file, std::string* error = nullptr);

struct AutoTrackResult {
    int found = 0;   // FindBlipsInRange's answer (1 done)
    int linked = 0;  // LinkageInRange's answer (1 done)
    int first = 0, last = -1;  // the shot's frame range tracked
    // Seconds of each step.
    double configSeconds = 0;  // configuration applied, transaction opened, blips reset
    double blipSeconds = 0;
    double linkSeconds = 0;
    double deleteSeconds = 0;  // the non-golden trackers deleted
    double peelSeconds = 0;
    double totalSeconds = 0;
    int trackersBefore = 0;       // the object's golden trackers, kept (peeling covers around them)
    std::vector<TkInt> trackers;  // those peeling made, in creation order

    int Ok() const { return found == 1 && linked == 1; }
    int Frames() const { return last - first + 1; }
    // The host's timing line: "Blipping: %.3lf sec (%.1lf fps), Linking:
    // %.3lf sec, Peel: %.3lf sec".
    std::string TimingLine() const;
};

// Tracks object's shot over its start to end frame on the engine's pool.
// The object's configuration (ObjectAccess::GetObjCoCoName) must be in the
// configuration store (LoadBuiltinConfig, or one of the caller's).
AutoTrackResult AutoTrack(CvxI& app, Pint object);

struct SolveRun {
    int ok = 0;  // SolveScene's answer
    double seconds = 0;
    std::vector<std::string> lines;  // the solver's log
    int solvedFrames = 0;            // frames of the object's shot with a solved key
    int missingFrames = 0;           // those without
    double rmsHpix = 0;              // the object's solve error as the scene stores it
};

// A whole-scene solve (the host's request: every phase re-run) with the log
// collected, then the object's solved frames counted.
SolveRun SolveTracked(CvxI& app, Pint object);

// Which feature each of the given trackers follows, by the truth: on each
// frame it is tracked, the nearest visible, unoccluded feature within
// `radius` pixels gets its vote; the feature of most votes wins.
struct TrackerMatch {
    std::vector<int> feature;  // per tracker: index into footage.features, -1 none
    int matched = 0;           // trackers that follow a feature
    long positions = 0;        // tracked positions of the matched trackers
    // RMS pixel distance of those positions from the exact projections of
    // their features (v scaled to pixels by the image height): the error of
    // the true solution, the solve's floor.
    double rmsPixels = 0;
    // The same without the positions more than 2 pixels off their feature
    // (a spot merged with another that passes over it, or a trail that went
    // on with the other spot): the detector's own precision.
    double cleanRmsPixels = 0;
    long far = 0;  // positions more than 2 pixels off
    double maxPixels = 0;
    // Per tracker: its positions more than 2 pixels off and the worst one.
    std::vector<int> off;
    std::vector<double> worst;
};
TrackerMatch MatchTrackers(CvxI& app, const std::vector<TkInt>& trackers, const RenderedFootage& footage,
                           double radius = 1.5);

// The shot truth with one tracker entry per matched tracker (its feature's
// point), so that CheckCameraSolve judges the solve of those trackers.
ShotTruth TruthOfTrackers(const ShotTruth& truth, const std::vector<TkInt>& trackers,
                          const RenderedFootage& footage, const TrackerMatch& match);

}  // namespace corvex::shotkit
