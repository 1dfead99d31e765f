#pragma once
// The host-exchange interface's values: status codes, host call modes, host
// features, the corners of a tracked surface, message-box types, the record
// of one host call, and the point-tracking suite through which tracking
// results go to the host.

#include <QByteArray>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// Outcome of a host operation; any 32-bit value may arrive from a host.
enum M_Status : int32_t {
    eStatus_OK = 0,
    eStatus_Cancelled = 1,
    eStatus_MemoryError = 2,
    eStatus_Unimplemented = 3,
    eStatus_UnknownError = 4,
    eStatus_NotSupportedByHost = 5,
    eStatus_BadArgument = 6,
    eStatus_ClipNotConnected = 7,
    eStatus_ServiceNotYetAvailable = 8,
    eStatus_Ignored = 9,
    eStatus_NoConnectionWithHost = 10,
};

namespace ZVH {

// What the host wants of one call (a 32-bit value; unnamed values may come).
enum class HostCallMode : int32_t {
    ShowUI = 0,
    Render = 1,
    PreInit = 2,
    AboutDialog = 4,
    GetVantorLayersMasks = 5,
    ChooseVisibleLayersDialog = 6,
    SetSurfacePoints = 7,
    ChooseTrackingLayerDialog = 8,
    GetTrackingData = 9,
    Logging = 10,
    RemoveFromCache = 11,
    GetPluginFeatures = 12,
    ChangeGUID = 15,
    CleanUpRendering = 16,
    ShowMessageDialog = 17,
    MatteOpacity = 18,
    UpdateProjectData = 19,
    GetMeshData = 20,
    GetObjectRoot = 21,
    StopDataLogging = 22,
    ShowHelp = 23,
    Create3DCameraData = 24,
    MatteColourspace = 25,
    CreateLayersFromClipboard = 26,
};

// Features a host may support (asked one at a time).
enum class HostFeatureType : int32_t {
    SplitViews = 17,
    ShowMessageBox = 21,
    SilentMode = 27,
    HostID = 32,
    OfxParamTypeBytes = 39,
};

enum MessageBoxType : int32_t {
    MB_Type_None = 0,
    MB_Type_Information = 1,
    MB_Type_Warning = 2,
    MB_Type_Critical = 3,
};

// What the host asks the message box to show; any field may be missing.
struct MessageBoxInfo {
    std::optional<int32_t> type;
    std::optional<std::string> title;
    std::optional<std::string> text;
    std::optional<std::string> informativeText;
};

namespace Surface {
// Order of the five points of a tracked surface.
enum Point { BOT_LEFT = 0, BOT_RIGHT = 1, TOP_LEFT = 2, TOP_RIGHT = 3, CENTRE = 4, TOTAL_POINTS = 5 };
}  // namespace Surface

// The host's description of the current call, sent with it: the call mode
// and the clip and effect values of the host at that moment.
struct CallContext {
    HostCallMode callMode = HostCallMode::ShowUI;
    int32_t effectContext = 0;
    double currentFrame = 0.0;
    int32_t currentView = 0;
    int32_t numFramesOrFields = 0;
    float time = 0.0f;
    int32_t total = 0;
    int32_t part = 0;
    float fps = 25.0f;
    float pixelAspect = 1.0f;
    int32_t currentWidth = 0;
    int32_t currentHeight = 0;
    int32_t projectWidth = 0;
    int32_t projectHeight = 0;
    int32_t trimIn = 0;
    int32_t trimOut = 0;
    int32_t videoFormat = 0;
    int32_t numSources = 1;
    int32_t hostVersion = 0;
    bool gammaCorrectionRequired = false;
    uint32_t viewMatteFlags = 0;
    bool invert = false;
    double feather = 0.0;
    double dilate = 0.0;
    int32_t dilateQuality = 0;
    bool inverseTrackingData = false;
    bool relativeTrackingData = false;
    double proxyScale = 1.0;
    std::string hostName;  // the host's own name for itself, UTF-8

    bool operator==(const CallContext&) const = default;
};

namespace PT {

// Records the UI process hands to the host; the program derives its own.
class Point {
public:
    virtual ~Point() = default;
    virtual double x() const = 0;
    virtual double y() const = 0;
    virtual double* xAddress() = 0;
    virtual double* yAddress() = 0;
};

// A tracked surface at one frame: the layer's record id and the five points
// in the order of Surface::Point.
class SurfaceData {
public:
    virtual ~SurfaceData() = default;
    virtual int32_t id() const = 0;
    // index in 0..4; implementations refuse others.
    virtual const Point& point(int index) const = 0;
};

// A tracked centre point at one frame.
class PointData {
public:
    virtual ~PointData() = default;
    virtual int32_t id() const = 0;
    virtual double x() const = 0;
    virtual double y() const = 0;
};

// One track of the host: the layer it follows and what it can take.
class Track {
public:
    virtual ~Track() = default;
    virtual int32_t version() const = 0;
    virtual uint32_t layerId() const = 0;
    virtual bool isActive() const = 0;
    // From version 2: the track takes surfaces as well as centre points.
    virtual bool hasSurface() const { return false; }
    // From version 3: the host's surface data for this track (null when none).
    virtual std::shared_ptr<const QByteArray> surfaceDataHandle() const { return nullptr; }
};

// The host's point-tracking suite. The hand-overs return the host's status.
class Suite {
public:
    virtual ~Suite() = default;
    virtual int32_t version() = 0;
    virtual int32_t trackCount() = 0;
    // Null for an index the host does not know.
    virtual std::shared_ptr<Track> track(int32_t index) = 0;
    // False when the host cannot give the range.
    virtual bool frameRange(int32_t index, double& first, double& last) = 0;
    virtual M_Status setPointData(int32_t index, int32_t flags, const PointData& point, double frame) = 0;
    // Version 2 on; a version-1 suite answers eStatus_NotSupportedByHost.
    virtual M_Status setSurfaceData(int32_t index, int32_t flags, const SurfaceData& surface,
                                    double frame) = 0;
};

}  // namespace PT
}  // namespace ZVH
