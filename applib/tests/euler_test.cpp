// 3x3 matrices and Euler angles, checked against scipy's Rotation.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <sstream>

#include "applib/sfm_euler_angles.h"
#include "applib/tests/qt_gtest.h"
#include "testsupport/testsupport.h"

namespace {

// Checks the Gavot matrix on small hand-worked cases, then the SFMEulerAngles conversions in both
// directions. Angles travel as a Vector4 whose x, y and z are the three angles and whose w is the
// order code. The scipy test draws random angles for the 24 codes, sends them as text through one
// Python run, and reads the results back in the order the rows were stored. Gimbal lock has its
// own test, because there only the rotation can be recovered, not the angles.
constexpr double kEulerTol = 1e-12;

// scipy's sequence for an order code: static frames are extrinsic (lower
// case) over the axes i, j, h; rotating frames intrinsic (upper case) over
// h, j, i, with the same three angles.
std::string eulerScipySequence(int code) {
    // Bit 0 picks rotating axes, bit 1 repeats the first axis, bit 2 swaps the other two, and bits
    // 3 and 4 choose i. Code 13 (binary 01101) has f = 1, s = 0, n = 1, i = 1, so j = next[2] = 0,
    // k = next[1] = 2 and h = 2, which read as h, j, i gives "ZXY". The fourth entry of next wraps
    // an index of 3 back to axis 1.
    static constexpr int safe[4] = {0, 1, 2, 0};
    static constexpr int next[4] = {1, 2, 0, 1};
    const int f = code & 1, s = (code >> 1) & 1, n = (code >> 2) & 1, i = safe[(code >> 3) & 3];
    const int j = next[i + n], k = next[i + 1 - n], h = s ? i : k;
    const char* axes = f ? "XYZ" : "xyz";
    std::string seq;
    for (int a : f ? std::array{h, j, i} : std::array{i, j, h}) seq += axes[a];
    return seq;
}

}  // namespace

TEST(GavotMatrix, ProductInverseTransposeAndColumns) {
    const Gavot::Matrix33 a(1, 2, 3, 0, 1, 4, 5, 6, 0);
    bool ok = false;
    const Gavot::Matrix33 inv = a.inverse(&ok);
    ASSERT_TRUE(ok);
    const Gavot::Matrix33 i = a * inv;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(i(r, c), r == c ? 1.0 : 0.0, 1e-12);
    EXPECT_DOUBLE_EQ(a.determinant(), 1.0);
    EXPECT_EQ(a.transposed()(0, 2), 5.0);
    EXPECT_EQ(a * Gavot::Vector3(1, 0, 0), Gavot::Vector3(1, 0, 5));
    EXPECT_EQ(a.column(1), Gavot::Vector3(2, 1, 6));
    Gavot::Matrix33 singular(1, 2, 3, 2, 4, 6, 0, 0, 1);
    // The second row is twice the first. Since ok is still true from the earlier inverse, the
    // check below passes only if this call sets it to false.
    singular.inverse(&ok);
    EXPECT_FALSE(ok);
    // The world basis of the bridge: (x, y, z) to (x, z, -y).
    const Gavot::Matrix33 w(1, 0, 0, 0, 0, 1, 0, -1, 0);
    EXPECT_EQ(w * Gavot::Vector3(0, 1, 0), Gavot::Vector3(0, 0, -1));
    EXPECT_EQ(w * Gavot::Vector3(0, 0, 1), Gavot::Vector3(0, 1, 0));
}

TEST(SFMEulerAngles, OrderZeroIsXThenYThenZAboutStaticAxes) {
    using namespace SFMEulerAngles;
    const auto rad = eul_to_radians({90, 0, 0, 0});
    EXPECT_DOUBLE_EQ(rad.x, std::numbers::pi / 2);
    EXPECT_EQ(rad.w, 0.0);
    // 90 degrees about x takes y to z.
    const auto rx = eul_to_matrix(rad);
    const auto y = rx * Gavot::Vector3(0, 1, 0);
    EXPECT_NEAR(y.z, 1.0, kEulerTol);
    // x by 90 then z by 90: (0, 1, 0) goes to (0, 0, 1), then stays.
    const auto m = eul_to_matrix(eul_to_radians({90, 0, 90, 0}));
    const auto v = m * Gavot::Vector3(1, 0, 0);  // x stays x, then z turns it to y
    EXPECT_NEAR(v.y, 1.0, kEulerTol);
    EXPECT_EQ(eul_to_matrix({0, 0, 0, 0}), Gavot::Matrix33::identity());
    const auto d = eul_to_degrees(eul_from_matrix(m, 0));
    EXPECT_NEAR(d.x, 90, 1e-9);
    EXPECT_NEAR(d.y, 0, 1e-9);
    EXPECT_NEAR(d.z, 90, 1e-9);
}

TEST(SFMEulerAngles, MatricesAndAnglesMatchScipyRotation) {
    if (!corvex::test::PythonHas({"scipy", "numpy"})) GTEST_SKIP() << "scipy missing";
    std::mt19937_64& rng = corvex::test::Rng();
    // The ranges keep clear of the angles where the way back is ambiguous: with three different
    // axes the middle angle locks at plus or minus pi/2, with a repeated axis at 0 and pi. The
    // outer angles stay inside plus or minus pi, so code 0 can be compared angle by angle without
    // a full turn of difference.
    std::uniform_real_distribution<double> angle(-3.0, 3.0), middle(-1.4, 1.4), proper(0.1, 3.0);
    std::ostringstream in;
    // Seventeen significant digits carry a double through text unchanged, which a tolerance of
    // 1e-12 relies on.
    in.precision(17);
    struct Row {
        int code;
        Gavot::Vector4 eul;
        Gavot::Matrix33 m;
    };
    std::vector<Row> rows;
    for (int code = 0; code < 24; ++code) {
        for (int k = 0; k < 4; ++k) {
            const bool repeat = (code >> 1) & 1;
            Gavot::Vector4 e{angle(rng), repeat ? proper(rng) : middle(rng), angle(rng), double(code)};
            rows.push_back({code, e, SFMEulerAngles::eul_to_matrix(e)});
            in << eulerScipySequence(code) << ' ' << e.x << ' ' << e.y << ' ' << e.z << '\n';
        }
    }
    const std::string out = corvex::test::RunPython(R"(
import sys
import numpy as np
from scipy.spatial.transform import Rotation
for line in sys.stdin:
    seq, a, b, c = line.split()
    m = Rotation.from_euler(seq, [float(a), float(b), float(c)]).as_matrix()
    xyz = Rotation.from_matrix(m).as_euler('xyz')
    print(' '.join(repr(v) for v in list(m.flatten()) + list(xyz)))
)",
                                                    {}, in.str());
    std::istringstream lines(out);
    for (const Row& row : rows) {
        // Nine matrix entries, row by row, then the three 'xyz' angles: entry (2, 1) is v[7].
        double v[12];
        for (double& x : v) ASSERT_TRUE(lines >> x);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(row.m(r, c), v[r * 3 + c], kEulerTol)
                    << "code " << row.code << " " << eulerScipySequence(row.code);
        // Angles back from the matrix give the same rotation for every code,
        // and for code 0 the same angles scipy finds.
        const auto back = SFMEulerAngles::eul_from_matrix(row.m, row.code);
        EXPECT_EQ(back.w, row.code);
        const auto again = SFMEulerAngles::eul_to_matrix(back);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(again(r, c), row.m(r, c), 1e-12) << "code " << row.code;
        // The script takes its angles out as 'xyz' whatever the sequence was, so they are
        // comparable only for code 0, whose sequence is "xyz".
        if (row.code == 0) {
            EXPECT_NEAR(back.x, v[9], 1e-12);
            EXPECT_NEAR(back.y, v[10], 1e-12);
            EXPECT_NEAR(back.z, v[11], 1e-12);
            EXPECT_NEAR(back.x, row.eul.x, 1e-12);
            EXPECT_NEAR(back.y, row.eul.y, 1e-12);
            EXPECT_NEAR(back.z, row.eul.z, 1e-12);
        }
    }
}

TEST(SFMEulerAngles, GimbalLockStillRoundTripsTheRotation) {
    // At 90 degrees the x and z turns share an axis and only x - z counts; at -90 only x + z does.
    // With z returned as 0, the angles 30 and 50 come back as an x of about -20 or 80.
    for (double y : {90.0, -90.0}) {
        const Gavot::Vector4 e = SFMEulerAngles::eul_to_radians({30, y, 50, 0});
        const auto m = SFMEulerAngles::eul_to_matrix(e);
        const auto back = SFMEulerAngles::eul_from_matrix(m, 0);
        EXPECT_EQ(back.z, 0.0);
        const auto again = SFMEulerAngles::eul_to_matrix(back);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(again(r, c), m(r, c), 1e-9);
    }
}
