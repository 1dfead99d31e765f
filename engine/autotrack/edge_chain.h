#pragma once
// Corner finding on edge chains: an oriented Gaussian-derivative filter gives
// every pixel an edge strength and direction, strong ridge pixels are chased
// into chains along edges of nearly constant direction, a line is fitted to
// each chain end, and where an end's extension meets another chain at a sharp
// enough angle a corner blip is made. The same stages draw the edge and chain
// displays of the camera view.
//
// Directions are 8-bit angle codes, 256 per turn, in image axes (x right, y
// down). Chain points are in pixel coordinates: pixel (x, y) has its centre at
// (x, y).

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/platform/fpoint.h"
#include "engine/scene/handles.h"

class CvxI;
struct BWImage;
struct BITMAPINFOHEADER;

// The shot's edge settings in the units the chains work in.
struct EdgeSettings {
    int threshold = 800;          // least magnitude of an edge pixel
    double contrast = 0.2;        // how far a ridge must stand above its flanks, of its height
    int minChain = 12;            // points of the shortest chain kept
    int intersectDistance = 18;   // pixels an end may reach to a corner
    int reach = 22;               // the end's reach on the grid: distance plus margin
    int cutoff = 3;               // points at each end left out of its fit
    int backup = 10;              // further points in each end's fit
    int curvature = 24;           // codes a chase may turn in all (half each way)
    int sharpness = 32;           // codes two lines must differ by (half each way, modulo 128)
    double saturation = 8000;     // magnitude shown at full brightness

    static EdgeSettings FromShot(CvxI* app, ShInt shot);
};

// One chain: its points in order along the edge and the line fitted to each end.
struct EJChain {
    std::vector<FPoint> points;
    FPoint endA{}, innerA{};  // fitted first end and the point one pixel inward
    FPoint innerB{}, endB{};
    int angleA = 0, angleB = 0;  // codes of the normals of the end lines
    float strengthA = 0, strengthB = 0;  // mean magnitude over each end's fit

    // Fits both ends: points cutoff .. e from the first end and the same count
    // from the last, e = min(L - 1, cutoff + backup). 0 when a fit has fewer
    // than two points or all its points coincide: the chain has no line.
    int Approx(const uint16_t* magnitude, int width, int height, int cutoff, int backup);
    // A line through points first .. last whose direction points toward the
    // anchor; end is the anchor projected onto it, inner one pixel back. 0 for
    // a fit without a direction (fewer than two distinct points).
    int Fit(int first, int last, FPoint anchor, const uint16_t* magnitude, int width, int height, FPoint& end,
            FPoint& inner, int& angle, float& strength) const;
};

// The chains (by index) that may reach one 64-pixel cell.
struct EdgeBin {
    std::vector<int> chains;
    void Add(int chain);
};

// One meeting of two chains; the chain found earlier comes first.
struct EdgeInter {
    int first = 0, second = 0;            // chain indices, first < second
    int firstAngle = 0, secondAngle = 0;  // codes of the two lines' normals
    FPoint point{};                       // pixel coordinates
    float strength = 0;
};

// The working object of one frame's corner finding or edge display.
class EdgeChain {
public:
    EdgeChain(CvxI* app, ShInt shot, BWImage* image, int hsize, int vsize);
    EdgeChain(const EdgeSettings& settings, BWImage* image, int hsize, int vsize);
    EdgeChain(const EdgeChain&) = delete;
    EdgeChain& operator=(const EdgeChain&) = delete;

    // False when the image was unusable or the maps could not be made; every
    // stage then does nothing.
    bool Ok() const { return ok; }

    // Smoothing (derivative 0) or odd derivative taps, signed 16-bit, for a
    // nominal size; 64-byte aligned and zero padded (free with _aligned_free).
    // size becomes the tap count. Null for a size below 1.
    static int16_t* GaussEdgeCoef(int& size, int wide, int derivative);
    // The magnitude and direction maps of image (of this object's size).
    void GaussEdgeFilter(BWImage* image, int hsize, int vsize, int wide);
    // Chains, then the line at each of their ends.
    void Process();
    // Meetings of chain ends with other chains, one record per pair.
    void Intersect();
    // The frame's list again with one corner blip per meeting appended.
    void SaveAsBlips(CvxI* app, ShInt shot, int frame);
    // 24-bit bottom-up displays of the image's size; the caller frees bits
    // (null and a zero header when nothing can be shown).
    void SetEInto(BITMAPINFOHEADER& header, void*& bits);  // the edge filter
    void SetCInto(BITMAPINFOHEADER& header, void*& bits);  // chains and meetings
    // The colour of a hue on a three-part wheel (red 0, green 1, blue 2).
    static void Hang2RGB(double brightness, double hue, int& red, int& green, int& blue);

    // ---- Stages, open for tests ----
    void Explore();
    void ApproxAll();
    void Gridify();
    void GridScan();
    int OKSeed(int x, int y, int s) const;
    int Contrasty(int x, int y, int s) const;
    // Chases both ways from the seed (x, y) of code s; the chain is kept when long enough.
    void Chase(int x, int y, int s);
    void ChaseFrom(int x, int y, int s, int n, std::vector<FPoint>& points);
    // The one of neighbour directions n - 1, n, n + 1 with the largest magnitude.
    int Hilliest(int x, int y, int n) const;
    FPoint FinePosn(int x, int y, int s) const;
    // Tests one end (P end, Q inner) of chain `chain` against the other chains of a cell.
    void CheckInter(int chain, FPoint P, FPoint Q, int angle, float strength, const EdgeBin& bin);
    // 1 when the end's line meets chain K within reach: t its distance ahead of the end.
    int Collide(FPoint P, FPoint Q, int angle, const EJChain& K, double& t, int& angleK, float& strengthK) const;
    void Recombine();

    // Angle code of a direction (atan2 of y and x), and of its normal.
    static int AngleCode(double dx, double dy);
    static int NormalCode(double dx, double dy);
    // The octant (neighbour direction) nearest an angle code.
    int Octant(int code) const { return octant[code & 255]; }

    int Mag(int x, int y) const {
        return unsigned(x) < unsigned(width) && unsigned(y) < unsigned(height) ? magnitude[size_t(y) * width + x]
                                                                                 : 0;
    }
    bool Marked(int x, int y) const {
        return unsigned(x) < unsigned(width) && unsigned(y) < unsigned(height) && mark[size_t(y) * width + x];
    }

    EdgeSettings settings;
    int width = 0, height = 0;
    int hsize = 0, vsize = 0;
    int hhalf = 0, vhalf = 0;
    std::vector<uint16_t> magnitude;  // width * height
    std::vector<uint8_t> direction;   // angle codes, width * height
    std::vector<uint8_t> mark;        // 1 where a chain passed
    double cosTable[256] = {}, sinTable[256] = {};
    uint8_t octant[256] = {};
    std::vector<std::unique_ptr<EJChain>> chains;
    int gridWidth = 0, gridHeight = 0;
    std::vector<EdgeBin> grid;  // gridWidth * gridHeight cells of 64 x 64 pixels
    std::vector<EdgeInter> inters;

private:
    void Build(BWImage* image, int hs, int vs);
    bool ok = false;
};
