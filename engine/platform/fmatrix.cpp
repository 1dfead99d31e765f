/*
 * Manages the malloc block behind a float matrix: allocation, deep copy, resizing and release.
 * Construction goes through Dim, which gets its size from ElementCount and changes the shape only
 * once the storage is settled. Copying, assignment and zeroing go by count, not by the shape.
 */
#include "engine/platform/fmatrix.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// rows * cols as an element count, or -1 when negative or too large to allocate.
int64_t ElementCount(int64_t rows, int64_t cols) {
    if (rows < 0 || cols < 0) return -1;
    // Settled before the division below, which would otherwise divide by a zero cols.
    if (rows == 0 || cols == 0) return 0;
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / static_cast<int64_t>(sizeof(float));
    // Dividing avoids overflow in the test itself: with cols = 2^31 the limit is 2^30 - 1 rows.
    if (rows > kMax / cols) return -1;
    return rows * cols;
}

}  // namespace

FMatrix::FMatrix(int64_t r, int64_t c) { Dim(r, c); }

FMatrix::FMatrix(const FMatrix& other) {
    // The source's count, not rows * cols: a reshaped source keeps its own count.
    if (other.count <= 0 || !other.data) {
        rows = other.rows;
        cols = other.cols;
        return;
    }
    data = static_cast<float*>(std::malloc(sizeof(float) * static_cast<size_t>(other.count)));
    if (!data) return;
    std::memcpy(data, other.data, sizeof(float) * static_cast<size_t>(other.count));
    rows = other.rows;
    cols = other.cols;
    count = other.count;
}

FMatrix::~FMatrix() { std::free(data); }

void FMatrix::Replace(float* p) {
    // Adopting the block already held must not free it.
    if (p == data) return;
    std::free(data);
    data = p;
}

FMatrix& FMatrix::operator=(const FMatrix& other) {
    if (this != &other && count > 0 && data && other.data) {
        std::memmove(data, other.data, sizeof(float) * static_cast<size_t>(count));
    }
    return *this;
}

int FMatrix::Dim(int64_t r, int64_t c) {
    int64_t n = ElementCount(r, c);
    if (n < 0) return 0;
    // An equal count keeps the block: going from 2 x 6 to 3 x 4 touches no element.
    if (n != count || (n > 0 && !data)) {
        if (n == 0) {
            std::free(data);
            data = nullptr;
        } else {
            float* p = static_cast<float*>(std::realloc(data, sizeof(float) * static_cast<size_t>(n)));
            // A failed realloc leaves the old block valid, so data still owns it.
            if (!p) return 0;
            data = p;
        }
    }
    rows = r;
    cols = c;
    count = n;
    return 1;
}

void FMatrix::Zero() {
    if (data && count > 0) std::memset(data, 0, sizeof(float) * static_cast<size_t>(count));
}
