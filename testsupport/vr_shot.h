#pragma once
// The shot kit's 360-degree camera: a camera that walks through a room
// filmed as an equirectangular sphere, with the room's points (on its walls,
// floor and ceiling) projected exactly into trackers of a real scene, and
// optional pixel noise and dropped frames. Everything random comes from the
// seed; the truth is kept in the kit's ShotTruth, as for flat cameras.
//
// Conventions: those of synthetic_shot.h for poses (camera to world, rows the
// camera's right, up and back axes, looking down -z) plus the 360-degree
// image: a camera-space direction c = (cos lat sin lon, -sin lat,
// -cos lon cos lat) is stored at x = lon / pi, y = 2 lat / pi, so the image
// centre looks along -z, +y is down and x wraps at +-1. The image is width
// pixels wide and width / 2 high: one pixel is 2 / width in x and 4 / width
// in y, as for any shot of aspect 2.

#include <cstdint>
#include <string>

#include "engine/platform/transform.h"
#include "testsupport/synthetic_shot.h"

class CvxI;

namespace corvex::shotkit {

struct VRShotOptions {
    uint64_t seed = 1;
    int frames = 200;
    // Pixels across; the engine sees 1920 for a shot without footage, so
    // the solver's pixel figures match the kit's only at that width.
    int width = 1920;
    // The walk: from start to end in a straight line, rising and falling by
    // bob once over the range, heading (degrees from +x about z) turning from
    // headingDeg by turnDeg.
    Vector start{-12, -4, 0};
    Vector end{12, 4, 1};
    double bob = 1;
    double headingDeg = 0;
    double turnDeg = 40;
    // Points uniformly on the six faces of the room centre +- roomHalf.
    int points = 100;
    Vector roomCenter{0, 0, 2};
    Vector roomHalf{40, 30, 10};
    double noisePixels = 0;
    double dropRate = 0;  // each frame of a tracker is lost with this chance
};

// Replaces the document of app by the 360-degree scene and fills truth (one
// camera, no moving objects). Returns 1, or 0 with error set.
int BuildVRShot(CvxI& app, const VRShotOptions& options, ShotTruth& truth, std::string* error = nullptr);

// The stored sample of a camera-space direction, and the direction (unit) of
// a sample.
PoinT EquirectSample(const Vector& c);
Vector EquirectRay(const PoinT& s);

// The walk the 360-degree tests and the benchmark share.
VRShotOptions VRWalkShot(int frames, int points, double noisePixels, uint64_t seed = 41);

// The error of the true solution in the solver's 360-degree unit: the RMS
// sine of the angle between each stored sample's ray and its exact one, in
// pixels along the equator (width / 2 pi per radian).
double VRNoiseFloor(const ShotTruth& truth, int camera);

}  // namespace corvex::shotkit
