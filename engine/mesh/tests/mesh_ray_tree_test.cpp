/*
 * Checks ray casts through a tree of boxes against a plain scan over the faces, which serves as
 * the reference. The first tests build small triangle soups in memory, aim rays at them and pass
 * both to one comparing routine that builds the tree and demands the scan's face, t and normal.
 * The fixture tests put the same shapes into a scene and cast through the application, where the
 * tree sits in a per-mesh cache and must follow edits, poses and undo. There the reference is a
 * snapshot read back from the store, so it has to be taken anew after each edit. Random soups and
 * rays draw from one shared generator, so their values depend on the order in which the draws
 * happen.
 */
#include "engine/mesh/mesh_ray_tree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/mesh/gl_mesh_cache.h"
#include "engine/mesh/mesh_queries.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/pool_scope.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace mesh_ray_tree_test {

using corvex::test::PoolScope;

// A triangle mesh held in memory. The p, q and r of a face are indices into v, so vertices may be
// appended freely, but inserting one in front would shift what the faces refer to.
struct Soup {
    std::vector<Vector> v;
    std::vector<Face> f;
};

// Compares representations, not values: +0 and -0 differ here although == calls them equal, and
// two NaNs with the same bits match although == says they do not.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every ray through the tree against the every-face reference: the same face,
// the same t and the same normal to the bit.
void ExpectSameAsEveryFace(const Soup& s, const std::vector<Vector>& o, const std::vector<Vector>& d,
                           const std::string& what, int* hitsOut = nullptr) {
    // A failed ASSERT leaves only this function, so the caller runs on. hitsOut is then not
    // written, and a caller that started its count at 0 sees 0.
    MeshRayTree tree;
    ASSERT_TRUE(tree.Build(s.v.data(), int(s.v.size()), s.f.data(), int(s.f.size()))) << what;
    int hits = 0;
    for (size_t i = 0; i < o.size(); i++) {
        const MeshRayHit want =
            TraceEveryFace(s.v.data(), int(s.v.size()), s.f.data(), 0, int(s.f.size()), o[i], d[i]);
        MeshRayHit got;
        // Trace returns true for a miss as well; true means the tree could answer, and got.face
        // tells whether anything was hit.
        ASSERT_TRUE(tree.Trace(o[i], d[i], got)) << what;
        ASSERT_EQ(got.face, want.face) << what << " ray " << i;
        // On a miss only the face index is compared; t and the normal are left out.
        if (want.face < 0) continue;
        hits++;
        EXPECT_TRUE(SameBits(got.t, want.t)) << what << " ray " << i << ": " << got.t << " vs " << want.t;
        EXPECT_TRUE(SameBits(got.normal.x, want.normal.x) && SameBits(got.normal.y, want.normal.y) &&
                    SameBits(got.normal.z, want.normal.z))
            << what << " ray " << i;
    }
    // Lets the caller insist on a share of real hits, since a run in which both sides miss
    // everything would pass the loop above.
    if (hitsOut) *hitsOut = hits;
}

// A bumpy height field of (n+1)^2 vertices, two faces a cell, on [0, n]^2.
Soup Sheet(int n, double scale = 1) {
    Soup s;
    // Rows of constant j come one after another, so vertex (i, j) has index j * (n + 1) + i. The
    // scale multiplies the height too, which keeps the shape the same at any size.
    for (int j = 0; j <= n; j++)
        for (int i = 0; i <= n; i++)
            s.v.push_back(Vector(i, j, 0.3 * std::sin(0.9 * i) * std::cos(0.7 * j)) * scale);
    for (int j = 0; j < n; j++)
        for (int i = 0; i < n; i++) {
            // The corners of cell (i, j): a and b on row j, c and e above them on the next row.
            // With n = 2 and cell (1, 0) they are a = 1, b = 2, c = 4, e = 5, giving the faces 1 2
            // 5 and 1 5 4. Both wind the same way and share the diagonal a-e.
            const int a = j * (n + 1) + i, b = a + 1, c = a + n + 1, e = c + 1;
            s.f.push_back(Face{7, a, b, e});
            s.f.push_back(Face{7, a, e, c});
        }
    return s;
}

Soup RandomSoup(int nv, int nf, std::mt19937_64& rng) {
    std::uniform_real_distribution<double> u(-1, 1);
    std::uniform_int_distribution<int> pick(0, nv - 1);
    Soup s;
    for (int i = 0; i < nv; i++) s.v.push_back(Vector(u(rng), u(rng), u(rng)));
    // Draws with a repeated corner are thrown away and do not count towards nf. This needs nv of
    // at least 3, or the loop would never end.
    while (int(s.f.size()) < nf) {
        const int a = pick(rng), b = pick(rng), c = pick(rng);
        if (a != b && b != c && a != c) s.f.push_back(Face{7, a, b, c});
    }
    return s;
}

// Random rays, plus rays aimed exactly at vertices and edge midpoints (where
// a point on an edge misses both faces), axis-parallel rays and rays that
// start on a face.
void Rays(const Soup& s, std::mt19937_64& rng, double reach, std::vector<Vector>& o, std::vector<Vector>& d) {
    std::uniform_real_distribution<double> u(-1, 1);
    std::uniform_int_distribution<int> pickV(0, int(s.v.size()) - 1), pickF(0, int(s.f.size()) - 1);
    // The bounds start from the first vertex and the pickers' ranges end at size - 1, so the soup
    // must have at least one vertex and one face.
    Vector lo = s.v[0], hi = s.v[0];
    for (const Vector& p : s.v)
        for (int a = 0; a < 3; a++) {
            lo[a] = std::min(lo[a], p[a]);
            hi[a] = std::max(hi[a], p[a]);
        }
    const Vector mid = 0.5 * (lo + hi);
    const double size = Length(hi - lo);
    for (int i = 0; i < 400; i++) {
        // Origins fill a cube centred on the mesh with a half side of reach times the box
        // diagonal. At a reach of 1 some start inside the mesh's bounds, at 1e5 practically none
        // do.
        const Vector from = mid + reach * size * Vector(u(rng), u(rng), u(rng));
        Vector to;
        // Five kinds of target in turn, 80 rays each. The direction is target minus origin and is
        // not normalised, so a target point lies at about t = 1.
        switch (i % 5) {
            case 0:
                to = mid + 0.5 * size * Vector(u(rng), u(rng), u(rng));
                break;
            case 1:
                to = s.v[size_t(pickV(rng))];
                break;
            case 2: {
                const Face& f = s.f[size_t(pickF(rng))];
                to = 0.5 * (s.v[size_t(f.p)] + s.v[size_t(f.q)]);
                break;
            }
            case 3: {
                const Face& f = s.f[size_t(pickF(rng))];
                to = (s.v[size_t(f.p)] + s.v[size_t(f.q)] + s.v[size_t(f.r)]) * (1.0 / 3);
                break;
            }
            default:
                to = from;
                // Only one coordinate differs from the origin, so the other two direction
                // components are exactly zero. i % 3 picks the axis and i % 2 the side: i = 4
                // gives axis 1 towards the low side, i = 9 gives axis 0 towards the high side.
                to[i % 3] = mid[i % 3] + 3 * size * (i % 2 ? 1 : -1);
                break;
        }
        o.push_back(from);
        d.push_back(to - from);
    }
    // Starting on a face's centroid: t = 0 counts.
    for (int i = 0; i < 20; i++) {
        const Face& f = s.f[size_t(pickF(rng))];
        o.push_back((s.v[size_t(f.p)] + s.v[size_t(f.q)] + s.v[size_t(f.r)]) * (1.0 / 3));
        d.push_back(Vector(u(rng), u(rng), u(rng)));
    }
}

TEST(MeshRayTree, SameAnswersAsEveryFaceToTheBit) {
    // Held by reference and shared with the lambdas below, so the soups and rays a case gets
    // depend on the cases run before it.
    std::mt19937_64& rng = corvex::test::Rng();
    struct Case {
        std::string name;
        std::function<Soup()> make;
        double reach;  // ray origins within this many mesh sizes of its centre
    } cases[] = {
        {"sheet", [] { return Sheet(40); }, 1},
        {"sheet seen from far", [] { return Sheet(40); }, 1e5},
        {"tiny sheet", [] { return Sheet(20, 1e-25); }, 2},
        {"huge sheet", [] { return Sheet(20, 1e25); }, 2},
        {"far from the origin",
         [] {
             Soup s = Sheet(20);
             // Large offsets cost precision: near 3e7 neighbouring doubles are about 3.7e-9 apart,
             // while the cells are still 1 wide.
             for (Vector& p : s.v) p = p + Vector(1e7, -3e7, 2e6);
             return s;
         },
         1},
        {"random soup", [&] { return RandomSoup(300, 3000, rng); }, 1.5},
        {"soup with ties and wrecks",
         [&] {
             Soup s = RandomSoup(200, 1500, rng);
             // The same triangle at both ends, the other way round; a face
             // with a corner past the list; one with two corners the same.
             const int nv = int(s.v.size());
             s.v.push_back(Vector(-0.5, -0.5, 0.1));
             s.v.push_back(Vector(0.5, -0.5, 0.1));
             s.v.push_back(Vector(0, 0.5, 0.1));
             // Goes in front, so it becomes face 0, and its reversed twin lands at 1501, behind
             // the 1500 random faces. The two tie at the same t, and the tree has to settle the
             // tie as the scan does.
             s.f.insert(s.f.begin(), Face{7, nv, nv + 1, nv + 2});
             s.f.push_back(Face{7, nv + 2, nv + 1, nv});
             s.f.push_back(Face{7, 0, 1, nv + 7});
             s.f.push_back(Face{7, 3, 3, 4});
             s.f.push_back(Face{7, 5, -1, 6});
             // Copies faces 0, 7, 14 and so on up to 343 to the end of the list, which makes more
             // ties between a low and a high index.
             for (int i = 0; i < 50; i++) s.f.push_back(s.f[size_t(i * 7)]);
             return s;
         },
         1.5},
    };
    for (const Case& c : cases) {
        // Made once and kept, because calling make again for a random case would draw a different
        // soup.
        const Soup s = c.make();
        std::vector<Vector> o, d;
        Rays(s, rng, c.reach, o, d);
        int hits = 0;
        ExpectSameAsEveryFace(s, o, d, c.name, &hits);
        // Rays gives 420 rays, so more than 84 of them must hit.
        EXPECT_GT(hits, int(o.size()) / 5) << c.name;
    }
}

TEST(MeshRayTree, RefusesWhatItCannotBoxAndTracesNothingForABadRay) {
    Soup s = Sheet(4);
    MeshRayTree tree;
    s.v[3].z = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(tree.Build(s.v.data(), int(s.v.size()), s.f.data(), int(s.f.size())));
    MeshRayHit hit;
    // After a refused Build, Trace reports that it cannot answer, so a caller can tell this from a
    // true miss.
    EXPECT_FALSE(tree.Trace(Vector(1, 1, 5), Vector(0, 0, -1), hit));
    // Finite, yet still refused: being a number is not enough, a coordinate must also lie within
    // the range the boxes accept.
    s.v[3].z = 1e31;
    EXPECT_FALSE(tree.Build(s.v.data(), int(s.v.size()), s.f.data(), int(s.f.size())));
    s.v[3].z = 0;
    // The same tree object, refused twice, must build normally once the vertex is back in range.
    ASSERT_TRUE(tree.Build(s.v.data(), int(s.v.size()), s.f.data(), int(s.f.size())));
    // The point lies at fractions (0.2, 0.7) within cell (1, 1), away from the cell's sides and
    // its diagonal, so the vertical ray meets the inside of one face.
    EXPECT_TRUE(tree.Trace(Vector(1.2, 1.7, 5), Vector(0, 0, -1), hit));
    EXPECT_GE(hit.face, 0);
    EXPECT_FALSE(tree.Trace(Vector(1, 1, 5), Vector(0, std::numeric_limits<double>::infinity(), -1), hit));
    // hit still held a face from the cast before, so -1 here shows that a refused ray also clears
    // the old result.
    EXPECT_EQ(hit.face, -1);
    // A zero direction meets nothing, as every face's test says.
    EXPECT_TRUE(tree.Trace(Vector(1.2, 1.7, 0), Vector(0, 0, 0), hit));
    EXPECT_EQ(hit.face, -1);
    EXPECT_TRUE(tree.BuiltOn(s.v.data(), int(s.v.size()), s.f.data(), int(s.f.size())));
    // Pointers and counts stay the same and only one corner index changes, so BuiltOn has to
    // notice the contents.
    s.f[2].q = s.f[2].r;
    EXPECT_FALSE(tree.BuiltOn(s.v.data(), int(s.v.size()), s.f.data(), int(s.f.size())));
}

// A unit cube split into twelve faces, its faces exactly on the planes its
// boxes are bounded by.
Soup Cube(double s = 1, Vector at = Vector(0, 0, 0)) {
    Soup c;
    // The bits of i are the corner's x, y and z: corner 5, binary 101, sits at (1, 0, 1).
    for (int i = 0; i < 8; i++) c.v.push_back(at + s * Vector(i & 1, (i >> 1) & 1, (i >> 2) & 1));
    // Corners run round each side so that the normal by the right-hand rule points outward, and
    // each side is split along its first and third corner. For {0, 2, 3, 1} the edges (0, 1, 0)
    // and (1, 1, 0) give (0, 0, -1), out of the side z = 0.
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                             {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : quads) {
        c.f.push_back(Face{7, q[0], q[1], q[2]});
        c.f.push_back(Face{7, q[0], q[2], q[3]});
    }
    return c;
}

// Rays that hit a box or a face exactly where the slab test and the face test
// round: along face planes, through shared edges and corners, from inside,
// from a face, with zero, tiny and huge direction components.
TEST(MeshRayTree, SameAnswersOnBoundaryRays) {
    struct Case {
        std::string name;
        Soup soup;
        std::vector<Vector> o, d;
    };
    std::vector<Case> cases;
    // Sends one ray per grid point in the plane of axes a and b; of from, only the third
    // coordinate survives. The steps used are exact in binary, so x += step lands exactly on 0,
    // 0.5 and 1 and reaches hi without drift. From -0.25 to 1.25 by 0.25 makes 7 x 7 = 49 rays,
    // the outer ring passing beside the cube.
    auto grid = [](Case& c, double lo, double hi, double step, const Vector& from, int a, int b,
                   const Vector& dir) {
        for (double x = lo; x <= hi; x += step)
            for (double y = lo; y <= hi; y += step) {
                Vector o = from;
                o[a] = x;
                o[b] = y;
                c.o.push_back(o);
                c.d.push_back(dir);
            }
    };
    {
        Case c{"cube, axis rays on a quarter grid", Cube(), {}, {}};
        for (int a = 0; a < 3; a++)
            for (double sign : {-1.0, 1.0}) {
                Vector from(0.5, 0.5, 0.5), dir(0, 0, 0);
                // Starts at 3 or -3 and heads for the cube. From 3 the near side is at t = 2, from
                // -3 it is at t = 3.
                from[a] = sign * 3;
                dir[a] = -sign;
                grid(c, -0.25, 1.25, 0.25, from, (a + 1) % 3, (a + 2) % 3, dir);
                // The same grid started in the cube's middle plane, so rays within the cube meet a
                // side at t = 0.5 from within.
                grid(c, -0.25, 1.25, 0.25, Vector(0.5, 0.5, 0.5), (a + 1) % 3, (a + 2) % 3, dir);
            }
        cases.push_back(c);
    }
    {
        Case c{"cube, rays in face planes and along edges", Cube(), {}, {}};
        for (double x : {0.0, 0.5, 1.0})
            for (double y : {0.0, 0.5, 1.0}) {
                c.o.push_back(Vector(x, y, -2));
                c.d.push_back(Vector(0, 0, 1));
                c.o.push_back(Vector(-2, x, y));
                c.d.push_back(Vector(1, 0, 0));
                c.o.push_back(Vector(x, -2, y));
                // Climbs 0.5 while covering the 2 units to the side y = 0. Starting heights 0, 0.5
                // and 1 arrive at 0.5, exactly 1 and 1.5: on the side, on its top edge and above
                // it.
                c.d.push_back(Vector(0, 1, 0.25));
            }
        cases.push_back(c);
    }
    {
        Case c{"cube, from inside, from its faces and corners", Cube(), {}, {}};
        // Includes a zero direction with one negative zero, and 1e-310, which is below the
        // smallest normal double and whose reciprocal overflows to infinity, while that of 1e-300
        // stays finite.
        const Vector dirs[] = {Vector(1, 0, 0),   Vector(0, -1, 0),      Vector(0, 0, 1),
                               Vector(1, 1, 0),   Vector(1, -1, 1),      Vector(-0.3, 0.2, 0.9),
                               Vector(0, 0, -0.), Vector(1e-310, 0, -1), Vector(1e-300, -1e-300, 1e-300)};
        const Vector from[] = {Vector(0.5, 0.5, 0.5), Vector(0.25, 0.25, 0),  Vector(0, 0.3, 0.6),
                               Vector(0, 0, 0),       Vector(1, 1, 1),        Vector(0.5, 0.5, 1),
                               Vector(0.5, 0, 0.5),   Vector(0.25, 0.75, 0.5)};
        for (const Vector& o : from)
            for (const Vector& d : dirs)
                for (double s : {1.0, -1.0}) {
                    c.o.push_back(o);
                    c.d.push_back(s * d);
                }
        cases.push_back(c);
    }
    {
        // A wall leaning across the diagonal.
        Soup s = Cube();
        // The three corners lie in the plane x + y = -2, outside the cube, and become vertices 8
        // to 10 behind the cube's own 8.
        s.v.push_back(Vector(-3, 1, -1));
        s.v.push_back(Vector(1, -3, -1));
        s.v.push_back(Vector(-1, -1, 3));
        s.f.push_back(Face{7, 8, 9, 10});
        Case c{"cube, huge and tiny directions", s, {}, {}};
        // Squares of the lengths at 1e-300 and 1e-200 underflow to zero and those from 1e200 up
        // overflow, so arithmetic that squares the direction breaks down at both ends, and the
        // tree must still agree with the scan.
        for (double k : {1e-300, 1e-200, 1e200, 1e300, 1e307, 4e307})
            for (const Vector& d :
                 {Vector(1, 1, 0), Vector(0.6, 0.8, 0), Vector(-1, -1, -1), Vector(1, 0, 0)})
                for (const Vector& o : {Vector(-2, -2, 0.5), Vector(0.5, 0.5, 0.5), Vector(3, 3, 0.5),
                                        Vector(0.25, 0.5, 2), Vector(2, 0.5, 0.5)}) {
                    c.o.push_back(o);
                    c.d.push_back(k * d);
                }
        cases.push_back(c);
    }
    {
        // Unit cubes side by side, each with its own faces: every inner wall
        // is two faces at the same t, far apart in face order and in the tree.
        Soup s;
        for (int z = 0; z < 4; z++)
            for (int y = 0; y < 4; y++)
                for (int x = 0; x < 4; x++) {
                    const Soup cube = Cube(1, Vector(x, y, z));
                    // Taken before the cube's vertices are appended, as the offset for its face
                    // indices; the second cube gets 8. Neighbours share no vertices, so the wall z
                    // = 1 over the first cube is faces 2 and 3 of that cube and faces 192 and 193
                    // of the cube above.
                    const int base = int(s.v.size());
                    s.v.insert(s.v.end(), cube.v.begin(), cube.v.end());
                    for (Face f : cube.f) s.f.push_back(Face{7, f.p + base, f.q + base, f.r + base});
                }
        Case c{"stacked cubes, axis rays on grid lines and between", s, {}, {}};
        for (int a = 0; a < 3; a++)
            for (double sign : {-1.0, 1.0}) {
                Vector from(2, 2, 2), dir(0, 0, 0);
                // The block spans 0 to 4, so the rays start at 7 or -3, outside it.
                from[a] = 2 + sign * 5;
                dir[a] = -sign;
                grid(c, -0.5, 4.5, 0.25, from, (a + 1) % 3, (a + 2) % 3, dir);
                // Midway through a layer of cubes, with the next wall 0.5 away.
                from[a] = 2.5;
                grid(c, -0.5, 4.5, 0.5, from, (a + 1) % 3, (a + 2) % 3, dir);
                from[a] = 2;  // on an inner wall
                grid(c, 0.125, 4, 0.375, from, (a + 1) % 3, (a + 2) % 3, dir);
            }
        cases.push_back(c);
    }
    {
        Case c{"one face",
               Soup{{Vector(0, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0)}, {Face{7, 0, 1, 2}}},
               {},
               {}};
        // The 0.125 grid puts rays exactly on the legs, on the corners and on the slanted side x +
        // y = 1, for instance at (0.5, 0.5).
        grid(c, -0.25, 1.25, 0.125, Vector(0, 0, 1), 0, 1, Vector(0, 0, -1));
        cases.push_back(c);
    }
    {
        Soup s = Cube();
        s.f.push_back(Face{7, 0, 0, 1});  // repeated corner
        s.v.push_back(Vector(0.5, 0.5, 0.5));
        s.v.push_back(Vector(0.7, 0.7, 0.7));
        s.v.push_back(Vector(0.9, 0.9, 0.9));
        s.f.push_back(Face{7, 8, 9, 10});  // collinear corners
        s.f.push_back(Face{7, 8, 8, 8});
        Case c{"cube with wrecked faces", s, {}, {}};
        grid(c, -0.25, 1.25, 0.25, Vector(0, 0, 3), 0, 1, Vector(0, 0, -1));
        // Runs down through (0.6, 0.6, 0.6), a point between the collinear corners that the
        // quarter grid does not reach.
        c.o.push_back(Vector(0.6, 0.6, 3));
        c.d.push_back(Vector(0, 0, -1));
        cases.push_back(c);
    }
    // The ends of the size range: at 1e-160 products of two edges are about 1e-320, below the
    // normal doubles, and at 2e29 with the offset the largest coordinate is 8e29, which Build must
    // still accept.
    for (double s : {1e-160, 1e-30, 1e29, 2e29})
        for (const Vector& at : {Vector(0, 0, 0), Vector(3, -2, 1)}) {
            Case c{"scaled cube " + std::to_string(s), Cube(s, s * at), {}, {}};
            for (int a = 0; a < 3; a++) {
                Vector from = s * (at + Vector(0.5, 0.5, 0.5)), dir(0, 0, 0);
                from[a] += 3 * s;
                // The direction keeps length 1 while the cube scales, so t scales with it: the
                // near side lies 2.5 * s away, or 2.5e-30 for s = 1e-30.
                dir[a] = -1;
                for (double x : {-0.25, 0.0, 0.25, 0.5, 1.0, 1.25})
                    for (double y : {-0.25, 0.0, 0.5, 0.75, 1.0}) {
                        Vector o = from;
                        o[(a + 1) % 3] = s * (at[(a + 1) % 3] + x);
                        o[(a + 2) % 3] = s * (at[(a + 2) % 3] + y);
                        c.o.push_back(o);
                        c.d.push_back(dir);
                    }
            }
            cases.push_back(c);
        }
    {
        Case c{"sheet seen from 1e300", Sheet(10), {}, {}};
        for (int i = 0; i < 40; i++) {
            const Vector to(0.25 * i, 0.2 * i + 0.1, 0);
            const Vector from(1e300, -3e299, 2e300);
            c.o.push_back(from);
            c.d.push_back(to - from);
        }
        cases.push_back(c);
    }
    for (const Case& c : cases) ExpectSameAsEveryFace(c.soup, c.o, c.d, c.name);
}

// Writes soups into a scene as meshes and casts at them through app. It offers two views to test
// against: how often a mesh's tree was built, and what a scan of the stored data answers.
class MeshRayCacheTest : public corvex::test::FreshSceneTest {
protected:
    Mint SheetMesh(int n) { return MeshOf(Sheet(n)); }
    Mint MeshOf(const Soup& s) {
        const Mint m = app->NewMesh();
        for (size_t i = 0; i < s.v.size(); i++) app->SetMeshVertex(m, int(i), s.v[i]);
        for (size_t i = 0; i < s.f.size(); i++) app->SetMeshFace(m, int(i), s.f[i]);
        return m;
    }
    // The count lives in the tree and the tree in the mesh's cache, so it starts afresh when the
    // cache is dropped. A mesh without a cache or a tree counts as 0.
    int Builds(Mint m) {
        GMCache* c = app->GetGMCache(m, 0);
        return c && c->rayTree ? c->rayTree->builds : 0;
    }
    // The hit of a world ray on mesh m as stored at frame 0, testing every face.
    struct EveryFace {
        std::vector<Vector> pos;
        std::vector<Face> faces;
        Transform inv;
        MeshRayHit Trace(const Vector& o, const Vector& d) const {
            // The origin takes the transform's offset and the direction does not. Both go through
            // the same map with no rescaling of the direction, so t means the same in world and
            // mesh space and can be compared directly.
            return TraceEveryFace(pos.data(), int(pos.size()), faces.data(), 0, int(faces.size()), o * inv,
                                  MapNoTrans(d, inv));
        }
    };
    // A copy of the mesh as it is now; later edits do not reach it. The scale is worked into the
    // positions because inv only undoes the net transform.
    EveryFace AsStored(Mint m) {
        EveryFace e;
        e.pos.resize(size_t(app->NMeshVertex(m)));
        for (size_t i = 0; i < e.pos.size(); i++) {
            app->GetMeshVertex(m, int(i), e.pos[i]);
            e.pos[i] = Mul(e.pos[i], app->GetMeshScale(m));
        }
        e.faces.resize(size_t(app->NMeshFace(m)));
        for (size_t i = 0; i < e.faces.size(); i++) app->GetMeshFace(m, int(i), e.faces[i]);
        Transform net;
        app->GetMeshNetTrans(m, 0, net);
        e.inv = net.Inv();
        return e;
    }
};

// The tree is kept with the mesh's display cache: other writes to the store
// leave it, a vertex written behind the mesh accessors' back (no cache flush)
// is still seen, and an edit through them drops it with the cache.
TEST_F(MeshRayCacheTest, KeptUntilThePositionsChange) {
    const Mint m = SheetMesh(30);
    const Mint other = SheetMesh(2);
    // At fractions (0.3, 0.6) of cell (10, 10), clear of its edges, so exactly one face is under
    // the ray.
    const Vector o(10.3, 10.6, 5), dir(0, 0, -1);
    int face = -1;
    const double t0 = app->MeshIntersect(m, 0, -1, o, dir, nullptr, &face);
    ASSERT_GT(t0, 0);
    ASSERT_EQ(Builds(m), 1);
    for (int i = 0; i < 5; i++) {
        app->SetMeshVertex(other, 0, Vector(i, 0, 0));
        // Asked at frame 3 on purpose: neither the other frame nor the write to the other mesh may
        // change t or cause a new build.
        EXPECT_EQ(app->MeshIntersect(m, 3, -1, o, dir, nullptr, &face), t0);
    }
    EXPECT_EQ(Builds(m), 1);

    // Lift the face's corners straight in the store.
    Face f;
    app->GetMeshFace(m, face, f);
    // Raising the three corners together shifts the face without tilting it. The ray points
    // straight down with length 1, so t falls by 1, up to rounding.
    for (int v : {f.p, f.q, f.r}) {
        Vector p;
        app->GetMeshVertex(m, v, p);
        p.z += 1;
        app->Set(kTypeVector, &p, sizeof p, kClassMesh, m, kMeshAttrVertices, v);
    }
    int face2 = -1;
    EXPECT_DOUBLE_EQ(app->MeshIntersect(m, 0, -1, o, dir, nullptr, &face2), t0 - 1);
    EXPECT_EQ(face2, face);
    // The cache survived the direct write, so the same tree was rebuilt and its count went on from
    // 1.
    EXPECT_EQ(Builds(m), 2);

    // Moved through the accessor: a fresh cache, a fresh tree.
    Vector p;
    app->GetMeshVertex(m, f.p, p);
    p.z -= 1;
    app->SetMeshVertex(m, f.p, p);
    const double t2 = app->MeshIntersect(m, 0, -1, o, dir, nullptr, &face2);
    // This mesh was given no pose or scale, so the world ray can go to the scan as it is, over the
    // stored lists.
    EXPECT_EQ(t2, TraceEveryFace(static_cast<const Vector*>(app->GetQuickListPtr(
                                     kTypeVector, sizeof(Vector), kClassMesh, m, kMeshAttrVertices, 0)),
                                 app->NMeshVertex(m),
                                 static_cast<const Face*>(app->GetQuickListPtr(
                                     kTypeFace, sizeof(Face), kClassMesh, m, kMeshAttrFaces, 0)),
                                 0, app->NMeshFace(m), o, dir)
                      .t);
    EXPECT_EQ(Builds(m), 1);
}

// Every way the mesh's positions, faces or pose change between two casts:
// each cast answers as every face of the record does then, to the bit.
TEST_F(MeshRayCacheTest, EveryEditIsSeenByTheNextCast) {
    std::mt19937_64& rng = corvex::test::Rng();
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<Vector> o, d;
    for (int i = 0; i < 60; i++) {
        // Origins reach one unit beyond the 10 by 10 sheet on each side, so the rays include
        // misses as well as hits.
        o.push_back(Vector(12 * u(rng) - 1, 12 * u(rng) - 1, 4));
        d.push_back(Vector(0.3 * u(rng) - 0.15, 0.3 * u(rng) - 0.15, -1));
    }
    // Takes its snapshot on each call, so the cast is held against what the store contains at that
    // moment.
    auto check = [&](Mint m, const std::string& what) {
        const EveryFace every = AsStored(m);
        int hits = 0;
        for (size_t i = 0; i < o.size(); i++) {
            int face = -1;
            const double t = app->MeshIntersect(m, 0, -1, o[i], d[i], nullptr, &face);
            const MeshRayHit want = every.Trace(o[i], d[i]);
            // MeshIntersect reports a miss by a negative t, so face is only read when t is not
            // negative.
            ASSERT_EQ(t < 0 ? -1 : face, want.face) << what << " ray " << i;
            if (want.face >= 0) {
                EXPECT_TRUE(SameBits(t, want.t)) << what << " ray " << i;
                hits++;
            }
        }
        EXPECT_GT(hits, 10) << what;
    };
    // Edits by way of the accessor, while raw below writes straight to the store; the cast must
    // notice either. In an 11-wide sheet vertex 60 is at (5, 5) and vertex 70 at (4, 6).
    auto lift = [&](Mint m, int v, double dz) {
        Vector p;
        app->GetMeshVertex(m, v, p);
        p.z += dz;
        app->SetMeshVertex(m, v, p);
    };
    auto raw = [&](Mint m, int v, const Vector& p) {
        app->Set(kTypeVector, &p, sizeof p, kClassMesh, m, kMeshAttrVertices, v);
    };
    app->Begin();
    const Mint a = SheetMesh(10);
    // Not const, and captured by reference: the last case replaces it, and the checks must then
    // follow the new mesh.
    Mint b = SheetMesh(10);
    app->Accept("made");
    // The cases build on one another and must stay in this order: undo takes back the step
    // accepted just before it, and redo restores that step.
    struct Case {
        const char* name;
        std::function<void()> edit;
    } cases[] = {
        {"vertex moved", [&] { lift(b, 60, 2); }},
        {"vertex written in the store", [&] { raw(b, 61, Vector(6, 5, 3)); }},
        {"moved in a step",
         [&] {
             app->Begin();
             lift(b, 62, 1.5);
             app->Accept("lift");
         }},
        {"undone", [&] { app->UndoScene(0); }},
        {"redone", [&] { app->RedoScene(); }},
        {"cancelled",
         [&] {
             app->Begin();
             lift(b, 40, -3);
             // Casting inside the open step makes the application answer for the lowered vertex,
             // so Cancel has to invalidate something already in use.
             check(b, "inside the step");
             app->Cancel();
         }},
        {"turned",
         [&] {
             Transform T(1.0);
             T.FromXYZ(Vector(0.1, -0.2, 0.3));
             T.SetOffset(Vector(0.5, 0.25, -1));
             app->SetMeshTrans(b, T);
         }},
        {"scaled", [&] { app->SetMeshScale(b, Vector(1, 1, 3)); }},
        {"vertex and face added",
         [&] {
             // Read before the vertex is added, so n is both its index and the new face's third
             // corner.
             const int n = app->NMeshVertex(b);
             app->SetMeshVertex(b, n, Vector(4.5, 4.5, 2));
             app->SetMeshFace(b, app->NMeshFace(b), Face{7, 0, 10, n});
         }},
        {"corner rewritten in the store",
         [&] {
             Face f{7, 12, 24, 120};
             app->Set(kTypeFace, &f, sizeof f, kClassMesh, b, kMeshAttrFaces, 3);
         }},
        {"face removed", [&] { app->Delete(1, kClassMesh, b, kMeshAttrFaces, 5); }},
        {"vertex made NaN", [&] { raw(b, 70, Vector(3, 4, std::numeric_limits<double>::quiet_NaN())); }},
        {"vertex made infinite", [&] { raw(b, 70, Vector(3, std::numeric_limits<double>::infinity(), 0)); }},
        {"vertex beyond the boxes' range", [&] { raw(b, 70, Vector(3, 4, 2e30)); }},
        {"vertex back in place", [&] { raw(b, 70, Vector(4, 6, 0.5)); }},
        {"other mesh edited", [&] { lift(a, 30, 1); }},
        {"mesh killed and another made in its place",
         [&] {
             // The new sheet starts with the same counts as the old one did, and lowering each
             // seventh vertex gives it a different shape, so an answer kept from the dead mesh
             // would show.
             app->KillMesh(b);
             b = SheetMesh(10);
             for (int v = 0; v < app->NMeshVertex(b); v += 7) lift(b, v, -0.5);
         }},
    };
    check(a, "first");
    check(b, "first");
    // Both meshes are checked after each edit, so an answer that leaks from one to the other is
    // caught. Build refuses a NaN vertex, as the earlier test shows, yet the cast must still match
    // the scan.
    for (const Case& c : cases) {
        c.edit();
        check(b, c.name);
        check(a, c.name);
    }
}

// A direction so long that n.d overflows: every face's test then finds t = 0
// at any face whose prism holds the origin, even one behind the ray, and the
// whole-mesh cast must answer the same.
TEST_F(MeshRayCacheTest, OverlongDirectionsAnswerAsEveryFace) {
    Soup wall = Cube();
    wall.v.push_back(Vector(-3, 1, -1));
    wall.v.push_back(Vector(1, -3, -1));
    wall.v.push_back(Vector(-1, -1, 3));
    wall.f.push_back(Face{7, 8, 9, 10});
    const Mint m = MeshOf(wall);
    // The origin is at x + y = 6 and the wall at x + y = -2, so positive k points away from it.
    // With the wall's normal taken as the cross product (-16, -16, 0), n.d is -32k: finite for
    // 1e300, past the largest double of about 1.8e308 for 1.7e308.
    for (double k : {1e300, 1.7e308, -1.7e308}) {
        const Vector o(3, 3, 0.5), d = k * Vector(1, 1, 0);
        const MeshRayHit want =
            TraceEveryFace(wall.v.data(), int(wall.v.size()), wall.f.data(), 0, int(wall.f.size()), o, d);
        int face = -1;
        const double t = app->MeshIntersect(m, 0, -1, o, d, nullptr, &face);
        EXPECT_EQ(t < 0 ? -1 : face, want.face) << k;
        if (want.face >= 0) {
            // Compared by value, so a t of +0 and one of -0 pass as equal.
            EXPECT_EQ(t, want.t) << k;
        }
    }
}

// A moved, turned and scaled mesh: the whole-mesh cast answers as every face
// of the scaled positions does for the ray brought into mesh space, on pools
// of 0, 1 and 8 threads.
TEST_F(MeshRayCacheTest, WholeMeshAnswersDoNotDependOnThePool) {
    const Mint m = SheetMesh(60);
    Transform T(1.0);
    T.FromXYZ(Vector(0.2, -0.4, 0.9));
    T.SetOffset(Vector(3, -1, 2));
    app->SetMeshTrans(m, T);
    app->SetMeshScale(m, Vector(1.2, 0.8, 1.5));
    std::mt19937_64& rng = corvex::test::Rng();
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<Vector> o, d;
    for (int i = 0; i < 200; i++) {
        // The ray is laid out in the mesh's own space, above the scaled sheet of 72 by 48, and
        // then carried into the world by T, so it still meets the mesh after the turn.
        o.push_back(Vector(30 + 40 * u(rng), 30 + 40 * u(rng), 10 + 5 * u(rng)) * T);
        d.push_back(MapNoTrans(Vector(0.4 * u(rng), 0.4 * u(rng), -1), T));
    }
    // One snapshot serves the three pool sizes, because nothing edits the mesh between them.
    const EveryFace every = AsStored(m);
    int hits = 0;
    for (int threads : {0, 1, 8}) {
        PoolScope pool(threads);
        for (size_t i = 0; i < o.size(); i++) {
            int face = -1;
            const double t = app->MeshIntersect(m, 0, -1, o[i], d[i], nullptr, &face);
            const MeshRayHit want = every.Trace(o[i], d[i]);
            ASSERT_EQ(t < 0 ? -1 : face, want.face) << i;
            if (want.face >= 0) {
                EXPECT_TRUE(SameBits(t, want.t)) << i;
            }
            // Counts hits in the first round only, so the bound below is about 200 rays and not
            // 600.
            hits += threads == 0 && t >= 0;
        }
    }
    EXPECT_GT(hits, 60);
}

}  // namespace mesh_ray_tree_test
