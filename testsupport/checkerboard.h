#pragma once
// The rendered-checkerboard kit: a flat calibration grid (a checkerboard, or
// a grid of dark dots) seen in perspective through a known lens, rendered
// with anti-aliasing, with the exact image position and grid cell of every
// grid point kept as truth.
//
// The board lies in a plane, one unit per cell, its centre at the origin.
// Checkerboard squares fill columns x rows cells; the grid points are the
// cell corners, column 0 .. columns and row 0 .. rows counted from the
// board's top-left corner (board x to the right, y down), of which those of
// column 1 .. columns - 1 and row 1 .. rows - 1 are the inner corners. A dot grid has
// a dark disc on every cell corner 0 .. columns, 0 .. rows, centred on it.
// Around the board lies a bright margin, then the background.
//
// Camera: the board is turned by roll (about the view axis), then tilt
// (about the image x axis) and pan (about the image y axis), and pushed along
// the view axis to the distance where one cell spans cellPixels at the board
// centre; shift moves it across in undistorted normalised image units. A
// board point in camera space c (x right, y down, z forward) projects to the
// undistorted point u = (F c.x / c.z, F A c.y / c.z), F = 1 / tan(fov / 2),
// A the aspect, and the lens of the engine's classic quadratic convention
// d = u (1 + k (A^2 u.x^2 + u.y^2)) gives the image point (LensApply of
// solver_lens_engine.h). Pixels: the centre of column x lies at
// u = 2 (x + 0.5) / width - 1, as everywhere in the engine.
//
// Anti-aliasing: each pixel's value is its area average. Pixel corners are
// taken back through the lens exactly (LensRemove) and onto the board; a
// pixel whose corners all see one square, or that lies away from any disc
// edge, takes that colour; the others are sampled 16 x 16 times over the
// pixel, the board position of each sample interpolated from the corners.
// Then optional blur and noise, and quantisation to 8 bits (BMP) or 16 bits.
//
// Rows split over the engine's ParallelServer; the noise comes from the seed
// by pixel, so equal options give identical frames on any thread count.
// Links the engine only (no test framework).

#include <cstdint>
#include <string>
#include <vector>

#include "engine/platform/transform.h"
#include "engine/scene/handles.h"

class CvxI;
class ImgBuffer;
class ParallelServer;

namespace corvex::shotkit {

struct CheckerboardOptions {
    int width = 1920, height = 1080;
    int columns = 16, rows = 9;  // cells of the board
    double cellPixels = 96;      // one cell at the board centre, pixels
    double distort = -0.05;      // k of the classic quadratic lens
    double fovDeg = 50;          // horizontal field of view of the undistorted image
    double rollDeg = 4, tiltDeg = 8, panDeg = -12;
    PoinT shift;              // board centre off the image centre, undistorted units
    bool dots = false;        // a dark-dot grid instead of squares
    double dotRadius = 0.22;  // cells
    bool topLeftDark = true;  // the square of cell (0, 0)
    double margin = 0.6;      // bright margin around the board, cells
    double dark = 0.1, bright = 0.9, background = 0.45;
    double blurSigma = 0;   // pixels
    double noiseSigma = 0;  // levels of 1 / 255
    uint64_t seed = 1;
    bool sixteenBit = false;         // 16-bit buffer (DPX when written) instead of 8-bit (BMP)
    ParallelServer* pool = nullptr;  // null takes the engine's task_server (inline when null)
};

struct GridPointTruth {
    int column = 0, row = 0;  // board cell corner
    PoinT pixel;              // exact image position, pixels
    PoinT uv;                 // the same, normalised
    bool inside = false;      // at least 8 pixels inside the image
    // A checkerboard's inner corner, or a dot. The other points of a
    // checkerboard lie on its outline, where the squares meet the margin.
    bool inner = false;
};

struct CheckerboardFrame {
    int width = 0, height = 0;
    std::vector<float> levels;  // 0 .. 1, row-major, top row first, before quantisation
    std::vector<GridPointTruth> points;
};

// The exact image point of board point (x, y) (cell units from the board's
// top-left corner); 0 when it is behind the camera or beyond the lens' fold.
int CheckerboardProject(const CheckerboardOptions& options, double x, double y, PoinT& uv);

// Renders one view. 1, or 0 with error set.
int RenderCheckerboard(const CheckerboardOptions& options, CheckerboardFrame& frame,
                       std::string* error = nullptr);

// The rendered levels quantised into a new buffer (grey in all three
// channels), one reference for the caller; null on failure.
ImgBuffer* CheckerboardImage(const CheckerboardFrame& frame, bool sixteenBit);

// Renders every view (all of one size and depth) into folder as
// name + 4-digit number (from 1) + ".bmp" (".dpx" at 16 bits), then points
// the shot at the sequence: frames 0 .. views - 1, aspect width / height,
// 16-bit serving for DPX. truth gets each frame's rendering without its
// levels. 1, or 0 with error set.
int AttachCheckerboardShot(CvxI& app, ShInt shot, const std::vector<CheckerboardOptions>& views,
                           const std::string& folder, std::vector<CheckerboardFrame>& truth,
                           std::string* error = nullptr, const std::string& name = "board.");

}  // namespace corvex::shotkit
