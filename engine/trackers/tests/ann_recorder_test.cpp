/*
 * Drives the recorder and the uploader from end to end against real files. The recorder tests
 * write known frames, key trackers on them, and check which windows are recorded, how they are
 * thinned to 4194304 bytes and what the saved file unpacks to. The unpacking tests build files
 * byte by byte, and the upload tests talk to a Python server that checks the form on its own.
 * Recorder and uploader share global state (the logger, preferences, server address, start delay
 * and message box hook), so a test that changes these must wait for the upload thread before it
 * puts them back.
 */
#include "engine/trackers/ann_recorder.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/still_images.h"
#include "engine/platform/files.h"
#include "engine/platform/loggia.h"
#include "engine/platform/text_codecs.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/scene.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/recording_log.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

using corvex::test::PythonHas;
using corvex::test::ReadFile;
using corvex::test::RunPython;
using corvex::test::TempDir;
using corvex::test::WriteFile;

namespace {

// Pixel (x, y) of frame f, as B, G, R: every channel varies so that a
// misplaced, mirrored or channel-swapped window shows.
void AnnPixel(int f, int x, int y, unsigned char* p) {
    // The casts keep the low eight bits: x = 100, y = 10, f = 1 gives 307 - 256 = 51 here, then 56
    // and 239. This channel repeats every 256 columns.
    p[0] = static_cast<unsigned char>(x * 3 + f * 7);
    // The x / 16 term tells apart columns 256 apart, where the other two channels repeat: green
    // has grown by 16 there.
    p[1] = static_cast<unsigned char>(y * 5 + x / 16);
    p[2] = static_cast<unsigned char>(x + y * 11 + f * 29);
}

// Fixture for tests that need a scene with cached frames. UseFrames must run before Keyed, U or V,
// which divide by the W and H it sets.
class AnnRecorderTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        saved = loggia;
        // The global logger points at a member of the fixture from here on, so it must be put back
        // before the fixture is destroyed.
        loggia = &log;
    }
    void TearDown() override {
        loggia = saved;
        FreshSceneTest::TearDown();
    }

    // Writes frames 0 .. frames-1 as 8-bit BMPs, points shot 0 at them and
    // reads every one so that the frame cache holds it.
    void UseFrames(int frames, int w, int h) {
        // Kept for U, V and Keyed, which turn pixels into the tracker's coordinates.
        W = w;
        H = h;
        std::vector<unsigned char> row(size_t(3) * w);
        for (int f = 0; f < frames; f++) {
            ImgBuffer* img = MakeGenericImgBuffer(w, h, nullptr, 1);
            for (int y = 0; y < h; y++) {
                for (int x = 0; x < w; x++) AnnPixel(f, x, y, &row[size_t(3) * x]);
                img->SetPix(0, y, w, row.data());
            }
            char name[32];
            // File numbers start at 1 and frames at 0, so frame 0 is fr.0001.bmp. The Pillow
            // script adds the same 1 when it opens its source frames.
            std::snprintf(name, sizeof name, "/fr.%04d.bmp", f + 1);
            // A failing ASSERT returns from the enclosing function, which is why this helper
            // returns void and not a status.
            ASSERT_EQ(WriteStillImage((frameDir.path() + name).c_str(), img, nullptr, 1.0), 1);
            img->OptRelease();
        }
        {
            UndoSuspender quiet(app);
            app->SetShotName(0, (frameDir.path() + "/fr.0001.bmp").c_str());
            app->SetShotFrameCount(0, frames);
            app->SetShotStart(0, 0);
            app->SetShotEnd(0, frames - 1);
            app->SetShotAspect(0, double(w) / h);  // square pixels
        }
        // Comes after the shot settings have changed and before the reads below, so that the cache
        // is filled from the new files and not from an earlier shot.
        app->FlushShot(0);
        for (int f = 0; f < frames; f++) {
            ImgBuffer* img = app->BorrowImage(0, f, 0);
            ASSERT_NE(img, nullptr);
            // The borrowed reference is given back at once; the frame has to stay in the cache
            // without it, which the loop below confirms.
            img->OptRelease();
        }
        Tab<char> cached;
        app->GetShotCached(0, cached);
        // The table may be longer than the shot, so only a lower bound is asked of it, and then
        // each frame of the shot must be marked.
        ASSERT_GE(cached.Count(), frames);
        for (int f = 0; f < frames; f++) ASSERT_TRUE(cached[f]) << f;
    }

    // Maps pixel centres to -1 .. 1 across the image. With W = 160, x = 79.5 gives 0, and the
    // outer edges x = -0.5 and x = 159.5 give -1 and 1.
    double U(double x) const { return 2 * (x + 0.5) / W - 1; }
    double V(double y) const { return 2 * (y + 0.5) / H - 1; }

    // A pattern tracker of the camera keyed at each frame at pixel (x, y)
    // with a valid position there; pattern and search half extents in pixels.
    TkInt Keyed(const std::vector<int>& frames, double x, double y, double halfX, double halfY,
                double searchX = 0, double searchY = 0) {
        TkInt t = app->NewTracker(cam);
        app->SetTrackerType(t, kTrackerPattern);
        app->SetTrackerEnable(t, 0, 1);
        // The image spans 2 units over W pixels, so a half extent of 10 pixels at W = 160 becomes
        // 0.125. The half pixel of U does not belong here, as this is a length and not a position.
        app->SetTrackerSizeUVDefault(t, PoinT(2 * halfX / W, 2 * halfY / H));
        app->SetTrackerSearchDefault(t, PoinT(2 * searchX / W, 2 * searchY / H));
        for (int f : frames) {
            app->SetTrackerKey(t, f, PoinT(U(x), V(y)), 1);
            // A key alone does not make a usable window: the frame also needs a history entry with
            // TrackValid, as RightEdgeAndKeyCounts shows by leaving that flag out.
            app->SetTrackerHistory(t, f, TrackProcessed | TrackEnabled | TrackValid, PoinT(U(x), V(y)), 0.9,
                                   1);
        }
        return t;
    }

    // Records shot 0 as the driver does.
    void Record(ANNRecorder& r) {
        // The order matters: FindTrackers filters by the error threshold, so FindThreshold has to
        // run first, on the shot that Examine has looked at.
        r.Examine(0);
        r.FindThreshold();
        r.FindTrackers();
    }

    TempDir frameDir;
    int W = 0, H = 0;
    corvex::test::RecordingLog log;
    Loggia* saved = nullptr;
};

std::vector<int> Frames(int n) {
    std::vector<int> v;
    for (int i = 0; i < n; i++) v.push_back(i);
    return v;
}

// Follows one window through the whole calculation: pattern plus search extent, rounding to
// pixels, the step that brings the width to 128 or less, and the shift to the middle of each step.
TEST_F(AnnRecorderTest, WindowGeometryStepAndEdges) {
    UseFrames(5, 400, 320);
    // Tracker at x = 200.25 spanning 149.5 pixels either side: columns
    // 51 .. 350, 300 wide, so step 3 (150 > 128, 100 fits) and left + 1.
    const TkInt wide = Keyed(Frames(4), 200.25, 160, 100, 10, 49.5, 10);
    ANNRecorder r(app);
    Record(r);
    ASSERT_EQ(r.NTrackers(), 1);
    const ANNTracker& a = *r.Tracker(0);
    EXPECT_EQ(a.tracker, wide);
    // The shot has five frames but the tracker has keys on four, and windows come from the keys.
    ASSERT_EQ(a.windows.Count(), 4);
    const ANNWindow& w = a.windows[0];
    EXPECT_EQ(w.tracker, wide);
    EXPECT_EQ(w.frame, 0);
    EXPECT_EQ(w.step, 3);
    EXPECT_EQ(w.columns, 100);
    EXPECT_EQ(w.left, 52);  // 51 + (3 - 1) / 2
    // Vertically the half extent is 10 + 10, so rows 140 .. 180 are 41 pixels; at step 3 the
    // division drops the remainder and leaves 13.
    EXPECT_EQ(w.rows, 41 / 3);
    EXPECT_EQ(w.top, 140 + 1);
    // Three bytes a pixel, rounded up to a multiple of four: 100 columns take 300 bytes, which
    // needs no padding.
    EXPECT_EQ(w.rowBytes, (3 * 100 + 3) & ~3);
    // The tracker's position is kept relative to the window's corner in source pixels, not in
    // steps: 200.25 - 52 = 148.25, while the window is only 100 columns wide.
    EXPECT_NEAR(w.x, 200.25 - 52, 1e-3);
    EXPECT_NEAR(w.y, 160 - 141, 1e-3);
    EXPECT_NEAR(w.halfWidth, 100, 1e-3);
    EXPECT_NEAR(w.halfHeight, 10, 1e-3);
    for (int i = 0; i < 4; i++) EXPECT_EQ(a.windows[i].frame, i);
}

// Pins the limits of what is recorded: a window may not reach the last column, and a tracker needs
// four usable windows. Two of the five trackers pass.
TEST_F(AnnRecorderTest, RightEdgeAndKeyCounts) {
    UseFrames(6, 160, 120);
    // Columns nearest(121.3) = 121 .. nearest(158.9) = 159: left + columns = W.
    Keyed(Frames(4), 140.1, 60, 10, 10, 8.8, 0);
    // One pixel further left the window ends at 158 and is recorded.
    const TkInt kept = Keyed(Frames(4), 139.1, 60, 10, 10, 8.8, 0);
    Keyed(Frames(3), 60, 60, 8, 8);  // three usable keys: nothing
    // Five keys, but one at a frame the cache does not hold, one with the
    // offset active and one without a valid position: two usable windows.
    const TkInt skipped = Keyed({1, 2, 3, 4, 50}, 60, 60, 8, 8);
    // On at frame 2 and off again at frame 3, so the offset spoils one key. Frame 3 is then lost
    // for its own reason, the missing TrackValid, which leaves frames 1 and 4.
    app->SetTrackerOffsetActive(skipped, 2, 1);
    app->SetTrackerOffsetActive(skipped, 3, 0);
    app->SetTrackerHistory(skipped, 3, TrackProcessed | TrackEnabled, PoinT(U(60), V(60)), 0.9, 1);
    const TkInt four = Keyed(Frames(4), 40, 40, 8, 8);
    ANNRecorder r(app);
    Record(r);
    ASSERT_EQ(r.NTrackers(), 2);
    EXPECT_EQ(r.Tracker(0)->tracker, kept);
    // 139.1 - 18.8 = 120.3 gives column 120 and 157.9 gives 158, so 39 columns from 120 end at
    // 159, one short of W. The dropped tracker's 121 + 39 would be 160.
    EXPECT_EQ(r.Tracker(0)->windows[0].left + r.Tracker(0)->windows[0].columns, 159);
    EXPECT_EQ(r.Tracker(1)->tracker, four);
    for (const ANNWindow& w : r.Tracker(1)->windows) {
        // Half extent 8 around pixel 40 covers 32 .. 48, the centre included: 17 columns, few
        // enough to be taken at step 1.
        EXPECT_EQ(w.columns, 17);
        EXPECT_EQ(w.step, 1);
    }
}

// A 2 % departure from square pixels is enough to refuse the recording. The same trackers are
// recorded once the aspect is put back, so nothing but the aspect can be the cause.
TEST_F(AnnRecorderTest, NonSquarePixelsRecordNothing) {
    UseFrames(5, 160, 120);
    for (int i = 0; i < 3; i++) Keyed(Frames(5), 40 + 30 * i, 60, 8, 8);
    RString folder = (frameDir.path() + "/out").c_str();
    {
        UndoSuspender quiet(app);
        app->SetShotAspect(0, 1.02 * 160 / 120);
    }
    ANNRecorder none(app);
    EXPECT_EQ(none.Driver(folder, 1), 0);
    // When nothing is recorded the caller's string stays as it was; on success, below, Driver
    // replaces the folder with the full path of the recording.
    EXPECT_STREQ(folder, (frameDir.path() + "/out").c_str());
    {
        UndoSuspender quiet(app);
        app->SetShotAspect(0, 160.0 / 120);
    }
    // A second recorder, so that nothing the refused one collected can affect the result.
    ANNRecorder some(app);
    EXPECT_EQ(some.Driver(folder, 1), 1);
    char name[64];
    std::snprintf(name, sizeof name, "/out/ann%llx.ann", static_cast<unsigned long long>(app->GetSceneID()));
    EXPECT_STREQ(folder, (frameDir.path() + name).c_str());
}

// The error filter starts at ten trackers. With nine the threshold is 0, meaning no filter; with
// twelve, unsolved trackers and those above the threshold are left out.
TEST_F(AnnRecorderTest, ErrorThresholdNeedsTenTrackers) {
    UseFrames(5, 160, 120);
    std::vector<TkInt> t;
    auto add = [&](int n) {
        for (int i = 0; i < n; i++) {
            // Numbering goes on from the trackers already there, so add(9) gives errors 1 .. 9 and
            // the later add(3) gives 10 .. 12, each tracker ten pixels further right.
            const int k = int(t.size());
            t.push_back(Keyed(Frames(4), 20 + 10 * k, 60, 6, 6));
            app->SetTrackerSolvePos(t.back(), Vector(0, 0, 1), 1);
            app->SetTrackerError(t.back(), 1.0 + k);
        }
    };
    add(9);
    app->SetTrackerSolvePos(t[2], Vector(0, 0, 1), 0);  // unsolved, error 3
    {
        // Nine trackers of the shot: no filter, the unsolved one included.
        ANNRecorder r(app);
        Record(r);
        EXPECT_EQ(r.Threshold(), 0);
        EXPECT_EQ(r.NTrackers(), 9);
    }
    add(3);
    ANNRecorder r(app);
    Record(r);
    // Sorted errors 1 .. 12: index nearest(9) holds 10.
    EXPECT_DOUBLE_EQ(r.Threshold(), 10);
    std::vector<TkInt> got;
    for (int i = 0; i < r.NTrackers(); i++) got.push_back(r.Tracker(i)->tracker);
    // t[2] is missing because it is unsolved, t[10] and t[11] because their errors 11 and 12
    // exceed 10. t[9], with an error equal to the threshold, stays.
    EXPECT_EQ(got, (std::vector<TkInt>{t[0], t[1], t[3], t[4], t[5], t[6], t[7], t[8], t[9]}));
}

// One call of CullKeys: n keys, the fraction to keep, the carry handed in, then the frames that
// must remain and the carry handed back.
struct CullCase {
    int n;
    double fraction;
    double carry;
    std::vector<int> kept;  // frames
    double carryAfter;
};

// The share of a key that cannot be kept is saved in the carry, and a whole unit there buys one
// extra key. Ten keys at 0.55 want 5.5: five, and 0.6 + 0.5 = 1.1 pays for a sixth and leaves 0.1.
// Where the floor of four applies, as with 3.5, nothing is added to the carry. The first and last
// key stay in every case.
TEST(AnnTrackerCull, KeysThinnedAsTheCarryDecides) {
    const std::vector<CullCase> cases = {
        {4, 0.1, 0, {0, 1, 2, 3}, 0},               // four or fewer stay
        {10, 0.5, 0, {0, 3, 5, 7, 9}, 0},           // k = 5
        {10, 0.35, 0, {0, 3, 6, 9}, 0},             // 3.5 < 4: four
        {10, 0.35, 1.25, {0, 3, 5, 7, 9}, 0.25},    // ... five when the carry has one
        {10, 0.55, 0.6, {0, 2, 4, 6, 8, 9}, 0.1},   // 5.5: carry 1.1 gives a sixth
        {20, 0.999, 0, Frames(19), 0.98},           // 19.98 keeps 19
    };
    for (const CullCase& c : cases) {
        ANNTracker t(0, 0);
        for (int i = 0; i < c.n; i++) {
            ANNWindow w{};
            w.frame = i;
            t.windows.Append(w);
        }
        // A copy, because CullKeys changes the carry through its reference and the case is const.
        double carry = c.carry;
        t.CullKeys(c.fraction, carry);
        std::vector<int> frames;
        for (const ANNWindow& w : t.windows) frames.push_back(w.frame);
        // Here one key of twenty goes. The count and both ends are checked, not which inner key
        // was dropped, and c.kept is not compared.
        if (c.n == 20) {
            ASSERT_EQ(frames.size(), 19u);
            EXPECT_EQ(frames.front(), 0);
            EXPECT_EQ(frames.back(), 19);
        } else {
            EXPECT_EQ(frames, c.kept) << c.n << " " << c.fraction << " " << c.carry;
        }
        EXPECT_NEAR(carry, c.carryAfter, 1e-9) << c.n << " " << c.fraction;
    }
}

// A window wider than 96 goes up one step, and its size shrinks by old step / new step, rounded
// down: 100 x 50 at step 3 becomes 75 x 37 at step 4. A width of exactly 96 is left alone.
TEST(AnnTrackerCull, ResolutionLoweredToNinetySix) {
    struct Rez {
        int columns, rows, step;
        int wantColumns, wantRows, wantStep;
    };
    const Rez cases[] = {
        {128, 128, 1, 64, 64, 2}, {100, 50, 3, 75, 37, 4}, {96, 96, 2, 96, 96, 2}, {97, 10, 1, 48, 5, 2},
        {128, 40, 3, 96, 30, 4},
    };
    ANNTracker t(0, 0);
    for (const Rez& c : cases) {
        ANNWindow w{};
        w.columns = c.columns;
        w.rows = c.rows;
        w.step = c.step;
        // Set for the old width, so the check below fails if CullRez lowers the columns and leaves
        // the row size behind: 75 columns need 225 bytes, padded to 228.
        w.rowBytes = ANNRowBytes(c.columns);
        t.windows.Append(w);
    }
    t.CullRez();
    for (int i = 0; i < t.windows.Count(); i++) {
        const ANNWindow& w = t.windows[i];
        EXPECT_EQ(w.columns, cases[i].wantColumns) << i;
        EXPECT_EQ(w.rows, cases[i].wantRows) << i;
        EXPECT_EQ(w.step, cases[i].wantStep) << i;
        EXPECT_EQ(w.rowBytes, (3 * w.columns + 3) & ~3) << i;
    }
}

// Checks every unpacked bitmap against the source frames with Pillow, from
// the recording file's own records.
const char kAnnPillowCheck[] = R"PY(
import struct, sys, os
from PIL import Image
rec, folder, frames = sys.argv[1], sys.argv[2], sys.argv[3]
data = open(rec, "rb").read()
assert data[:8] == b"ZandoANN"
ntrk, nwin = struct.unpack_from("<ii", data, 24)
at, checked, src = 64, 0, {}
for i in range(nwin):
    t, f, left, top, cols, rows, step, rb = struct.unpack_from("<8i", data, at)
    at += 64 + rows * rb
    if f not in src:
        src[f] = Image.open(os.path.join(frames, "fr.%04d.bmp" % (f + 1))).convert("RGB")
    im = Image.open(os.path.join(folder, "img%04d_%04d.bmp" % (t, f)))
    assert im.size == (cols, rows), (im.size, cols, rows)
    im = im.convert("RGB")
    if step == 1:
        want = src[f].crop((left, top, left + cols, top + rows))
        assert im.tobytes() == want.tobytes(), (t, f)
    else:
        for r in range(rows):
            for c in range(cols):
                want = src[f].getpixel((left + c * step, top + r * step))
                got = im.getpixel((c, r))
                assert got == want, (t, f, c, r, got, want)
    checked += 1
assert at == len(data), (at, len(data))
print(ntrk, nwin, checked)
)PY";

// Records more than the limit allows, then has Pillow compare the unpacked bitmaps with the source
// frames pixel by pixel, so that errors in left, top, step, channel order or row order show.
TEST_F(AnnRecorderTest, RecordingWithinBudgetUnpacksToTheFramesPixels) {
    if (!PythonHas({"PIL"})) GTEST_SKIP() << "python3-pil missing";
    UseFrames(12, 320, 240);
    // Twelve trackers with 127 x 127 windows at twelve keys: about 7 MB
    // before thinning.
    for (int i = 0; i < 12; i++) Keyed(Frames(12), 150 + i, 110 + i, 30, 30, 33, 33);
    // One with a 300-pixel window: stored with step 3.
    Keyed({0, 3, 6, 9}, 160.25, 120, 100, 10, 49.5, 10);
    RString folder = (frameDir.path() + "/rec").c_str();
    ANNRecorder r(app);
    ASSERT_EQ(r.Driver(folder, 1), 1);
    const std::string path = static_cast<const char*>(folder);
    // Driver has replaced the folder with the path of the file it wrote, so its real length can be
    // compared with the limit and with the recorder's own estimate.
    const long size = GetFileLength(path.c_str());
    EXPECT_LE(size, 4194304);
    EXPECT_GT(size, 3000000);  // thinned, not emptied
    EXPECT_EQ(size, r.EstimatedSize());
    const std::string bytes = ReadFile(path);
    ASSERT_GE(bytes.size(), 64u);
    EXPECT_EQ(bytes.substr(0, 8), "ZandoANN");
    int64_t id = 0, writer = 0;
    // The 64-byte header holds the magic at 0, the scene id at 8, the writer id at 16, the tracker
    // and window counts at 24 and 28, and zeros from 32 on.
    std::memcpy(&id, bytes.data() + 8, 8);
    std::memcpy(&writer, bytes.data() + 16, 8);
    EXPECT_EQ(id, app->GetSceneID());
    EXPECT_EQ(writer, app->GetSceneWriterID());
    EXPECT_EQ(bytes.substr(32, 32), std::string(32, '\0'));

    ASSERT_EQ(ANNExplode(path.c_str()), 1);
    // ANNExplode unpacks into a folder named like the file without its four-character ".ann".
    const std::string unpacked = path.substr(0, path.size() - 4);
    const std::string out = RunPython(kAnnPillowCheck, {path, unpacked, frameDir.path()});
    int trackers = 0, windows = 0, checked = 0;
    // The script prints its three counts as its last act, after its assertions have held, so
    // reading all three also shows that no pixel differed.
    ASSERT_EQ(std::sscanf(out.c_str(), "%d %d %d", &trackers, &windows, &checked), 3) << out;
    // Thinning took keys and not trackers: the twelve large ones and the stepped one are all still
    // there.
    EXPECT_EQ(trackers, 13);
    EXPECT_EQ(checked, windows);
    EXPECT_GT(windows, 60);
    // Unthinned there would be 144 + 4 windows. A 127 x 127 window takes 127 * 384 + 64 = 48832
    // bytes, so about 85 of them fill the limit.
    EXPECT_LT(windows, 12 * 12);
}

// Exercises the last resort of Cull. With four keys a tracker cannot lose windows, so first the
// resolution drops and then whole trackers go.
TEST_F(AnnRecorderTest, TrackersDroppedWhenThinningIsNotEnough) {
    UseFrames(4, 320, 240);
    // 130 trackers of four 127 x 127 windows (25 MB): thinning keeps four
    // each and at 63 x 63 they still take 6 MB, so whole trackers go.
    for (int i = 0; i < 130; i++) Keyed(Frames(4), 150 + i % 8, 110 + i % 5, 30, 30, 33, 33);
    ANNRecorder r(app);
    Record(r);
    ASSERT_EQ(r.NTrackers(), 130);
    const long size = r.Cull();
    EXPECT_LE(size, 4194304);
    EXPECT_EQ(size, r.EstimatedSize());
    EXPECT_LT(r.NTrackers(), 130);
    // A 63 x 63 window takes 63 * 192 + 64 = 12160 bytes, so a tracker of four takes 48640 and at
    // most 86 fit in the limit. The lower bound catches a Cull that drops far more than it must.
    EXPECT_GT(r.NTrackers(), 80);
    for (int i = 0; i < r.NTrackers(); i++)
        for (const ANNWindow& w : r.Tracker(i)->windows) {
            EXPECT_LE(w.columns, 96);
            EXPECT_LE(w.rows, 96);
        }
}

// A recording is written whole or not at all: a frame lost between choosing the windows and saving
// them must fail the save and leave no file behind.
TEST_F(AnnRecorderTest, SaveFailsWholeWhenAFrameCannotBeHad) {
    UseFrames(6, 160, 120);
    for (int i = 0; i < 3; i++) Keyed(Frames(6), 40 + 30 * i, 60, 8, 8);
    const std::string path = frameDir.file("lost.ann");
    {
        ANNRecorder r(app);
        Record(r);
        ASSERT_EQ(r.NTrackers(), 3);
        // Has to come after Record, which has already chosen windows on frame 4. Forgotten
        // earlier, the frame would just be passed over, as the second block shows.
        app->ShotForgetFrame(0, 4);
        EXPECT_EQ(r.Save(path.c_str()), -1);
        EXPECT_EQ(GetFileAttributes(path.c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_TRUE(log.Shows("could not be written whole and was removed"));
    }
    {
        ANNRecorder r(app);
        Record(r);  // frame 4 is no longer cached: not recorded
        EXPECT_EQ(r.Tracker(0)->windows.Count(), 5);
        // A save into a folder that does not exist fails without spoiling the recorder: the next
        // line saves the same windows to a good path.
        EXPECT_EQ(r.Save(frameDir.file("no/such/folder.ann").c_str()), -1);
        EXPECT_EQ(r.Save(path.c_str()), 1);
        EXPECT_EQ(ANNExplode(path.c_str()), 1);
    }
}

// ---- Unpacking hostile files ----

std::string AnnHeader(int32_t trackers, int32_t windows) {
    // Starts as 64 zero bytes, so the two ids at 8 and 16 and the reserved tail read as zero, and
    // only the magic and the counts are filled in.
    std::string h(64, '\0');
    std::memcpy(&h[0], "ZandoANN", 8);
    std::memcpy(&h[24], &trackers, 4);
    std::memcpy(&h[28], &windows, 4);
    return h;
}

// A 64-byte window record: eight integers in the order tracker, frame, left, top, columns, rows,
// step, row bytes, with the rest zero. Left and top are fixed at 3 and 4. Nothing is checked, so
// that tests can write impossible values.
std::string AnnRecord(int32_t t, int32_t f, int32_t cols, int32_t rows, int32_t step, int32_t rowBytes) {
    std::string r(64, '\0');
    const int32_t v[8] = {t, f, 3, 4, cols, rows, step, rowBytes};
    std::memcpy(&r[0], v, sizeof v);
    return r;
}

std::string AnnRows(int cols, int rows) {
    std::string s;
    for (int r = 0; r < rows; r++) {
        std::string row;
        for (int c = 0; c < cols; c++) row += {char(c * 40), char(r * 30), char(c + r)};
        // Pads to the stored row size: three columns are 9 bytes and become 12.
        row.resize(size_t(ANNRowBytes(cols)), '\0');
        s += row;
    }
    return s;
}

TEST(AnnExplode, HostileFilesRefusedCleanly) {
    // A refusal does not undo what came before it, so a case states both the answer and how many
    // bitmaps must already be on disk.
    struct Hostile {
        const char* name;
        std::string bytes;
        int result;
        int bitmaps;  // written before the refusal
    };
    // One complete window of 3 x 2 pixels: a 64-byte record and two rows of 12 bytes, 88 bytes in
    // all.
    const std::string good = AnnRecord(1, 2, 3, 2, 1, 12) + AnnRows(3, 2);
    // Several sizes are chosen to overflow 32-bit arithmetic: 0x2AAAAAAB columns times three bytes
    // is 0x80000001, and two rows of 0x7FFFFFF0 bytes exceed the range too. The 129-column record
    // is consistent in itself (387 bytes padded to 388) and is refused for passing 128 columns. A
    // file with no windows is valid, and a count larger than the records present fails after the
    // good ones are written.
    const std::vector<Hostile> cases = {
        {"empty", "", -1, 0},
        {"short header", AnnHeader(1, 1).substr(0, 63), -1, 0},
        {"bad magic", "ZandoANX" + AnnHeader(1, 0).substr(8), -1, 0},
        {"negative count", AnnHeader(1, -1), -1, 0},
        {"no windows", AnnHeader(0, 0), 1, 0},
        {"one window", AnnHeader(1, 1) + good, 1, 1},
        {"count past the end", AnnHeader(1, 3) + good, -1, 1},
        {"short rows", AnnHeader(1, 1) + good.substr(0, good.size() - 1), -1, 0},
        {"zero columns", AnnHeader(1, 1) + AnnRecord(1, 2, 0, 2, 1, 12), -1, 0},
        {"huge rows", AnnHeader(1, 1) + AnnRecord(1, 2, 3, 0x7FFFFFFF, 1, 12), -1, 0},
        {"huge columns", AnnHeader(1, 1) + AnnRecord(1, 2, 0x2AAAAAAB, 1, 1, 12), -1, 0},
        {"129 columns", AnnHeader(1, 1) + AnnRecord(1, 2, 129, 1, 1, 388) + AnnRows(129, 1), -1, 0},
        {"row bytes too few", AnnHeader(1, 1) + AnnRecord(1, 2, 3, 2, 1, 8), -1, 0},
        {"row bytes huge", AnnHeader(1, 1) + AnnRecord(1, 2, 3, 2, 1, 0x7FFFFFF0), -1, 0},
        {"negative frame", AnnHeader(1, 1) + AnnRecord(1, -2, 3, 2, 1, 12) + AnnRows(3, 2), -1, 0},
        {"negative tracker", AnnHeader(1, 1) + AnnRecord(-1, 2, 3, 2, 1, 12) + AnnRows(3, 2), -1, 0},
        {"zero step", AnnHeader(1, 1) + AnnRecord(1, 2, 3, 2, 0, 12) + AnnRows(3, 2), -1, 0},
        {"good then bad", AnnHeader(1, 2) + good + AnnRecord(1, 3, 3, 2, 1, 9), -1, 1},
    };
    corvex::test::RecordingLog log;
    Loggia* saved = loggia;
    loggia = &log;
    for (const Hostile& c : cases) {
        // A new folder for each case, so that bitmaps left by one are not counted for the next.
        TempDir dir;
        const std::string path = dir.file("rec.ann");
        WriteFile(path, c.bytes);
        EXPECT_EQ(ANNExplode(path.c_str()), c.result) << c.name;
        int found = 0;
        WIN32_FIND_DATA data;
        HANDLE h = FindFirstFile((dir.path() + "/rec/*.bmp").c_str(), &data);
        // With no bitmap, or no unpack folder at all, the search finds nothing and the count stays
        // 0, which is what most refused cases expect.
        if (h != INVALID_HANDLE_VALUE) {
            do found++;
            while (FindNextFile(h, &data));
            FindClose(h);
        }
        EXPECT_EQ(found, c.bitmaps) << c.name;
        if (c.bitmaps) {
            // 54 bytes of BMP headers and two rows of 12 bytes: 78.
            EXPECT_EQ(GetFileLength(dir.file("rec/img0001_0002.bmp").c_str()), 54 + 2 * 12) << c.name;
        }
    }
    EXPECT_TRUE(log.Shows("bad window record 0 (tracker 1, frame 2, 3 x 2147483647"));
    // Restored by hand, as this test has no fixture; the log is a local and the global must not
    // outlive it.
    loggia = saved;
    EXPECT_EQ(ANNExplode(nullptr), -1);
    EXPECT_EQ(ANNExplode("/no/such/file.ann"), -1);
}

TEST(AnnExplode, KeptFixtures) {
    // Files that once misled the unpacker, with what it must answer.
    const std::string dir = std::string(CORVEX_TEST_DATA) + "/ann/";
    const std::pair<const char*, int> kept[] = {
        {"zero_windows.ann", 1}, {"two_windows.ann", 1}, {"huge_rows.ann", -1}, {"count_past_end.ann", -1},
    };
    for (const auto& [name, want] : kept) {
        TempDir tmp;
        // Works on a copy because unpacking creates a folder beside the file, which would
        // otherwise appear among the test data.
        const std::string copy = tmp.file(name);
        WriteFile(copy, ReadFile(dir + name));
        EXPECT_EQ(ANNExplode(copy.c_str()), want) << name;
    }
}

// ---- Upload ----

TEST(AnnUpload, BodyAndAnswer) {
    // 112 bytes are chosen to give two full Base64 lines and a short padded one.
    std::vector<uint8_t> bytes(112);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(i * 37 + 200);
    const RString body = ANNUploadBody("ann1f.ann", bytes.data(), int64_t(bytes.size()), 0x0a1b2c3du);
    std::string want =
        "---------------A408634BDIehd08nse9352GGFFF---------\n"
        "Content-Disposition: form-data; name=\"crc\"\n\n0a1b2c3d\n"
        "---------------A408634BDIehd08nse9352GGFFF---------\n"
        "Content-Disposition: form-data; name=\"fname\"\n\nann1f.ann\n"
        "---------------A408634BDIehd08nse9352GGFFF---------\n"
        "Content-Disposition: form-data; name=\"content\"; filename=\"ann1f.ann\"\n"
        "Content-Type: application/octet-stream\n\n";
    // Base64 turns three bytes into four characters, so 54 bytes make a line of exactly 72 and
    // just the last line can need padding.
    for (size_t at = 0; at < bytes.size(); at += 54) {
        const int n = int(std::min<size_t>(54, bytes.size() - at));
        char line[80];
        B64Encode(bytes.data() + at, n, line);
        want += std::string(line) + "\n";
    }
    want += "\n---------------A408634BDIehd08nse9352GGFFF-----------\n";
    // The whole body is compared, because the server matches bare line feeds, the blank lines and
    // the exact dashes of the boundary.
    EXPECT_EQ(std::string(static_cast<const char*>(body)), want);
    // 54 + 54 + 4 bytes: two full lines of 72 characters and one of 8.
    const size_t at = want.find("stream\n\n") + 8;
    EXPECT_EQ(want.find('\n', at), at + 72);
    EXPECT_EQ(want.find('\n', at + 73), at + 145);
    // Four bytes encode to six characters and "==". The ten characters taken include the line's
    // own end and the blank line before the closing boundary.
    EXPECT_EQ(want.substr(at + 146, 10), want.substr(at + 146, 6) + "==\n\n");

    struct Answer {
        const char* text;
        int ok;
    };
    // An answer counts when it gives both the exact size and the exact checksum. Hex case and
    // surrounding white space do not matter; a size off by one, a missing checksum, seven or nine
    // digits, or a letter stuck to the size all mean no.
    const Answer answers[] = {
        {"116 0a1b2c3d", 1}, {"116 0A1B2C3D\r\n", 1}, {" 116\t0a1b2c3d\n", 1}, {"115 0a1b2c3d", 0},
        {"117 0a1b2c3d", 0}, {"116", 0},          {"116 0a1b2c3e", 0},     {"116 0a1b2c3", 0},
        {"116 0a1b2c3d7", 0}, {"116x 0a1b2c3d", 0}, {"", 0},                {"-116 0a1b2c3d", 0},
    };
    for (const Answer& a : answers) EXPECT_EQ(ANNUploadConfirmed(a.text, 116, 0x0a1b2c3du), a.ok) << a.text;
    EXPECT_EQ(ANNUploadConfirmed(nullptr, 116, 0x0a1b2c3du), 0);
}

// The upload server: decodes the form, checks the Base64 lines and the
// checksum with zlib, notes what it got and answers as its mode says. It
// ends itself after a minute at most.
const char kAnnServer[] = R"PY(
import http.server, socketserver, sys, os, re, ssl, base64, zlib, struct, threading
mode, log, cert, key = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
B = b"---------------A408634BDIehd08nse9352GGFFF"
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    def log_message(self, *a): pass
    def do_POST(self):
        n = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(n)
        ctype = self.headers.get("Content-Type", "")
        crc = re.search(rb'name="crc"\n\n([0-9a-f]{8})\n', body)
        fname = re.search(rb'name="fname"\n\n([^\n]*)\n', body)
        m = re.search(rb'filename="([^"]*)"\nContent-Type: application/octet-stream\n\n(.*)\n\n' + B +
                      rb'-----------\n$', body, re.S)
        note, answer = "bad-form", "0 00000000"
        if crc and fname and m and self.path == "/cgi-bin/uploadann2.php" and \
                ctype == 'multipart/form-data; boundary="-------------A408634BDIehd08nse9352GGFFF---------"':
            lines = m.group(2).split(b"\n")
            lines_ok = all(len(l) == 72 for l in lines[:-1]) and 0 < len(lines[-1]) <= 72
            data = base64.b64decode(b"".join(lines), validate=True)
            c = zlib.crc32(data[:-4])
            ok = lines_ok and data[-4:] == struct.pack("<I", c) and crc.group(1).decode() == "%08x" % c
            note = "%s %d %08x %s" % (fname.group(1).decode(), len(data), c, "ok" if ok else "bad")
            if mode == "good": answer = "%d %08x" % (len(data), c)
            elif mode == "short": answer = "%d %08x" % (len(data) - 1, c)
            elif mode == "bare": answer = "%d" % len(data)
            elif mode == "rewrite":
                # A new recording ("newer") saved under the same name while
                # the first one is in flight.
                if data[:-4] != b"newer":
                    with open(os.path.join(os.environ["ANN_FOLDER"], fname.group(1).decode()), "wb") as f:
                        f.write(b"newer")
                answer = "%d %08x" % (len(data), c)
        with open(log, "a") as f: f.write(note + "\n")
        out = answer.encode()
        self.send_response_only(200)
        self.send_header("Content-Length", str(len(out)))
        self.end_headers()
        self.wfile.write(out)
class S(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
s = S(("127.0.0.1", 0), H)
if cert != "-":
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    s.socket = ctx.wrap_socket(s.socket, server_side=True)
print(s.server_address[1], os.getpid(), flush=True)
threading.Timer(60, lambda: os._exit(0)).start()
s.serve_forever()
)PY";

// Runs the Python server as a child process for the life of the object. The constructor returns
// after the server has printed its port and process id, by which time it is listening, so a test
// may upload at once. A failed start leaves the port at 0, which tests must check.
class AnnUploadServer {
public:
    // folder: where the "rewrite" mode saves its new recording.
    AnnUploadServer(const std::string& mode, bool tls, const std::string& folder = "") {
        WriteFile(dir_.file("server.py"), kAnnServer);
        std::string cert = "-", key = "-";
        if (tls) {
            cert = dir_.file("cert.pem");
            key = dir_.file("key.pem");
            // The certificate names the loopback address as an alternative name, because the
            // client connects by address and a common name alone would not match it.
            const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost "
                                     "-addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout " +
                                     key + " -out " + cert + " >/dev/null 2>&1";
            if (std::system(make.c_str()) != 0) return;
        }
        // exec puts Python in the shell's place, so the process that pclose waits for is the
        // server itself and not a shell around it.
        const std::string cmd = "export ANN_FOLDER='" + folder + "'; exec /usr/bin/python3 " +
                                dir_.file("server.py") + " " + mode + " " + dir_.file("seen.log") + " " +
                                cert + " " + key;
        pipe_ = popen(cmd.c_str(), "r");
        if (pipe_ && std::fscanf(pipe_, "%d %d", &port_, &pid_) != 2) port_ = 0;
        address_ = std::string(tls ? "https://" : "http://") + "127.0.0.1:" + std::to_string(port_);
        // The certificate is self-signed, so it also serves as the bundle a client needs to verify
        // it.
        caFile_ = tls ? cert : "";
    }
    ~AnnUploadServer() {
        // The kill must come first: pclose waits for the child to end, and the server would
        // otherwise go on until its own one-minute timer.
        if (pid_ > 0) kill(pid_, SIGKILL);
        if (pipe_) pclose(pipe_);
    }
    int port() const { return port_; }
    const std::string& address() const { return address_; }
    const std::string& caFile() const { return caFile_; }
    // One line for each form received: name, size with the four checksum bytes, checksum and
    // verdict. Tests take an empty string to mean that nothing was sent.
    std::string Seen() const { return ReadFile(dir_.file("seen.log")); }

private:
    TempDir dir_;
    FILE* pipe_ = nullptr;
    int port_ = 0, pid_ = 0;
    std::string address_, caFile_;
};

class AnnUploadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Keeps a proxy set in the environment from taking the requests meant for the local
        // server.
        setenv("NO_PROXY", "127.0.0.1,localhost", 1);
        ResetPrefs(0);
        // Preference 360 is the user's agreement and 361 the refusal; most upload tests start from
        // an agreement already given.
        SetPrefI(360, 1);
        saved = loggia;
        loggia = &log;
        WaitIdle();
    }
    void TearDown() override {
        // Must come before the logger is restored and the members are destroyed, since a running
        // upload may still use the log and the folder.
        WaitIdle();
        SetANNUploadServer(nullptr);
        loggia = saved;
    }
    // Waits (30 s at most) for the upload thread to end.
    static void WaitIdle() {
        for (int i = 0; i < 3000 && ANNUploadRunning(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_FALSE(ANNUploadRunning());
    }
    // A recording-like file holding every byte value (the checksum is the
    // standard CRC-32 only if bytes above 0x7F are taken unsigned).
    std::string Recording(const std::string& name, int length) {
        std::string bytes;
        // 151 is odd, so 256 bytes in a row take each of the 256 values once. Recordings shorter
        // than that hold only some of them.
        for (int i = 0; i < length; i++) bytes.push_back(char((i * 151 + 7) & 0xFF));
        WriteFile(folder.file(name), bytes);
        return bytes;
    }
    bool Exists(const std::string& name) const {
        return GetFileAttributes(folder.file(name).c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    // Every name in the folder, hidden ones included.
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        if (DIR* d = opendir(folder.path().c_str())) {
            while (dirent* e = readdir(d))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    out.push_back(e->d_name);
            closedir(d);
        }
        return out;
    }

    TempDir folder;
    corvex::test::RecordingLog log;
    Loggia* saved = nullptr;
};

TEST_F(AnnUploadTest, HttpsUploadDeletesOnlyConfirmedFiles) {
    // The certificate is accepted here because its file is passed on as the bundle; the second
    // half repeats the upload without it and must fail.
    AnnUploadServer server("good", true);
    ASSERT_GT(server.port(), 0);
    Recording("ann1234.ann", 1000);
    Recording("notes.txt", 10);
    // Python's zlib gives the standard CRC-32 the upload must carry.
    const std::string crc =
        RunPython("import sys, zlib\nprint('%08x' % zlib.crc32(open(sys.argv[1], 'rb').read()))",
                  {folder.file("ann1234.ann")});
    SetANNUploadServer(server.address().c_str(), server.caFile().c_str());
    ASSERT_EQ(StartANNUpload(folder.path().c_str(), 1), 1);
    EXPECT_EQ(StartANNUpload(folder.path().c_str(), 1), 0);  // one at a time (or already done)
    WaitIdle();
    // 1000 bytes arrive as 1004: the checksum follows the data as four little-endian bytes. substr
    // drops the line end that Python prints.
    EXPECT_EQ(server.Seen(), "ann1234.ann 1004 " + crc.substr(0, 8) + " ok\n");
    EXPECT_FALSE(Exists("ann1234.ann"));
    EXPECT_TRUE(Exists("notes.txt"));
    EXPECT_EQ(LastANNUploadCounts().sent, 1);
    EXPECT_EQ(LastANNUploadCounts().refused, 0);

    // The same server's certificate is not trusted without the bundle.
    Recording("ann99.ann", 10);
    SetANNUploadServer(server.address().c_str());
    ASSERT_EQ(StartANNUpload(folder.path().c_str(), 1), 1);
    WaitIdle();
    EXPECT_TRUE(Exists("ann99.ann"));
    EXPECT_EQ(LastANNUploadCounts().refused, 1);
}

// The server receives the data intact in both modes and only its answer is wanting: "short" gives
// a size one too small, "bare" leaves out the checksum. The file must survive either.
TEST_F(AnnUploadTest, UnconfirmedAnswersKeepTheFile) {
    for (const char* mode : {"short", "bare"}) {
        AnnUploadServer server(mode, false);
        ASSERT_GT(server.port(), 0);
        Recording("ann5.ann", 300);
        SetANNUploadServer(server.address().c_str());
        ASSERT_EQ(StartANNUpload(folder.path().c_str(), 1), 1) << mode;
        WaitIdle();
        EXPECT_NE(server.Seen().find("ann5.ann 304 "), std::string::npos) << mode;
        EXPECT_TRUE(Exists("ann5.ann")) << mode;
        // Still 1 in the second round, so the counts belong to a single run and do not add up.
        EXPECT_EQ(LastANNUploadCounts().refused, 1) << mode;
        EXPECT_TRUE(log.Shows("was not confirmed")) << mode;
    }
}

TEST_F(AnnUploadTest, PlainHttpOnlyToLoopback) {
    Recording("ann6.ann", 50);
    // A documentation address: nothing is ever sent there in the clear.
    SetANNUploadServer("http://192.0.2.1:9");
    // The start succeeds although nothing may be sent: the address is judged in the upload itself,
    // so the refusal shows in the log and in the file that stays.
    ASSERT_EQ(StartANNUpload(folder.path().c_str(), 1), 1);
    WaitIdle();
    EXPECT_TRUE(Exists("ann6.ann"));
    EXPECT_TRUE(log.Shows("Private data is not sent in the clear to 192.0.2.1"));
    SetANNUploadServer("upload.example.com");  // no scheme: plain http
    ASSERT_EQ(StartANNUpload(folder.path().c_str(), 1), 1);
    WaitIdle();
    EXPECT_TRUE(log.Shows("Private data is not sent in the clear to upload.example.com"));
    EXPECT_TRUE(Exists("ann6.ann"));
}

TEST_F(AnnUploadTest, NoConsentNoUpload) {
    AnnUploadServer server("good", false);
    ASSERT_GT(server.port(), 0);
    Recording("ann7.ann", 50);
    SetANNUploadServer(server.address().c_str());
    // Pairs of agreed and declined. A refusal outweighs an agreement, so of the four combinations
    // just agreed without declined permits an upload.
    const std::pair<int, int> refused[] = {{0, 0}, {0, 1}, {1, 1}};
    for (const auto& [agreed, declined] : refused) {
        SetPrefI(360, agreed);
        SetPrefI(361, declined);
        EXPECT_EQ(ANNUploadConsented(), 0);
        EXPECT_EQ(StartANNUpload(folder.path().c_str(), 1), 0);
        EXPECT_FALSE(ANNUploadRunning());
    }
    EXPECT_TRUE(log.Shows("only after the user has agreed"));
    SetPrefI(360, 1);
    SetPrefI(361, 0);
    // Consent is now in order, so the 0 comes from the folder that does not exist.
    EXPECT_EQ(StartANNUpload(folder.file("missing").c_str(), 1), 0);
    WaitIdle();
    EXPECT_EQ(server.Seen(), "");
    EXPECT_TRUE(Exists("ann7.ann"));
    // Files younger than three days wait unless the start is immediate.
    ann_upload_start_delay = 0;
    // The thread does start, with its delay set to 0 to keep the test short, but it finds the file
    // just written too young and leaves it.
    ASSERT_EQ(StartANNUpload(folder.path().c_str(), 0), 1);
    WaitIdle();
    ann_upload_start_delay = 30;
    EXPECT_EQ(server.Seen(), "");
    EXPECT_TRUE(Exists("ann7.ann"));
}

// A recording saved under the same name while its upload is in flight is a
// new file: the upload deletes only what it sent, so the new one is sent in
// its turn instead of being lost; no private file is left.
TEST_F(AnnUploadTest, RecordingSavedDuringTheUploadIsSentInItsTurn) {
    // In this mode the server writes "newer" into the folder under the same name before it
    // answers. It does so only for data other than "newer", so the second upload ends the
    // exchange.
    AnnUploadServer server("rewrite", false, folder.path());
    ASSERT_GT(server.port(), 0);
    Recording("ann21.ann", 400);
    const std::string crc = RunPython("import zlib\nprint('%08x' % zlib.crc32(b'newer'))").substr(0, 8);
    SetANNUploadServer(server.address().c_str());
    ASSERT_EQ(StartANNUpload(folder.path().c_str(), 1), 1);
    WaitIdle();
    const std::string seen = server.Seen();
    EXPECT_EQ(seen.find("ann21.ann 404 "), 0u) << seen;
    // "newer" is 5 bytes and arrives as 9 with its checksum. Deleting by name after the first
    // answer would have lost it, and this line would be missing.
    EXPECT_NE(seen.find("ann21.ann 9 " + crc + " ok\n"), std::string::npos) << seen;
    EXPECT_EQ(LastANNUploadCounts().sent, 2);
    EXPECT_TRUE(Names().empty());
}

// Only regular files are recordings: a link named like one is never
// followed or removed, a pipe is never opened.
TEST_F(AnnUploadTest, LinksAndPipesAreNotRecordings) {
    AnnUploadServer server("good", false);
    ASSERT_GT(server.port(), 0);
    TempDir elsewhere;
    WriteFile(elsewhere.file("private.txt"), "not a recording");
    ASSERT_EQ(symlink(elsewhere.file("private.txt").c_str(), folder.file("link.ann").c_str()), 0);
    ASSERT_EQ(symlink(folder.file("nowhere").c_str(), folder.file("dangling.ann").c_str()), 0);
    // Opening a pipe that has no writer would block the upload thread, and WaitIdle would then
    // fail after its 30 seconds.
    ASSERT_EQ(mkfifo(folder.file("pipe.ann").c_str(), 0600), 0);
    // One true recording among the others, so that an upload which skips everything cannot pass.
    Recording("ann22.ann", 60);
    SetANNUploadServer(server.address().c_str());
    ASSERT_EQ(StartANNUpload(folder.path().c_str(), 1), 1);
    WaitIdle();
    EXPECT_EQ(server.Seen().find("ann22.ann 64 "), 0u);
    EXPECT_EQ(server.Seen().find("link"), std::string::npos);
    EXPECT_FALSE(Exists("ann22.ann"));
    struct stat st;
    // lstat looks at the link itself; stat would follow it and report the file it points to.
    EXPECT_EQ(lstat(folder.file("link.ann").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(lstat(folder.file("pipe.ann").c_str(), &st), 0);
    EXPECT_EQ(ReadFile(elsewhere.file("private.txt")), "not a recording");
    EXPECT_EQ(LastANNUploadCounts().sent, 1);
}

// A private file left by an uploader that was killed goes back under its
// name and is sent.
TEST_F(AnnUploadTest, LeftoverOfAKilledUploadIsSent) {
    AnnUploadServer server("good", false);
    ASSERT_GT(server.port(), 0);
    const pid_t gone = fork();
    // The child ends at once through _exit, which skips the exit handlers it inherited from the
    // test program.
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    // Until it is reaped, an ended child still holds its process id. After this the id belongs to
    // no process, as it would for an uploader that was killed.
    waitpid(gone, nullptr, 0);
    // The private name is a dot, the recording's name, ".upload-" and the id of the process that
    // made it.
    WriteFile(folder.file(".ann23.ann.upload-" + std::to_string(gone)), std::string(30, 'x'));
    SetANNUploadServer(server.address().c_str());
    ASSERT_EQ(StartANNUpload(folder.path().c_str(), 1), 1);
    WaitIdle();
    EXPECT_EQ(server.Seen().find("ann23.ann 34 "), 0u);
    EXPECT_TRUE(Names().empty());
}

// ---- Consent ----

// Waits (30 s at most) for the upload thread to end.
void AnnUploadWait() {
    for (int i = 0; i < 3000 && ANNUploadRunning(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Globals, because the message box hook is a plain function and cannot carry state of its own.
int ann_box_answer = 0;
int ann_box_calls = 0;
std::string ann_box_text;
int AnnBox(HWND, const char* text, const char* caption, UINT style) {
    ann_box_calls++;
    ann_box_text = text;
    EXPECT_STREQ(caption, "Corvex");
    EXPECT_EQ(style, 0x23u);
    return ann_box_answer;
}

// Walks through the answers in turn. Cancel and a missing box store nothing, so the question
// returns; Yes and No are stored in preferences 360 and 361 and end the asking. The call count
// shows at each step whether the box appeared.
TEST_F(AnnRecorderTest, ConsentAskedUntilAnswered) {
    UseFrames(8, 160, 120);
    // Ten trackers with eight windows each, 80 in all, clear the bar for enough supervised
    // tracking (ten trackers, more than six windows each on average), below which the question
    // would not come up.
    for (int i = 0; i < 10; i++) Keyed(Frames(8), 20 + 12 * i, 60, 5, 5);
    const std::string target = frameDir.file("upload");
    prefs->SetS(target.c_str(), kPrefFolders, 11);
    ASSERT_STREQ(PrefListS(kPrefFolders, 11), target.c_str());
    auto* savedBox = ann_message_box;
    ann_message_box = AnnBox;
    ann_upload_start_delay = 0;
    SetANNUploadServer("http://192.0.2.1:9");
    ann_box_calls = 0;

    ann_box_answer = 2;  // Cancel: asked again next time
    ANNRecorder(app).Overall();
    ANNRecorder(app).Overall();
    EXPECT_EQ(ann_box_calls, 2);
    EXPECT_EQ(PrefI(360), 0);
    EXPECT_EQ(PrefI(361), 0);
    EXPECT_EQ(ann_box_text,
              "Hi!  We notice you've done a lot of supervised tracking. Would you like to help us develop "
              "future tracking algorithms, by allowing small image windows at supervised trackers' key "
              "locations to be uploaded to a private area of 192.0.2.1? (You can turn this on and off via a "
              "preference in the Tracking section.)");
    // Nothing is written before the user agrees: not even the folder exists yet.
    EXPECT_EQ(GetFileAttributes(target.c_str()), INVALID_FILE_ATTRIBUTES);

    ann_box_answer = 0;  // no box in the library: the same as Cancel
    ANNRecorder(app).Overall();
    EXPECT_EQ(ann_box_calls, 3);
    EXPECT_EQ(PrefI(360), 0);

    ann_box_answer = 6;  // Yes: recorded at once and on every later call
    ANNRecorder(app).Overall();
    EXPECT_EQ(ann_box_calls, 4);
    EXPECT_EQ(PrefI(360), 1);
    char name[64];
    std::snprintf(name, sizeof name, "/ann%llx.ann", static_cast<unsigned long long>(app->GetSceneID()));
    // More than the 64-byte header, so at least one window was stored.
    EXPECT_GT(GetFileLength((target + name).c_str()), 64);
    // Yes also starts an upload, so the thread must be done with the file before the test deletes
    // it.
    AnnUploadWait();
    DeleteFile((target + name).c_str());
    ANNRecorder(app).Overall();
    EXPECT_EQ(ann_box_calls, 4);
    EXPECT_GT(GetFileLength((target + name).c_str()), 64);

    // With the agreement withdrawn and no refusal stored, the question is open again: the first
    // call below asks and stores the No, the second stays silent.
    SetPrefI(360, 0);
    ann_box_answer = 7;  // No: never asked again
    ANNRecorder(app).Overall();
    ANNRecorder(app).Overall();
    EXPECT_EQ(ann_box_calls, 5);
    EXPECT_EQ(PrefI(361), 1);

    // The thread reads the server address and the start delay, so both go back to their usual
    // values after it has ended.
    AnnUploadWait();
    SetANNUploadServer(nullptr);
    ann_upload_start_delay = 30;
    ann_message_box = savedBox;
}

// With 0 as its second argument Driver just tells whether there is enough tracking to ask about,
// and leaves the folder string alone. With 1 it records even three trackers, as the aspect test
// does.
TEST_F(AnnRecorderTest, EnoughSupervisedTracking) {
    UseFrames(8, 160, 120);
    RString folder = "unused";
    for (int i = 0; i < 9; i++) Keyed(Frames(6), 8 + 12 * i, 60, 5, 5);
    EXPECT_EQ(ANNRecorder(app).Driver(folder, 0), 0);  // nine trackers
    Keyed(Frames(6), 8 + 12 * 9, 60, 5, 5);
    EXPECT_EQ(ANNRecorder(app).Driver(folder, 0), 0);  // 60 windows: not above 6 x 10
    Keyed(Frames(7), 8 + 12 * 10, 60, 5, 5);
    // The average counts, not each tracker: ten have six windows and one has seven, and 60 + 7 =
    // 67 passes 66.
    EXPECT_EQ(ANNRecorder(app).Driver(folder, 0), 1);  // 67 windows > 6 x 11
    EXPECT_STREQ(folder, "unused");
}

}  // namespace
