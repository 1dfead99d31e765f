/*
 * Exercises the binary mesh file from both ends: a small mesh built in a fresh scene is written to
 * a temporary folder, then checked as raw bytes, through the verify call, or by reading it into a
 * mesh again. The tests share the inherited app and the folder, and a write is refused when its
 * path exists, so meshes written within one test need paths of their own. The index handed to
 * ReadKBM works both ways: -1 asks for a new mesh and receives its index, while an existing index
 * has that mesh refilled.
 */
#include "engine/mesh/mesh_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/mesh/mesh_access.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace kbm_file_test {

using corvex::test::ReadFile;
using corvex::test::TempDir;
using corvex::test::WriteFile;

class KbmFileTest : public corvex::test::FreshSceneTest {
protected:
    // A small mesh: 4 vertices, 2 faces, optionally every optional list.
    Mint MakeMesh(bool full) {
        const Mint m = app->NewMesh();
        const Vector v[4] = {{0, 0, 0}, {1.5, 0, 0}, {1, 2.25, 0}, {0, 1, -3}};
        for (int i = 0; i < 4; i++) app->SetMeshVertex(m, i, v[i]);
        // The leading number of a Face is stored ahead of its three corner indices, so this face
        // lands in the file as 7 0 1 2.
        app->SetMeshFace(m, 0, Face{7, 0, 1, 2});
        app->SetMeshFace(m, 1, Face{3, 0, 2, 3});
        if (full)
            for (int i = 0; i < 4; i++) {
                app->SetMeshVertexNormal(m, i, Vector(0, 0, 1));
                app->SetMeshTextureCoord(m, i, PoinT(0.25 * i, 1 - 0.25 * i));
                // Vertex 3 gets 0xff030609. The set top byte keeps even vertex 0 from being zero,
                // and the steps give each vertex its own colour.
                app->SetMeshVertexColor(m, i, int(0xff000000u | unsigned(i * 0x10203)));
                app->SetMeshOrigVtxNum(m, i, 3 - i);
                app->SetMeshOrigNormNum(m, i, 0);
                app->SetMeshOrigTexNum(m, i, i);
            }
        return m;
    }
    // The raw bytes of one attribute list, count times element length. A missing list and an empty
    // one both give an empty string, so comparing two results proves something only when one is
    // known to hold data.
    std::string ListBytes(Mint m, int attr) {
        NodeHdr* node = app->GetTree(kClassMesh, m, attr);
        ListHdr* list = node ? node->AsList() : nullptr;
        if (!list || list->count == 0) return {};
        return std::string(list->items, size_t(list->count) * size_t(list->len));
    }
    TempDir dir;
};

// The plain file: 64 + 24 V + 16 F bytes, every optional count 0, read back
// by numpy as the header's counts and the raw arrays.
TEST_F(KbmFileTest, PlainFileLayoutReadByNumpy) {
    const Mint m = MakeMesh(false);
    const std::string path = dir.file("plain.kbm");
    ASSERT_EQ(app->WriteKBM(m, path.c_str()), 1);
    const std::string bytes = ReadFile(path);
    ASSERT_EQ(bytes.size(), 64u + 24 * 4 + 16 * 2);
    EXPECT_EQ(bytes.substr(0, 4), "MBvK");
    KBMHeader h;
    EXPECT_EQ(app->CreateKBMHeader(m, h), long(bytes.size()));
    // Compares the whole 64-byte header, so the zero fields after the counts must match as well.
    EXPECT_EQ(std::memcmp(bytes.data(), &h, 64), 0);
    if (!corvex::test::PythonHas({"numpy"})) GTEST_SKIP() << "numpy missing";
    // The vertices are 12 doubles right after the header, taking 96 bytes, which puts the faces at
    // offset 160 as 8 ints. The first header word prints as 0x4b76424d because "MBvK" is read as a
    // little-endian integer.
    const std::string out = corvex::test::RunPython(
        "import sys, numpy as np\n"
        "h = np.fromfile(sys.argv[1], dtype='<i4', count=16)\n"
        "v = np.fromfile(sys.argv[1], dtype='<f8', count=12, offset=64).reshape(4, 3)\n"
        "f = np.fromfile(sys.argv[1], dtype='<i4', count=8, offset=64 + 96).reshape(2, 4)\n"
        "print(hex(h[0]), *h[1:], *v.ravel(), *f.ravel())\n",
        {path});
    EXPECT_EQ(out,
              "0x4b76424d 1 4 2 0 0 0 0 0 0 0 0 0 0 0 0 0.0 0.0 0.0 1.5 0.0 0.0 1.0 2.25 0.0 0.0 1.0 -3.0 "
              "7 0 1 2 3 0 2 3\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask can be read only by setting it, so it is put back at once. With a mask of 022 the
    // expected mode stays 0644; with 077 it becomes 0600.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
}

// Every list round-trips byte for byte into a new mesh named after the file;
// verify answers 1, then 0 once a vertex moves; an existing path is refused
// and left as it was.
TEST_F(KbmFileTest, FullRoundTripVerifyAndNoOverwrite) {
    const Mint m = MakeMesh(true);
    const std::string path = dir.file("rock.kbm");
    ASSERT_EQ(app->WriteKBM(m, path.c_str()), 1);
    // 24 * 8 covers four vertices and four normals, 16 * 4 the texture coordinates, and 4 * 16 the
    // four integer lists of four entries; the total is 416 bytes.
    EXPECT_EQ(ReadFile(path).size(), 64u + 24 * 8 + 16 * 2 + 16 * 4 + 4 * 16);
    EXPECT_EQ(app->VerifyKBM(m, path.c_str()), 1);
    const std::string before = ReadFile(path);
    EXPECT_EQ(app->WriteKBM(m, path.c_str()), 0);
    EXPECT_EQ(ReadFile(path), before);

    Mint r = -1;
    ASSERT_EQ(app->ReadKBM(path.c_str(), &r), 1);
    ASSERT_NE(r, m);
    RString name;
    app->GetMeshName(r, name);
    EXPECT_STREQ(name, "rock");
    EXPECT_EQ(app->IsMeshSelected(r), 1);
    EXPECT_EQ(app->NMeshSelected(), 1);
    for (int attr : {kMeshAttrVertices, kMeshAttrFaces, kMeshAttrNormals, kMeshAttrTexCoords,
                     kMeshAttrVertexColors, kMeshAttrOrigVtx, kMeshAttrOrigNorm, kMeshAttrOrigTex}) {
        // Without this check, a list absent from both meshes would compare equal below.
        EXPECT_FALSE(ListBytes(m, attr).empty()) << attr;
        EXPECT_EQ(ListBytes(r, attr), ListBytes(m, attr)) << attr;
    }
    EXPECT_EQ(app->VerifyKBM(r, path.c_str()), 1);
    BBox b;
    app->GetMeshBoundBox(r, b);
    EXPECT_EQ(b.hi, Vector(1.5, 2.25, 0));

    // A shift of 1e-9 must already fail the comparison, so verify may not allow a tolerance that
    // large.
    app->SetMeshVertex(m, 2, Vector(1, 2.25, 1e-9));
    EXPECT_EQ(app->VerifyKBM(m, path.c_str()), 0);
    EXPECT_EQ(app->VerifyKBM(m, dir.file("absent.kbm").c_str()), 0);
    // Unwritable places: under a regular file, and a folder's name.
    EXPECT_EQ(app->WriteKBM(m, (path + "/x.kbm").c_str()), 0);
    EXPECT_EQ(app->WriteKBM(m, dir.path().c_str()), 0);
}

// A normal list shorter than the vertex list is written out to V with the
// list's default element, never read past its end.
TEST_F(KbmFileTest, ShortListIsPaddedWithItsDefault) {
    const Mint m = MakeMesh(false);
    app->SetMeshVertexNormal(m, 0, Vector(1, 0, 0));
    app->SetMeshVertexNormal(m, 1, Vector(0, 1, 0));
    ASSERT_EQ(app->GetCount(kClassMesh, m, kMeshAttrNormals), 2);
    Vector pad;
    // Index 3 lies past the two stored normals, so the getter's answer serves as the expected
    // padding.
    app->GetMeshVertexNormal(m, 3, pad);
    const std::string path = dir.file("short.kbm");
    ASSERT_EQ(app->WriteKBM(m, path.c_str()), 1);
    EXPECT_EQ(ReadFile(path).size(), 64u + 24 * 4 + 16 * 2 + 24 * 4);
    EXPECT_EQ(app->VerifyKBM(m, path.c_str()), 1);
    Mint r = -1;
    ASSERT_EQ(app->ReadKBM(path.c_str(), &r), 1);
    ASSERT_EQ(app->GetCount(kClassMesh, r, kMeshAttrNormals), 4);
    Vector n;
    app->GetMeshVertexNormal(r, 1, n);
    EXPECT_EQ(n, Vector(0, 1, 0));
    app->GetMeshVertexNormal(r, 3, n);
    EXPECT_EQ(n, pad);
}

// Bad files: each refused, the given mesh keeping its geometry and no mesh
// made.
TEST_F(KbmFileTest, BadFilesChangeNothing) {
    const Mint src = MakeMesh(true);
    const std::string good_path = dir.file("good.kbm");
    ASSERT_EQ(app->WriteKBM(src, good_path.c_str()), 1);
    const std::string good = ReadFile(good_path);
    // Patches four bytes in a copy of the good file, so the cases don't build on one another's
    // damage.
    auto with = [&](int offset, int32_t value) {
        std::string b = good;
        std::memcpy(&b[size_t(offset)], &value, 4);
        return b;
    };
    // Faces start at byte 160 and take 16 bytes each. Adding 4 skips the leading number to reach
    // the first corner of face 0; adding 16 + 12 reaches the last corner of face 1.
    const size_t facesAt = 64 + 24 * 4;
    struct Case {
        const char* name;
        std::string bytes;
    };
    // With four vertices the valid corners are 0 to 3, so 4 is the first bad one. A count of 1 <<
    // 30 vertices would need 24 * 2^30 bytes, more than 32 bits can hold.
    const Case cases[] = {
        {"empty", ""},
        {"short header", good.substr(0, 63)},
        {"wrong magic", with(0, 0x4b76424e)},
        {"version 2", with(4, 2)},
        {"negative vertices", with(8, -4)},
        {"negative faces", with(12, -1)},
        {"normals neither 0 nor V", with(16, 3)},
        {"colours past V", with(24, 5)},
        {"one byte long", good + "x"},
        {"one byte short", good.substr(0, good.size() - 1)},
        {"counts beyond the data", with(8, 1 << 30)},
        {"face past the vertices", with(int(facesAt + 4), 4)},
        {"negative face corner", with(int(facesAt + 16 + 12), -1)},
    };
    const Mint target = MakeMesh(false);
    const std::string targetVertices = ListBytes(target, kMeshAttrVertices);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("bad.kbm");
        WriteFile(path, c.bytes);
        // Counted after the target exists, so neither the refill nor the new-mesh attempt may
        // change the number.
        const int meshes = app->NMesh();
        Mint t = target;
        EXPECT_EQ(app->ReadKBM(path.c_str(), &t), 0);
        EXPECT_EQ(t, target);
        EXPECT_EQ(ListBytes(target, kMeshAttrVertices), targetVertices);
        EXPECT_EQ(app->NMeshFace(target), 2);
        Mint fresh = -1;
        EXPECT_EQ(app->ReadKBM(path.c_str(), &fresh), 0);
        EXPECT_EQ(fresh, -1);
        EXPECT_EQ(app->NMesh(), meshes);
    }
    EXPECT_EQ(app->ReadKBM(dir.file("missing.kbm").c_str(), nullptr), 0);
    EXPECT_EQ(app->ReadKBM(dir.path().c_str(), nullptr), 0);
    // The good file refills the target whole.
    Mint t = target;
    // The target was made without optional lists, so matching texture coordinates show that the
    // refill adds lists the mesh lacked.
    ASSERT_EQ(app->ReadKBM(good_path.c_str(), &t), 1);
    EXPECT_EQ(ListBytes(t, kMeshAttrTexCoords), ListBytes(src, kMeshAttrTexCoords));
}

}  // namespace kbm_file_test
