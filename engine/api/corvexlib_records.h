#pragma once
// The value records that cross the boundary between the engine library and a
// host: the clip and the wishes for a run going in, the result of a run (Solve)
// coming out, the callbacks, and the small records of the host operations.
// Plain value types with standard containers: copied, moved and destroyed
// member by member; only FillVideoFrameRequest points into engine memory, and
// only for the one callback that receives it.
//
// Poses and positions are the engine's own math types. Their header holds
// nothing but those value types and includes only the standard library.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/platform/transform.h"

namespace CorvexLib {

// The host's description of its clip.
struct VideoProperties {
    std::string fileName;  // the clip's first file name (UTF-8); may be empty
    int32_t hasAlpha = 0;  // 1: frames carry four channels, 0: three
    int32_t pixelType = 0;  // 0 8-bit, 1 16-bit, 2 32-bit float
    int32_t width = 1;
    int32_t height = 1;
    int32_t frameCount = 0;
    double pixelAspect = 1.0;
    double sensorWidthMM = 0;
    double sensorHeightMM = 0;
};

// What the host wants of a run.
struct Config {
    double focalLengthMM = 35.0;  // the fixed lens when solveFocalLength is false
    bool solveFocalLength = true;
    bool autoTrack = true;
    int32_t minTrackersPerFrame = 12;
    int32_t maxTrackerCount = 120;
    int32_t smallBlipSize = 7;  // pixels
    int32_t bigBlipSize = 15;   // pixels
    double pointTrackWeight = 1.0;
    // 0 .. 2: the camera's lens mode is this plus one (1 fixed and solved
    // for, 2 zoom, 3 guess); a lens given (solveFocalLength false) overrides it.
    uint8_t lensMode = 0;
    bool tripodSolve = false;
    bool cameraSolveDisabled = false;  // wins over tripodSolve
    bool findCorners = false;
    // 0 "Normal Motion", 1 "Crash Pan", 2 "Low Detail", 3 "Random Dot".
    int32_t objectMotion = 0;
    int32_t coordinateType = 0;  // 0 .. 2
    bool autoPlace = true;
    bool cleanupTrackers = true;
    int32_t moreTrackersCount = 0;  // extra trackers per object after the solve; 0 none
    double moreTrackersTimeLimit = 10.0;  // seconds per object
    bool alphaMaskAlways = false;
    // Alpha levels 0 .. 255 of the moving objects, each also that object's id.
    std::unordered_set<uint32_t> movingObjectAlphas;
    bool cameraAlphaZero = false;
    bool readOneFrameAtATime = false;
    int32_t progressInterval = 200;  // milliseconds
    // 1 after blip detection, 2 after automatic tracking, 4 before extraction; 0 never.
    int32_t debugSaveStage = 0;
    std::string debugScenePath;  // empty: never saved
    int32_t runMode = 0;  // 3 stops after automatic tracking and the host's tracks
    uint8_t reservedFlag = 0;  // carried with the record; nothing reads it
    // Keep the engine's own trackers in Solve::autoTrackers: refineSolve and
    // Cleaner rebuild a solve from them (and the host's point tracks).
    bool extractAutoTrackers = false;
    bool dumpFrameImages = false;
    float ramCacheGB = 0;  // for the "maxcache" preference
    bool setRamCache = false;
};

// What the engine asks of the host's frame callback. The pointers are valid
// only during the one call that receives the request.
struct FillVideoFrameRequest {
    // Blue, green, red bytes, each row padded to 4 bytes, bottom row first;
    // null when the image is not 8-bit colour.
    uint8_t* pixels = nullptr;
    // One byte per pixel, rows unpadded, bottom row first; null when the
    // image has none.
    uint8_t* alpha = nullptr;
    bool wantAlpha = false;
    int32_t depth = 0;  // 0 8-bit, 1 16-bit, 2 float
    double exposure = 0;
    // The block's geometry: pixels are width x height, rowBytes apart (width
    // x 3 rounded up to a multiple of 4); alpha rows are width bytes apart.
    int32_t width = 0;
    int32_t height = 0;
    uint64_t rowBytes = 0;
};

// True when the callback filled the buffers.
using FrameCallback = std::function<bool(int frame, FillVideoFrameRequest request)>;

enum ErrorCode : int32_t {
    NoError = 0,
    ProjectFileError = 1,  // processing or saving an engine project file failed
    SilentError = 2,       // the host shows no message of its own
    LocaleError = 3,       // setting the locale failed
    ProjectError = 4,      // an engine project or scene failed
    GeneralError = 5,      // any other failure
    SolveFailed = 6,       // the run failed; the text is the failure summary
    FrameUnavailable = 7,  // the host could not deliver a frame
    Cancelled = 8,         // the run was stopped before it finished
};

// The enumerator's own name ("SolveFailed" for 6); "Unknown" for any other value.
const char* errorCodeName(ErrorCode code);

using ErrorCallback = std::function<void(ErrorCode code, const std::string& text)>;

// Each may be empty.
struct Callbacks {
    std::function<void(float percent)> progress;
    std::function<void(const std::string& stage)> stageDescription;
    std::function<bool()> cancel;  // true asks the run to stop
    ErrorCallback errorReporting;
    std::function<void(const std::string& line)> solveLogger;
};

// One host point; the host allocates them.
struct PointId {
    uint32_t value = 0;

    PointId() = default;
    explicit PointId(uint32_t v) : value(v) {}
    bool operator==(const PointId& o) const { return value == o.value; }
    bool operator!=(const PointId& o) const { return value != o.value; }
    bool operator<(const PointId& o) const { return value < o.value; }
};

}  // namespace CorvexLib

namespace std {
template <>
struct hash<CorvexLib::PointId> {
    size_t operator()(const CorvexLib::PointId& id) const noexcept { return id.value; }
};
}  // namespace std

namespace CorvexLib {

// Image point in pixels (x, y) and its weight.
using TrackKey = std::pair<std::pair<float, float>, double>;
// Frame -> key.
using PointTrack = std::map<int, TrackKey>;
// Object id -> point id -> (name, track).
using PointTracks = std::map<uint32_t, std::map<PointId, std::pair<std::string, PointTrack>>>;

// The solved points of one object.
struct PointsData {
    // Camera: world positions; moving object: positions in its own coordinates.
    std::vector<Vector> positions;
    // Only trackers made from the host's point tracks.
    std::unordered_map<PointId, uint64_t> indexOfPoint;

    void clear() {
        positions.clear();
        indexOfPoint.clear();
    }
    bool empty() const { return positions.empty(); }
};

// x = (u + 1) * width / 2, y = (v + 1) * height / 2 from the engine's
// normalised key (u, v).
struct TrackerKeyframe {
    int32_t frame = 0;
    float x = 0;
    float y = 0;
};

// One engine tracker of the result.
struct AutoTracker {
    std::vector<TrackerKeyframe> keyframes;  // in frame order
    int32_t type = -1;  // the engine's tracker type code
    double error = 0;   // solve error, pixels
    // The run kept it out of the solve (a tracker set aside, or added after
    // the solve): a refine that rebuilds it must not let it weigh either.
    bool zeroWeighted = false;
};

// Statistics of one run. All zero or empty by default; the writers of a run
// put -1 into a range or mean that had no frame.
struct SolveMetrics {
    double rmsError = 0;  // pixels
    std::map<int, int> smallBlipCounts;
    std::map<int, int> bigBlipCounts;
    std::map<int, int> smallBlipHighCounts;  // blips of strength 1001 and above
    std::map<int, int> bigBlipHighCounts;
    std::map<int, double> smallBlipMeanValues;  // 0 on a frame without blips
    std::map<int, double> bigBlipMeanValues;
    std::map<int, int> trackedPerFrame;  // trackers of all objects
    std::map<int, std::map<int, int>> solvedPerObjectFrame;  // object index -> frame -> count
    std::map<int, double> errorPerFrame;  // RMS error per frame
    int32_t peeledTrackers = 0;
    double blippingSeconds = 0;
    double linkingSeconds = 0;
    int32_t smallBlipSize = 0;
    int32_t bigBlipSize = 0;
    double smallBlipDensity = 0;
    double bigBlipDensity = 0;
    std::pair<int32_t, int32_t> smallBlipCountRange{0, 0};  // minimum, maximum
    double smallBlipCountMean = 0;
    std::pair<int32_t, int32_t> bigBlipCountRange{0, 0};
    double bigBlipCountMean = 0;
    std::pair<int32_t, int32_t> trackedCountRange{0, 0};
    double trackedCountMean = 0;
    std::pair<int32_t, int32_t> solvedCountRange{0, 0};
    double solvedCountMean = 0;
    std::pair<float, float> imageSpeedRange{0, 0};  // pixels per frame
    double imageSpeedMean = 0;
    int32_t addedTrackers = 0;
    double addingSeconds = 0;
    bool addingTimeLimitHit = false;
    int32_t cleanedTrackers = 0;
    double cleanupSeconds = 0;

    // One message per object of solvedPerObjectFrame that has frames
    // without a solved tracker, separated by blank lines; "" when none has.
    std::string failureSummary() const;
};

// Consecutive frames first .. last sharing one value.
struct ValueRange {
    int32_t first = 0;
    int32_t last = 0;
    int32_t value = 0;
};

// The result of one run. Object id 0 is the camera; a moving object's id is
// its alpha value times 255, truncated.
struct Solve {
    // The inputs the run was made with.
    struct InputParameters {
        VideoProperties video;
        int32_t firstFrame = 0;
        int32_t lastFrame = 0;
        Config config;
    };

    // Camera to world (see corvexlib.h); only the frames the solver solved.
    std::map<int, Transform> cameraPath;
    std::map<int, double> focalLengthsMM;  // every frame with a field of view
    std::unordered_map<uint32_t, PointsData> points;  // every object, the camera included
    // Moving objects only; only the frames the solver solved.
    std::unordered_map<uint32_t, std::map<int, Transform>> objectPaths;
    SolveMetrics metrics;
    // Object id -> index into that object's positions -> the engine's own tracker.
    std::unordered_map<uint32_t, std::unordered_map<uint64_t, AutoTracker>> autoTrackers;
    double trackerSize = 0.02;  // of the first automatic tracker, first frame
    double trackerAspect = 1.0;
    InputParameters inputParameters;
    // How the run that made it ended: NoError, or why it did not finish
    // (Cancelled, SolveFailed, FrameUnavailable, GeneralError for a refused
    // input).
    ErrorCode error = NoError;
    // The solver left some frames unsolved: they are missing from the paths.
    bool partial = false;
    // Where no one solve holds the whole camera path (a hard cut, or a gap
    // that no tracker spans), the piece of every frame of cameraPath,
    // numbered from 0 in the order of the pieces' first frames. Each piece
    // is a solve of its own, in coordinates of its own: the path jumps
    // from one to the next. Empty when one solve made the path.
    std::map<int, int32_t> cameraPieces;
    // Where the camera is in pieces, the piece of every frame of each moving
    // object's path that the camera has a piece on, numbered as the
    // camera's: on each piece the object's pose is in that piece's
    // coordinates, and its points are the piece's own.
    std::unordered_map<uint32_t, std::map<int, int32_t>> objectPieces;

    // No error, not partial, the camera and each object in one piece, at least one object
    // and a positive RMS error.
    bool wasSuccess() const;
    // Each piece's runs of frames, piece by piece; empty when one solve
    // made the camera path.
    std::vector<std::vector<ValueRange>> cameraPieceFrames() const;
    // The same of one moving object's path: empty when its frames are of
    // one piece, or the camera's are.
    std::vector<std::vector<ValueRange>> objectPieceFrames(uint32_t object) const;
    // Empties the paths, their pieces, points, focal lengths and auto trackers, and with
    // alsoMetrics the metrics; the tracker size, aspect and inputs stay.
    void clear(bool alsoMetrics);
    // Mean of focalLengthsMM; 0 when empty.
    double averageFocalLengthMM() const;
    // Largest distance of an entry from the mean; 0 for fewer than two entries.
    double maxVariationFromAverageFocalLengthMM() const;
};

// Which tracker clean-ups to apply and their limits.
struct CleanupThresholds {
    struct Real {
        bool enabled = false;
        double value = 0;
    };
    struct Count {
        bool enabled = false;
        int32_t value = 0;
    };
    Real badFrames;          // bad-frame error threshold, half-pixels
    Real farIsh;             // least perspective shift, half-pixels, below which a tracker is far
    Real highErrorFraction;  // allowed fraction of bad frames of a tracker
    Real highErrorTotal;     // allowed total error of a tracker, half-pixels
    Count shortLived;        // fewest valid frames
    bool autoOnly = false;
};

// A host mesh handed to the scene writer.
struct StaticMesh {
    std::vector<std::array<double, 3>> vertices;
    std::vector<std::array<int32_t, 4>> faces;  // a fourth index of -1 marks a triangle
    std::vector<std::array<double, 3>> normals;  // one per vertex
    std::vector<std::array<double, 2>> textureCoords;
    std::string textureFileName;
    int32_t color = 0;
    std::vector<int32_t> vertexColors;
};

// One grey frame: width x height samples, rows stride samples apart.
struct GreyFrame {
    int width = 0, height = 0, stride = 0;
    const uint16_t* pixels = nullptr;
};

// The grey frame at a host frame, valid until the next call; false when the
// frame cannot be had (a key it would check goes unchecked, a cut it would
// bridge stays a cut).
using GreyFrames = std::function<bool(int frame, GreyFrame& grey)>;

}  // namespace CorvexLib
