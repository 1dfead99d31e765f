#pragma once
// A rendered clip of textured boxes standing on a plain ground, the camera
// turning round them (the kind of clip a user shoots of a few objects on a
// table): a pinhole camera of known focal length, every box face carrying a
// smooth random texture of its own, the ground and the sky flat. Frames are
// traced through RenderPatternFrame; the truth keeps the camera poses and
// lets an image position be taken back to the face it shows. Links the
// engine only (no test framework).

#include <cstdint>
#include <string>
#include <vector>

#include "engine/platform/transform.h"

class ParallelServer;

namespace corvex::shotkit {

struct BoxSceneOptions {
    int width = 640, height = 480, frames = 40;
    double focalPixels = 700;
    double turnDeg = 50;      // the camera's turn round the boxes over the clip
    double radius = 3.0;      // metres from the boxes' centre
    double height_ = 1.3;     // camera height above the ground
    double noiseSigma = 1.0;  // grey levels
    uint64_t seed = 7;
    ParallelServer* pool = nullptr;
};

struct Box {
    Vector lo, hi;  // axis-aligned corners; the ground is z = 0
};

class BoxScene {
public:
    explicit BoxScene(const BoxSceneOptions& options);

    // Renders every frame as grey bytes (row-major, top row first); empty
    // text on success, else what failed.
    std::string Render(std::vector<std::vector<uint8_t>>& grey) const;

    // The face (box * 6 + side) seen through pixel (x, y) of frame f, -1 for
    // the ground or the sky.
    int FaceAt(int frame, double x, double y) const;
    int Faces() const { return int(boxes.size()) * 6; }
    // Per face, the frames on which it covers at least share of the image.
    std::vector<int> FramesSeen(double share) const;
    // The length of the camera's path.
    double PathLength() const;

    BoxSceneOptions options;
    std::vector<Box> boxes;
    std::vector<Transform>
        pose;  // camera to world by frame: rows are the camera's axes, the offset its centre

private:
    Vector Ray(int frame, double x, double y) const;
    // Nearest hit: face index (or -1 ground, -2 sky) and the point.
    int Trace(const Vector& origin, const Vector& dir, Vector& hit) const;
    double Level(int face, const Vector& p) const;
};

}  // namespace corvex::shotkit
