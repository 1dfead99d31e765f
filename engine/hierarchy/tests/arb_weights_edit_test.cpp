/*
 * Checks how changing one object's vertex weights shifts the shares of the other objects on the
 * same mesh, and how weights are spread or read from an image. The edit tests store shares, call
 * UpdateObjArbVFGlobal with a flag and a weight per vertex, and read back the edited object
 * together with the root, which is the mesh's own object. The expand test takes SoftSelect as its
 * reference. The import tests extend the same fixture with texture coordinates and images written
 * by Pillow, and compare weights with pixel values divided by 255.
 */
#include "engine/hierarchy/arb_weights_edit.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/hierarchy/tests/arb_test_util.h"
#include "engine/mesh/mesh_access.h"
#include "engine/scene/object_solver.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/pool_scope.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

class ArbWeightsEditTest : public arbtest::WeightsTest {
protected:
    // A strip of n vertices one unit apart along x, faces between neighbours.
    Mint Strip(int n) {
        const Mint m = app->NewMesh();
        // The y offset is just enough to give the faces area; neighbours stay one unit apart to
        // within about 0.0000005, which keeps distances along the strip easy to predict.
        for (int i = 0; i < n; i++) app->SetMeshVertex(m, i, Vector(i, (i % 2) * 0.001, 0));
        for (int i = 0; i + 2 < n; i++) app->SetMeshFace(m, i, Face{7, i, i + 1, i + 2});
        return m;
    }
    // Sets o's weight at v to c, every other vertex of o as stored.
    void Edit(Pint o, Mint m, int v, float c) {
        const int n = app->NMeshVertex(m);
        std::vector<char> flags(static_cast<size_t>(n));
        std::vector<float> vals(static_cast<size_t>(n));
        for (int i = 0; i < n; i++) {
            vals[size_t(i)] = W(o, m, i);
            // An unflagged vertex leaves the object, so those with a stored weight must be flagged
            // again with their old value. Vertices at zero stay unflagged.
            flags[size_t(i)] = vals[size_t(i)] != 0;
        }
        // Set after the loop so that v is flagged even when its stored weight was 0 and it joins
        // the object only now.
        flags[size_t(v)] = 1;
        vals[size_t(v)] = c;
        app->UpdateObjArbVFGlobal(o, m, flags.data(), vals.data());
    }
};

TEST_F(ArbWeightsEditTest, RebalancingTable) {
    // Each row starts from shares that sum to 1 at vertex 0, and the expected shares sum to 1 as
    // well. c is the requested weight, and the last three fields are the results for root, edited
    // bone and sibling.
    struct Case {
        const char* what;
        float r, a, b;  // root, edited bone, sibling at vertex 0
        int editRoot;
        float c;
        float wr, wa, wb;
    } cases[] = {
        {"grow: the root gives up the difference", 0.5f, 0.2f, 0.3f, 0, 0.5f, 0.2f, 0.5f, 0.3f},
        {"shrink: normalised, the root's share goes first", 0.2f, 0.5f, 0.3f, 0, 0.2f, 0.0f, 0.2f, 0.8f},
        {"held by the mesh's object only", 1.0f, 0.0f, 0.0f, 0, 0.4f, 0.6f, 0.4f, 0.0f},
        {"grow past what the root holds", 0.3f, 0.2f, 0.5f, 0, 0.7f, 0.0f, 0.7f, 0.3f},
        {"root without a share", 0.0f, 0.5f, 0.5f, 0, 0.2f, 0.0f, 0.2f, 0.8f},
        {"the root edited, others scaled", 0.5f, 0.2f, 0.3f, 1, 0.8f, 0.8f, 0.08f, 0.12f},
        {"the root edited, nobody else holds it", 1.0f, 0.0f, 0.0f, 1, 0.3f, 1.0f, 0.0f, 0.0f},
        {"target above 1 is clamped", 0.5f, 0.2f, 0.3f, 0, 1.5f, 0.0f, 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new mesh and new objects for each case keep the shares of earlier cases out of the
        // sums.
        const Mint m = Strip(4);
        const Pint root = app->NewObj(1);
        app->SetMeshObject(m, root);
        Store(root, m, {c.r, 1, 1, 1});
        const Pint a = Bone(root, m, {c.a, 0, 0, 0});
        const Pint b = Bone(root, m, {c.b, 0, 0, 0});
        Edit(c.editRoot ? root : a, m, 0, c.c);
        EXPECT_NEAR(W(root, m, 0), c.wr, 1e-6);
        EXPECT_NEAR(W(a, m, 0), c.wa, 1e-6);
        EXPECT_NEAR(W(b, m, 0), c.wb, 1e-6);
        // Other vertices are untouched.
        for (int v = 1; v < 4; v++) EXPECT_EQ(W(root, m, v), 1.0f);
    }
}

TEST_F(ArbWeightsEditTest, ManyEditsKeepEverySumAtOneOnAnyThreadCount) {
    // Random shares over four bones, then random edits of each bone; the same
    // edits on 1 and on 8 threads.
    const int n = 300;
    auto run = [&](int threads) {
        corvex::test::PoolScope pool(threads);
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> u(0, 1);
        const Mint m = Strip(n);
        const Pint root = app->NewObj(1);
        app->SetMeshObject(m, root);
        std::vector<Pint> bones;
        std::vector<std::vector<float>> w(4, std::vector<float>(size_t(n)));
        for (int v = 0; v < n; v++) {
            double s = 0;
            for (auto& row : w) s += row[size_t(v)] = u(rng) < 0.4f ? 0 : u(rng);
            // The extra 0.5 keeps the four bone shares together below 1 (a sum of 1.5 becomes
            // 0.75) and avoids dividing by zero where all four drew 0.
            for (auto& row : w) row[size_t(v)] = float(row[size_t(v)] / (s + 0.5));
        }
        Store(root, m, std::vector<float>(size_t(n), 1.0f));
        for (auto& row : w) bones.push_back(Bone(bones.empty() ? root : bones[0], m, row));
        std::vector<float> out;
        for (int round = 0; round < 3; round++)
            for (Pint o : bones) {
                std::vector<char> flags(static_cast<size_t>(n));
                std::vector<float> vals(static_cast<size_t>(n));
                for (int v = 0; v < n; v++) {
                    flags[size_t(v)] = u(rng) < 0.7f;
                    // About one target in ten is exactly 1, which forces the other objects at that
                    // vertex down to nothing.
                    vals[size_t(v)] = u(rng) < 0.1f ? 1.0f : u(rng);
                }
                app->UpdateObjArbVFGlobal(o, m, flags.data(), vals.data());
                for (int v = 0; v < n; v++) {
                    if (flags[size_t(v)]) {
                        // Checked right after each edit, since the next bone's edit may rescale
                        // this weight.
                        EXPECT_NEAR(W(o, m, v), std::min(vals[size_t(v)], 1.0f), 1e-5) << v;
                    }
                }
            }
        for (int v = 0; v < n; v++) {
            double s = W(root, m, v);
            out.push_back(W(root, m, v));
            for (Pint o : bones) {
                s += W(o, m, v);
                out.push_back(W(o, m, v));
            }
            // Looser than the check above because rounding can build up over twelve edits and five
            // added weights.
            EXPECT_NEAR(s, 1.0, 2e-5) << v;
        }
        return out;
    };
    const std::vector<float> one = run(0);
    // Exact equality: the rebalancing must give the same bits whatever the number of threads.
    EXPECT_EQ(one, run(8));
}

TEST_F(ArbWeightsEditTest, UnflaggedVerticesLeaveTheObject) {
    const Mint m = Strip(3);
    const Pint root = app->NewObj(1);
    app->SetMeshObject(m, root);
    const Pint a = Bone(root, m, {0.25f, 0.5f, 0});
    const char flags[3] = {0, 1, 0};
    const float vals[3] = {0, 0.5f, 0};
    // Vertex 0 is unflagged, so the bone gives up its 0.25 and the root is brought to 1. Vertex 1
    // is flagged with the weight it already has, so nothing is rebalanced there, even though the
    // shares add up to only 0.5.
    app->UpdateObjArbVFGlobal(a, m, flags, vals);
    EXPECT_EQ(W(a, m, 0), 0.0f);
    EXPECT_EQ(app->FindObjArbVert(a, 0), -1);
    EXPECT_FLOAT_EQ(W(a, m, 1), 0.5f);
    EXPECT_FLOAT_EQ(W(root, m, 0), 1.0f);
    EXPECT_FLOAT_EQ(W(root, m, 1), 0.0f);  // unchanged vertex: the root's data untouched
    // Null weights mean 1 at every flagged vertex.
    app->UpdateObjArbVFGlobal(a, m, flags, nullptr);
    EXPECT_FLOAT_EQ(W(a, m, 1), 1.0f);
    EXPECT_FLOAT_EQ(W(root, m, 1), 0.0f);
}

TEST_F(ArbWeightsEditTest, ExpandSpreadsFullWeightsAndRefuses) {
    const Mint m = Strip(5);
    const Pint root = app->NewObj(1);
    app->SetMeshObject(m, root);
    Store(root, m, {0, 1, 1, 1, 1});
    const Pint a = Bone(root, m, {1, 0, 0, 0, 0});
    app->SetSolverMode(a, kSolverArbo);
    // What the soft selection gives, seeded at vertex 0.
    const char seed[5] = {1, 0, 0, 0, 0};
    std::vector<float> soft(5, 0.0f);
    // Computed separately with the same distance, so the expansion is compared with the
    // selection's own falloff and not with fixed numbers. The asserts below make sure vertex 1
    // gets a partial weight, without which the comparison would prove little.
    app->SoftSelect(m, seed, 2.0, soft.data());
    ASSERT_EQ(soft[0], 1.0f);
    ASSERT_GT(soft[1], 0.0f);
    ASSERT_LT(soft[1], 1.0f);
    EXPECT_EQ(app->ExpandArbVertexWeight(a, 2.0), 1);
    for (int v = 0; v < 5; v++) {
        EXPECT_NEAR(W(a, m, v), soft[size_t(v)], 1e-6) << v;
        EXPECT_NEAR(W(a, m, v) + W(root, m, v), 1.0, 1e-6) << v;
    }
    // Weights below 1 seed nothing: the object's vertices go back to the root.
    Store(a, m, {0.6f, 0.4f, 0, 0, 0});
    Store(root, m, {0.4f, 0.6f, 1, 1, 1});
    // Still returns 1: having no seed counts as a valid expansion with an empty result, unlike the
    // refusals below, which return 0.
    EXPECT_EQ(app->ExpandArbVertexWeight(a, 2.0), 1);
    EXPECT_EQ(app->NObjArbVertIdxs(a), 0);
    for (int v = 0; v < 5; v++) EXPECT_FLOAT_EQ(W(root, m, v), 1.0f) << v;

    // Refused: no distance; not a hierarchy-tracking object; no base mesh.
    Store(a, m, {1, 0, 0, 0, 0});
    EXPECT_EQ(app->ExpandArbVertexWeight(a, 0.0), 0);
    EXPECT_EQ(W(a, m, 0), 1.0f);
    // Has weights on the mesh but no solver mode set, so the mode alone causes the refusal.
    const Pint plain = Bone(root, m, {1, 0, 0, 0, 0});
    EXPECT_EQ(app->ExpandArbVertexWeight(plain, 2.0), 0);
    // The opposite case: the mode is set, but no mesh is attached.
    const Pint lone = app->NewObj(1);
    app->SetSolverMode(lone, kSolverArbo);
    EXPECT_EQ(app->ExpandArbVertexWeight(lone, 2.0), 0);
}

// ---- Import from an image ----

class ArbWeightImportTest : public ArbWeightsEditTest {
protected:
    void SetUp() override {
        ArbWeightsEditTest::SetUp();
        mesh = Strip(4);
        // u = 1 -> last column; v = 0 -> last row; v = 1 -> first row; the
        // fourth lands on a zero pixel.
        const double uv[4][2] = {{1.0, 0.5}, {0.3, 0.0}, {0.0, 1.0}, {0.6, 0.6}};
        for (int i = 0; i < 4; i++) app->SetMeshTextureCoord(mesh, i, PoinT(uv[i][0], uv[i][1]));
        obj = app->NewObj(1);
        app->SetSolverMode(obj, kSolverArbo);
        app->SetMeshObject(mesh, obj);
    }
    // An 8 x 4 image written by Pillow: (7,2) = 128,10,20,200; (2,3) =
    // 255,30,40,100; (0,0) = 64,50,60,255 (column, row from the top).
    std::string Image(const std::string& ext, const std::string& mode) {
        const std::string path = dir.file("w" + mode + ext);
        // The length of the mode name doubles as the channel count, so RGB keeps three values of
        // each tuple and RGBA four. Pillow picks the file format from the extension.
        corvex::test::RunPython(
            "import sys\nfrom PIL import Image\n"
            "im = Image.new(sys.argv[2], (8, 4))\n"
            "px = {(7, 2): (128, 10, 20, 200), (2, 3): (255, 30, 40, 100), (0, 0): (64, 50, 60, 255)}\n"
            "for k, c in px.items(): im.putpixel(k, c[:len(sys.argv[2])])\n"
            "im.save(sys.argv[1])\n",
            {path, mode});
        return path;
    }
    corvex::test::TempDir dir;
    Mint mesh = -1;
    Pint obj = -1;
};

TEST_F(ArbWeightImportTest, ChannelsOfPillowImagesAtTextureCoordinates) {
    if (!corvex::test::PythonHas({"PIL"})) GTEST_SKIP() << "no Pillow";
    // Indexed by channel, then by vertex: want[0] holds the red values at the four texture
    // coordinates. The last column is 0 because vertex 3 hits an unpainted pixel.
    const int want[4][4] = {{128, 255, 64, 0}, {10, 30, 50, 0}, {20, 40, 60, 0}, {200, 100, 255, 0}};
    for (const char* ext : {".bmp", ".tga", ".sgi"})
        for (const char* mode : {"RGB", "RGBA"}) {
            const std::string path = Image(ext, mode);
            app->SetObjArbVtxWeightFileName(obj, path.c_str());
            for (int ch = 0; ch < 4; ch++) {
                SCOPED_TRACE(std::string(ext) + " " + mode + " channel " + std::to_string(ch));
                app->SetObjArbVtxWeightChan(obj, ch);
                const char* err = app->ReadObjArbVtxWeights(obj);
                if (ch == 3 && std::string(mode) == "RGB") {
                    ASSERT_NE(err, nullptr);
                    EXPECT_STREQ(err, "no alpha data");
                    // The failed alpha read must leave the weights of the previous pass, channel
                    // 2, in place. This relies on the channels running in ascending order.
                    for (int v = 0; v < 4; v++) EXPECT_NEAR(W(obj, mesh, v), want[2][v] / 255.0f, 1e-7) << v;
                    continue;
                }
                ASSERT_EQ(err, nullptr) << err;
                for (int v = 0; v < 4; v++) EXPECT_NEAR(W(obj, mesh, v), want[ch][v] / 255.0f, 1e-7) << v;
                // A zero pixel takes the vertex off the object's list instead of storing a weight
                // of 0.
                EXPECT_EQ(app->FindObjArbVert(obj, 3), -1);
            }
        }
}

TEST_F(ArbWeightImportTest, FailuresChangeNothing) {
    // Gives the object one vertex, with null weights standing for 1, so that the count checked
    // after the failed reads has something to lose.
    app->UpdateObjArbVFData(obj, mesh, std::vector<char>{1, 0, 0, 0}.data(), nullptr);
    const Pint plain = app->NewObj(1);
    // This object also lacks a mesh and a file name, so the message shows that the solver mode is
    // tested first.
    EXPECT_STREQ(app->ReadObjArbVtxWeights(plain), "not a ArboTrack object");
    EXPECT_STREQ(app->ReadObjArbVtxWeights(obj), "no file name");
    app->SetObjArbVtxWeightFileName(obj, dir.file("missing.bmp").c_str());
    EXPECT_STREQ(app->ReadObjArbVtxWeights(obj), "couldn't read image");
    // Starts with the two letters of a BMP signature, so a look at the first bytes alone would
    // accept it; the read has to fail on what follows.
    corvex::test::WriteFile(dir.file("junk.bmp"), "BM not really");
    app->SetObjArbVtxWeightFileName(obj, dir.file("junk.bmp").c_str());
    EXPECT_STREQ(app->ReadObjArbVtxWeights(obj), "couldn't read image");
    // Camera-raw kinds are never handed to a helper program.
    for (const char* raw : {"w.ari", "w.dng"}) {
        corvex::test::WriteFile(dir.file(raw), std::string(64, '\0'));
        app->SetObjArbVtxWeightFileName(obj, dir.file(raw).c_str());
        EXPECT_STREQ(app->ReadObjArbVtxWeights(obj), "couldn't read image") << raw;
    }
    EXPECT_EQ(app->NObjArbVertIdxs(obj), 1);
    const Pint bare = app->NewObj(1);
    app->SetSolverMode(bare, kSolverArbo);
    // The object has no file name either, so the mesh is tested before the name.
    EXPECT_STREQ(app->ReadObjArbVtxWeights(bare), "no attached mesh");
}

}  // namespace
