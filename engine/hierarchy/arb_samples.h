#pragma once
// Sample vectors of the hierarchy tracker (separate 64-byte aligned arrays per
// component, so that four samples load as one vector), the 16 x 16 patches
// cut around mapped samples, and their window-weighted difference.

#include <cstdint>
#include <cstring>

#include "engine/platform/parallel_server.h"

class ZPImage;
class ArbElement;
class ArbFOMElement;

// Arrays of count elements each; contents are not kept when they grow.
template <class T, int K>
class SOAArrays {
public:
    SOAArrays() = default;
    explicit SOAArrays(int n) { SetCount(n); }
    ~SOAArrays() { Free(); }
    SOAArrays(const SOAArrays&) = delete;
    SOAArrays& operator=(const SOAArrays&) = delete;
    void SetCount(int n);

    int count = 0;
    int capacity = 0;

protected:
    void Free();
    T* a_[K] = {};
};

class SOAVector : public SOAArrays<double, 3> {
public:
    using SOAArrays::SOAArrays;
    double* x() const { return a_[0]; }
    double* y() const { return a_[1]; }
    double* z() const { return a_[2]; }
};

class SOAPoint : public SOAArrays<double, 2> {
public:
    using SOAArrays::SOAArrays;
    double* x() const { return a_[0]; }
    double* y() const { return a_[1]; }
};

class SOAFVector : public SOAArrays<float, 3> {
public:
    using SOAArrays::SOAArrays;
    float* x() const { return a_[0]; }
    float* y() const { return a_[1]; }
    float* z() const { return a_[2]; }
};

// The validity word of a mapped sample: all bits set when usable, all clear
// when not. Readers test it as a double against zero (all ones is a NaN).
inline double ArbValidWord(bool usable) {
    const uint64_t bits = usable ? ~uint64_t(0) : 0;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}
inline bool ArbUsable(double word) { return word != 0.0; }

// Axis-aligned 16 x 16 patch centred on (x, y); 0 on success, 1 when too near
// the edge of image (patch untouched).
int ArbSampleNR(double x, double y, const ZPImage* image, ZPImage* patch);
// The patch on a grid turned by theta; 0 on success, 1 when too near the edge.
int ArbSampleRot(double x, double y, double cosT, double sinT, const ZPImage* image, ZPImage* patch);
// Sum over the patch of |reference - patch| x mask, over one or three planes;
// 0 for any other plane count.
double ArbMaskFOM(const ZPImage* reference, const ZPImage* patch, const ZPImage* mask);

// Image figure of merit of one element: one sample pair per mapped sample.
class ArbComputeFOMTask : public ParallelTask {
public:
    explicit ArbComputeFOMTask(int channels);
    ~ArbComputeFOMTask() override;
    void Setup(ArbElement* element, ArbFOMElement* out, const ZPImage* image);
    void Run(int first, int count, int thread) override;

    int numScratch = 0;
    ZPImage** scratch = nullptr;
    ArbFOMElement* out = nullptr;
    int lost = 0;  // only ever goes from 0 to 1
    ArbElement* element = nullptr;
    const ZPImage* image = nullptr;
    ZPImage** refs = nullptr;
    double valueScale = 0;
    double cosT = 1, sinT = 0;
};
