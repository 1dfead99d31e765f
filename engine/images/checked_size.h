#pragma once
// Sizes made from outside numbers (file headers, requested frame sizes): every
// product is checked, so a header that would overflow one is refused instead
// of wrapping into a small allocation or a wrong stride.

#include <climits>
#include <cstdint>
#include <initializer_list>

namespace checked_size {

// The product of the factors; -1 when a factor is negative or the product
// passes limit.
inline int64_t Product(std::initializer_list<int64_t> factors, int64_t limit = INT64_MAX) {
    int64_t p = 1;
    for (int64_t f : factors) {
        if (f < 0 || __builtin_mul_overflow(p, f, &p) || p > limit) return -1;
    }
    return p;
}

// Elements in one row of a pixel block: samples × width rounded up to a
// multiple of 4. -1 when a size is negative or when a row or the whole block
// of height rows, in bytes, passes INT_MAX: a buffer reports its row bytes
// and pixel bytes as int, so no block is made that they cannot describe.
inline int PaddedStride(int width, int height, int samples, int elementBytes) {
    const int64_t samplesInRow = Product({width, samples}, INT_MAX - 3);
    if (samplesInRow < 0) return -1;
    const int64_t stride = (samplesInRow + 3) & ~int64_t(3);
    if (Product({stride, elementBytes}, INT_MAX) < 0 || Product({stride, height, elementBytes}, INT_MAX) < 0)
        return -1;
    return int(stride);
}

}  // namespace checked_size
