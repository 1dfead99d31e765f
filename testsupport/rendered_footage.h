#pragma once
// The rendered-footage kit: renders one camera of a synthetic shot (see
// synthetic_shot.h) into a numbered image sequence, written with the
// engine's own writers, with the exact image position of every feature on
// every frame kept beside the frames.
//
// What a frame shows, in grey (the three channels equal):
// - A background on directions: a non-repeating value-noise texture on the
//   unit sphere of world directions, seen through the camera's rotation, field
//   of view and lens. It moves exactly as the far field does, so area
//   matching between frames sees the true rotational image motion. Pixel
//   centres are taken back through the lens by the lens's own (iterative)
//   inverse on a coarse grid of nodes, interpolated bilinearly in between;
//   a grid cell where that interpolation misses the exact inverse at its
//   middle by a hundredth of a pixel, or that reaches beyond a negative
//   lens's fold, is inverted pixel by pixel instead.
// - One feature per tracker of the camera (world points, far points and the
//   points of moving objects), drawn far to near so that nearer features
//   cover farther ones and every feature covers the background. A spot is a
//   circular Gaussian of a fixed sigma in pixels, averaged over each pixel's
//   area, dark or bright; a patch is a fixed-size disc in pixels (not scaled
//   with distance, not turned with the camera) holding a random smooth
//   texture of its own. Both are centred exactly on the point's exact
//   distorted projection, so a spot's centre of symmetry is the truth.
// - Then, in this order: a Gaussian blur, a brightness gain that drifts
//   linearly over the shot, pixel noise, and quantisation to the output
//   format.
//
// Pixels and normalised coordinates: the centre of pixel column x is at
// u = (x + 0.5) 2 / width - 1, of row y at v = (y + 0.5) 2 / height - 1
// (v from -1 at the top), so a normalised point (u, v) lies at pixel
// x = (u + 1) width / 2 - 0.5, y = (v + 1) height / 2 - 0.5.
//
// Rendering splits each frame's rows over the engine's ParallelServer; every
// random value comes from the options' seed through counters (frame, pixel,
// feature), so equal options give identical frames on any thread count.
// Links the engine only (no test framework).

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/platform/transform.h"
#include "engine/scene/handles.h"
#include "testsupport/synthetic_shot.h"

class CvxI;
class ImgBuffer;
class ParallelServer;

namespace corvex::shotkit {

enum class FeatureLook {
    DarkSpot,
    BrightSpot,
    Patch,
    Mix,    // each point draws one of the three from the seed
    Spots,  // each point draws a dark or a bright spot from the seed
};

enum class FootageFormat {
    Bmp24,  // 24-bit BMP, 8 bits a channel
    Dpx10,  // 10-bit RGB DPX
    Dpx16,  // 16-bit RGB DPX
};

struct FootageOptions {
    uint64_t seed = 1;
    int camera = 0;  // index into ShotTruth::cameras
    // Image size in pixels; 0 takes the camera's width and width / aspect.
    int width = 0, height = 0;

    FeatureLook look = FeatureLook::Mix;
    // Each point takes one of these at random: spot sigmas and patch radii,
    // in pixels.
    std::vector<double> spotSigmas{1.2, 1.8, 2.6};
    std::vector<double> patchRadii{5, 7};
    // Levels on 0 (black) .. 1 (white).
    double darkLevel = 0.08;
    double brightLevel = 0.92;
    double patchContrast = 0.35;  // a patch's texture spans level 0.5 +- this

    // The background: mean level, contrast (the texture spans level +- it;
    // 0 gives a flat background) and the size of its coarsest cells in
    // pixels at the first frame. The level is off every format's rounding
    // ties (0.5 is one at 8 and 10 bits): over a flat background at a tie
    // even a spot's faintest tail would round a whole level away, and the
    // box it is drawn in would show.
    double backgroundLevel = 0.45;
    double backgroundContrast = 0.15;
    double backgroundCell = 24;
    int lensGridStep = 8;  // pixels between the lens inverse's exact nodes

    double noiseSigma = 0;       // grey levels of 1 / 255 of full scale, whatever the format
    double blurSigma = 0;        // pixels
    double brightnessDrift = 0;  // gain 1 on frame 0 to 1 + this on the last

    // Features that slide over the scene (reflections, things moving on
    // their own): each feature is one with this chance, drawn from its key,
    // and is drawn off its point's projection by slidePixels x sin(pi t) in a
    // direction of its own, t running from 0 on the first frame to 1 on the
    // last, so its trail is smooth but fits no 3-D point.
    double slidingFraction = 0;
    double slidePixels = 40;

    FootageFormat format = FootageFormat::Bmp24;
    std::string folder;           // must exist
    std::string name = "frame.";  // file of frame f: folder/name + number + extension
    int digits = 4;               // the number zero-padded to this many digits
    int firstNumber = 1;          // number of frame 0
    std::string truthFile;        // a CSV of the truth in folder when not empty

    ParallelServer* pool = nullptr;  // null takes the engine's task_server (inline when that is null)
};

// One feature's truth, by frame (0 .. last of the camera).
struct FeatureTruth {
    int index = -1;  // into ShotTruth::trackers
    TkInt tracker = -1;
    FeatureLook look = FeatureLook::DarkSpot;
    double size = 0;                 // spot sigma or patch radius, pixels
    bool sliding = false;            // drawn off its point's projection (slidingFraction)
    double slideAngle = 0;           // its direction in the image, radians from +x (down is +y)
    std::vector<uint8_t> projected;  // in front of the camera and mapped by the lens
    std::vector<uint8_t> visible;    // the shot kit's rule: projected and inside the image
    std::vector<uint8_t> drawn;      // some of it lies on the image
    std::vector<uint8_t> occluded;   // a feature drawn over it overlaps its footprint
    std::vector<PoinT> uv;  // exact distorted normalised position (where projected; where drawn when sliding)
    std::vector<PoinT> pixel;   // the same in pixels
    std::vector<double> depth;  // distance along the view axis; infinity for far points
};

struct RenderedFootage {
    int width = 0, height = 0;
    int frames = 0;
    std::vector<std::string> files;  // by frame
    std::string truthPath;
    std::vector<FeatureTruth> features;
};

// Renders frames one at a time, in memory. The shot truth must outlive it.
class FootageRenderer {
public:
    FootageRenderer(const ShotTruth& shot, const FootageOptions& options);
    ~FootageRenderer();
    FootageRenderer(const FootageRenderer&) = delete;
    FootageRenderer& operator=(const FootageRenderer&) = delete;

    // 1 when the options fit the shot; else 0 with error set.
    int Ok(std::string* error = nullptr) const;
    int Width() const;
    int Height() const;
    int Frames() const;
    // Every feature with its truth on every frame.
    const std::vector<FeatureTruth>& Features() const;
    // Frame f as levels 0 .. 1 (row-major, top row first) after blur, drift
    // and noise, before quantisation; 0 when not Ok or f is out of range.
    int RenderFrame(int f, std::vector<float>& levels);
    // Frame f quantised as the output format stores it (8-bit BGR or 16-bit
    // BGR buffer), one reference for the caller; null on failure.
    ImgBuffer* RenderImage(int f);

    struct State;

private:
    State* state_;
};

// Renders every frame of the camera into files and fills footage. Returns
// 1, or 0 with error set (files already written are left).
int RenderFootage(const ShotTruth& shot, const FootageOptions& options, RenderedFootage& footage,
                  std::string* error = nullptr);

// Points the camera's shot at the rendered sequence so that the shot's
// cache serves the frames (DPX ones at 16 bits); the shot's frame range is
// kept. 1 on success.
int AttachFootage(CvxI& app, const ShotTruth& shot, const FootageOptions& options,
                  const RenderedFootage& footage, std::string* error = nullptr);

// The truth as CSV: the header "frame,tracker,look,size,visible,drawn,
// occluded,x,y,u,v", then one line a feature and frame where it is projected
// (positions with 17 significant digits).
std::string FootageTruthCsv(const RenderedFootage& footage);

// A still frame of a pattern seen through any lens, for calibration targets
// (grids of dots, straight lines) that the shot kit's scenes do not hold.
// ray maps a normalised source point (the pixel convention above) to a unit
// viewing direction and returns 0 where the lens maps nothing (the frame
// shows the background there); level gives the pattern's level 0 .. 1 seen
// along a direction. Each pixel averages samples x samples points spread
// evenly over its area; then pixel noise of noiseSigma grey levels (1 / 255
// of full scale, keyed by seed and pixel) and 8-bit quantisation. Both
// callbacks are called from the pool's threads at once.
struct PatternFrameOptions {
    int width = 640, height = 480;
    int samples = 3;
    double background = 0.8;
    double noiseSigma = 0;
    uint64_t seed = 1;
    ParallelServer* pool = nullptr;  // null takes the engine's task_server (inline when that is null)
};
// The viewing directions of every sample of a frame, traced once for frames
// of equal size, sampling and lens.
struct PatternRays {
    int width = 0, height = 0, samples = 0;
    std::vector<Vector> dirs;     // row-major by sample row, then sample column
    std::vector<uint8_t> mapped;  // the ray's answer for each
};
// 1, or 0 with error set for bad options.
int TracePatternRays(const PatternFrameOptions& options, const std::function<int(PoinT, Vector&)>& ray,
                     PatternRays& rays, std::string* error = nullptr);
// Renders the frame, writes it as a 24-bit BMP at path with the engine's
// writer when path is not empty, and gives its grey levels (row-major, top
// row first, as stored) in grey when given. The rays must be of the options'
// size and sampling. 1, or 0 with error set.
int RenderPatternFrame(const PatternFrameOptions& options, const PatternRays& rays,
                       const std::function<double(const Vector&)>& level, const std::string& path,
                       std::vector<uint8_t>* grey = nullptr, std::string* error = nullptr);
// Both in one.
int RenderPatternFrame(const PatternFrameOptions& options, const std::function<int(PoinT, Vector&)>& ray,
                       const std::function<double(const Vector&)>& level, const std::string& path,
                       std::vector<uint8_t>* grey = nullptr, std::string* error = nullptr);

// A textured plane over a still textured background, moving through known
// corners: frame f shows the plane's texture (plane coordinates (s, t) from 0
// at the left and top edge to 1 at the right and bottom) mapped onto
// corners[f] (normalised, TL, TR, BL, BR) by the homography of the four
// points; pixels average samples x samples points. Frames are 24-bit BMP
// files folder/name + frame number (4 digits, from 1) + ".bmp".
struct PlaneFootageOptions {
    int width = 640, height = 480;
    int samples = 2;
    uint64_t seed = 1;
    double noiseSigma = 0;  // grey levels of 1 / 255
    std::string folder;     // must exist
    std::string name = "plane.";
    // Frames below its size also show a second quad (normalised, TL, TR, BL,
    // BR) with a texture of its own over the plane and the background.
    std::vector<std::array<PoinT, 4>> occluders;
    // Frame f's plane levels are scaled by gain[f] (1 past its end); from
    // frame goneFrom on (when not negative) the plane is not there at all.
    std::vector<double> gain;
    int goneFrom = -1;
};
using PlaneCorners = std::array<PoinT, 4>;
// The plane point (s, t) of the homography through corners.
PoinT PlanePoint(const PlaneCorners& corners, double s, double t);
// The corners of a rectangle 2 halfW x 2 halfH pixels about the centre of a
// width x height frame, turned by turn radians, scaled by scale and shifted by
// (dx, dy) pixels, in the frame's normalised coordinates (TL, TR, BL, BR).
PlaneCorners TurnedRectangle(double halfW, double halfH, double turn, double scale, double dx, double dy,
                             int width, int height);
int RenderPlaneFootage(const PlaneFootageOptions& options, const std::vector<PlaneCorners>& corners,
                       std::vector<std::string>& files, std::string* error = nullptr);
// Points shot s at the sequence (first file) keeping its frame range; 1 on success.
int AttachSequence(CvxI& app, ShInt s, const std::vector<std::string>& files);

}  // namespace corvex::shotkit
