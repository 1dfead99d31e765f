// Refilling an existing mesh from a file while memory runs out: whatever
// point the import fails at, the mesh keeps its geometry and its file, and
// undo and redo of a refill that went through give back either side.

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/mesh/mesh_access.h"
#include "engine/mesh/mesh_file.h"
#include "engine/mesh/mesh_import.h"
#include "engine/mesh/tests/mesh_digest.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/bounded_run.h"
#include "testsupport/child_check.h"
#include "testsupport/sanitizer.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace mesh_refill_test {

using corvex::test::TempDir;
using corvex::test::WriteFile;

constexpr int kFaces = 200000;

class MeshRefillTest : public corvex::test::FreshSceneTest {
protected:
    uint64_t Digest(Mint m) { return corvex::test::MeshGeometryDigest(*app, m); }
    std::string File(Mint m) {
        RString file, stamp;
        app->GetMeshFile(m, file, stamp);
        return std::string(file);
    }
    TempDir dir;
};

#ifndef CORVEX_UNDER_ASAN
// Under the address sanitizer a cap on the address space stops the
// sanitizer itself, so this runs in the plain build only.

// Three vertices and kFaces faces over them, in each importer's form.
std::string KbmFile(const std::string& path) {
    KBMHeader h;
    h.magic = kKBMMagic;
    h.version = 1;
    h.numVertices = 3;
    h.numFaces = kFaces;
    std::string bytes(reinterpret_cast<const char*>(&h), sizeof h);
    const double v[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    bytes.append(reinterpret_cast<const char*>(v), sizeof v);
    const MeshFace f{0, 0, 1, 2};
    for (int i = 0; i < kFaces; i++) bytes.append(reinterpret_cast<const char*>(&f), sizeof f);
    WriteFile(path, bytes);
    return path;
}

std::string ObjFile(const std::string& path) {
    std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    for (int i = 0; i < kFaces; i++) text += "f 1 2 3\n";
    WriteFile(path, text);
    return path;
}

std::string DxfFile(const std::string& path) {
    std::string text;
    for (int i = 0; i < kFaces; i++)
        text +=
            "0\n3DFACE\n8\n0\n10\n0\n20\n0\n30\n0\n11\n1\n21\n0\n31\n0\n12\n0\n22\n1\n32\n0\n13\n0\n23\n1\n33"
            "\n"
            "0\n";
    WriteFile(path, text + "0\nEOF\n");
    return path;
}

// For each cap on the address space above what the child holds, from one
// that fails the read up to one that lets the refill through, a child
// refills the mesh inside one undo step. It exits 2 after a failure that
// left the old mesh and its file, 3 after a success that stored the file's
// geometry with undo and redo moving between the two, 1 otherwise.
TEST_F(MeshRefillTest, RefillRunningOutOfMemoryKeepsTheMeshWhole) {
    // Large blocks mapped apart and given back when freed, so that the cap
    // meets every list the import makes rather than a heap grown earlier.
    mallopt(M_MMAP_THRESHOLD, 128 << 10);
    app->Begin();
    const Mint m = app->NewMesh();
    const Vector v[4] = {{0, 0, 0}, {1.5, 0, 0}, {1, 2.25, 0}, {0, 1, -3}};
    for (int i = 0; i < 4; i++) app->SetMeshVertex(m, i, v[i]);
    app->SetMeshFace(m, 0, Face{7, 0, 1, 2});
    app->SetMeshFace(m, 1, Face{3, 0, 2, 3});
    app->SetMeshFile(m, "/nowhere/rock.obj", nullptr);
    app->Accept("Make mesh");
    const uint64_t before = Digest(m);
    const std::string oldFile = File(m);
    struct Case {
        const char* what;
        std::string path;
        size_t topMB;  // past the cap that lets the refill through
    } cases[] = {
        {"binary mesh", KbmFile(dir.file("many.kbm")), 24},
        {"OBJ", ObjFile(dir.file("many.obj")), 48},
        {"DXF", DxfFile(dir.file("many.dxf")), 48},
    };
    for (const Case& c : cases) {
        // The file's geometry, as an import with all the memory it wants
        // stores it in a mesh of its own.
        Mint whole = -1;
        app->Begin();
        ASSERT_EQ(app->ReadMesh(c.path.c_str(), &whole), 1) << c.what;
        app->Accept("Reference");
        const uint64_t expected = Digest(whole);
        malloc_trim(0);
        bool through = false;
        for (size_t mb = 1; mb <= c.topMB && !through; mb++) {
            auto refill = [&] {
                CHILD_CHECK(corvex::test::CapAddressSpaceAbove(mb << 20));
                Mint target = m;
                app->Begin();
                const int got = app->ReadMesh(c.path.c_str(), &target);
                app->Accept("Import mesh");
                CHILD_CHECK(target == m);
                if (!got) {
                    CHILD_CHECK(Digest(m) == before);
                    CHILD_CHECK(File(m) == oldFile);
                    std::_Exit(2);
                }
                const uint64_t after = Digest(m);
                CHILD_CHECK(after == expected && File(m) == c.path);
                app->UndoScene(0);
                CHILD_CHECK(Digest(m) == before && File(m) == oldFile);
                app->RedoScene();
                CHILD_CHECK(Digest(m) == after && File(m) == c.path);
                std::_Exit(3);
            };
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(mb) + " MB");
            const pid_t pid = corvex::test::ForkWhenOtherThreadsSleep();
            ASSERT_GE(pid, 0);
            if (pid == 0) refill();
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status)) << "child died";
            const int code = WEXITSTATUS(status);
            ASSERT_TRUE(code == 2 || code == 3) << "exit " << code;
            through = code == 3;  // every larger cap lets it through too
        }
        EXPECT_TRUE(through) << c.what;
    }
}

#endif

}  // namespace mesh_refill_test
