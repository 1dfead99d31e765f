#pragma once
// Shared pieces of the vector-kernel tests: forcing the processor feature bit
// the kernels dispatch on, and a guarded memory canvas whose every byte is
// compared between the scalar, AVX and AVX2 runs (so a stray write past the
// count shows up as a difference).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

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

// One kernel of a family: runs the given form on the canvas (arrays at fixed
// places in it, `shift` bytes off 64-byte alignment) and returns the kernel's
// result, 0 when it has none.
struct Kernel {
    const char* name;
    std::function<uint64_t(Canvas&, int n, size_t shift, Form form)> run;
};

// Every count from 0 to 100 at four misalignments: the AVX and AVX2 forms
// leave exactly the scalar form's bytes in the whole canvas (outputs and the
// memory around them) and return its result. Single-form kernels run their one
// form for both.
template <class MakeCanvas>
void ExpectFormsMatchScalar(const std::vector<Kernel>& kernels, MakeCanvas make) {
    const bool avx2 = MachineHasAVX2();
    for (const Kernel& k : kernels) {
        for (int n = 0; n <= 100; n++) {
            for (size_t shift : {0, 4, 12, 28}) {
                Canvas base = make();
                Canvas ref(base), a(base), b(base);
                const uint64_t want = k.run(ref, n, shift, kScalar);
                EXPECT_EQ(k.run(a, n, shift, kAVX), want) << k.name << " AVX n=" << n << " shift=" << shift;
                EXPECT_EQ(a.FirstDiff(ref), -1) << k.name << " AVX n=" << n << " shift=" << shift;
                if (avx2) {
                    EXPECT_EQ(k.run(b, n, shift, kAVX2), want)
                        << k.name << " AVX2 n=" << n << " shift=" << shift;
                    EXPECT_EQ(b.FirstDiff(ref), -1) << k.name << " AVX2 n=" << n << " shift=" << shift;
                }
                if (::testing::Test::HasFailure()) return;
            }
        }
    }
}

}  // namespace kerneltest
