#pragma once
// Records of the host interface that only the engine's own code takes: what a
// host-fed shot's opening learned, the camera conventions of the projection
// helpers, and how a track becomes an engine tracker. Not installed: no
// installed function takes or gives them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/api/corvexlib_records.h"

namespace CorvexLib {

// What opening a host-fed shot learned; passed as an optional the opening fills.
struct ShotMetadata {
    bool hasAlpha = false;  // the first prepared frame carries an alpha plane
};
using OptionalShotMetadata = std::optional<ShotMetadata>;

// A camera in the engine's convention.
struct CorvexCamera {
    Transform pose;
    double aspect = 0;              // image aspect ratio
    double fovRadians = 0;          // horizontal
    double focalLengthXPixels = 0;  // half the width over tan(fov / 2)
    double focalLengthYPixels = 0;  // focalLengthXPixels times the pixel aspect
    double width = 0;               // pixels
    double height = 0;              // pixels
};

// A camera in the host's convention.
struct VeltraCamera {
    double matrix[16] = {};  // 4x4, by rows
    double focalLengthXPixels = 0;
    double focalLengthYPixels = 0;
    double width = 0;
    double height = 0;
};

// Carried by the interface; nothing gives its one value a meaning.
struct CameraLens {
    uint64_t value = 0;
    void clear() { value = 0; }
};

// How a host's 2-D track becomes an engine tracker. An empty name keeps the engine's.
struct TrackDescription {
    int32_t type = 0;
    std::string name;
    double defaultWeight = 1.0;  // for points whose weight is negative
    double size = 0.02;          // applied at the first point unless the type is 0
    double aspect = 1.0;
};

// One point of a track, in pixels from the top-left image corner.
struct TrackPoint {
    int32_t frame;
    float x, y;
};

// Fills the next point and its weight; false when the track has no more.
using TrackPointSource = std::function<bool(TrackPoint&, double&)>;

}  // namespace CorvexLib
