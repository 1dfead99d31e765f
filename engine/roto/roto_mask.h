#pragma once
// The region rule rendered over pixels: an object's matte into an image
// (SetRotoAlphaTask) and the tint of every pixel it does not own over a
// display bitmap (RotoOverlayTask). Each pixel is decided by its centre
// alone; the rows run on the engine's pool in chunks of 16, each worker with
// its own row buffers, so the result does not depend on the thread count.
//
// An alpha image whose size differs from the target's is sampled at the
// pixel that covers the target pixel's centre, so no read leaves it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/platform/parallel_server.h"
#include "engine/scene/handles.h"

class CvxI;
class ImgBuffer;
class Spliney;
struct BITMAPINFOHEADER;

// The value of a pixel that no outline contains.
constexpr int kRotoUndecided = INT32_MIN;

// The outlines of a shot's taking-part splines at a frame, in list order,
// with one value each, decided along pixel rows.
class RotoLayers {
public:
    RotoLayers();
    ~RotoLayers();
    RotoLayers(const RotoLayers&) = delete;
    RotoLayers& operator=(const RotoLayers&) = delete;

    // The shot's splines that are neither ignored nor disabled at the frame,
    // each valued by its object (owners) or by 255 when its object is target
    // and 0 otherwise; the pixel columns of an image width wide.
    // Returns 0 when memory ran out for an outline: the layers then decide
    // nothing and must not be rendered.
    int Collect(CvxI& app, ShInt shot, int frame, int width, double aspect, Pint target, bool owners);
    // For the pixel centres of a row at y: values[i] the value of the last
    // listed outline that contains the centre, kRotoUndecided where none
    // does. inside holds width bytes, work width + 1 ints. Returns the
    // number of undecided pixels.
    int Decide(double y, int* values, unsigned char* inside, int* work) const;
    // The same for byte values (those of Collect without owners), filled
    // span by span: out[i] the value of the last outline containing the
    // centre, 0 where none does; decided (when given) 1 where one does, 0
    // elsewhere. spans holds 2 (width + 1) ints, work width + 1. Needs
    // Ascending(). Returns whether a pixel is left undecided.
    bool Paint(double y, unsigned char* out, unsigned char* decided, int* spans, int* work) const;
    bool Ascending() const { return ascending; }

    int Width() const { return int(columnX.size()); }

private:
    std::vector<std::unique_ptr<Spliney>> outlines;
    std::vector<int> values_;
    std::vector<double> columnX;
    std::vector<int> boxColumns;  // Spliney::BoxColumns of each outline, two ints each
    // Whether the columns run left to right (a positive aspect), as the row
    // test needs; else each pixel is tested alone.
    bool ascending = true;
};

// Per-slot row scratch, left unfilled when made: every row writes each
// byte it reads, so zeroing slots x rows of it on every call would be waste.
template <class T>
class RotoRowBuf {
public:
    void resize(size_t n) {
        if (n > size_) {
            data_.reset(new T[n]);
            size_ = n;
        }
    }
    T* data() const { return data_.get(); }
    T& operator[](size_t i) const { return data_[i]; }

private:
    std::unique_ptr<T[]> data_;
    size_t size_ = 0;
};

// Which pixel of a w x h alpha image covers the centre of each column and row
// of a target image.
struct AlphaSampling {
    // Nothing sampled (no image, or one without pixels) when image is null.
    void Set(ImgBuffer* image, int toWidth, int toHeight);
    int Row(int r) const;
    // The alpha image's row for target row r into dst (width bytes). A view
    // leaves the row's bytes off its source as they were: they read 0 here,
    // as its alpha at such a pixel is 0.
    void ReadRow(int r, unsigned char* dst) const;

    ImgBuffer* image = nullptr;
    int width = 0, height = 0, targetHeight = 0;
    std::vector<int> column;
};

class SetRotoAlphaTask : public ParallelTask {
public:
    SetRotoAlphaTask(CvxI* app, ImgBuffer* image, Pint object, int frame, int grey);
    ~SetRotoAlphaTask() override;
    void Run(int first, int count, int slot) override;

    CvxI* app;
    ImgBuffer* image;
    Pint object;
    int frame;
    ShInt shot;
    int width, height;
    double aspect;
    int grey;
    // Borrowed when the shot is alpha-sensitive; released by the destructor.
    AlphaSampling alpha;
    // DoesAlphaMatch of the object for every alpha byte.
    bool match[256];
    // Per thread slot: the row's bytes (and its grey pixels), the alpha
    // image's row, and the deciding scratch.
    struct Rows {
        RotoRowBuf<unsigned char> out, rgb, alphaRow, inside;
        RotoRowBuf<int> values, work, spans;
    };
    std::vector<Rows> rows;
    RotoLayers layers;
    // 0 when an outline could not be made: nothing is written then.
    int collected = 0;
    // Rows decided pixel by pixel (RotoLayers::Decide) instead of span by
    // span: the reference the span fill is compared against.
    bool perPixel = false;
};

class RotoOverlayTask : public ParallelTask {
public:
    RotoOverlayTask(CvxI* app, const BITMAPINFOHEADER* header, const unsigned char* pixels, Pint object,
                    int frame, int opacity);
    ~RotoOverlayTask() override;
    void Run(int first, int count, int slot) override;

    CvxI* app;
    const unsigned char* source;
    // A new block of stride x height bytes, handed to the caller; null when
    // the bitmap cannot be taken or an outline cannot be made (see
    // OverlayRotoMask).
    unsigned char* output = nullptr;
    int frame;
    int64_t stride = 0;
    int bytesPerPixel = 0;
    int width = 0, height = 0;
    double aspect = 1;
    AlphaSampling alpha;
    ShInt shot;
    Pint object;
    // 0x00BBGGRR, scaled by the opacity.
    int colourA = 0, colourB = 0;
    int weight = 0;
    int checkerMask = 16;
    int rowShift = 0;
    bool match[256];
    struct Rows {
        RotoRowBuf<unsigned char> alphaRow, inside;
        RotoRowBuf<int> values, work;
    };
    std::vector<Rows> rows;
    RotoLayers layers;
};

// Rows 0 .. rows - 1 in chunks of 16 on the pool, or here (slot 0) when the
// pool has no workers or is running another task.
void RunRotoRows(ParallelTask* task, int rows);
// Thread slots a task run by RunRotoRows may see.
int RotoSlots();
