#pragma once
// The automatic track-and-solve of a host's clip: the free entry point, its
// object form with settable callbacks, refining a finished solve, and the
// small stateless conversions of the interface.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/api/corvexlib_records.h"

namespace CorvexLib {

class SolverImpl;

// Tracks and solves first .. last of the host's clip in a private engine
// scene. Empty when the run failed: errorReporting was then called once with
// the reason (a refused input, a frame the host could not give, the failure
// summary, else the solver's first line saying what failed, else its last line). A cancelled run gives its
// record with error Cancelled. Refused at entry, each with its own text: a range that is empty or starts
// before frame 0; a clip whose width or height is not 1 to 32768, whose hasAlpha or pixelType is out of
// range, whose frameCount is below last + 1 or above 10000000 (frames past last are never read), whose pixel
// aspect or sensor size is not finite; a Config with a focal length, weight, time limit or cache size that is
// not finite (or not positive where it must be), counts or sizes below their least, an objectMotion or
// coordinateType out of range, or an alpha level above 255; point tracks on an object id above 255, or with a
// key or weight that is not finite or lies more than 1e6 pixels out.
std::optional<Solve> trackFrameRange(const VideoProperties& video, FrameCallback& frameCallback,
                                     const Config& config, int firstFrame, int lastFrame,
                                     const PointTracks& pointTracks, const Callbacks& callbacks);

// The same run as an object that keeps the clip, its frame callback and the
// configuration, and may run several times with other callbacks, ranges and
// point tracks.
class Solver {
public:
    Solver(const Config& config, VideoProperties video, FrameCallback frameCallback);
    virtual ~Solver();
    Solver(const Solver&) = delete;
    Solver& operator=(const Solver&) = delete;

    void setProgressCallback(const std::function<void(float)>& callback);
    void setStageDescriptionCallback(const std::function<void(const std::string&)>& callback);
    void setCancelCallback(const std::function<bool()>& callback);
    void setErrorReportingCallback(const ErrorCallback& callback);
    void setSolveLoggerCallback(const std::function<void(const std::string&)>& callback);
    void setCallbacks(const Callbacks& all);

    // True when the run finished; solve is neither reset first nor cleared
    // on failure (its error says how the run ended). Null tracks: none.
    bool trackFrameRange(int firstFrame, int lastFrame, Solve& solve, const PointTracks* pointTracks);

    const Callbacks& callbacks() const { return callbacks_; }

private:
    Callbacks callbacks_;
    std::unique_ptr<SolverImpl> impl_;
};

// Rebuilds solve in a private scene with tracks, solves it once more in
// refine mode and extracts the result; empty when there is no camera, the
// run is cancelled, or the solve or the extraction fails. Every empty result
// but a cancel has called errorReporting once with why (a solve holding a
// value that is not finite is refused naming the frame and field). The
// solve is rebuilt from its trackers: those of a run made with
// Config::extractAutoTrackers set, and tracks; a solve with neither is
// refused at once. A camera in pieces (Solve::cameraPieces) is refined
// piece by piece, each in a scene of its own over its own frames with the
// trackers and host keys on them, and handed back with the same pieces; a
// solved host point keyed on more than one piece is refined in the piece
// whose poses place it on its keys, its keys on the others set aside, and
// refused where no one piece does so (its one position cannot be in each
// piece's coordinates), as is an engine tracker keyed on more than one,
// unless the run set it aside (zero-weighted): weighing in no piece, it is
// handed back as it was. A moving object's pose is refined in the piece
// Solve::objectPieces gives its frame, else in the camera's piece there;
// one on a frame of neither, or where the camera has no pose, is refused.
std::optional<Solve> refineSolve(const Solve& solve, const PointTracks& tracks, const Callbacks& callbacks);

// The runs of consecutive keys sharing one value, in key order.
std::vector<ValueRange> valueMapToRanges(const std::map<int, int>& values);
// "Frame 7", "Frames 1-5", "Frames 3, and 7-9", "Frames 1, 4, and 6-8".
std::string frameRangesToString(const std::vector<ValueRange>& ranges);

// Percent reached at fraction of a stage spanning the overall fractions start .. end.
double overall_progress_percent(double fraction, double start, double end);

// Focal lengths in pixels of the image width; angles in radians.
double fovYRadiansToFocalLengthXPixels(double fovY, double heightPixels, double aspect);
double fovXRadiansToFocalLengthXPixels(double fovX, double widthPixels);
double focalLengthXPixelsToFovXRadians(double focalLengthXPixels, double widthPixels);

// One tracker as the automatic track's cut rule reads it: the frames it is
// keyed on, ascending, and whether it stands still to the pixel.
struct TrackedFrames {
    std::vector<int> frames;
    bool still = false;
};

// Whether a tracker's keys (pixels) stand still to the pixel, as keys burnt
// into the frames do (a logo): 10 keys or more, each within 0.05 px of
// their mean.
bool keysStandStill(const std::vector<std::pair<double, double>>& keys);

// One tracker as the cut rule reads it from its keys in pixels, unordered
// or twice on a frame as a record may hold them: the frames keyed,
// ascending and each once, and whether the keys stand still to the pixel
// of the frame's own columns and rows (keysStandStill), whatever the
// clip's pixel aspect. The engine reads its own trackers by this too, so
// that a host reading the stored trackers finds the engine's cuts.
TrackedFrames trackedFramesOfKeys(const std::vector<TrackerKeyframe>& keys);

// The frames f after which the track of trackers cuts, ascending: f and
// f + 1 each hold 12 trackers or more (twice the 6 a frame's pose needs),
// of which fewer than 6, and fewer than a tenth, run on from f to f + 1.
// The trackers that do not stand still are counted apart too, a cut of
// either count being a cut: those burnt into the frames run on over a cut
// as over any frame, and a shot locked off holds only still ones.
std::vector<int> cutsOfTheTrack(const std::vector<TrackedFrames>& trackers);

// The host's tracks of the static scene (object 0) that bridge the cut
// after frame cut, as over a whip pan: keyed on frames cut and cut + 1, not
// burnt in (keysStandStill), and carried from one to the other by one turn
// of the camera about its centre (the lens found between fields of view of
// 3 and 150 degrees) that takes three quarters of such tracks, and 6 at
// least, to within 5 times their own miss of a turn over the frames either
// side (1 px at least), by no more than 90 degrees. Empty where no such
// turn is found: the cut is one between shots, and no track joins them.
// Keys are pixels of a width x height frame (pixelAspect wide). With frames
// (asked for frames cut and cut + 1), a track bridges only where its window
// after the cut (21 px a side) correlates by 0.7 or more with the window
// before it that the turn carries there (grey levels' bias and gain taken
// out; a window that leaves its frame is not judged), and such tracks must
// meet the same counts: a host tracker that predicts every track on over a
// hard cut by one motion carries them by what fits one turn too, onto
// images that do not look alike. A frame that cannot be had bridges
// nothing.
std::set<PointId> HostTracksBridgingTheCut(const PointTracks& tracks, int cut, int width, int height,
                                           double pixelAspect, const GreyFrames& frames = {});

// Whether alpha falls in level's band of levels equal bands (the lower edge
// belongs to the level); any alpha matches with fewer than two levels.
bool DoesAlphaMatch(int levels, double level, double alpha);

}  // namespace CorvexLib
