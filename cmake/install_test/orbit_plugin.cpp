// The plug-in of the foreign host: tracks and solves a rendered orbit through
// the installed host interface and compares the camera with the truth by what
// a solve fixes (distances between centres up to scale, turns between frames).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/api/corvexlib.h"

namespace {

// Renders a synthetic camera orbit, has the engine track and solve it, and scores the recovered
// camera against the known one. TruePose supplies the truth twice: Render draws each frame from it
// when the engine asks for pixels, and RunOrbitPlugin compares the solved poses with it
// afterwards. A solve leaves world position, rotation and scale free, so only quantities that
// survive such a change are compared.
struct P3 {
    double x, y, z;
};
P3 Sub(P3 a, P3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double Dot(P3 a, P3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
P3 Cross(P3 a, P3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// The vector must not have zero length, because the division is unguarded.
P3 Unit(P3 a) {
    const double l = std::sqrt(Dot(a, a));
    return {a.x / l, a.y / l, a.z / l};
}
double Dist(P3 a, P3 b) { return std::sqrt(Dot(Sub(a, b), Sub(a, b))); }

// Rows: the camera's x, y, z axes in the world; it looks down -z, y up.
struct Pose {
    P3 centre;
    P3 axis[3];
};

constexpr int kWidth = 320, kHeight = 240, kFrames = 30;
constexpr double kFocalPx = 300;

// The camera circles the z axis at radius 7, from 10 degrees at frame 0 to 53.5 at frame 29, aimed
// at the origin. It never looks along z, so the cross product with the up vector cannot vanish.
Pose TruePose(int frame) {
    const double a = (10.0 + 1.5 * frame) * M_PI / 180;
    Pose p;
    p.centre = {7 * std::cos(a), 7 * std::sin(a), 1.5};
    const P3 forward = Unit(Sub({0, 0, 0}, p.centre));
    p.axis[0] = Unit(Cross(forward, {0, 0, 1}));
    p.axis[2] = {-forward.x, -forward.y, -forward.z};
    p.axis[1] = Cross(p.axis[2], p.axis[0]);
    return p;
}

// Dark round spots on a light ground, top row first.
void Render(int frame, const std::vector<P3>& spots, std::vector<uint8_t>& grey) {
    grey.assign(size_t(kWidth) * kHeight, 200);
    const Pose cam = TruePose(frame);
    for (const P3& s : spots) {
        const P3 d = Sub(s, cam.centre);
        const double depth = -Dot(d, cam.axis[2]);
        // Skips spots behind the camera or almost at its centre, where the division by depth would
        // mirror the projection or blow it up.
        if (depth <= 0.1) continue;
        const double u = kWidth / 2.0 + kFocalPx * Dot(d, cam.axis[0]) / depth;
        // Subtracted because image rows count downwards while the camera's y axis points up.
        const double v = kHeight / 2.0 - kFocalPx * Dot(d, cam.axis[1]) / depth;
        for (int y = int(v) - 4; y <= int(v) + 4; ++y)
            for (int x = int(u) - 4; x <= int(u) + 4; ++x) {
                if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) continue;
                const double r2 = (x + 0.5 - u) * (x + 0.5 - u) + (y + 0.5 - v) * (y + 0.5 - v);
                // The shade is 30 at the spot's centre and about 199 four pixels out, so the 9 x 9
                // window cuts it off without a visible edge.
                const double shade = 200 - 170 * std::exp(-r2 / 3.0);
                uint8_t& px = grey[size_t(y) * kWidth + x];
                // Keeping the darker value makes overlapping spots independent of drawing order.
                px = uint8_t(std::min<double>(px, shade));
            }
    }
}

// Angle between two rotations given by their axis rows, degrees.
double TurnDegrees(const P3 a[3], const P3 b[3]) {
    double trace = 0;
    for (int i = 0; i < 3; ++i) trace += Dot(a[i], b[i]);
    // Rounding can push the cosine just past 1 for equal rotations, and acos would then give NaN.
    // Equal frames have trace 3, hence cosine 1 and 0 degrees.
    return std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0)) * 180 / M_PI;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int RunOrbitPlugin() {
    // The fixed seed gives the same spots on each run.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> box(-2, 2);
    std::vector<P3> spots(150);
    for (P3& s : spots) s = {box(rng), box(rng), box(rng)};

    CorvexLib::VideoProperties video;
    video.width = kWidth;
    video.height = kHeight;
    video.frameCount = kFrames;
    video.sensorWidthMM = 36;
    video.sensorHeightMM = 27;

    CorvexLib::FrameCallback frames = [&](int frame, CorvexLib::FillVideoFrameRequest request) {
        if (!request.pixels || frame < 0 || frame >= kFrames) return false;
        std::vector<uint8_t> grey;
        Render(frame, spots, grey);
        // Rows are padded to a multiple of 4 bytes; 320 pixels need 960, which already fits.
        const int stride = (kWidth * 3 + 3) & ~3;
        for (int y = 0; y < kHeight; ++y)  // bottom row first
            for (int x = 0; x < kWidth; ++x)
                std::memset(request.pixels + size_t(kHeight - 1 - y) * stride + 3 * x,
                            grey[size_t(y) * kWidth + x], 3);
        return true;
    };
    std::string reason;
    CorvexLib::Callbacks callbacks;
    callbacks.errorReporting = [&](CorvexLib::ErrorCode code, const std::string& text) {
        reason += std::string(CorvexLib::errorCodeName(code)) + ": " + text + "\n";
    };
    CorvexLib::Config wishes;
    // 300 px of a 320 px width on a 36 mm sensor is 33.75 mm. The solve is told to keep it.
    wishes.focalLengthMM = kFocalPx * 36 / kWidth;
    wishes.solveFocalLength = false;

    const std::optional<CorvexLib::Solve> solve =
        CorvexLib::trackFrameRange(video, frames, wishes, 0, kFrames - 1, {}, callbacks);
    if (!solve || !solve->wasSuccess() || int(solve->cameraPath.size()) != kFrames) {
        std::printf("orbit: not solved (%zu poses): %s\n", solve ? solve->cameraPath.size() : size_t(0),
                    reason.c_str());
        return 1;
    }

    std::vector<Pose> got(kFrames), truth(kFrames);
    for (int f = 0; f < kFrames; ++f) {
        truth[f] = TruePose(f);
        const Transform& t = solve->cameraPath.at(f);
        got[f].centre = {t.t[0], t.t[1], t.t[2]};
        for (int i = 0; i < 3; ++i) got[f].axis[i] = {t.r[i][0], t.r[i][1], t.r[i][2]};
    }
    // Dividing by each path's own first-to-last distance removes the unknown scale.
    const double gotSpan = Dist(got.front().centre, got.back().centre);
    const double trueSpan = Dist(truth.front().centre, truth.back().centre);
    double worstDistance = 0, worstTurn = 0;
    for (int i = 0; i < kFrames; ++i) {
        for (int j = i + 1; j < kFrames; ++j)
            worstDistance =
                std::max(worstDistance, std::fabs(Dist(got[i].centre, got[j].centre) / gotSpan -
                                                  Dist(truth[i].centre, truth[j].centre) / trueSpan));
        // Turns are taken from each path's own frame 0, which cancels the unknown world rotation.
        worstTurn = std::max(worstTurn, std::fabs(TurnDegrees(got[0].axis, got[i].axis) -
                                                  TurnDegrees(truth[0].axis, truth[i].axis)));
    }
    std::printf(
        "orbit: %d poses, rms %.3f px, centre distances within %.2f %% of the span, turns within %.3f "
        "degrees\n",
        kFrames, solve->metrics.rmsError, 100 * worstDistance, worstTurn);
    // Passes below 1 % of the span and half a degree.
    return worstDistance < 0.01 && worstTurn < 0.5 ? 0 : 1;
}
