#pragma once
// ColorMap: one colour lookup table read from a ".cube", ".1dlut", ".3dl",
// ".csp", ".ilut" or ".olut" file: an optional per-channel 1-D curve (the
// shaper, PreColorMap) followed by an optional 3-D grid with trilinear
// interpolation, in a 16-bit integer form and a float form.
//
// A map is filled by exactly one reader and never changed once handed out, so
// any number of threads may run Lookup on it; it is shared by an atomic
// reference count and destroyed by the release that takes the count to 0.

#include <cstdint>

#include "engine/images/pixel_types.h"
#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"

// Grid points per axis a file may ask for (an axis needs two to interpolate).
constexpr int kColorMapMinGrid = 2;
constexpr int kColorMapMaxGrid = 256;
// Points of a ".cube" 1-D part.
constexpr int kColorMapMaxCurve = 65536;

// One shaper curve; curve16 samples it at every 16-bit input.
class PreColorMap {
public:
    PreColorMap(const Tab<double>& inputs, const Tab<double>& outputs);
    ~PreColorMap();
    PreColorMap(const PreColorMap&) = delete;
    PreColorMap& operator=(const PreColorMap&) = delete;

    // Linear between the points, the end outputs beyond them.
    double map(double x) const;

    int32_t count = 0;
    double* inputs = nullptr;  // ascending
    double* outputs = nullptr;
    uint16_t* curve16 = nullptr;  // 65536 entries
};

class ColorMap {
public:
    ColorMap();
    ~ColorMap();
    ColorMap(const ColorMap&) = delete;
    ColorMap& operator=(const ColorMap&) = delete;

    int AddRef();
    // Destroys the map when the count falls to 0 or below; returns the new count.
    int Release();
    // 1 while the map is listed but its file not read yet.
    int Unread() const { return fileTime == 0; }

    // Load order of the cells that StoreNext fills: red fastest (0) or blue fastest (1).
    void StartLoad(int blueFastest);
    // Zero-filled grids for the current sizes; 0 when a size is out of bounds
    // or the memory cannot be had.
    int Build();
    // Stores one cell (clamping rgb to 0..1 in place for the 16-bit grid) and
    // advances the cursor; 0 when every cell is already filled.
    int StoreNext(float* rgb);
    // Cells stored since Build, and the grid's cell count.
    int64_t Stored() const { return stored_; }
    int64_t Cells() const { return int64_t(sizeR) * sizeG * sizeB; }

    // A shaper through the points; null when the lists are unusable or the
    // curve is the identity.
    static PreColorMap* BuildMap(const Tab<double>& x, const Tab<double>& y);

    // n pixels; in and out may be the same row. The 16-bit form leaves alpha
    // as it was without a grid and writes 0 with one.
    void Lookup(const Pixel* in, Pixel* out, int n) const;
    void Lookup(const FPixel* in, FPixel* out, int n) const;
    // A whole float image of rows with the given stride (in pixels), rows
    // split over the engine's pool; the result does not depend on the pool.
    void LookupImage(FPixel* pixels, int width, int height, int stride) const;

    // File readers: 1 on success; 0 after the warning message on a parse
    // failure, and silently when the file cannot be opened.
    int ReadIridas(const char* path);  // ".cube", ".1dlut"
    int Read3DL(const char* path);
    int ReadCSP(const char* path);
    int ReadResolve(const char* path, int olut);  // ".ilut" (0), ".olut" (1)

    // The last warning shown by a reader on this thread (for diagnosis).
    static const char* LastMessage();

    int32_t refCount = 0;
    RString title;
    RString path;
    uint64_t fileTime = 0;
    int32_t sizeR = 0, sizeG = 0, sizeB = 0;
    uint16_t* grid16 = nullptr;  // four words per cell, the fourth 0
    float* gridFloat = nullptr;  // three floats per cell, as read
    int32_t blueFastest = 0;
    int32_t lastR = 0, lastG = 0, lastB = 0;
    double lastRd = 0, lastGd = 0, lastBd = 0;
    PreColorMap* shaperR = nullptr;
    PreColorMap* shaperG = nullptr;
    PreColorMap* shaperB = nullptr;
    int32_t loadR = 0, loadG = 0, loadB = 0;

private:
    void FreeGrids();
    int64_t stored_ = 0;
};
