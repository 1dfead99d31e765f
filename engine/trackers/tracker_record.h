#pragma once
// The tracker record as stored: node class 2, one node table per tracker with
// attributes 0-84, and the element layouts of its lists.

#include <cstdint>

// Tracker attributes (node class 2).
enum TrackerAttr : int {
    kTkName = 0,
    kTkEnable = 1,   // on/off key words
    kTkKeys = 2,     // TrackKey list
    kTkHistory = 3,  // TrackHist list, element f = frame f
    kTkType = 4,
    kTkPattern = 5,     // channel keys (u, v extent)
    kTkOldAspect = 6,   // older files only
    kTkSearch = 7,      // channel keys (u, v extent)
    kTkOldSearchV = 8,  // older files only
    kTkBackward = 9,
    kTkGain = 10,
    kTkBright = 11,
    kTkSelected = 12,
    kTkObject = 13,
    kTkDone = 14,
    kTkAutoKey = 15,
    kTkID = 16,
    kTkSeedPos = 17,
    kTkIsSeed = 18,
    kTkAxisLock = 19,
    kTkSolvePos = 20,
    kTkSolved = 21,
    kTkWantFar = 22,
    kTkError = 23,
    kTkLink = 24,
    kTkDist = 25,
    kTkBlip = 26,
    kTkBlipFrame = 27,
    kTkMixZone = 28,
    kTkWeight = 29,  // channel keys (one component)
    kTkExportable = 30,
    kTkPath = 31,
    kTkPrimColor = 32,
    kTkShown = 33,
    kTkAxisPolarity = 34,
    kTkGotFar = 35,
    kTkZWT = 36,
    kTkOffset = 37,        // channel keys (u, v)
    kTkOffsetActive = 38,  // on/off key words
    kTkAltColor = 39,
    kTkUserAttrs = 40,  // sub-table of name/value pairs
    // Planar-tracking settings.
    kTkPlanarMotion = 41,
    kTkPlanarChannel = 42,
    kTkPlanarCenter = 43,
    kTkPlanarKeyCorner = 44,     // 44-47, channel keys (u, v)
    kTkPlanarSearchCorner = 48,  // 48-51, channel keys (u, v)
    kTkPlanarCorners = 52,       // 52-55, Vector list, element = frame
    kTkPlanarSplinePts = 56,
    kTkPlanarSplineFlags = 57,
    kTkPlanarLayer = 58,
    kTkPlanarSearchRotate = 59,
    kTkPlanarSearchScale = 60,
    kTkPlanarSearchHAspect = 61,
    kTkPlanarGridU = 62,
    kTkPlanarGridV = 63,
    kTkPlanarDetail = 64,
    kTkPlanarLighting = 65,
    kTkPlanarMainFrame = 66,
    kTkPlanarAlphaPolarity = 67,
    kTkAutoMask = 68,
    kTkAutoMaskDifference = 69,
    kTkAutoMaskCoverage = 70,
    kTkAutoMaskSpread = 71,
    kTkPlanar3DHeight = 72,
    kTkCliffhanger = 73,
    kTkCrosshair = 74,     // 74, 75: channel keys (u, v)
    kTkIllumination = 76,  // 76-78: red, green, blue gain
    kTkHandAnim = 79,      // on/off key words
    kTkNNName = 80,
    kTkNNMinAmplitude = 81,
    kTkNNMinContrast = 82,
    kTkNNSearchFraction = 83,
    kTkNNSpotReduction = 84,
};

// History status bits (first word of a history entry).
enum : int {
    TrackProcessed = 0x1,
    TrackEnabled = 0x2,
    TrackValid = 0x4,
    TrackKeyed = 0x8,
    TrackEdgeMatch = 0x10,
    TrackAtEdge = 0x20,
    TrackValidOff = 0x40,  // only in values read back, never stored
};

// Tracker types (attribute 4).
enum : int {
    kTrackerPattern = 0,
    kTrackerBlackSpot = 1,
    kTrackerWhiteSpot = 2,
    kTrackerSymmetric = 3,
    kTrackerPlanar = 4,
    kTrackerNeural = 5,
};

// One position key (store type 8, 12 bytes), stored without the offset.
struct TrackKey {
    int32_t frame;
    float u, v;
};
static_assert(sizeof(TrackKey) == 12, "position keys are 12-byte store elements");

// One history entry (store type 9, 16 bytes), stored without the offset.
struct TrackHist {
    uint32_t status;
    float u, v;
    float fom;
};
static_assert(sizeof(TrackHist) == 16, "history entries are 16-byte store elements");

// One individual path point (store type 19, 16 bytes): flag 0 none,
// 1 interpolated, 2 solved.
struct TrackPathPoint {
    int32_t flag;
    float x, y, z;
};
static_assert(sizeof(TrackPathPoint) == 16, "path points are 16-byte store elements");

// The stored colour that means "no colour set".
constexpr int kTrackerColorUnset = 0x818283;

// Figure of merit of positions taken from host tracks.
constexpr double kHostTrackFom = 30000.0 / 65535.0;

// Axis-polarity words (attribute 34) between the panel's axis order and the
// stored one, for the scene's axis mode 0, 1 or 2.
int SwizzlePolarityFromUI(int flags, int mode);
int SwizzlePolarityToUI(int flags, int mode);
