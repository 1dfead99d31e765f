#pragma once
// RRand48: L'Ecuyer's combined multiplicative congruential generator with a
// 32-entry Bays-Durham shuffle, in 31-bit integer arithmetic. Seedable and
// repeatable across runs and platforms.

#include <cstdint>

class RRand48 {
public:
    static constexpr int32_t kDefaultSeed = static_cast<int32_t>(0xC01DDEA1u);

    RRand48() { Seed(0); }
    explicit RRand48(int seed) { Seed(seed); }

    void Seed(int seed);
    int Uni();                              // 1 .. 2147483562
    double Dbl() { return Uni() * (1.0 / 2147483648.0); }  // in (0, 1)
    int Bip();                              // 32 random bits
    void Perturb(int d1, int d2);

private:
    int32_t s1_ = 0;
    int32_t s2_ = 0;
    int32_t last_ = 0;
    int32_t table_[32] = {};
};

// The engine's global generator (random plane trials and the like); seeded
// with 0 at start-up, reseeded by whoever needs a repeatable run.
extern RRand48 ransed;
