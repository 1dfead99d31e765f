#pragma once
// PrepWarp: the geometric preparation of one frame. For every output pixel
// it asks the frame's ROIalyzer where the pixel comes from in the input image
// and resamples the input there with the shot's filter (bilinear, Lanczos-2,
// Lanczos-3 or Mitchell-2). Lens, padding, stabilizer, 360VR and region of
// interest all happen in this one pass; rows are spread over the engine's
// pool through PrepWarpRunTask.
//
// Lives on the stack of one preprocessor step: constructed (which makes the
// output), Run once, destroyed (releasing the source unless it is kept).

#include <immintrin.h>

#include "engine/images/pixel_types.h"
#include "engine/platform/parallel_server.h"
#include "engine/platform/rect.h"
#include "engine/platform/transform.h"

class ImgBuffer;
class ROIalyzer;

class PrepWarp {
public:
    PrepWarp(ROIalyzer* geometry, ImgBuffer* source, int keepSource);
    ~PrepWarp();
    PrepWarp(const PrepWarp&) = delete;
    PrepWarp& operator=(const PrepWarp&) = delete;

    void BuildOutput();
    // The filled output, handed to the caller; null (with a log line) when
    // the source is narrower or lower than 2 pixels or the output rectangle
    // has a negative size.
    ImgBuffer* Run(int parallel);
    // Rows first .. end-1 of the rectangle; exactly one of row and frow is
    // non-null and selects the 16-bit or the float path.
    void RunInt(int first, int end, const RecT& rect, Pixel* row, FPixel* frow, unsigned char* arow);

    void HLFetch(const PoinT& p, Pixel* out);
    void HLFetch(const PoinT& p, FPixel* out, unsigned char* alpha);
    // Fetches at a position in source pixels; the background where the
    // kernel cannot reach the source.
    void BiFetch(const PoinT& p, Pixel* out);
    void BiFetch(const PoinT& p, FPixel* out, unsigned char* alpha);
    void Lanc2Fetch(const PoinT& p, Pixel* out);
    void Lanc2Fetch(const PoinT& p, FPixel* out, unsigned char* alpha);
    void Lanc3Fetch(const PoinT& p, Pixel* out);
    void Lanc3Fetch(const PoinT& p, FPixel* out, unsigned char* alpha);
    void Mitch2Fetch(const PoinT& p, Pixel* out);
    void Mitch2Fetch(const PoinT& p, FPixel* out, unsigned char* alpha);

    ROIalyzer* geometry;
    ImgBuffer* source;
    int keepSource;
    int srcWidth, srcHeight;
    ImgBuffer* output = nullptr;
    int hasAlpha = 0;
    int applyMode;
    int interp;
    Pixel background{0, 0, 0, 0};
    FPixel fbackground{0, 0, 0};

private:
    RecT OutputRect() const;
    // Maps output pixel (x, y) to a source position.
    int MapPixel(double x, double y, PoinT* s) const;
    template <int N, class Px>
    void SquareFetch(const PoinT& p, Px* out, unsigned char* alpha, const short* fixedTable,
                     const float* floatTable);
    void ReadTaps(int x, int y, int n, Pixel* taps);
    void BiFetch16(const PoinT& p, Pixel* out);
    __m128i BiCellDirect(int x0, int y0, float fx, float fy) const;
    void BiRowDirect(uint16_t* d, int w, const double* sx, const double* sy, const unsigned char* ok);
    template <int Interp>
    void Row16(int y, const RecT& rect, Pixel* row, double* sx, double* sy, unsigned char* ok);
    void ReadTaps(int x, int y, int n, FPixel* taps);

    int usable = 0;
    // A 16-bit B, G, R source read in place (null otherwise).
    const uint16_t* direct = nullptr;
    long directStride = 0;  // samples a row
    // A plain 16-bit B, G, R output written in place (null otherwise).
    uint16_t* outDirect = nullptr;
    long outStride = 0;
};

// Runs PrepWarp::RunInt over pool threads, each with rows of its own.
class PrepWarpRunTask : public ParallelTask {
public:
    PrepWarpRunTask(PrepWarp* warp, const RecT& rect, int slots);
    ~PrepWarpRunTask() override;
    void Run(int first, int count, int slot) override;

    PrepWarp* warp;
    Pixel** rows = nullptr;
    FPixel** frows = nullptr;
    unsigned char** arows = nullptr;
    RecT rect;
    int isFloat = 0;
    int slots;
};
