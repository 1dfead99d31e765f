#pragma once
// FMatrix: a minimal dense row-major matrix of floats, with storage, shape and
// element access only. Element (r, c) is data[r * cols + c].

#include <cstdint>

class FMatrix {
public:
    float* data = nullptr;  // owned, from malloc; null when empty
    int64_t rows = 0;
    int64_t cols = 0;
    int64_t count = 0;  // rows * cols as last allocated

    FMatrix() = default;
    // Uninitialised elements. On allocation failure the matrix stays empty.
    FMatrix(int64_t rows, int64_t cols);
    FMatrix(const FMatrix& other);
    ~FMatrix();

    // Frees the current data and adopts p (a malloc block); the shape stays.
    void Replace(float* p);

    // Copies this matrix's count floats from other; shapes are not changed, so
    // other must hold at least that many.
    FMatrix& operator=(const FMatrix& other);
    void Reshaped(const FMatrix& other) { *this = other; }

    float* operator[](int64_t i) { return data + i; }
    const float* operator[](int64_t i) const { return data + i; }
    float* operator()(int64_t r, int64_t c) { return data + r * cols + c; }
    const float* operator()(int64_t r, int64_t c) const { return data + r * cols + c; }

    // New shape; the leading values keep their flat positions, new ones are
    // undefined. Returns 0 (matrix unchanged) when the size is invalid or the
    // memory is not there.
    int Dim(int64_t rows, int64_t cols);
    // New shape only: rows * cols must equal count.
    void Reshape(int64_t r, int64_t c) {
        rows = r;
        cols = c;
    }
    void Zero();
};
