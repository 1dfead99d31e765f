/*
 * Tests the row-vector Transform (a 3x3 part r and an offset t), its Euler-angle conversions and
 * the geometry helpers built on it. Random inputs are either checked against properties that must
 * hold, such as round trips and orthonormality, or sent as text to a Python script whose numpy or
 * scipy results are parsed back by position. The Euler tests share one table of four rotation
 * orders, so a single loop body covers each order. Points multiply from the left, hence in a * b
 * the transform a acts first; the expected values and the transposes in the scripts follow from
 * that.
 */
#include "engine/platform/transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/platform/euler.h"
#include "testsupport/number_exchange.h"
#include "testsupport/testsupport.h"

namespace {

using corvex::test::NumbersLine;
using corvex::test::ParseNumbers;
using corvex::test::RunPython;
using corvex::test::Uniform;

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

// Element r[i][j] lands at index 3 * i + j and the offset at 9 to 11. The Python helper H reads
// the same layout, so the two must change together.
std::vector<double> Flat(const Transform& t) {
    std::vector<double> v;
    for (auto& row : t.r) v.insert(v.end(), row, row + 3);
    v.insert(v.end(), t.t, t.t + 3);
    return v;
}

// A well-conditioned general transform: a rotation, a scale, a shear and an offset.
Transform RandomTransform() {
    Transform rot;
    rot.FromZXY({Uniform(-3, 3), Uniform(-1.5, 1.5), Uniform(-3, 3)});
    Transform m(1.0);
    for (auto& row : m.r) {
        // Keeps the matrix invertible: a diagonal entry stays at 0.7 or more, while the other two
        // in its row add up to at most 0.6, so each row is dominated by its diagonal.
        for (double& e : row) e += Uniform(-0.3, 0.3);
    }
    m.SetOffset({Uniform(-10, 10), Uniform(-10, 10), Uniform(-10, 10)});
    // The rotation acts first and has no offset of its own, so the offset set on m comes through
    // unchanged.
    return rot * m;
}

void ExpectNear(const Transform& a, const Transform& b, double tol) {
    auto fa = Flat(a), fb = Flat(b);
    for (size_t i = 0; i < 12; ++i) EXPECT_NEAR(fa[i], fb[i], tol) << "element " << i;
}

void ExpectNear(const Vector& a, const Vector& b, double tol) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// Row-vector transforms as 4x4 homogeneous matrices: [[R, 0], [t, 1]].
const char* kHomogeneous = R"(
import sys, numpy as np
def H(v):
    m = np.zeros((4, 4)); m[:3, :3] = np.reshape(v[:9], (3, 3)); m[3, :3] = v[9:12]; m[3, 3] = 1
    return m
def out(m):
    print(' '.join(repr(float(x)) for x in list(m[:3, :3].ravel()) + list(m[3, :3])))
)";

TEST(TransformTest, ConstructionAndPredicates) {
    Transform id(1.0);
    EXPECT_TRUE(id.IsIdentity());
    EXPECT_FALSE(id.HasRotation());
    EXPECT_FALSE(id.HasOffset());
    Transform two(2.0);
    EXPECT_EQ(Flat(two), (std::vector<double>{2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0}));

    // Only the diagonal and the offset are examined.
    Transform t(1.0);
    t.r[0][0] = 1.0000001;
    t.r[0][1] = t.r[1][2] = t.r[2][0] = 0.5;
    EXPECT_TRUE(t.IsIdentity());
    EXPECT_FALSE(t.HasRotation());
    // The offset limit is 1e-9 and the limit itself counts as an offset, with either sign; half of
    // it does not.
    t.t[2] = 5e-10;
    EXPECT_TRUE(t.IsIdentity());
    EXPECT_FALSE(t.HasOffset());
    t.t[2] = 1e-9;
    EXPECT_FALSE(t.IsIdentity());
    EXPECT_TRUE(t.HasOffset());
    t.t[2] = -1e-9;
    EXPECT_TRUE(t.HasOffset());

    Transform r(1.0);
    // Short of 1 by 1.1e-9, which counts as a rotation, while 1.0000001 above passed as identity.
    // The diagonal test looks only for values below 1, as a rotation's cosines are.
    r.r[1][1] = 0.9999999989;
    EXPECT_TRUE(r.HasRotation());
    EXPECT_FALSE(r.IsIdentity());

    Transform s;
    s.SetDiag({1, 2, 3});
    EXPECT_EQ(Flat(s), (std::vector<double>{1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}));
    s.r[0][1] = 7;
    s.SetOffset({4, 5, 6});
    // Adds to the diagonal alone: 1, 2, 3 become 2, 3, 4, while the 7 beside them and the offset
    // stay.
    s.AddDiag({1, 1, 1});
    EXPECT_EQ(Flat(s), (std::vector<double>{2, 7, 0, 0, 3, 0, 0, 0, 4, 4, 5, 6}));
    s.NoRot();
    EXPECT_EQ(Flat(s), (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1, 4, 5, 6}));
    s.NoTrans();
    EXPECT_EQ(s, Transform(1.0));
    s.SetDiag({3, 3, 3});
    s.SetIdentity();
    EXPECT_EQ(s, Transform(1.0));
}

TEST(TransformTest, EqualityIsExactAndNaNNeverEqual) {
    Transform a = RandomTransform();
    Transform b = a;
    EXPECT_TRUE(a == b);
    // One step to the next double is enough to make two transforms unequal, so no tolerance may
    // creep into the comparison.
    b.t[1] = std::nextafter(b.t[1], 1e300);
    EXPECT_TRUE(a != b);
    b = a;
    b.r[2][1] = std::numeric_limits<double>::quiet_NaN();
    // The copy holds the same bits, yet must compare unequal. A bytewise comparison would get this
    // wrong.
    Transform c = b;
    EXPECT_FALSE(b == c);
    EXPECT_TRUE(b != c);
}

TEST(TransformTest, ScaleRowsAndColumns) {
    Transform a = RandomTransform();
    Vector v(2, -3, 0.5);
    Transform d;
    d.SetDiag(v);

    // Scaling the columns also scales the offset, as it is the fourth row of the homogeneous
    // matrix. That makes it equal to a product with the scale on the right.
    Transform cols = a;
    cols.ScaleCols(v);
    ExpectNear(cols, a * d, 1e-15);  // following by a diagonal scale

    Transform rows = a;
    rows.ScaleRows(v);
    Transform expect = d * a;  // the scale applied first, offset untouched
    expect.SetOffset(a.Offset());
    ExpectNear(rows, expect, 1e-15);
}

TEST(TransformTest, ProductsInverseAndDeterminantAgreeWithNumpy) {
    std::vector<Transform> as, bs;
    std::vector<double> in;
    for (int k = 0; k < 8; ++k) {
        as.push_back(RandomTransform());
        bs.push_back(RandomTransform());
        auto fa = Flat(as.back()), fb = Flat(bs.back());
        in.insert(in.end(), fa.begin(), fa.end());
        in.insert(in.end(), fb.begin(), fb.end());
    }
    std::string script = std::string(kHomogeneous) + R"(
v = [float(x) for x in sys.stdin.read().split()]
for k in range(len(v) // 24):
    A = H(v[24*k:24*k+12]); B = H(v[24*k+12:24*k+24])
    out(A @ B); out(np.linalg.inv(A)); print(repr(float(np.linalg.det(A[:3, :3]))))
)";
    auto res = ParseNumbers(RunPython(script, {}, NumbersLine(in)));
    // Each case sends 24 numbers and gets 25 back: 12 for the product, 12 for the inverse and the
    // determinant at index 24. The size is checked first because the loop indexes without further
    // tests.
    ASSERT_EQ(res.size(), 8u * 25);
    for (int k = 0; k < 8; ++k) {
        const double* r = res.data() + 25 * k;
        Transform ab = as[k] * bs[k];
        Transform inv = as[k].Inv();
        auto fab = Flat(ab), finv = Flat(inv);
        for (int i = 0; i < 12; ++i) {
            // The tolerance is relative for results above 1 and absolute below, so entries near 0
            // do not demand impossible precision.
            EXPECT_NEAR(fab[i], r[i], 1e-12 * std::max(1.0, std::fabs(r[i]))) << k << " product " << i;
            EXPECT_NEAR(finv[i], r[12 + i], 1e-12 * std::max(1.0, std::fabs(r[12 + i])))
                << k << " inverse " << i;
        }
        EXPECT_NEAR(as[k].Det(), r[24], 1e-12 * std::max(1.0, std::fabs(r[24])));
        // Both orders are tried, since an inverse with a wrongly mapped offset could still have a
        // correct 3x3 part.
        ExpectNear(as[k] * inv, Transform(1.0), 1e-12);
        ExpectNear(inv * as[k], Transform(1.0), 1e-12);
    }
}

TEST(TransformTest, ProductAppliesLeftOperandFirst) {
    for (int k = 0; k < 20; ++k) {
        Transform a = RandomTransform(), b = RandomTransform();
        Vector p(Uniform(-5, 5), Uniform(-5, 5), Uniform(-5, 5));
        ExpectNear(p * (a * b), (p * a) * b, 1e-12);
        // Directions ignore the offset.
        ExpectNear(MapNoTrans(p, a), p * a - Vector(0, 0, 0) * a, 1e-12);
    }
    // A shift then a quarter turn about Z: (1, 0, 0) -> (2, 0, 0) -> (0, 2, 0).
    Transform shift(1.0), turn;
    shift.SetOffset({1, 0, 0});
    turn.ZRot(kPi / 2);
    ExpectNear(Vector(1, 0, 0) * (shift * turn), Vector(0, 2, 0), 1e-15);
    // In the other order the turn takes (1, 0, 0) to (0, 1, 0) and the shift then adds 1 to x,
    // giving (1, 1, 0).
    ExpectNear(Vector(1, 0, 0) * (turn * shift), Vector(1, 1, 0), 1e-15);
}

TEST(TransformTest, FloatPointProductRoundsEachComponent) {
    Transform a = RandomTransform();
    FVectoR f(0.1f, -2.5f, 3.75f);
    FVectoR g = f * a;
    // The float product must equal the double product rounded once per component. Working in float
    // throughout would round at each step and could miss these exact comparisons.
    Vector d = Vector(f) * a;
    EXPECT_EQ(g.x, static_cast<float>(d.x));
    EXPECT_EQ(g.y, static_cast<float>(d.y));
    EXPECT_EQ(g.z, static_cast<float>(d.z));
    f = f * a;  // in place: computed entirely from the input
    EXPECT_EQ(f, g);
}

TEST(TransformTest, SingularInverseIsAllZeros) {
    Transform s(1.0);
    // Rows 1 and 2 are equal and made of small integers, so the determinant is exactly 0 with no
    // rounding residue. The inverse must then be twelve zeros, offset included, rather than
    // infinities or NaN.
    s.SetRow(2, {1, 1, 0});
    s.SetRow(1, {1, 1, 0});
    s.SetOffset({3, 4, 5});
    ASSERT_EQ(s.Det(), 0.0);
    EXPECT_EQ(Flat(s.Inv()), std::vector<double>(12, 0.0));
}

TEST(TransformTest, FlipTransposesAndKeepsOffset) {
    Transform a;
    a.FromXYZ({0.3, -0.2, 1.1});
    // Transpose and inverse agree only because this is a pure rotation without offset. Once an
    // offset is set they differ, as Flip carries it over unchanged.
    ExpectNear(a.Flip(), a.Inv(), 1e-15);
    a.SetOffset({1, 2, 3});
    Transform f = a.Flip();
    EXPECT_EQ(f.Offset(), Vector(1, 2, 3));
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) EXPECT_EQ(f.r[i][j], a.r[j][i]);
    }
}

TEST(TransformTest, CrossProductIsRightHanded) {
    EXPECT_EQ(Cross(Vector(1, 0, 0), Vector(0, 1, 0)), Vector(0, 0, 1));
    EXPECT_EQ(Cross(Vector(0, 1, 0), Vector(0, 0, 1)), Vector(1, 0, 0));
    // Worked out: 2 * 6 - 3 * 5 = -3, 3 * 4 - 1 * 6 = 6, 1 * 5 - 2 * 4 = -3.
    EXPECT_EQ(Cross(Vector(1, 2, 3), Vector(4, 5, 6)), Vector(-3, 6, -3));
    EXPECT_EQ(Cross(FVectoR(1, 2, 3), FVectoR(4, 5, 6)), FVectoR(-3, 6, -3));
}

TEST(TransformTest, ElementaryRotationsAreRightHanded) {
    // At 0.7 radians sine and cosine differ and neither is 0, so a swapped pair or a wrong sign
    // shows up.
    double a = 0.7;
    Transform x, y, z;
    x.XRot(a);
    y.YRot(a);
    z.ZRot(a);
    ExpectNear(Vector(0, 1, 0) * x, Vector(0, std::cos(a), std::sin(a)), 1e-15);
    ExpectNear(Vector(0, 0, 1) * y, Vector(std::sin(a), 0, std::cos(a)), 1e-15);
    ExpectNear(Vector(1, 0, 0) * z, Vector(std::cos(a), std::sin(a), 0), 1e-15);
    // Each call overwrites the whole transform, offset included.
    Transform w = RandomTransform();
    w.ZRot(a);
    EXPECT_EQ(w, z);
}

// One rotation order with all that a test needs to treat it generically. The angles are stored by
// axis, x, y, z, whatever the order; first and middle say which of them is applied first and
// second. The middle one locks at +-90 degrees, where the first becomes redundant.
struct OrderCase {
    const char* name;
    int code;
    void (Transform::*from)(const Vector&);
    void (*to)(const Transform&, Vector&);
    int first, middle;  // angle indices: 0 x, 1 y, 2 z
};

// The sequence matters: the scripts list their orders in the same one and results are matched by
// index, and the test of partial extractions picks entries 2 and 3 as ZXY and YXZ. The lambdas
// drop the value that ToXYZ returns, so that the extractions fit one function pointer type.
const OrderCase kOrders[] = {
    {"XYZ", kEulerXYZ, &Transform::FromXYZ, [](const Transform& t, Vector& v) { t.ToXYZ(v); }, 0, 1},
    {"ZYX", kEulerZYX, &Transform::FromZYX, [](const Transform& t, Vector& v) { t.ToZYX(v); }, 2, 1},
    {"ZXY", kEulerZXY, &Transform::FromZXY, [](const Transform& t, Vector& v) { t.ToZXY(v); }, 2, 0},
    {"YXZ", kEulerYXZ, &Transform::FromYXZ, [](const Transform& t, Vector& v) { t.ToYXZ(v); }, 1, 0},
};

Transform From(const OrderCase& o, const Vector& radians) {
    Transform t = RandomTransform();  // From* must overwrite everything
    (t.*o.from)(radians);
    return t;
}

TEST(TransformTest, EulerConstructionAgreesWithScipy) {
    // scipy's lower-case orders are extrinsic rotations of column vectors: the
    // transpose of our row-vector rotation part, same order of application.
    std::vector<Vector> angles;
    std::vector<double> in;
    for (int k = 0; k < 6; ++k) {
        angles.push_back({Uniform(-3, 3), Uniform(-1.5, 1.5), Uniform(-3, 3)});
        in.insert(in.end(), {angles.back().x, angles.back().y, angles.back().z});
    }
    std::string script = R"(
import sys
from scipy.spatial.transform import Rotation
v = [float(x) for x in sys.stdin.read().split()]
for order in ['xyz', 'zyx', 'zxy', 'yxz']:
    for k in range(len(v) // 3):
        a = dict(zip('xyz', v[3*k:3*k+3]))
        m = Rotation.from_euler(order, [a[c] for c in order]).as_matrix().T
        print(' '.join(repr(float(e)) for e in m.ravel()))
)";
    auto res = ParseNumbers(RunPython(script, {}, NumbersLine(in)));
    // Four orders, six angle triples, nine matrix elements.
    ASSERT_EQ(res.size(), 4u * 6 * 9);
    for (int o = 0; o < 4; ++o) {
        for (size_t k = 0; k < angles.size(); ++k) {
            Transform t = From(kOrders[o], angles[k]);
            EXPECT_FALSE(t.HasOffset());
            auto f = Flat(t);
            // Results run by order, then triple, then element. Order 2, triple 3, element 4 is at
            // (2 * 6 + 3) * 9 + 4 = 139.
            for (int i = 0; i < 9; ++i) EXPECT_NEAR(f[i], res[(o * 6 + k) * 9 + i], 1e-12) << kOrders[o].name;
        }
    }
}

TEST(TransformTest, EulerRoundTripsInEveryOrder) {
    std::vector<Vector> cases = {{0.3, -0.2, 1.1}, {-2.9, 0.01, 3.1}, {0, 0, 0}};
    // The outer angles stop at 3.1, just short of pi, so the extraction cannot answer with the
    // equal angle a whole turn away.
    for (int k = 0; k < 10; ++k)
        cases.push_back({Uniform(-3.1, 3.1), Uniform(-1.5, 1.5), Uniform(-3.1, 3.1)});
    for (const auto& o : kOrders) {
        for (Vector v : cases) {
            // The middle angle of each order must lie in (-90, 90) for a unique answer.
            std::swap(v[1], v[o.middle]);
            Vector back;
            o.to(From(o, v), back);
            ExpectNear(back, v, 1e-12);
        }
    }
    Vector z;
    Transform t;
    t.FromXYZ({0.3, -0.2, 1.1});
    // ToXYZ also returns an angle; for this input it is the one about z.
    EXPECT_NEAR(t.ToXYZ(z), 1.1, 1e-12);
}

TEST(TransformTest, EulerGimbalPolesReproduceTheRotation) {
    for (const auto& o : kOrders) {
        for (double pole : {kPi / 2, -kPi / 2}) {
            Vector v(0.4, -1.3, 2.2);
            v[o.middle] = pole;
            Transform t = From(o, v);
            Vector back;
            o.to(t, back);
            // At a pole only the sum or difference of the outer angles is determined, so the
            // reading fixes the first at exactly 0 and lets the last carry both. XYZ with x = 0.4
            // and z = 2.2 at +90 degrees reads back as x = 0, z = 1.8. For that reason the
            // rotations are compared below, not the angles.
            EXPECT_EQ(back[o.first], 0.0) << o.name;
            EXPECT_NEAR(back[o.middle], pole, 1e-12) << o.name;
            ExpectNear(From(o, back), t, 1e-12);
        }
    }
}

// The extractions of some angles only: each angle asked for is the whole
// extraction's to the bit, the rest 0, at the poles too.
TEST(TransformTest, EulerPartsAreTheWholeExtractionsAngles) {
    struct PartsCase {
        const OrderCase& order;
        void (*parts)(const Transform&, unsigned, Vector&);
    };
    const PartsCase kParts[] = {{kOrders[2], &ToZXYParts}, {kOrders[3], &ToYXZParts}};
    std::vector<Vector> cases = {{0.3, -0.2, 1.1}, {-2.9, 0.01, 3.1}, {0, 0, 0}};
    for (int k = 0; k < 10; ++k)
        cases.push_back({Uniform(-3.1, 3.1), Uniform(-1.5, 1.5), Uniform(-3.1, 3.1)});
    for (const PartsCase& c : kParts) {
        SCOPED_TRACE(c.order.name);
        std::vector<Vector> these = cases;
        for (double pole : {kPi / 2, -kPi / 2}) {
            Vector v(0.4, -1.3, 2.2);
            v[c.order.middle] = pole;
            these.push_back(v);
        }
        for (Vector v : these) {
            std::swap(v[1], v[c.order.middle]);
            const Transform t = From(c.order, v);
            Vector whole;
            c.order.to(t, whole);
            // Bit k asks for angle k, so 0 to 7 covers each combination. With parts = 5 the angles
            // x and z are wanted and y must come out as 0.
            for (unsigned parts = 0; parts < 8; parts++) {
                // The nines show that an angle not asked for is overwritten with 0 rather than
                // left as it was.
                Vector some(9, 9, 9);
                c.parts(t, parts, some);
                for (int k = 0; k < 3; k++) {
                    const double want = parts & (1u << k) ? whole[k] : 0.0;
                    // A bytewise comparison, since == would let -0.0 pass for 0.0.
                    EXPECT_EQ(std::memcmp(&some[k], &want, sizeof want), 0)
                        << "parts " << parts << " angle " << k << ": " << some[k] << " for " << want;
                }
            }
        }
    }
}

// Awkward rotations built by scipy: every order's middle angle at +-90
// degrees and 1e-7 radians inside, outer angles of exactly +-180, half turns
// about each axis and about (1, 1, 1) / sqrt 3, and turns of 1e-12 radians.
// Each order's reading must be finite, rebuild the rotation, keep its middle
// angle in [-90, 90] and agree with scipy's middle angle.
TEST(TransformTest, EulerReadingOfAwkwardRotationsAgreesWithScipy) {
    std::string script = R"(
import numpy as np
from scipy.spatial.transform import Rotation
rots = []
for order in ['xyz', 'zyx', 'zxy', 'yxz']:
    for mid in [np.pi / 2, -np.pi / 2, np.pi / 2 - 1e-7, -np.pi / 2 + 1e-7]:
        for outer in [(0.4, -1.3), (np.pi, -np.pi), (-np.pi, 0.2)]:
            rots.append(Rotation.from_euler(order, [outer[0], mid, outer[1]]))
    rots.append(Rotation.from_euler(order, [np.pi, 0.3, -np.pi]))
for v in np.eye(3).tolist() + [[1, 1, 1]]:
    v = np.array(v, float)
    rots.append(Rotation.from_rotvec(np.pi * v / np.linalg.norm(v)))
for v in [[1e-12, 0, 0], [0, -1e-12, 0], [0, 0, 1e-12], [1e-12, 1e-12, -1e-12]]:
    rots.append(Rotation.from_rotvec(v))
for r in rots:
    # Our row-vector rotation part is the transpose of scipy's matrix.
    out = list(r.as_matrix().T.ravel())
    for order in ['xyz', 'zyx', 'zxy', 'yxz']:
        out.append(r.as_euler(order)[1])
    print(' '.join(repr(float(x)) for x in out))
)";
    auto res = ParseNumbers(RunPython(script));
    // Each line holds 13 numbers: nine matrix elements, then scipy's middle angle for each of the
    // four orders.
    ASSERT_EQ(res.size() % 13, 0u);
    // The script builds 4 * (4 * 3 + 1) = 52 Euler cases, 4 half turns and 4 tiny turns, 60 in
    // all. A shorter reply would quietly test less.
    ASSERT_GE(res.size() / 13, 60u);
    for (size_t k = 0; k < res.size() / 13; k++) {
        Transform t(1.0);
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) t.r[i][j] = res[13 * k + 3 * i + j];
        for (int o = 0; o < 4; o++) {
            const OrderCase& oc = kOrders[o];
            SCOPED_TRACE(testing::Message() << "rotation " << k << " " << oc.name);
            Vector a;
            oc.to(t, a);
            ASSERT_TRUE(std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z));
            // No tolerance here: even at a pole, rounding must not push the middle angle past a
            // quarter turn.
            EXPECT_LE(std::fabs(a[oc.middle]), kPi / 2);
            // At the pole the reading takes 1e-8 of tilt for the lock: the
            // rotation comes back to within that.
            ExpectNear(From(oc, a), t, 2e-8);
            // scipy reads 1e-7 from a pole in its own locked mode, which
            // loses a few 1e-7 of the middle angle.
            EXPECT_NEAR(a[oc.middle], res[13 * k + 9 + o], 1e-6);
        }
    }
}

TEST(TransformTest, ConformDegreesExamples) {
    // Whole turns alone suffice here: 190 - 360 = -170 is nearer to 0.
    ExpectNear(ConformDegrees(1, {190, 10, 0}, {0, 0, 0}), Vector(-170, 10, 0), 1e-12);
    // A rotation has a second triple: both outer angles moved by 180 and the middle replaced by
    // 180 minus itself. Here 170 becomes 350, a whole turn from -10, and 20 becomes 160. The
    // distances from 0 then add up to 180 instead of 360.
    ExpectNear(ConformDegrees(1, {170, 20, 170}, {0, 0, 0}), Vector(-10, 160, -10), 1e-12);
    // At this pole only x - z counts. Moving z from 20 to the reference 30 moves x from 10 to 20,
    // and the difference stays -10.
    ExpectNear(ConformZYX({10, -90, 20}, {0, 0, 30}), Vector(20, -90, 30), 1e-12);
    // Order codes 4 and anything unknown mean ZXY.
    Vector v(30, 40, 50), ref(400, 0, -300);
    EXPECT_EQ(ConformDegrees(0, v, ref), ConformZXY(v, ref));
    EXPECT_EQ(ConformDegrees(7, v, ref), ConformZXY(v, ref));
    EXPECT_EQ(ConformDegrees(2, v, ref), ConformZYX(v, ref));
    EXPECT_EQ(ConformDegrees(3, v, ref), ConformYXZ(v, ref));
}

TEST(TransformTest, ConformKeepsTheRotationAndApproachesTheReference) {
    auto deg = [](const Vector& v) { return v * kDeg; };
    for (const auto& o : kOrders) {
        for (int k = 0; k < 40; ++k) {
            Vector v(Uniform(-180, 180), Uniform(-180, 180), Uniform(-180, 180));
            // Stays a degree clear of the poles, where the outer angles are no longer unique; the
            // next test covers those.
            v[o.middle] = Uniform(-89, 89);
            // References reach two and a half turns out, so adding or removing a single turn is
            // not enough.
            Vector ref(Uniform(-900, 900), Uniform(-900, 900), Uniform(-900, 900));
            Vector c = ConformDegrees(o.code, v, ref);
            ExpectNear(From(o, deg(c)), From(o, deg(v)), 1e-9);
            // Each angle can move by 360 degrees without changing the rotation, so its nearest
            // equivalent is never more than 180 away.
            for (int i = 0; i < 3; ++i) EXPECT_LE(std::fabs(c[i] - ref[i]), 180.0 + 1e-9) << o.name;
        }
    }
}

TEST(TransformTest, ConformAtGimbalPolesPinsTheFirstAngle) {
    auto deg = [](const Vector& v) { return v * kDeg; };
    for (const auto& o : kOrders) {
        for (double pole : {90.0, -90.0}) {
            Vector v(10, 20, 30);
            v[o.middle] = pole;
            Vector ref(-35, 100, 170);
            Vector c = ConformDegrees(o.code, v, ref);
            // The first angle takes the reference's value outright and the last absorbs the
            // change. For XYZ at +90, z - x is 20; x goes from 10 to -35, so z becomes -15 or a
            // whole number of turns from it.
            EXPECT_NEAR(c[o.first], ref[o.first], 1e-12) << o.name << " " << pole;
            // The middle angle only moves by whole turns toward the reference.
            EXPECT_NEAR(std::remainder(c[o.middle] - pole, 360.0), 0.0, 1e-12) << o.name;
            // For XYZ at -90 the reference 100 is 190 away, so the middle angle must go up a turn
            // to 270, which is 170 away.
            EXPECT_LE(std::fabs(c[o.middle] - ref[o.middle]), 180.0) << o.name;
            ExpectNear(From(o, deg(c)), From(o, deg(v)), 1e-9);
        }
    }
}

// Works on a copy, so the caller keeps its offset. The offset has to go because Flip does not
// negate it and the product would not be the identity. The determinant is needed too: a mirror
// image also passes the product test, but has -1.
void ExpectOrthonormal(Transform t) {
    t.NoTrans();
    ExpectNear(t * t.Flip(), Transform(1.0), 1e-12);
    EXPECT_NEAR(t.Det(), 1.0, 1e-12);
}

TEST(TransformTest, DeRollLevelsRowZeroAndKeepsTheViewDirection) {
    for (int k = 0; k < 20; ++k) {
        Transform t = RandomTransform();
        Vector dir = Normalized(t.Row(2));
        Vector off = t.Offset();
        t.DeRoll();
        ExpectOrthonormal(t);
        ExpectNear(t.Row(2), dir, 1e-12);
        // Exactly 0, not merely close: row 0 has to be set level rather than come out so by
        // rounding.
        EXPECT_EQ(t.r[0][2], 0.0);
        EXPECT_EQ(t.Offset(), off);
    }
    // Looking straight along Z: row 0 comes from the horizontal part of the old one.
    Transform v(1.0);
    // Only (3, 4) of row 0 is horizontal; its length 5 gives (0.6, 0.8, 0) and the 7 is dropped.
    // The zero row 1 shows that it is rebuilt, as row 2 cross row 0, and not read.
    v.SetRow(0, {3, 4, 7});
    v.SetRow(1, {0, 0, 0});
    v.SetRow(2, {0, 0, 2});
    v.DeRoll();
    ExpectOrthonormal(v);
    ExpectNear(v.Row(0), Vector(0.6, 0.8, 0), 1e-15);
    ExpectNear(v.Row(2), Vector(0, 0, 1), 1e-15);
    ExpectNear(v.Row(1), Vector(-0.8, 0.6, 0), 1e-15);
}

TEST(TransformTest, IntersectRays) {
    // Recognisable values, so that a refused call that still wrote its outputs would be noticed.
    Vector p1(9, 9, 9), p2(8, 8, 8);
    // Parallel and anti-parallel lines: nothing written.
    EXPECT_EQ(IntersectRays({0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, 1}, &p1, &p2), 0);
    EXPECT_EQ(IntersectRays({0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, -1}, &p1, &p2), 0);
    EXPECT_EQ(p1, Vector(9, 9, 9));
    EXPECT_EQ(p2, Vector(8, 8, 8));
    // Perpendicular skew lines: the feet of the common perpendicular.
    ASSERT_EQ(IntersectRays({0, 0, 0}, {1, 0, 0}, {2, 1, 5}, {0, 0, 1}, &p1, &p2), 1);
    ExpectNear(p1, Vector(2, 0, 0), 1e-15);
    ExpectNear(p2, Vector(2, 1, 0), 1e-15);
    // General lines: the joining segment is perpendicular to both.
    for (int k = 0; k < 10; ++k) {
        Vector o1(Uniform(-5, 5), Uniform(-5, 5), Uniform(-5, 5)),
            o2(Uniform(-5, 5), Uniform(-5, 5), Uniform(-5, 5));
        Vector d1 = Normalized({Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1)});
        Vector d2 = Normalized({Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1)});
        // Either output may be null. Asking for one foot at a time also shows that neither depends
        // on the other being wanted.
        ASSERT_EQ(IntersectRays(o1, d1, o2, d2, &p1, nullptr), 1);
        ASSERT_EQ(IntersectRays(o1, d1, o2, d2, nullptr, &p2), 1);
        EXPECT_NEAR(Dot(p2 - p1, d1), 0.0, 1e-9);
        EXPECT_NEAR(Dot(p2 - p1, d2), 0.0, 1e-9);
        // The feet must lie on their own lines as well; a segment perpendicular to both directions
        // but placed elsewhere would pass the two checks above.
        EXPECT_NEAR(Length(Cross(p1 - o1, d1)), 0.0, 1e-9);
        EXPECT_NEAR(Length(Cross(p2 - o2, d2)), 0.0, 1e-9);
    }
}

// Lines that are parallel up to the rounding of their unit directions are
// parallel: a dot product a few units in the last place off 1 must not pass
// for a crossing, whose "closest points" would then be arbitrary.
TEST(TransformTest, IntersectRaysRefusesRoundedParallelDirections) {
    // Failures are counted and checked once after the loop, which keeps a broken threshold from
    // printing thousands of messages.
    int refusedSame = 0, refusedOpposite = 0, refusedTurned = 0, written = 0;
    const int kTrials = 2000;
    for (int k = 0; k < kTrials; ++k) {
        const Vector v(Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1));
        const Vector d = Normalized(v);
        Transform R;
        R.FromXYZ({Uniform(-3, 3), Uniform(-1.5, 1.5), Uniform(-3, 3)});
        const Vector o2(Uniform(-5, 5), Uniform(-5, 5), Uniform(-5, 5));
        Vector p1(9, 9, 9), p2(8, 8, 8);
        refusedSame += IntersectRays({0, 0, 0}, d, o2, d, &p1, &p2) == 0;
        refusedOpposite += IntersectRays({0, 0, 0}, d, o2, -d, &p1, &p2) == 0;
        // One direction turned as a unit vector, the other turned and then
        // normalised: parallel, each unit to its own rounding.
        refusedTurned +=
            IntersectRays({0, 0, 0}, MapNoTrans(d, R), o2, Normalized(MapNoTrans(v * 7.3, R)), &p1, &p2) == 0;
        // Looks at both outputs after the three calls, so a write by one of them is enough to
        // count the trial.
        written += p1 != Vector(9, 9, 9) || p2 != Vector(8, 8, 8);
    }
    EXPECT_EQ(written, 0);
    EXPECT_EQ(refusedSame, kTrials);
    EXPECT_EQ(refusedOpposite, kTrials);
    EXPECT_EQ(refusedTurned, kTrials);

    // Nearly parallel but measurably apart (1e-5 radians): still two feet of
    // the common perpendicular, far along the lines.
    const Vector d1(0, 0, 1), d2 = Normalized(Vector(1e-5, 0, 1));
    Vector p1, p2;
    ASSERT_EQ(IntersectRays({0, 0, 0}, d1, {1, 1, 0}, d2, &p1, &p2), 1);
    // The second line has x = 1 + 1e-5 * u, which meets x = 0 at u = -1e5, so both feet lie near z
    // = -1e5. A relative error of 1e-6 in den moves them by about 0.1, inside the 0.5 allowed.
    EXPECT_NEAR(p1.z, -1e5, 0.5);  // den itself is known to about 1e-6 here
    EXPECT_NEAR(Dot(p2 - p1, d1), 0.0, 1e-4);
    EXPECT_NEAR(Dot(p2 - p1, d2), 0.0, 1e-4);
    // The lines are offset by 1 in y and neither direction has a y part, so that is the whole gap.
    EXPECT_NEAR(Length(p2 - p1), 1.0, 1e-4);
}

// Two paths' turns compared: blind to where either path put its world,
// and an extra turn of the camera shows at its own angle.
TEST(TransformTest, TurnsApartIgnoreTheWorldAndMeasureAnExtraTurn) {
    for (int k = 0; k < 10; ++k) {
        Transform a0, a, world, extra;
        a0.FromXYZ({Uniform(-3, 3), Uniform(-1.5, 1.5), Uniform(-3, 3)});
        a.FromXYZ({Uniform(-3, 3), Uniform(-1.5, 1.5), Uniform(-3, 3)});
        world.FromXYZ({Uniform(-3, 3), Uniform(-1.5, 1.5), Uniform(-3, 3)});
        const double deg = Uniform(1, 170);
        extra.ZRot(deg * M_PI / 180);
        // With extra on the left it acts before the camera's own turn, and world acts last. The
        // turn since the start, b times the inverse of b0, is a * world * inverse(world) *
        // inverse(a0), so world cancels. In turned the same product keeps extra in front, and its
        // angle is all that separates the two paths.
        const Transform b0 = a0 * world, b = a * world, turned = extra * a * world;
        // Each argument points to the first of nine doubles stored row by row, and the current
        // turn comes before the starting one for both paths.
        EXPECT_NEAR(TurnsApartDeg(&a.r[0][0], &a0.r[0][0], &b.r[0][0], &b0.r[0][0]), 0.0, 1e-5);
        EXPECT_NEAR(TurnsApartDeg(&a.r[0][0], &a0.r[0][0], &turned.r[0][0], &b0.r[0][0]), deg, 1e-6);
    }
}

}  // namespace
