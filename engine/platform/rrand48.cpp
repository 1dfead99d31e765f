#include "engine/platform/rrand48.h"

namespace {
constexpr int32_t kM1 = 2147483563, kA1 = 40014, kQ1 = 53668, kR1 = 12211;
constexpr int32_t kM2 = 2147483399, kA2 = 40692, kQ2 = 52774, kR2 = 3791;
constexpr int32_t kDiv = 1 + (kM1 - 1) / 32;  // 67108862

// Schrage's method keeps a * s mod m inside 31 bits.
inline int32_t Step(int32_t s, int32_t a, int32_t q, int32_t r, int32_t m) {
    int32_t k = s / q;
    s = a * (s - k * q) - k * r;
    if (s < 0) s += m;
    return s;
}
}  // namespace

void RRand48::Seed(int seed) {
    if (seed == 0) seed = kDefaultSeed;
    s1_ = seed;
    s2_ = seed;
    for (int j = 39; j >= 0; --j) {
        s1_ = Step(s1_, kA1, kQ1, kR1, kM1);
        if (j < 32) table_[j] = s1_;
    }
    last_ = table_[0];
}

int RRand48::Uni() {
    s1_ = Step(s1_, kA1, kQ1, kR1, kM1);
    s2_ = Step(s2_, kA2, kQ2, kR2, kM2);
    int j = last_ / kDiv;
    last_ = table_[j] - s2_;
    table_[j] = s1_;
    if (last_ < 1) last_ += kM1 - 1;
    return last_;
}

int RRand48::Bip() {
    uint32_t a = static_cast<uint32_t>(Uni());
    uint32_t b = static_cast<uint32_t>(Uni());
    return static_cast<int>((a * 2u) ^ (b / 2u));
}

void RRand48::Perturb(int d1, int d2) {
    int64_t a = static_cast<int64_t>(s1_) + d1;
    if (a < 0) a += kM1;
    else if (a >= kM1) a -= kM1;
    int64_t b = static_cast<int64_t>(s2_) + d2;
    if (b < 0) b += kM2;
    else if (b >= kM2) b -= kM2;
    s1_ = static_cast<int32_t>(a);
    s2_ = static_cast<int32_t>(b);
}

RRand48 ransed;
