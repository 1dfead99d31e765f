#pragma once
// A zeroed work array for the 64-wide vertex and face kernels: the count
// raised to a multiple of 64 entries of per elements each, 64-byte aligned,
// freed with its owner. Without memory it throws std::bad_alloc, as the
// mesh cache's arrays do, for its callers to fail by their own answer.

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/platform/memhooks.h"

template <class T>
struct PaddedArray {
    PaddedArray(int n, int per) {
        const size_t bytes = (static_cast<size_t>((n + 63) & ~63) * per * sizeof(T) + 63) & ~size_t{63};
        p = static_cast<T*>(_aligned_malloc(bytes ? bytes : 64, 64));
        if (!p) throw std::bad_alloc();
        std::memset(static_cast<void*>(p), 0, bytes ? bytes : 64);
    }
    ~PaddedArray() { _aligned_free(p); }
    PaddedArray(const PaddedArray&) = delete;
    PaddedArray& operator=(const PaddedArray&) = delete;
    T* p;
};
