#pragma once
// Shared pieces of the vector-kernel tests: forcing the processor feature bit
// the kernels dispatch on, and a guarded memory canvas whose every byte is
// compared between the scalar, AVX and AVX2 runs (so a stray write past the
// count shows up as a difference).

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>

#include "engine/platform/cpu_features.h"
#include "testsupport/testsupport.h"

namespace kerneltest {

// Whether this processor can run the AVX2 forms at all.
inline bool MachineHasAVX2() { return __builtin_cpu_supports("avx2"); }

// Sets cpu_features for the scope of a test and restores it after.
class ScopedCpuFeatures {
public:
    explicit ScopedCpuFeatures(int bits) : saved_(cpu_features) { cpu_features = bits; }
    ~ScopedCpuFeatures() { cpu_features = saved_; }
    ScopedCpuFeatures(const ScopedCpuFeatures&) = delete;
    ScopedCpuFeatures& operator=(const ScopedCpuFeatures&) = delete;

private:
    int saved_;
};

enum Form { kScalar, kAVX, kAVX2 };

// A 64-byte aligned block of random bytes, with 64 guard bytes before the
// usable area. Copies are byte-exact.
class Canvas {
public:
    static constexpr size_t kGuard = 64;
    explicit Canvas(size_t bytes) : size_(((bytes + 2 * kGuard) + 63) & ~size_t(63)) {
        mem_ = static_cast<uint8_t*>(std::aligned_alloc(64, size_));
        auto& rng = corvex::test::Rng();
        for (size_t i = 0; i < size_; i++) mem_[i] = static_cast<uint8_t>(rng());
    }
    Canvas(const Canvas& o) : size_(o.size_) {
        mem_ = static_cast<uint8_t*>(std::aligned_alloc(64, size_));
        std::memcpy(mem_, o.mem_, size_);
    }
    Canvas& operator=(const Canvas&) = delete;
    ~Canvas() { std::free(mem_); }

    template <class T>
    T* at(size_t byteOffset) {
        return reinterpret_cast<T*>(mem_ + kGuard + byteOffset);
    }
    // Index of the first differing byte relative to the usable area, or -1.
    long FirstDiff(const Canvas& o) const {
        for (size_t i = 0; i < size_; i++)
            if (mem_[i] != o.mem_[i]) return static_cast<long>(i) - static_cast<long>(kGuard);
        return -1;
    }
    // Fills count floats at byteOffset with values in [lo, hi).
    void Floats(size_t byteOffset, size_t count, float lo, float hi) {
        std::uniform_real_distribution<float> d(lo, hi);
        float* f = at<float>(byteOffset);
        for (size_t i = 0; i < count; i++) f[i] = d(corvex::test::Rng());
    }

private:
    uint8_t* mem_;
    size_t size_;
};

}  // namespace kerneltest
