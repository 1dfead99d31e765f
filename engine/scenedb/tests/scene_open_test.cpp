// Opening and saving scenes: old files brought up to the current schema,
// numbered versions, culling and backups, moved files found again, prep sets
// carried between shots, hostile files refused through the whole open.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "engine/images/sequence_names.h"
#include "engine/mesh/mesh_access.h"
#include "engine/platform/loggia.h"
#include "engine/platform/parallel_server.h"
#include "engine/prefs/prefs.h"
#include "engine/prefs/startup_prefs.h"
#include "engine/scene/scene_schema.h"
#include "engine/scene/shot_prep_settings.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/remap_files.h"
#include "engine/scenedb/scene_save_steps.h"
#include "engine/scenedb/store_prefs.h"
#include "engine/trackers/tracker_cache.h"
#include "engine/ui/view_layout.h"
#include "testsupport/bounded_run.h"
#include "testsupport/store_fixtures.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using corvex::test::ReadFile;
using corvex::test::TempDir;
using corvex::test::WriteFile;

std::string LogText() {
    if (!loggia) return {};
    loggia->Flush();
    return ReadFile(loggia->Path());
}

class SceneOpenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetPrefs(0);
        OpenLoggia();
    }
    void TearDown() override { FreeLayouts(); }
};

TEST_F(SceneOpenTest, NumberedNames) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"/p/shot.cxi", "/p/shot1.cxi"},
                 {"/p/shot09.cxi", "/p/shot10.cxi"},
                 {"/p/shot99.cxi", "/p/shot100.cxi"},
                 {"/p/a1.cxi", "/p/a2.cxi"},
                 {"/p.v2/s", "/p.v2/s1"},
                 {"/p/007.cxi", "/p/008.cxi"}};
    for (auto& c : cases) {
        RString n(c.in);
        IncrementHFileName(n);
        EXPECT_STREQ(n, c.out) << c.in;
    }
}

TEST_F(SceneOpenTest, VersionsBranchesCullingAndBackups) {
    TempDir dir;
    CvxI app(1);
    app.NewScene();
    SetPrefI(86, 1);   // numbered versions
    SetPrefI(252, 0);  // a new number at every save
    app.fileName = dir.file("a.cxi").c_str();
    ASSERT_EQ(app.PerformSave(0), 1);
    EXPECT_STREQ(app.fileName, dir.file("a1.cxi").c_str());
    ASSERT_EQ(app.PerformSave(0), 1);
    EXPECT_STREQ(app.fileName, dir.file("a2.cxi").c_str());
    EXPECT_TRUE(fs::exists(dir.file("a1.cxi")) && fs::exists(dir.file("a2.cxi")));

    // a2 exists while a1 is current: the versions branch.
    app.fileName = dir.file("a1.cxi").c_str();
    app.NextFileVersion();
    EXPECT_STREQ(app.fileName, dir.file("a1_A1.cxi").c_str());

    // Culling with keep 3: scene4 -> scene5 deletes scene2; a gap deletes nothing.
    SetPrefI(248, 1);
    SetPrefI(249, 3);
    for (const char* f : {"scene2.cxi", "scene3.cxi", "scene4.cxi"}) WriteFile(dir.file(f), "x");
    app.fileName = dir.file("scene4.cxi").c_str();
    app.NextFileVersion();
    EXPECT_STREQ(app.fileName, dir.file("scene5.cxi").c_str());
    EXPECT_FALSE(fs::exists(dir.file("scene2.cxi")));
    EXPECT_TRUE(fs::exists(dir.file("scene3.cxi")));
    WriteFile(dir.file("gap2.cxi"), "x");
    WriteFile(dir.file("gap4.cxi"), "x");
    app.fileName = dir.file("gap4.cxi").c_str();
    app.NextFileVersion();
    EXPECT_TRUE(fs::exists(dir.file("gap2.cxi")));
    // Keep 1 never deletes.
    SetPrefI(249, 1);
    WriteFile(dir.file("k1.cxi"), "x");
    app.fileName = dir.file("k1.cxi").c_str();
    app.NextFileVersion();
    EXPECT_TRUE(fs::exists(dir.file("k1.cxi")));

    // Backups.
    SetPrefI(86, 0);
    SetPrefI(251, 1);
    app.fileName = dir.file("b.cxi").c_str();
    ASSERT_EQ(app.PerformSave(0), 1);  // no earlier file: the rename fails quietly
    EXPECT_FALSE(fs::exists(dir.file("b.cxi.bac")));
    const std::string first = ReadFile(dir.file("b.cxi"));
    app.changeCount = 5;
    ASSERT_EQ(app.PerformSave(2), 0);  // asks for a name: no dialogs here
    ASSERT_EQ(app.PerformSave(0), 1);
    EXPECT_EQ(ReadFile(dir.file("b.cxi.bac")), first);
    EXPECT_EQ(app.changeCount, 0);
    // The save-time fields live in the file only.
    RString last;
    app.GetRS(last, kClassScene, kScnLastFileName);
    EXPECT_STREQ(last, "");
    EXPECT_EQ(app.UndoCount(), 0);
}

// A save takes back its own save-time fields only: changes the caller has
// made and not yet accepted (recorded without a transaction, in an open one,
// or in a whole-tree one) stay in the document, in the file and in the step
// the caller closes afterwards.
TEST_F(SceneOpenTest, SaveKeepsTheCallersPendingChanges) {
    enum Outer { kNoTransaction, kOpen, kWholeTree };
    for (Outer outer : {kNoTransaction, kOpen, kWholeTree}) {
        SCOPED_TRACE(outer);
        TempDir dir;
        CvxI app(1);
        app.NewScene();
        app.Begin();
        app.SetShotName(0, "before.dpx");
        app.Accept("Name");
        if (outer == kOpen) app.Begin();
        if (outer == kWholeTree) app.MondoBegin();
        app.SetShotName(0, "edited.dpx");
        const std::string path = dir.file("keep.cxi");
        app.fileName = path.c_str();
        ASSERT_EQ(app.PerformSave(0), 1);

        RString name, last;
        app.GetShotName(0, name);
        EXPECT_STREQ(name, "edited.dpx");
        app.GetRS(last, kClassScene, kScnLastFileName);
        EXPECT_STREQ(last, "");
        EXPECT_EQ(app.transState, outer == kNoTransaction ? 0 : outer == kOpen ? 1 : 2);
        CvxI back(1);
        ASSERT_EQ(back.Load(path.c_str()), 1) << load_error_message;
        back.GetShotName(0, name);
        EXPECT_STREQ(name, "edited.dpx");
        back.GetRS(last, kClassScene, kScnLastFileName);
        EXPECT_STREQ(last, path.c_str());

        if (outer == kWholeTree)
            app.MondoAccept("Edit");
        else
            app.Accept("Edit");
        ASSERT_EQ(app.UndoCount(), 2);
        app.UndoScene(0);
        app.GetShotName(0, name);
        EXPECT_STREQ(name, "before.dpx");
        app.RedoScene();
        app.GetShotName(0, name);
        EXPECT_STREQ(name, "edited.dpx");
        app.GetRS(last, kClassScene, kScnLastFileName);
        EXPECT_STREQ(last, "");
        // Recording is back as it was: a later change is undoable.
        app.Begin();
        app.SetShotName(0, "later.dpx");
        app.Accept("Later");
        EXPECT_EQ(app.UndoCount(), 3);
    }
}

// The document opened gets a fresh cache for each of its trackers; the
// previous document's caches (and the patterns they hold) are gone, also
// those whose tracker ids the opened file shares.
TEST_F(SceneOpenTest, OpeningRebuildsTheTrackerCaches) {
    TempDir dir;
    CvxI app(1);
    app.NewScene();
    app.Begin();
    app.NewTracker(0);
    app.Accept("Tracker");
    app.fileName = dir.file("one.cxi").c_str();
    ASSERT_EQ(app.PerformSave(0), 1);
    const RUID id = app.GetTrackerID(0);
    app.GetTrackerCache(0)->lowRefFrame[0] = 7;
    app.Begin();
    app.NewTracker(0);
    app.NewTracker(0);
    app.Accept("Trackers");
    app.changeCount = 0;

    ASSERT_EQ(app.PerformOpen(dir.file("one.cxi").c_str(), 0), 1);
    ASSERT_EQ(app.TNTracker(), 1);
    TrackerCache* cache = app.GetTrackerCache(0);
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->runId, id);
    EXPECT_EQ(cache->tracker, 0);
    EXPECT_EQ(cache->owner, &app);
    EXPECT_EQ(cache->lowRefFrame[0], -1);
}

// The factory value of "compress" is off; engine start turns it on, so
// scenes are written at level 9 (gzip's header says so in its XFL byte).
TEST_F(SceneOpenTest, ScenesAreSavedCompressedAfterEngineStart) {
    EXPECT_EQ(PrefI(19), 0);
    ApplyStartupPrefs();
    EXPECT_EQ(PrefI(19), 1);
    EXPECT_EQ(prefs->UndoCount() + prefs->PendingCount(), 0);
    TempDir dir;
    CvxI app(1);
    app.NewScene();
    app.fileName = dir.file("s.cxi").c_str();
    ASSERT_EQ(app.PerformSave(0), 1);
    const std::string packed = ReadFile(dir.file("s.cxi"));
    ASSERT_GT(packed.size(), 10u);
    EXPECT_EQ(corvex::test::GzipTest(dir.file("s.cxi")), 0);
    EXPECT_EQ(static_cast<unsigned char>(packed[8]), 2);
    EXPECT_GT(corvex::test::Gunzip(dir.file("s.cxi")).size(), 4 * packed.size());
}

// Numbers too long for any integer type: culling counts down their digits.
TEST_F(SceneOpenTest, CullingLongNumbers) {
    const struct {
        const char* kept[2];  // the two versions below the current one
        const char* culled;   // the version keep (3) steps below it
        const char* current;  // the name the file moves from
    } cases[] = {
        {{"s1000000000000000000000004", "s1000000000000000000000003"},
         "s1000000000000000000000002",
         "s1000000000000000000000004"},
        // Padded to 21 digits: the candidates without the padding do not exist.
        {{"p000000000000000000011", "p000000000000000000010"},
         "p000000000000000000009",
         "p000000000000000000011"},
        // The carry crosses a digit: 10^22 - 1 and below are written one digit shorter.
        {{"c10000000000000000000000", "c9999999999999999999999"},
         "c9999999999999999999998",
         "c10000000000000000000000"},
    };
    SetPrefI(248, 1);
    SetPrefI(249, 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.current);
        TempDir dir;
        for (const char* f : {c.kept[0], c.kept[1], c.culled})
            WriteFile(dir.file(std::string(f) + ".cxi"), "x");
        CvxI app(1);
        app.fileName = dir.file(std::string(c.current) + ".cxi").c_str();
        app.NextFileVersion();
        EXPECT_FALSE(fs::exists(dir.file(std::string(c.culled) + ".cxi")));
        for (const char* f : c.kept) EXPECT_TRUE(fs::exists(dir.file(std::string(f) + ".cxi"))) << f;
    }
}

// A save with backups on that dies or fails part way (a file size limit in a
// child process: killed by the signal, or refused with EFBIG when the signal
// is ignored) leaves the scene whole under its own name. A save that
// completes keeps the previous bytes as the backup, also when the scene's
// name is a symbolic link, which stays a link.
TEST_F(SceneOpenTest, BackupsNeverLeaveTheSceneMissing) {
    TempDir dir;
    CvxI app(1);
    app.NewScene();
    SetPrefI(251, 1);
    const std::string path = dir.file("s.cxi");
    app.fileName = path.c_str();
    ASSERT_EQ(app.PerformSave(0), 1);
    const std::string before = ReadFile(path);
    app.NewShot();
    app.NewShot();
    ASSERT_EQ(app.Save(dir.file("probe.cxi").c_str()), 1);
    const rlim_t full = rlim_t(fs::file_size(dir.file("probe.cxi")));
    fs::remove(dir.file("probe.cxi"));
    ASSERT_GT(full, 16u);

    const struct {
        rlim_t limit;
        bool ignoreSignal;
    } cases[] = {{1, false}, {full / 3, false}, {full * 2 / 3, false}, {full / 2, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "limit " << c.limit << (c.ignoreSignal ? ", EFBIG" : ", killed"));
        pid_t child = corvex::test::ForkWhenOtherThreadsSleep();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Threads stay in the parent (the pool's, the log's, the shots'
            // readers'), so the child saves a document of its own.
            task_server = nullptr;
            loggia = nullptr;
            CvxI same(1);
            same.NewScene();
            same.NewShot();
            same.NewShot();
            same.fileName = path.c_str();
            signal(SIGXFSZ, c.ignoreSignal ? SIG_IGN : SIG_DFL);
            struct rlimit lim = {c.limit, c.limit};
            setrlimit(RLIMIT_FSIZE, &lim);
            // A failure says what failed, not only an error number.
            if (same.PerformSave(0)) _exit(0);
            _exit(std::strstr(save_error_message, ": File too large") ? 3 : 4);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (c.ignoreSignal)
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
        else
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
        EXPECT_TRUE(ReadFile(path) == before) << "the scene is gone or changed";
    }

    const std::string real = dir.file("real.cxi");
    fs::rename(path, real);
    fs::create_symlink(real, path);
    ASSERT_EQ(app.PerformSave(0), 1);
    EXPECT_TRUE(ReadFile(path + ".bac") == before) << "the backup does not hold the previous bytes";
    EXPECT_TRUE(fs::is_symlink(path));
    CvxI back(1);
    ASSERT_EQ(back.PerformOpen(real.c_str(), 0), 1);
    EXPECT_EQ(back.NShot(), 3);
}

// A numbered save that fails (a file size limit in a child, the signal
// ignored) culls no version: the oldest kept one goes once the new version
// is on disk, here by the next save under the same name, so the versions
// kept neither drop below the limit nor stay above it.
TEST_F(SceneOpenTest, AFailedNumberedSaveCullsNoVersion) {
    TempDir dir;
    SetPrefI(86, 1);   // numbered versions
    SetPrefI(252, 0);  // a new number at every save
    SetPrefI(248, 1);  // culling on
    SetPrefI(249, 2);  // two versions kept
    {
        CvxI app(1);
        app.NewScene();
        app.fileName = dir.file("a.cxi").c_str();
        for (int k = 0; k < 3; k++) ASSERT_EQ(app.PerformSave(0), 1) << save_error_message;
        ASSERT_STREQ(app.fileName, dir.file("a3.cxi").c_str());
    }
    ASSERT_FALSE(fs::exists(dir.file("a1.cxi")));
    const std::string kept = ReadFile(dir.file("a2.cxi"));
    ASSERT_FALSE(kept.empty());

    pid_t child = corvex::test::ForkWhenOtherThreadsSleep();
    ASSERT_GE(child, 0);
    if (child == 0) {
        task_server = nullptr;
        loggia = nullptr;
        CvxI app(1);
        app.NewScene();
        app.fileName = dir.file("a3.cxi").c_str();
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {1, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &lim);
        if (app.PerformSave(0) != 0) _exit(2);
        if (ReadFile(dir.file("a2.cxi")) != kept) _exit(3);  // culled for a save that failed
        if (fs::exists(dir.file("a4.cxi"))) _exit(4);
        lim.rlim_cur = RLIM_INFINITY;
        setrlimit(RLIMIT_FSIZE, &lim);
        SetPrefI(252, 1000);  // the same name for the next save
        if (app.PerformSave(0) != 1) _exit(5);
        if (std::string(app.fileName) != dir.file("a4.cxi")) _exit(6);
        if (fs::exists(dir.file("a2.cxi")) || !fs::exists(dir.file("a3.cxi"))) _exit(7);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the check that failed";
}

// Scene settings that every save writes into the file alone: the time of
// the save, the id high-water mark, the current frame and the file name.
const std::set<std::string> kSaveTimeSettings = {"/0/37 value", "/0/72 value", "/0/98 value", "/0/106 value"};

// A document with content of every kind the facades make, odd values where
// a field takes a double and frames far on either side of the shot.
void FillRichScene(CvxI& app) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double tiny = std::numeric_limits<double>::denorm_min();
    app.NewScene();
    app.Begin();
    const Pint moving = app.NewObj(1);
    app.SetObjName(moving, "Objekt \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
    const Pint camera2 = app.NewCamera();
    app.SetObjName(camera2, "");
    for (int mode = 0; mode < 6; mode++) app.SetObjLensMode(mode % 2 ? moving : camera2, mode);
    app.SetObjWorldSize(0, 1e300);
    app.SetObjDistort(0, tiny);
    app.SetObjCubic(0, -0.0);
    app.SetObjQuartic(0, inf);
    app.SetObjSquashFOV(0, nan);
    app.SetObjFOV(0, -5, 0.7, 1);
    app.SetObjFOV(0, 3000, 0.8, 1);
    for (int p = 0; p < 4; p++) {
        app.SetObjAdvLensParm(p, 0, -7, p == 1 ? nan : 0.1 * p);
        app.SetObjAdvLensParm(p, 0, 2000000, tiny);
    }
    const std::string longName(5000, 'x');
    for (int k = 0; k < 2000; k++) {
        const TkInt t = app.NewTracker(k % 3 ? moving : 0);
        if (k < 3)
            app.SetTrackerName(t, k == 0 ? longName.c_str() : k == 1 ? "" : "\xe6\x97\xa5\xe6\x9c\xac");
        for (int f : {-1000, -1, 0, 7, 1000000}) app.SetTrackerKey(t, f, PoinT(0.1 * k, -0.2 * f), 1);
        if (k % 100 == 0)
            for (int f : {-3, 0, 2500}) app.SetTrackerHistory(t, f, 1, PoinT(0.3, 1e-40), 0.5, 1);
        app.SetTrackerError(t, k == 5 ? nan : k == 6 ? inf : k == 7 ? tiny : 1.0 / (k + 1));
        app.SetTrackerSolvePos(t, Vector(1e308, -1e-310, k), 1);
    }
    const Mint mesh = app.NewMesh();
    app.SetMeshName(mesh, "mesh \xc3\xbc");
    for (int i = 0; i < 50; i++) {
        app.SetMeshVertex(mesh, i, Vector(i, i == 3 ? nan : 1.0 / 3.0, -i));
        app.SetMeshVertexNormal(mesh, i, Vector(0, 0.6, 0.8));
        app.SetMeshTextureCoord(mesh, i, PoinT(i / 50.0, 1.0 / 7.0));
        app.SetMeshVertexColor(mesh, i, 0x12345678 + i);
    }
    for (int i = 0; i < 48; i++) app.SetMeshFace(mesh, i, Face{0, i, i + 1, i + 2});
    const PoinT a(0.1, 0.2), b(0.6, 0.7);
    for (int mode = 0; mode < 4; mode++) {
        const Spline s = app.NewSpline(0, mode, &a, &b);
        app.SetSplineName(s, mode == 1 ? "" : "\xd0\x96spline");
        app.SetSplinePtPos(s, 0, -3, PoinT(0.5, 0.5), 1, 0);
        app.SetSplinePtPos(s, 0, 4000, PoinT(0.25, 0.5), 1, 0);
    }
    const ShInt second = app.NewShot();
    app.SetShotName(0, "/nonexistent/\xc3\xa9t\xc3\xa9/shot.####.dpx");
    app.SetShotName(second, ("/no/" + std::string(3000, 'y') + ".mov").c_str());
    for (int k = 0; k < 8; k++) app.NewPhase(k);
    app.SetPhaseName(0, "\xc3\xa9phase");
    app.NewCurve(app.NewFlex());
    app.SetNoteText(app.NewNote(), "note \xf0\x9f\x98\x80\nline2\ttab");
    app.NewRay(app.NewLight());
    app.NewCheck(0);
    app.NewArb(0, 3, -1, mesh, 0);
    app.SetSceneInfo((std::string(20000, 'i') + "\xe2\x82\xac").c_str());
    app.Accept("Fill");
}

// Differences between the trees of two documents, except the listed ones.
std::vector<std::string> DocumentDifferences(const CvxI& a, const CvxI& b,
                                             const std::set<std::string>& except) {
    std::vector<std::string> out;
    for (const std::string& d : corvex::test::TreeDifferences(a.Root(), b.Root(), 40))
        if (!except.count(d)) out.push_back(d);
    return out;
}

// Saved, opened in a fresh engine, saved again and opened again: every
// value comes back bit for bit (NaN, infinities, subnormals and -0 too),
// and the second save adds nothing but its own time.
TEST_F(SceneOpenTest, RichScenesComeBackWholeFromEverySave) {
    TempDir dir;
    const std::string path = dir.file("rich.cxi");
    CvxI original(1);
    FillRichScene(original);
    original.fileName = path.c_str();
    ASSERT_EQ(original.PerformSave(0), 1) << save_error_message;

    CvxI opened(1);
    ASSERT_EQ(opened.PerformOpen(path.c_str(), 0), 1) << load_error_message;
    for (const std::string& d : DocumentDifferences(original, opened, kSaveTimeSettings))
        ADD_FAILURE() << "first open: " << d;
    EXPECT_EQ(opened.TNTracker(), 2000);
    RString name;
    opened.GetTrackerName(0, name);
    EXPECT_EQ(name.Len(), 5000);
    EXPECT_TRUE(std::isnan(opened.GetTrackerError(5)));

    opened.fileName = path.c_str();
    ASSERT_EQ(opened.PerformSave(0), 1) << save_error_message;
    CvxI again(1);
    ASSERT_EQ(again.PerformOpen(path.c_str(), 0), 1) << load_error_message;
    for (const std::string& d : DocumentDifferences(opened, again, {"/0/37 value"}))
        ADD_FAILURE() << "second open: " << d;
}

// A save onto a full disk (a tiny file system of the child's own) fails and
// says so; the scene and its backup stay as they were, no temporary is left,
// and the document's history is untouched: the step undoes, and the smaller
// scene then saves and opens again. With hard links refused as well, the
// backup is a copy, which may not fit either.
TEST_F(SceneOpenTest, FullDiskLeavesTheSceneAndItsBackupWhole) {
    TempDir dir;
    const std::string folder = dir.file("tiny");
    fs::create_directory(folder);
    pid_t child = corvex::test::ForkWhenOtherThreadsSleep();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("none", folder.c_str(), "tmpfs", 0, "size=256k") != 0)
            _exit(77);
        task_server = nullptr;
        loggia = nullptr;
        for (int refuseLinks : {0, 1}) {
            scenesave::link_file = refuseLinks ? [](const char*, const char*) {
                errno = EPERM;
                return -1;
            } : ::link;
            const std::string path = folder + "/s" + std::to_string(refuseLinks) + ".cxi";
            CvxI app(1);
            app.NewScene();
            SetPrefI(251, 1);
            app.fileName = path.c_str();
            if (app.PerformSave(0) != 1 || app.PerformSave(0) != 1) _exit(10);
            const std::string scene = ReadFile(path), backup = ReadFile(path + ".bac");
            app.Begin();
            for (int k = 0; k < 3000; k++) {
                const TkInt t = app.NewTracker(0);
                for (int f = 0; f < 10; f++) app.SetTrackerKey(t, f, PoinT(k * 0.001 + f, 1.0 / (k + 1)), 1);
            }
            app.Accept("Trackers");
            if (app.PerformSave(0) != 0) _exit(11);
            if (!std::strstr(save_error_message, "No space left on device")) _exit(12);
            if (ReadFile(path) != scene || ReadFile(path + ".bac") != backup) _exit(13);
            for (auto& e : fs::directory_iterator(folder))
                if (e.path().filename().string().find(".save~") != std::string::npos) _exit(14);
            if (app.UndoCount() != 1 || app.changeCount == 0) _exit(15);
            app.UndoScene(0);
            if (app.TNTracker() != 0 || app.PerformSave(0) != 1) _exit(16);
            CvxI back(1);
            if (back.PerformOpen(path.c_str(), 0) != 1) _exit(17);
            if (!DocumentDifferences(app, back, kSaveTimeSettings).empty()) _exit(18);
            fs::remove(path);
            fs::remove(path + ".bac");
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount table for the child";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the check that failed";
}

TEST_F(SceneOpenTest, UnansweredQuestionKeepsTheDocumentAndSaysSo) {
    CvxI app(1);
    app.NewScene();
    app.changeCount = 1;
    EXPECT_EQ(app.SaveIfChangedOrCancel(), 1);
    EXPECT_NE(LogText().find("the changes were not saved"), std::string::npos);
}

// Cuts every record of a current scene back to n settings and opens it.
TEST_F(SceneOpenTest, OldSettingsRecordsAreUpgradedStepByStep) {
    TempDir dir;
    CvxI ref(1);
    ref.NewScene();
    const int full = ref.GetCount(kClassScene);
    ASSERT_EQ(full, int(kScnAttrCount));
    const int cuts[] = {13, 14, 23, 27, 34, 35, 38, 39, 40, 43, 60, 62, 63,  66,  68,  69,  71,  73,  75, 76,
                        77, 78, 80, 81, 82, 83, 86, 93, 96, 97, 98, 99, 101, 102, 103, 106, 107, 108, 109};
    for (int cut : cuts) {
        CvxI old(1);
        old.NewScene();
        {
            UndoSuspender quiet(&old);
            old.Delete(full - cut, kClassScene, cut);
            if (cut > 13) old.SetD(2010.0, kClassScene, kScnVersion);
        }
        const std::string path = dir.file("old" + std::to_string(cut) + ".cxi");
        ASSERT_EQ(old.SaveLevel(path.c_str(), 9), 1);
        CvxI app(1);
        ASSERT_EQ(app.PerformOpen(path.c_str(), 0), 1) << cut;
        EXPECT_EQ(app.GetCount(kClassScene), full) << cut;
        EXPECT_DOUBLE_EQ(app.GetD(kClassScene, kScnVersion), version_double) << cut;
        EXPECT_DOUBLE_EQ(last_open_version, cut <= 13 ? 2004.0 : 2010.0);
        for (int a = cut; a < full; a++) {
            if (a == kScnId || a == kScnHighWater || a == kScnCreated || a == kScnModified ||
                a == kScnCreatorId || a == kScnWriterId || a == kScnLastFileName ||
                a == kScnSplinesChanged)  // a new scene's camera spline marks it; old files start at 0
                continue;
            EXPECT_EQ(app.GetType(kClassScene, a), ref.GetType(kClassScene, a)) << cut << " attr " << a;
            if (app.GetType(kClassScene, a) == kTypeInt) {
                EXPECT_EQ(app.GetI(kClassScene, a), ref.GetI(kClassScene, a)) << cut << " attr " << a;
            }
            if (app.GetType(kClassScene, a) == kTypeDouble) {
                EXPECT_DOUBLE_EQ(app.GetD(kClassScene, a), ref.GetD(kClassScene, a)) << cut << " attr " << a;
            }
        }
        RString last;
        app.GetRS(last, kClassScene, kScnLastFileName);
        if (cut < 107) {
            EXPECT_STREQ(last, path.c_str());
        }
        EXPECT_EQ(app.UndoCount(), 0);
    }
}

TEST_F(SceneOpenTest, OldShotRecordsReachTheCurrentCount) {
    TempDir dir;
    CvxI ref(1);
    ref.NewScene();
    const int full = ref.GetCount(kClassShot, 0);
    for (int cut : {33, 57, 70, 75, 102, 118, 125, 141, 147, 160}) {
        CvxI old(1);
        old.NewScene();
        {
            UndoSuspender quiet(&old);
            old.Delete(old.GetCount(kClassShot, 0) - cut, kClassShot, 0, cut);
            old.SetD(2010.0, kClassScene, kScnVersion);
        }
        const std::string path = dir.file("shot" + std::to_string(cut) + ".cxi");
        ASSERT_EQ(old.SaveLevel(path.c_str(), 9), 1);
        CvxI app(1);
        ASSERT_EQ(app.PerformOpen(path.c_str(), 0), 1);
        EXPECT_EQ(app.GetCount(kClassShot, 0), full) << cut;
    }
}

TEST_F(SceneOpenTest, LaterVersionWarnsAndKeepsItsStamp) {
    TempDir dir;
    CvxI old(1);
    old.NewScene();
    old.SetD(2023.05, kClassScene, kScnVersion);
    ASSERT_EQ(old.SaveLevel(dir.file("later.cxi").c_str(), 9), 1);
    CvxI app(1);
    ASSERT_EQ(app.PerformOpen(dir.file("later.cxi").c_str(), 0), 1);
    EXPECT_DOUBLE_EQ(app.GetD(kClassScene, kScnVersion), 2023.05);
    EXPECT_NE(
        LogText().find("File is from a later version(2305) than your Corvex 2304,  success questionable."),
        std::string::npos);
}

TEST_F(SceneOpenTest, UnreadableFileFailsWithANewScene) {
    TempDir dir;
    WriteFile(dir.file("junk.cxi"), "not a scene");
    CvxI app(1);
    EXPECT_EQ(app.PerformOpen(dir.file("junk.cxi").c_str(), 0), 0);
    EXPECT_STREQ(app.fileName, "");
    EXPECT_EQ(app.GetCount(kClassScene), int(kScnAttrCount));
    EXPECT_NE(LogText().find("Couldn't open " + dir.file("junk.cxi")), std::string::npos);
}

// A scene whose gzip check fails (gzip itself refuses it) has all its records
// and opens, but not as a sound file: a byte of its values may be wrong (in
// stored blocks a flipped byte inflates cleanly), and the open says so.
TEST_F(SceneOpenTest, AFailedCheckOpensWithAWarning) {
    TempDir dir;
    CvxI app(1);
    app.NewScene();
    const std::string info(64, 'q');
    app.SetSceneInfo(info.c_str());
    const std::string sound = dir.file("sound.cxi");
    ASSERT_EQ(app.SaveLevel(sound.c_str(), 0), 1);
    const std::string bytes = ReadFile(sound);
    const size_t at = bytes.find(info);
    ASSERT_NE(at, std::string::npos);

    std::string flipped = bytes, badCheck = bytes;
    flipped[at + 10] = 'r';
    badCheck[badCheck.size() - 6] ^= 1;
    const struct {
        const char* name;
        std::string bytes;
        bool damaged;
    } cases[] = {
        {"sound.cxi", bytes, false}, {"flipped.cxi", flipped, true}, {"bad_check.cxi", badCheck, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        WriteFile(path, c.bytes);
        EXPECT_EQ(corvex::test::GzipTest(path) != 0, c.damaged);
        const std::string before = LogText();
        CvxI opened(1);
        ASSERT_EQ(opened.PerformOpen(path.c_str(), 0), 1) << load_error_message;
        EXPECT_STREQ(opened.fileName, path.c_str());
        const std::string logged = LogText().substr(before.size());
        EXPECT_EQ(
            logged.find(path + " is damaged: its data do not match its check value") != std::string::npos,
            c.damaged)
            << logged;
    }
}

// Reopening the scene by its own name (the instance's file name as the path)
// while it has changes that an automatic save writes under the next number:
// the save moves the name the path points into, and the open still loads the
// file that was asked for.
TEST_F(SceneOpenTest, ReopeningByTheOwnNameAfterANumberedAutoSave) {
    TempDir dir;
    const std::string path = dir.file("reopened_scene_with_a_long_name.cxi");
    CvxI app(1);
    app.NewScene();
    app.SetSceneInfo("as saved");
    app.fileName = path.c_str();
    ASSERT_EQ(app.PerformSave(0), 1);
    app.SetSceneInfo("changed since");
    app.changeCount = 1;
    SetPrefI(246, 1);  // save without asking
    SetPrefI(83, 1);
    SetPrefI(86, 1);  // numbered versions, a new number at every save
    SetPrefI(252, 0);
    ASSERT_EQ(app.PerformOpen(app.fileName, 0), 1) << load_error_message;
    EXPECT_STREQ(app.fileName, path.c_str());
    RString info;
    app.GetSceneInfo(info);
    EXPECT_STREQ(info, "as saved");
    EXPECT_TRUE(fs::exists(dir.file("reopened_scene_with_a_long_name1.cxi")));
}

TEST_F(SceneOpenTest, HostileFilesFailCleanlyThroughTheOpen) {
    for (auto& e : fs::directory_iterator(CORVEX_TEST_DATA)) {
        if (e.path().extension() != ".cxi") continue;
        Scene plain;
        const int verdict = plain.Load(e.path().c_str());
        CvxI app(1);
        const int opened = app.PerformOpen(e.path().c_str(), 0);
        if (!verdict) {
            EXPECT_EQ(opened, 0) << e.path();
            EXPECT_EQ(app.GetCount(kClassScene), int(kScnAttrCount)) << e.path();
        }
    }
}

// Corrupt old scenes a fuzzer found (the record upgrade walked a count near
// 2^31 for hours): refused at load; shots that are no records and node
// classes that are no tables refused by the open; a list of another type
// where the keys belong opens, and the upgrade leaves it as it was; an old
// shot claiming two billion frames opens at once.
TEST_F(SceneOpenTest, CorruptOldScenesOpenOrAreRefused) {
    for (const char* name : {"old_shot_eccentricity_count.cxi", "old_object_fov_count.cxi"}) {
        SCOPED_TRACE(name);
        CvxI app(1);
        EXPECT_EQ(app.PerformOpen((std::string(CORVEX_TEST_DATA) + "/" + name).c_str(), 0), 0);
        EXPECT_NE(LogText().find(std::string("bad element length 0 for a list of type")), std::string::npos);
    }
    {
        // Thousands of shots that are no records, each of which would start a frame fetcher.
        CvxI app(1);
        EXPECT_EQ(app.PerformOpen(CORVEX_TEST_DATA "/null_shots.cxi", 0), 0);
        EXPECT_NE(LogText().find("null_shots.cxi: shot 0 is not a record"), std::string::npos);
        EXPECT_EQ(app.GetCount(kClassScene), int(kScnAttrCount));
    }
    {
        // A mesh whose stand-in box has no record to keep its scratch in: the
        // scratch was freed twice. The rest of the scene opens.
        CvxI app(1);
        const int opened = app.PerformOpen(CORVEX_TEST_DATA "/dedupe_scratch_on_missing_record.cxi", 0);
        EXPECT_EQ(opened, 1);
    }
    {
        // The object class a list of keys, which the soft-lock reset of the
        // upgrade read as ten keys from its eighth element on.
        CvxI app(1);
        EXPECT_EQ(app.PerformOpen(CORVEX_TEST_DATA "/object_class_list_soft_locks.cxi", 0), 0);
        EXPECT_NE(LogText().find("object_class_list_soft_locks.cxi: node class 3 is not a table"),
                  std::string::npos);
        EXPECT_EQ(app.GetCount(kClassScene), int(kScnAttrCount));
    }
    {
        // An old shot whose last frame is near 2^31: the ladder makes its
        // frame count from it, and the stereo reset walked the two billion
        // frames' axis-lock words one by one (minutes) though none is stored.
        CvxI app(1);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(app.PerformOpen(CORVEX_TEST_DATA "/old_shot_two_billion_frames.cxi", 0), 1);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
        EXPECT_EQ(app.GetShotFrameCount(0), 2147483001);
        EXPECT_EQ(app.GetCount(kClassShot, 0, 102), 0);
    }
    CvxI app(1);
    ASSERT_EQ(app.PerformOpen(CORVEX_TEST_DATA "/old_shot_eccentricity_chars.cxi", 0), 1);
    ASSERT_EQ(app.GetCount(kClassShot), 1);
    EXPECT_EQ(app.GetType(kClassShot, 0, kPreEccentricity, 0), kTypeChar);
    EXPECT_EQ(app.GetCount(kClassShot, 0, kPreEccentricity), 50000);
}

// An open clears what killed saves of that scene (and of its backup) left.
TEST_F(SceneOpenTest, OpenRemovesStaleSaveTemporaries) {
    TempDir dir;
    CvxI app(1);
    app.NewScene();
    const std::string path = dir.file("s.cxi");
    ASSERT_EQ(app.Save(path.c_str()), 1);
    for (const char* name : {"s.cxi.save~Ab12Cd", "s.cxi.bac.save~q1w2e3", "t.cxi.save~Ab12Cd"})
        WriteFile(dir.file(name), std::string(4096, 'x'));
    CvxI back(1);
    ASSERT_EQ(back.PerformOpen(path.c_str(), 0), 1);
    EXPECT_FALSE(fs::exists(dir.file("s.cxi.save~Ab12Cd")));
    EXPECT_FALSE(fs::exists(dir.file("s.cxi.bac.save~q1w2e3")));
    EXPECT_TRUE(fs::exists(dir.file("t.cxi.save~Ab12Cd")));
}

TEST_F(SceneOpenTest, MovedSceneFindsItsFootageAgain) {
    TempDir dir;
    fs::create_directories(dir.file("old/proj/scenes"));
    fs::create_directories(dir.file("old/proj/images/deep"));
    WriteFile(dir.file("old/proj/images/a.png"), "png");
    WriteFile(dir.file("old/proj/images/deep/alpha.png"), "png");
    {
        CvxI app(1);
        app.NewScene();
        app.SetShotName(0, dir.file("old/proj/images/a.png").c_str());
        app.SetS("/nowhere/else/alpha.png", kClassShot, 0, 123);
        app.SetS("D:\\render\\out.exr", kClassShot, 0, 78);
        // A ViewShift phase's output is one of the scene's files; another kind's parameter is not.
        for (int kind : {51, 50}) {
            const int ph = app.NewPhase(kind);
            ASSERT_GE(ph, 0);
            app.SetS(dir.file("old/proj/images/shifted.exr").c_str(), kClassPhase, ph, 256);
        }
        app.fileName = dir.file("old/proj/scenes/s.cxi").c_str();
        ASSERT_EQ(app.PerformSave(0), 1);
    }
    fs::create_directories(dir.file("new/disk"));
    fs::rename(dir.file("old/proj"), dir.file("new/disk/proj"));
    // A link loop below the scene's folder is searched once.
    fs::create_directory_symlink(dir.file("new/disk/proj"), dir.file("new/disk/proj/scenes/loop"));

    CvxI app(1);
    SetPrefI(384, 0);
    ASSERT_EQ(app.PerformOpen(dir.file("new/disk/proj/scenes/s.cxi").c_str(), 0), 1);
    RString name, alpha, render;
    app.GetShotName(0, name);
    app.GetRS(alpha, kClassShot, 0, 123);
    app.GetRS(render, kClassShot, 0, 78);
    EXPECT_STREQ(name, dir.file("new/disk/proj/images/a.png").c_str());
    EXPECT_TRUE(fs::exists(std::string(alpha))) << alpha;
    EXPECT_STREQ(render, "");  // an unresolvable output is emptied (preference 384 = 0)
    RString shifted, other;
    app.GetRS(shifted, kClassPhase, 0, 256);
    app.GetRS(other, kClassPhase, 1, 256);
    EXPECT_STREQ(shifted, dir.file("new/disk/proj/images/shifted.exr").c_str());
    EXPECT_STREQ(other, dir.file("old/proj/images/shifted.exr").c_str());
}

// Users name their footage: each name below is saved in a scene, the folder
// moved with the scene, and the shot must find the same file again, its name
// whole (the moved path, byte for byte).
TEST_F(SceneOpenTest, MovedSceneKeepsUsersNamesWhole) {
    const std::string component(250, 'n');
    std::string deep;  // past 2048 bytes, every component under 255
    for (int i = 0; i < 9; i++) deep += component + "/";
    const struct {
        const char* label;
        std::string rel;  // below the moved folder
    } cases[] = {
        {"spaces and percent", "my shots/\xC3\xA9 100%/img_0001.png"},
        {"sequence marks", "a#b/%04d/img_####.png"},
        {"japanese", "\xE6\x97\xA5\xE6\x9C\xAC/\xE6\x97\xA5\xE6\x9C\xAC 1.png"},
        {"leading dash and quotes", "-x/\"q\" 'r'/-img.png"},
        {"trailing dot and space", "dot./space /f. "},
        {"255-byte component", std::string(251, 'L') + ".png"},
        {"path past 2048 bytes", deep + "\xC3\xA9\xC3\xA9.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string oldFile = dir.file("old/proj/" + c.rel);
        fs::create_directories(fs::path(oldFile).parent_path());
        WriteFile(oldFile, "png");
        fs::create_directories(dir.file("old/proj/scenes"));
        {
            CvxI app(1);
            app.NewScene();
            app.SetShotName(0, oldFile.c_str());
            app.fileName = dir.file("old/proj/scenes/s.cxi").c_str();
            ASSERT_EQ(app.PerformSave(0), 1);
        }
        fs::create_directories(dir.file("new/disk"));
        fs::rename(dir.file("old/proj"), dir.file("new/disk/proj"));
        CvxI app(1);
        ASSERT_EQ(app.PerformOpen(dir.file("new/disk/proj/scenes/s.cxi").c_str(), 0), 1);
        RString name;
        app.GetShotName(0, name);
        EXPECT_EQ(std::string(name), dir.file("new/disk/proj/" + c.rel));
    }
}

// A file that is where the scene says is left as it is, however long its name.
TEST_F(SceneOpenTest, LongReferencesThatResolveAreKept) {
    TempDir dir;
    std::string rel;
    for (int i = 0; i < 9; i++) rel += std::string(250, 'k') + "/";
    rel += "\xE6\x97\xA5.png";
    const std::string file = dir.file(rel);
    fs::create_directories(fs::path(file).parent_path());
    WriteFile(file, "png");
    {
        CvxI app(1);
        app.NewScene();
        app.SetShotName(0, file.c_str());
        app.fileName = dir.file("s.cxi").c_str();
        ASSERT_EQ(app.PerformSave(0), 1);
    }
    CvxI app(1);
    ASSERT_EQ(app.PerformOpen(dir.file("s.cxi").c_str(), 0), 1);
    RString name;
    app.GetShotName(0, name);
    EXPECT_EQ(std::string(name), file);
}

// Two missing files whose paths differ only in case are two files: the
// second is not handed the first one's answer.
TEST_F(SceneOpenTest, MovedNamesDifferingInCaseStayApart) {
    TempDir dir;
    for (const char* f : {"old/proj/Shots/a.png", "old/proj/shots/a.png"}) {
        fs::create_directories(fs::path(dir.file(f)).parent_path());
        WriteFile(dir.file(f), f);
    }
    fs::create_directories(dir.file("old/proj/scenes"));
    {
        CvxI app(1);
        app.NewScene();
        app.SetShotName(0, dir.file("old/proj/Shots/a.png").c_str());
        app.SetS(dir.file("old/proj/shots/a.png").c_str(), kClassShot, 0, 123);
        app.fileName = dir.file("old/proj/scenes/s.cxi").c_str();
        ASSERT_EQ(app.PerformSave(0), 1);
    }
    fs::create_directories(dir.file("new"));
    fs::rename(dir.file("old/proj"), dir.file("new/proj"));
    CvxI app(1);
    ASSERT_EQ(app.PerformOpen(dir.file("new/proj/scenes/s.cxi").c_str(), 0), 1);
    RString name, alpha;
    app.GetShotName(0, name);
    app.GetRS(alpha, kClassShot, 0, 123);
    EXPECT_EQ(std::string(name), dir.file("new/proj/Shots/a.png"));
    EXPECT_EQ(std::string(alpha), dir.file("new/proj/shots/a.png"));
}

// A scene saved under a relative name (a script's Save("scenes/s.cxi")) or
// one holding "./" or "//" is moved with its footage and opened by its full
// name: the footage beside its folder is found as for a plain full name.
TEST_F(SceneOpenTest, SceneSavedByAnUnevenNameFindsItsFootageAgain) {
    for (const char* saveAs : {"scenes/s.cxi", "./scenes/./s.cxi", "@/old//proj/./scenes/s.cxi"}) {
        SCOPED_TRACE(saveAs);
        TempDir dir;
        fs::create_directories(dir.file("old/proj/scenes"));
        fs::create_directories(dir.file("old/proj/images"));
        WriteFile(dir.file("old/proj/images/a.png"), "png");
        const std::string as = saveAs[0] == '@' ? dir.path() + (saveAs + 1) : std::string(saveAs);
        const fs::path was = fs::current_path();
        int saved = 0;
        {
            CvxI app(1);
            app.NewScene();
            app.SetShotName(0, dir.file("old/proj/images/a.png").c_str());
            fs::current_path(dir.file("old/proj"));
            app.fileName = as.c_str();
            saved = app.PerformSave(0);
            fs::current_path(was);
        }
        ASSERT_EQ(saved, 1);
        fs::create_directories(dir.file("new/disk"));
        fs::rename(dir.file("old/proj"), dir.file("new/disk/proj"));
        CvxI app(1);
        ASSERT_EQ(app.PerformOpen(dir.file("new/disk/proj/scenes/s.cxi").c_str(), 0), 1);
        RString name;
        app.GetShotName(0, name);
        EXPECT_STREQ(name, dir.file("new/disk/proj/images/a.png").c_str());
    }
}

TEST_F(SceneOpenTest, PathGuesses) {
    RString out;
    ASSERT_EQ(UpdateRelativePath("/old/proj/scenes/a.cxi", "/old/proj/images/b.png",
                                 "/new/disk/proj/scenes/a.cxi", out),
              1);
    EXPECT_STREQ(out, "/new/disk/proj/images/b.png");
    ASSERT_EQ(MatchContainingFolder("/old/stuff/proj/images/b.png", "/new/disk/proj/a.cxi", out), 1);
    EXPECT_STREQ(out, "/new/disk/proj/images/b.png");
    EXPECT_EQ(MatchContainingFolder("b.png", "a.cxi", out), 0);
    EXPECT_EQ(UpdateRelativePath("x", "/a/b", "/c/d", out), 0);
}

TEST_F(SceneOpenTest, PrepSetCarriesSettingsBetweenShots) {
    TempDir dir;
    CvxI a(1);
    a.NewScene();
    a.SetShotPreSubsample(0, 2);
    a.SetShotPreDistort(0, 0, 0.125);
    a.SetShotPreLevel(0, 0, 0.1, 0.4, 0.9);
    const int set = a.NewPrepSet(0, "grade");
    a.SaveAsPrepSet(0, set);
    a.SetPrepSetSelected(set, 1);
    ASSERT_EQ(a.SavePrepSetsToFile(0, -1, dir.file("p.cxi").c_str()), 1);

    CvxI b(1);
    b.NewScene();
    const ShInt s = b.NewShot();
    ASSERT_EQ(b.LoadPrepSetsFromFile(s, 3, dir.file("p.cxi").c_str()), 1);
    ASSERT_EQ(b.NPrepSet(), 1);
    EXPECT_EQ(b.GetPrepSetShot(0), s);
    EXPECT_EQ(b.GetPrepSetSelected(0), 1);
    EXPECT_EQ(b.GetPrepSetKind(0), 3);
    b.LoadPrepSet(s, 0);
    EXPECT_EQ(b.GetShotPreSubsample(s), 2);
    EXPECT_DOUBLE_EQ(b.GetShotPreDistort(s, 0), 0.125);
    double lo, mid, hi;
    b.GetShotPreLevel(s, 0, lo, mid, hi);
    EXPECT_DOUBLE_EQ(lo, 0.1);
    EXPECT_DOUBLE_EQ(hi, 0.9);
    EXPECT_EQ(b.LoadPrepSetsFromFile(s, 0, dir.file("none.cxi").c_str()), -1);
}

// A prep-set file whose gzip check fails still loads, with the scene open's
// warning: the sets copied in are saved with the scene.
TEST_F(SceneOpenTest, APrepSetFileWithAFailedCheckLoadsWithAWarning) {
    TempDir dir;
    CvxI a(1);
    a.NewScene();
    const std::string name(48, 'q');
    const int set = a.NewPrepSet(0, name.c_str());
    a.SaveAsPrepSet(0, set);
    a.SetPrepSetSelected(set, 1);
    const std::string sound = dir.file("sound.cxi");
    ASSERT_EQ(a.SavePrepSetsToFile(0, -1, sound.c_str()), 1);
    // A stored (level 0) copy: a flipped byte of it inflates cleanly.
    Scene stored;
    ASSERT_EQ(stored.Load(sound.c_str()), 1);
    ASSERT_EQ(stored.SaveLevel(sound.c_str(), 0), 1);
    const std::string bytes = ReadFile(sound);
    const size_t at = bytes.find(name);
    ASSERT_NE(at, std::string::npos);
    std::string flipped = bytes;
    flipped[at + 10] = 'r';
    const struct {
        const char* name;
        std::string bytes;
        bool damaged;
    } cases[] = {{"sound.cxi", bytes, false}, {"flipped.cxi", flipped, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        WriteFile(path, c.bytes);
        const std::string before = LogText();
        CvxI b(1);
        b.NewScene();
        ASSERT_EQ(b.LoadPrepSetsFromFile(0, 0, path.c_str()), 1);
        const std::string logged = LogText().substr(before.size());
        EXPECT_EQ(
            logged.find(path + " is damaged: its data do not match its check value") != std::string::npos,
            c.damaged)
            << logged;
    }
}

// Writing an active set fills it from the shot only for the file: the
// document's set keeps its values and its very records, so the steps and the
// open transaction that changed it still undo.
TEST_F(SceneOpenTest, SavingAnActiveSetKeepsItsUndo) {
    TempDir dir;
    CvxI a(1);
    a.NewScene();
    a.SetShotPreSubsample(0, 2);
    a.Begin();
    const int set = a.NewPrepSet(0, "grade");
    a.SaveAsPrepSet(0, set);
    a.SetCurrentPrepSet(0, set);
    a.Accept("New set");
    a.Begin();
    a.SetPrepSetName(set, "graded");
    a.Accept("Rename");
    a.SetShotPreSubsample(0, 3);
    a.Begin();
    a.SetPrepSetDescription(set, "pending");
    const std::string before(a.DumpText());

    ASSERT_EQ(a.SavePrepSetsToFile(0, -2, dir.file("p.cxi").c_str()), 1);
    EXPECT_EQ(std::string(a.DumpText()), before);
    a.Cancel();
    RString text;
    a.GetPrepSetDescription(set, text);
    EXPECT_STREQ(text, "");
    a.UndoScene(0);
    a.GetPrepSetName(set, text);
    EXPECT_STREQ(text, "grade");
    EXPECT_EQ(a.GetI(kClassPrepSet, set, 18), 2);  // the subsample the set was filled with
    a.UndoScene(0);
    EXPECT_EQ(a.NPrepSet(), 0);

    CvxI b(1);
    b.NewScene();
    ASSERT_EQ(b.LoadPrepSetsFromFile(0, 0, dir.file("p.cxi").c_str()), 1);
    b.LoadPrepSet(0, 0);
    EXPECT_EQ(b.GetShotPreSubsample(0), 3);
}

}  // namespace
