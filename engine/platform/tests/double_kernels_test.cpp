#include "engine/platform/double_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "testsupport/number_exchange.h"

namespace {

using corvex::test::Uniform;

constexpr double kGuard = -777.0;

// An array of n random values starting `offset` doubles past a 32-byte
// boundary, with guard values on both sides.
struct Buffer {
    std::vector<double> store;
    double* p;
    long n;
    Buffer(long count, int offset) : store(count + 16, kGuard), n(count) {
        double* base = store.data() + 4;
        while (reinterpret_cast<uintptr_t>(base) & 31) base++;
        p = base + offset;
        for (long i = 0; i < n; i++) p[i] = Uniform(-2, 2);
    }
    bool GuardsIntact() const {
        for (const double* q = store.data(); q < p; q++)
            if (*q != kGuard) return false;
        for (const double* q = p + n; q < store.data() + store.size(); q++)
            if (*q != kGuard) return false;
        return true;
    }
};

const long kCounts[] = {0, 1, 2, 3, 4, 7, 15, 16, 17, 23, 31, 33, 100};

TEST(DoubleKernelsTest, ElementWiseKernelsEqualPlainLoopsAndStayInBounds) {
    for (long n : kCounts) {
        for (int off : {0, 1, 3}) {
            Buffer a(n, off), b(n, (off + 1) % 4);
            std::vector<double> p0(a.p, a.p + n), q0(b.p, b.p + n);
            const double s = Uniform(-3, 3);
            auto check = [&](const char* name, auto kernel, auto plain) {
                std::copy(p0.begin(), p0.end(), a.p);
                std::copy(q0.begin(), q0.end(), b.p);
                kernel();
                std::vector<double> p = p0, q = q0;
                plain(p, q);
                for (long i = 0; i < n; i++) {
                    ASSERT_EQ(a.p[i], p[i]) << name << " n=" << n << " i=" << i;
                    ASSERT_EQ(b.p[i], q[i]) << name << " n=" << n << " i=" << i;
                }
                EXPECT_TRUE(a.GuardsIntact() && b.GuardsIntact()) << name << " n=" << n;
            };
            using V = std::vector<double>;
            check(
                "veczero", [&] { veczero(a.p, n); }, [&](V& p, V&) { p.assign(n, 0.0); });
            check(
                "veccopy", [&] { veccopy(a.p, b.p, static_cast<int>(n)); }, [&](V& p, V& q) { p = q; });
            check(
                "vecadd", [&] { vecadd(a.p, b.p, n); },
                [&](V& p, V& q) {
                    for (long i = 0; i < n; i++) p[i] += q[i];
                });
            check(
                "vecsub", [&] { vecsub(a.p, b.p, n); },
                [&](V& p, V& q) {
                    for (long i = 0; i < n; i++) p[i] -= q[i];
                });
            check(
                "vecsclcpy", [&] { vecsclcpy(a.p, s, b.p, n); },
                [&](V& p, V& q) {
                    for (long i = 0; i < n; i++) p[i] = s * q[i];
                });
            check(
                "vecscl", [&] { vecscl(a.p, s, n); },
                [&](V& p, V&) {
                    for (long i = 0; i < n; i++) p[i] *= s;
                });
            check(
                "vecscladd", [&] { vecscladd(a.p, s, b.p, n); },
                [&](V& p, V& q) { scalar::vecscladd(p.data(), s, q.data(), n); });
            const double c = Uniform(-1, 1), sn = Uniform(-1, 1);
            check(
                "vecrot", [&] { vecrot(a.p, b.p, c, sn, static_cast<int>(n)); },
                [&](V& p, V& q) { scalar::vecrot(p.data(), q.data(), c, sn, static_cast<int>(n)); });
            if (off == 0) {
                Buffer al(n, 0), bl(n, 0);
                std::vector<double> want(al.p, al.p + n);
                for (long i = 0; i < n; i++) want[i] += bl.p[i];
                vecaddAl(al.p, bl.p, n);
                for (long i = 0; i < n; i++) ASSERT_EQ(al.p[i], want[i]) << "vecaddAl n=" << n;
                veczeroAl(al.p, n);
                for (long i = 0; i < n; i++) ASSERT_EQ(al.p[i], 0.0) << "veczeroAl n=" << n;
                EXPECT_TRUE(al.GuardsIntact());
            }
        }
    }
}

TEST(DoubleKernelsTest, VecdotFollowsItsSummationOrderBitForBit) {
    for (long n : kCounts) {
        Buffer a(n, 1), b(n, 2);
        // Values of very different size make the order visible in the last bits.
        for (long i = 0; i < n; i++) a.p[i] *= (i % 3 == 0) ? 1e8 : 1e-3;
        EXPECT_EQ(vecdot(a.p, b.p, n), scalar::vecdot(a.p, b.p, n)) << n;
    }
    std::vector<double> ones(20, 1.0);
    EXPECT_EQ(vecdot(ones.data(), ones.data(), 20), 20.0);
    EXPECT_EQ(vecdot(ones.data(), ones.data(), 0), 0.0);
    EXPECT_EQ(vecdot(ones.data(), ones.data(), -3), 0.0);
}

TEST(DoubleKernelsTest, VecdotOf23ElementsTakesEveryStep) {
    // 16 + 4 + 2 + 1: the block, a quad, the pair and the single, written out.
    std::vector<double> p(23), q(23);
    for (int i = 0; i < 23; i++) {
        p[i] = 1.0 + i * 1e-9 + (i % 5) * 1e7;
        q[i] = 0.3 + i * 0.17;
    }
    double A[4], B[4], S[4];
    for (int k = 0; k < 4; k++) {
        A[k] = (0 + p[k] * q[k]) + p[8 + k] * q[8 + k];
        B[k] = (0 + p[4 + k] * q[4 + k]) + p[12 + k] * q[12 + k];
        S[k] = A[k] + B[k];
        S[k] = S[k] + p[16 + k] * q[16 + k];
    }
    double L0 = S[0] + p[20] * q[20], L1 = S[1] + p[21] * q[21];
    double want = ((S[2] + L0) + (S[3] + L1)) + p[22] * q[22];
    EXPECT_EQ(vecdot(p.data(), q.data(), 23), want);
}

TEST(DoubleKernelsTest, VecrotWithAQuarterTurnSwapsWithASign) {
    std::vector<double> p = {1, 2, 3, 4, 5}, q = {6, 7, 8, 9, 10};
    vecrot(p.data(), q.data(), 0, 1, 5);
    EXPECT_EQ(p, (std::vector<double>{6, 7, 8, 9, 10}));
    EXPECT_EQ(q, (std::vector<double>{-1, -2, -3, -4, -5}));
}

}  // namespace
