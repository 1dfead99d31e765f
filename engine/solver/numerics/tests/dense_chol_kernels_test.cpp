#include "engine/solver/numerics/dense_chol_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/platform/cpu_features.h"
#include "engine/platform/kernel_dispatch.h"
#include "engine/solver/numerics/cholesky.h"
#include "numerics_fixtures.h"
#include "testsupport/number_exchange.h"
#include "testsupport/testsupport.h"

namespace {

using namespace numerics_test;
using corvex::test::Uniform;
namespace dc = densechol;

constexpr int kB = dc::kBlock;
// Blocks live inside wider matrices, so a kernel that takes the block's
// width for the row stride, or writes past the block, is caught.
constexpr int kStride = 61;

bool HasAvx2Fma() {
    CheckCPUFeatures();
    return KernelsUseFusedAVX2();
}

// The vector forms this processor can run, each with the plain form it must equal.
struct FormPair {
    const dc::Kernels* vector;
    const dc::Kernels* plain;
};
std::vector<FormPair> Forms() {
    std::vector<FormPair> forms{{&dc::Avx(), &dc::Plain(false)}};
    if (HasAvx2Fma()) forms.push_back({&dc::Avx2(), &dc::Plain(true)});
    return forms;
}

std::vector<double> RandomStrided(int rows) {
    std::vector<double> m(static_cast<size_t>(rows) * kStride);
    for (double& v : m) v = Uniform(-1, 1);
    return m;
}

std::vector<double> Packed(const std::vector<double>& l, int nr) {
    std::vector<double> p(dc::kPackedDoubles, std::nan(""));
    dc::Pack(l.data(), kStride, nr, p.data());
    return p;
}

// Row and column counts of the edge cases: one element, less than one
// register tile, exactly one, one more, and whole or nearly whole blocks.
const int kSizes[] = {1, 5, 6, 7, 8, 9, 13, 40, 47, 48};

TEST(DenseCholKernels, VectorFormsGiveThePlainFormsBits) {
    for (const FormPair& f : Forms()) {
        for (int nj : kSizes)
            for (int nl : kSizes) {
                const std::vector<double> lj = RandomStrided(nj), ll = RandomStrided(nl);
                const std::vector<double> pj = Packed(lj, nj), pl = Packed(ll, nl);
                std::vector<double> c = RandomStrided(kB), want = c;
                f.vector->mulTDec(c.data(), kStride, nj, nl, pj.data(), pl.data());
                f.plain->mulTDec(want.data(), kStride, nj, nl, pj.data(), pl.data());
                ASSERT_EQ(std::memcmp(c.data(), want.data(), sizeof(double) * c.size()), 0)
                    << f.vector->name << " mulTDec " << nj << "x" << nl;
            }
        for (int nr : kSizes) {
            const std::vector<double> l = RandomStrided(nr);
            const std::vector<double> p = Packed(l, nr);
            std::vector<double> c = RandomStrided(kB), want = c;
            f.vector->mulTDecLower(c.data(), kStride, nr, p.data());
            f.plain->mulTDecLower(want.data(), kStride, nr, p.data());
            ASSERT_EQ(std::memcmp(c.data(), want.data(), sizeof(double) * c.size()), 0)
                << f.vector->name << " mulTDecLower " << nr;

            std::vector<double> upper = RandomStrided(kB), left(dc::kLeftDoubles),
                                packedUpper(dc::kRightDoubles);
            dc::PackLeft(l.data(), kStride, nr, left.data());
            dc::PackUpper(upper.data(), kStride, kB, packedUpper.data());
            std::vector<double> t = RandomStrided(kB), tWant = t;
            f.vector->mulUT(t.data(), kStride, nr, left.data(), packedUpper.data());
            f.plain->mulUT(tWant.data(), kStride, nr, left.data(), packedUpper.data());
            ASSERT_EQ(std::memcmp(t.data(), tWant.data(), sizeof(double) * t.size()), 0)
                << f.vector->name << " mulUT " << nr;
        }
    }
}

// The plain forms against the products written out directly, so that a
// layout fault shared by a plain form and its vector form shows too. Only the
// block is written; the rest of each row and the rows below keep their values.
TEST(DenseCholKernels, PlainFormsComputeTheProductsOnTheBlockOnly) {
    for (bool fused : {false, true}) {
        const dc::Kernels& k = dc::Plain(fused);
        for (int nr : {1, 7, 48}) {
            const int nl = nr == 48 ? 29 : nr + 2;
            const std::vector<double> lj = RandomStrided(nr), ll = RandomStrided(nl);
            const std::vector<double> pj = Packed(lj, nr), pl = Packed(ll, nl);
            const std::vector<double> c0 = RandomStrided(kB);

            std::vector<double> c = c0;
            k.mulTDec(c.data(), kStride, nr, nl, pj.data(), pl.data());
            std::vector<double> lower = c0;
            k.mulTDecLower(lower.data(), kStride, nr, pj.data());
            std::vector<double> upper = RandomStrided(kB), left(dc::kLeftDoubles),
                                packedUpper(dc::kRightDoubles);
            dc::PackLeft(lj.data(), kStride, nr, left.data());
            dc::PackUpper(upper.data(), kStride, kB, packedUpper.data());
            std::vector<double> t = c0;
            k.mulUT(t.data(), kStride, nr, left.data(), packedUpper.data());

            for (int i = 0; i < kB; i++)
                for (int j = 0; j < kStride; j++) {
                    const size_t at = static_cast<size_t>(i) * kStride + j;
                    double dot = 0, self = 0, tri = 0;
                    for (int p = 0; p < kB; p++) {
                        if (i < nr && j < nl) dot += lj[i * kStride + p] * ll[j * kStride + p];
                        if (i < nr && j < nr) self += lj[i * kStride + p] * lj[j * kStride + p];
                        if (i < nr && j < kB && p <= j) tri += lj[i * kStride + p] * upper[p * kStride + j];
                    }
                    const bool inBlock = i < nr && j < nl, inLower = i < nr && j <= i,
                               inRows = i < nr && j < kB;
                    EXPECT_NEAR(c[at], inBlock ? c0[at] - dot : c0[at], inBlock ? 1e-13 : 0) << i << "," << j;
                    EXPECT_NEAR(lower[at], inLower ? c0[at] - self : c0[at], inLower ? 1e-13 : 0)
                        << i << "," << j;
                    EXPECT_NEAR(t[at], inRows ? tri : c0[at], inRows ? 1e-13 : 0) << i << "," << j;
                }
        }
    }
}

// Clears the AVX2 bit for the life of the object, so the AVX form is chosen.
class AvxOnly {
public:
    AvxOnly() : saved_(cpu_features) { cpu_features &= ~kCpuAVX2; }
    ~AvxOnly() { cpu_features = saved_; }

private:
    int saved_;
};

// Each form of the dense factorisation against numpy's Cholesky, with the
// last block short (100 = 48 + 48 + 4, 145 = 3 x 48 + 1), on the serial path
// and on a pool; and each form the same on one and on eight threads.
TEST(DenseCholKernels, EachFormFactorsLikeNumpyOnAnyThreadCount) {
    std::vector<Matrix> cases;
    std::string input;
    for (int n : {100, 145}) {
        cases.push_back(RandomSpd(n));
        input += MatrixLine(cases.back());
    }
    auto want = NumpyLines(
        "import sys, numpy as np\n"
        "for line in sys.stdin:\n"
        "    v = line.split()\n"
        "    n = int(v[0])\n"
        "    a = np.array([float(x) for x in v[2:]]).reshape(n, n)\n"
        "    print(' '.join(repr(float(x)) for x in np.linalg.cholesky(a).ravel()))\n",
        input);
    ASSERT_EQ(want.size(), cases.size());
    const bool avx2 = HasAvx2Fma();
    for (bool avxOnly : {true, false}) {
        if (!avxOnly && !avx2) continue;
        std::optional<AvxOnly> scope;
        if (avxOnly) scope.emplace();
        EXPECT_STREQ(dc::ForThisProcessor().name, avxOnly ? "AVX" : "AVX2");
        for (size_t c = 0; c < cases.size(); c++) {
            const int n = static_cast<int>(cases[c].rows);
            ASSERT_EQ(want[c].size(), static_cast<size_t>(n) * n);
            std::vector<std::vector<double>> factors;
            for (int threads : {0, 1, 8}) {
                PoolScope pool(threads);
                CholCache cache;
                Matrix f(cases[c]);
                ASSERT_EQ(ChoPar(f.data, n, n, nullptr, &cache, nullptr), n);
                for (int i = 0; i < n; i++)
                    for (int j = 0; j <= i; j++)
                        ASSERT_NEAR(f(i, j), want[c][static_cast<size_t>(i) * n + j], 1e-12)
                            << (avxOnly ? "AVX" : "AVX2") << " n " << n << " threads " << threads << " at "
                            << i << "," << j;
                factors.emplace_back(f.data, f.data + f.count);
            }
            EXPECT_EQ(factors[0], factors[1]) << n;
            EXPECT_EQ(factors[1], factors[2]) << n;
        }
    }
}

}  // namespace
