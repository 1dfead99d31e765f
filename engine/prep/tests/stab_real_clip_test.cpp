// The stabilizer on real footage: features of the castle clip tracked by
// OpenCV's pyramidal Lucas-Kanade, a locked stabilization built on one of
// them, the trackers re-mapped into the stabilized frames, and the prepared
// (stabilized) frames themselves measured by OpenCV again: the followed
// feature holds still, and every feature lies in the stabilized picture
// where its re-mapped tracker says, also with the lens taken out and pads
// added; a stored position that is no number counts as a missing one, a
// gap in every tracker keeps the turn across it, and the autoscale keeps
// the view over the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "engine/images/frame_desc.h"
#include "engine/images/img_buffer.h"
#include "engine/prep/resample_filters.h"
#include "engine/prep/roi_alyzer.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

constexpr const char* kCastle = "/usr/share/visp-images-data/ViSP-images/mbt-depth/castel/castel";
constexpr int kTracked = TrackProcessed | TrackEnabled | TrackValid;
constexpr int kFrames = 24;
// What a Lucas-Kanade measurement of a resampled real picture holds.
constexpr double kAgreePx = 0.25;

class StabRealClipTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        BuildAllFilters();
    }
    // The clip as the shot's footage and each feature OpenCV follows as a
    // tracker valid at every frame.
    void Load();
    void ExpectPictureMatchesTrackers(const std::vector<std::vector<PoinT>>& mapped);
    PoinT UV(const PoinT& p) const { return PoinT(2 * (p.x + 0.5) / w - 1, 2 * (p.y + 0.5) / h - 1); }
    PoinT Pixel(const PoinT& u) const { return Pixel(u, w, h); }
    static PoinT Pixel(const PoinT& u, int fw, int fh) {
        return PoinT((u.x + 1) * fw / 2 - 0.5, (u.y + 1) * fh / 2 - 0.5);
    }
    // Every tracker's position on every frame, in pixels of an fw x fh
    // picture; each must be tracked there.
    std::vector<std::vector<PoinT>> Mapped(int fw, int fh) {
        std::vector<std::vector<PoinT>> mapped(px.size(), std::vector<PoinT>(kFrames));
        for (size_t i = 0; i < px.size(); i++)
            for (int f = 0; f < kFrames; f++) {
                PoinT u;
                double fom = 0;
                EXPECT_EQ(app->GetTrackerHistory(trackers[i], f, u, fom, 1), kTracked) << i << " " << f;
                mapped[i][size_t(f)] = Pixel(u, fw, fh);
            }
        return mapped;
    }
    std::vector<Vector> Track(int which) {
        std::vector<Vector> out(kFrames);
        for (int f = 0; f < kFrames; f++) app->GetGyroTrack(which, shot, f, &out[size_t(f)]);
        return out;
    }
    corvex::test::TempDir dir;
    const ShInt shot = 0;
    int w = 0, h = 0;
    std::vector<std::vector<PoinT>> px;  // per feature, per frame
    std::vector<TkInt> trackers;
};

// Frames as colour bitmaps, and every feature that OpenCV follows through
// them (forward and back agreeing): one line per feature of x y per frame.
const char* kTrack = R"(
import sys, numpy as np, cv2
src, out, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
frames = [cv2.imread('%s/image_%04d.pgm' % (src, i), cv2.IMREAD_GRAYSCALE) for i in range(n)]
for i, f in enumerate(frames):
    cv2.imwrite('%s/plate_%04d.bmp' % (out, i), cv2.cvtColor(f, cv2.COLOR_GRAY2BGR))
h, w = frames[0].shape
p = cv2.goodFeaturesToTrack(frames[0], 60, 0.02, 25, blockSize=7)
lk = dict(winSize=(21, 21), maxLevel=3, criteria=(cv2.TERM_CRITERIA_EPS | cv2.TERM_CRITERIA_COUNT, 50, 1e-3))
tracks = [p.reshape(-1, 2)]
good = np.ones(len(p), bool)
for i in range(1, n):
    q, st, _ = cv2.calcOpticalFlowPyrLK(frames[i - 1], frames[i], tracks[-1].reshape(-1, 1, 2).astype(np.float32), None, **lk)
    b, st2, _ = cv2.calcOpticalFlowPyrLK(frames[i], frames[i - 1], q, None, **lk)
    q = q.reshape(-1, 2)
    good &= (st.ravel() == 1) & (st2.ravel() == 1) & (np.linalg.norm(b.reshape(-1, 2) - tracks[-1], axis=1) < 0.1)
    good &= (q[:, 0] > 30) & (q[:, 1] > 30) & (q[:, 0] < w - 31) & (q[:, 1] < h - 31)
    tracks.append(q)
t = np.stack(tracks, 1)[good]
print(w, h)
for row in t:
    print(' '.join('%.6f %.6f' % (x, y) for x, y in row))
)";

// Where OpenCV finds, in each stabilized frame, the patch of the raw frame
// around each feature, starting from where the re-mapped tracker says.
const char* kMeasure = R"(
import sys, numpy as np
import cv2
d, n, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
raw = np.loadtxt(d + '/raw.txt').reshape(-1, n, 2)
pts = np.loadtxt(d + '/mapped.txt').reshape(-1, n, 2)
lk = dict(winSize=(21, 21), maxLevel=0, criteria=(cv2.TERM_CRITERIA_EPS | cv2.TERM_CRITERIA_COUNT, 50, 1e-3),
          flags=cv2.OPTFLOW_USE_INITIAL_FLOW)
for i in range(n):
    a = cv2.imread('%s/plate_%04d.bmp' % (d, i), cv2.IMREAD_GRAYSCALE)
    # The raw frame at its own coordinates on a canvas of the prepared size.
    canvas = np.zeros((max(h, a.shape[0]), max(w, a.shape[1])), np.uint8)
    canvas[:a.shape[0], :a.shape[1]] = a
    a = canvas[:h, :w] if a.shape[0] <= h and a.shape[1] <= w else canvas
    b = np.fromfile('%s/stab_%04d.raw' % (d, i), np.float32).reshape(h, w)
    b = np.clip(b * 255 + 0.5, 0, 255).astype(np.uint8)
    q, st, _ = cv2.calcOpticalFlowPyrLK(a, b, raw[:, i].astype(np.float32).reshape(-1, 1, 2),
                                        pts[:, i].astype(np.float32).reshape(-1, 1, 2).copy(), **lk)
    print(' '.join('%.6f %.6f %d' % (x, y, s) for (x, y), s in zip(q.reshape(-1, 2), st.ravel())))
)";

void StabRealClipTest::Load() {
    std::istringstream in(corvex::test::RunPython(kTrack, {kCastle, dir.path(), std::to_string(kFrames)}));
    ASSERT_TRUE(in >> w >> h);
    for (;;) {
        std::vector<PoinT> t(kFrames);
        bool ok = true;
        for (PoinT& p : t) ok = ok && bool(in >> p.x >> p.y);
        if (!ok) break;
        px.push_back(t);
    }
    ASSERT_GE(px.size(), 8u);
    app->SetShotName(shot, dir.file("plate_0000.bmp").c_str());
    app->SetShotFrameCount(shot, kFrames);
    app->SetShotStart(shot, 0);
    app->SetShotEnd(shot, kFrames - 1);
    app->ReloadShots();
    ASSERT_EQ(app->GetRawWidth(shot), w);
    ASSERT_EQ(app->GetRawHeight(shot), h);
    // Square pixels.
    app->SetShotSrcAspect(shot, double(w) / h);
    app->SetShotAspect(shot, double(w) / h);
    for (const auto& t : px) {
        const TkInt k = app->NewTracker(cam);
        ASSERT_GE(k, 0);
        for (int f = 0; f < kFrames; f++) {
            app->SetTrackerEnable(k, f, 1);
            app->SetTrackerHistory(k, f, kTracked, UV(t[size_t(f)]), 0.9, 1);
        }
        trackers.push_back(k);
    }
    // A narrow view: its stabilizing turns barely shear a 21-pixel window, so
    // that a translation-only measurement of the picture stays unbiased.
    app->SetGyroFixFOV(shot, 0, 20 * M_PI / 180);
}

// Where the trackers re-mapped into the prepared frames (mapped, final
// pixels) say each feature is, OpenCV finds it in the prepared pictures.
void StabRealClipTest::ExpectPictureMatchesTrackers(const std::vector<std::vector<PoinT>>& mapped) {
    // The picture's own geometry sends each re-mapped tracker back to where
    // it was tracked (to the float precision of stored positions).
    for (int f = 0; f < kFrames; f++) {
        FrameDesc fd(*app, shot, f, kFrameDescFull);
        ROIalyzer g(fd, 0, w, h, 0);
        for (size_t i = 0; i < px.size(); i++) {
            PoinT s;
            ASSERT_EQ(g.WarpFinImgToSrcImg(mapped[i][size_t(f)], &s), 1);
            EXPECT_NEAR(s.x, px[i][size_t(f)].x, 1e-3) << i << " " << f;
            EXPECT_NEAR(s.y, px[i][size_t(f)].y, 1e-3) << i << " " << f;
        }
    }
    int fw = 0, fh = 0;
    // The stabilized frames, as the trackers will be measured on them.
    std::ostringstream pts, raws;
    pts.precision(17);
    raws.precision(17);
    for (size_t i = 0; i < px.size(); i++)
        for (int f = 0; f < kFrames; f++) {
            pts << mapped[i][size_t(f)].x << " " << mapped[i][size_t(f)].y << "\n";
            raws << px[i][size_t(f)].x << " " << px[i][size_t(f)].y << "\n";
        }
    corvex::test::WriteFile(dir.file("mapped.txt"), pts.str());
    corvex::test::WriteFile(dir.file("raw.txt"), raws.str());
    for (int f = 0; f < kFrames; f++) {
        ImgBuffer* img = app->BorrowImage(shot, f, 0);
        ASSERT_NE(img, nullptr);
        fw = img->Wid();
        fh = img->Hei();
        std::vector<FPixel> row(static_cast<size_t>(fw));
        std::vector<float> g(size_t(fw) * fh);
        for (int y = 0; y < fh; y++) {
            img->GetPix(0, y, fw, row.data());
            for (int x = 0; x < fw; x++) g[size_t(y) * fw + x] = row[size_t(x)].g;
        }
        img->OptRelease();
        char name[32];
        std::snprintf(name, sizeof name, "stab_%04d.raw", f);
        corvex::test::WriteFile(dir.file(name), std::string(reinterpret_cast<char*>(g.data()), g.size() * 4));
    }
    std::istringstream meas(corvex::test::RunPython(
        kMeasure, {dir.path(), std::to_string(kFrames), std::to_string(fw), std::to_string(fh)}));
    int compared = 0;
    double worst = 0, sdx = 0, sdy = 0;
    std::vector<double> errs;
    for (int f = 0; f < kFrames; f++)
        for (size_t i = 0; i < px.size(); i++) {
            PoinT q;
            int st = 0;
            ASSERT_TRUE(meas >> q.x >> q.y >> st);
            const PoinT& m = mapped[i][size_t(f)];
            // Features the view has turned off its edge are not measured.
            if (!st || m.x < 15 || m.y < 15 || m.x > fw - 16 || m.y > fh - 16) continue;
            compared++;
            const double e = std::hypot(q.x - m.x, q.y - m.y);
            sdx += q.x - m.x;
            sdy += q.y - m.y;
            errs.push_back(e);
            worst = std::max(worst, e);
            EXPECT_LT(e, kAgreePx) << "feature " << i << " frame " << f << " tracker (" << m.x << ", " << m.y
                                   << ") picture (" << q.x << ", " << q.y << ")";
        }
    EXPECT_GT(compared, int(px.size()) * kFrames / 2);
    // No shift between the picture and the trackers, beyond the measurement's noise.
    std::sort(errs.begin(), errs.end());
    EXPECT_LT(std::fabs(sdx / compared), 0.03);
    EXPECT_LT(std::fabs(sdy / compared), 0.03);
    EXPECT_LT(errs[errs.size() / 2], 0.08);
    std::printf("compared %d, worst %.3f px\n", compared, worst);
}

TEST_F(StabRealClipTest, LockedViewHoldsTheFollowedFeatureAndMatchesItsTrackers) {
    if (!std::filesystem::exists(std::string(kCastle) + "/image_0000.pgm")) GTEST_SKIP() << "no castle clip";
    ASSERT_NO_FATAL_FAILURE(Load());
    // Follow the feature that moves most; hold pan, tilt and roll at the
    // first frame.
    size_t follow = 0;
    double most = -1;
    for (size_t i = 0; i < px.size(); i++) {
        double m = 0;
        for (const PoinT& p : px[i]) m = std::max(m, std::hypot(p.x - px[i][0].x, p.y - px[i][0].y));
        if (m > most) {
            most = m;
            follow = i;
        }
    }
    ASSERT_GT(most, 5) << "the clip should move";
    app->SetSelected(trackers[follow], 1);
    app->SetGyroMode(shot, 0x01 | 0x02 | 0x20 | 0x40);
    app->MakeGyroTrack(shot);
    ASSERT_EQ(app->HasGyroTrack(0, shot), kFrames);
    ASSERT_EQ(app->HasGyroTrack(1, shot), kFrames);
    app->ApplyGyroToScene(shot, kWarpStab | kWarpLens | kWarpPad);

    // The followed feature holds still in the stabilized frames.
    const std::vector<std::vector<PoinT>> mapped = Mapped(w, h);
    for (int f = 0; f < kFrames; f++) {
        EXPECT_NEAR(mapped[follow][size_t(f)].x, px[follow][0].x, 1e-3) << f;
        EXPECT_NEAR(mapped[follow][size_t(f)].y, px[follow][0].y, 1e-3) << f;
    }

    ExpectPictureMatchesTrackers(mapped);
    std::printf("followed feature moved %.1f px\n", most);
}

// The same locked view with the lens taken out and pads added: trackers and
// picture pass the lens two ways (the map's own removal for the trackers,
// the warp's inline distortion for the pixels) and still agree.
TEST_F(StabRealClipTest, UndistortedPaddedViewMatchesItsTrackers) {
    if (!std::filesystem::exists(std::string(kCastle) + "/image_0000.pgm")) GTEST_SKIP() << "no castle clip";
    ASSERT_NO_FATAL_FAILURE(Load());
    const int fw = w + 2 * int(std::nearbyint(0.05 * w)), fh = h + 2 * int(std::nearbyint(0.04 * h));
    {
        UndoSuspender quiet(app);
        app->SetShotPreDistort(shot, 0, 0.01);
        app->SetShotPrePad(shot, DRect{0.05, 0.04, 0.05, 0.04});
        // The prepared picture's aspect: the padded one.
        app->SetShotAspect(shot, double(fw) / fh);
    }
    app->SetSelected(trackers[0], 1);
    app->SetGyroMode(shot, 0x01 | 0x02 | 0x20 | 0x40);
    app->MakeGyroTrack(shot);
    app->ApplyGyroToScene(shot, kWarpStab | kWarpLens | kWarpPad);
    const std::vector<std::vector<PoinT>> mapped = Mapped(fw, fh);
    ExpectPictureMatchesTrackers(mapped);
}

// A tracked position that is no number (a script or an imported track can
// store one) is left out of its frame like a position that is not there: it
// once made that frame's actual track no number, and the smoothing carried
// it into the reference of nearly every frame, so that every stabilized
// picture came out black.
TEST_F(StabRealClipTest, APositionThatIsNoNumberCountsAsMissing) {
    if (!std::filesystem::exists(std::string(kCastle) + "/image_0000.pgm")) GTEST_SKIP() << "no castle clip";
    ASSERT_NO_FATAL_FAILURE(Load());
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    const struct {
        const char* what;
        PoinT bad;
    } cases[] = {{"u no number", {nan, 0.1}}, {"v no number", {0.1, nan}}, {"v infinite", {0.1, -inf}}};
    const TkInt t = trackers[2];
    const int frame = 9;
    const PoinT good = UV(px[2][frame]);
    // Smoothed pan, tilt and roll over all trackers.
    app->SetGyroMode(shot, 0x01 | 0x02);
    app->SetTrackerHistory(t, frame, 0, good, 0.9, 1);
    app->MakeGyroTrack(shot);
    const std::vector<Vector> want0 = Track(0), want1 = Track(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        app->SetTrackerHistory(t, frame, kTracked, c.bad, 0.9, 1);
        app->MakeGyroTrack(shot);
        const std::vector<Vector> got0 = Track(0), got1 = Track(1);
        for (int f = 0; f < kFrames; f++) {
            EXPECT_EQ(got0[size_t(f)], want0[size_t(f)]) << f;
            EXPECT_EQ(got1[size_t(f)], want1[size_t(f)]) << f;
            // The stabilized view shows the source.
            FrameDesc fd(*app, shot, f, kFrameDescFull);
            ROIalyzer g(fd, 0, w, h, 0);
            PoinT s;
            EXPECT_EQ(g.WarpFinImgToSrcImg(PoinT(w / 2, h / 2), &s), 1) << f;
            EXPECT_TRUE(s.x > 0 && s.x < w && s.y > 0 && s.y < h) << f;
        }
    }
}

// Frames where no tracker is there (the followed feature hidden for a few
// frames) hold the view, and the trackers coming back are aligned to the
// last frame that had them: the camera's turn over the gap is kept. Once
// the frame after the gap was aligned to nothing, and the locked view held
// the feature a dozen pixels off for the rest of the clip.
TEST_F(StabRealClipTest, AGapInEveryTrackerKeepsTheTurnAcrossIt) {
    if (!std::filesystem::exists(std::string(kCastle) + "/image_0000.pgm")) GTEST_SKIP() << "no castle clip";
    ASSERT_NO_FATAL_FAILURE(Load());
    const int gapFirst = 8, gapLast = 11;
    // All trackers, smoothed; then the same with every tracker gone over the gap.
    app->SetGyroMode(shot, 0x01 | 0x02);
    app->MakeGyroTrack(shot);
    const std::vector<Vector> whole = Track(0);
    for (TkInt t : trackers)
        for (int f = gapFirst; f <= gapLast; f++) {
            PoinT u;
            double fom = 0;
            app->GetTrackerHistory(t, f, u, fom, 1);
            app->SetTrackerHistory(t, f, 0, u, fom, 1);
        }
    app->MakeGyroTrack(shot);
    const std::vector<Vector> gap = Track(0);
    for (int f = 0; f < kFrames; f++) {
        const Vector& want = f >= gapFirst && f <= gapLast ? whole[size_t(gapFirst - 1)] : whole[size_t(f)];
        EXPECT_NEAR(gap[size_t(f)].x, want.x, 1e-12) << f;
        EXPECT_NEAR(gap[size_t(f)].y, want.y, 1e-12) << f;
        EXPECT_NEAR(gap[size_t(f)].z, want.z, 1e-12) << f;
    }

    // One followed feature, hidden over the gap, in a locked view: held
    // where it was at the first frame before and after the gap.
    size_t follow = 0;
    double most = -1;
    for (size_t i = 0; i < px.size(); i++) {
        const double m = std::hypot(px[i][kFrames - 1].x - px[i][0].x, px[i][kFrames - 1].y - px[i][0].y);
        if (m > most) {
            most = m;
            follow = i;
        }
    }
    ASSERT_GT(most, 5);
    app->SetSelected(trackers[follow], 1);
    app->SetGyroMode(shot, 0x01 | 0x02 | 0x20 | 0x40);
    app->MakeGyroTrack(shot);
    app->ApplyGyroToScene(shot, kWarpStab | kWarpLens | kWarpPad);
    for (int f = 0; f < kFrames; f++) {
        if (f >= gapFirst && f <= gapLast) continue;
        PoinT u;
        double fom = 0;
        ASSERT_EQ(app->GetTrackerHistory(trackers[follow], f, u, fom, 1), kTracked) << f;
        EXPECT_NEAR(Pixel(u).x, px[follow][0].x, 1e-3) << f;
        EXPECT_NEAR(Pixel(u).y, px[follow][0].y, 1e-3) << f;
    }
}

// The autoscale of a locked view on the feature that moves most: the zoom it
// keys (one key, or a key at each frame that needs one) keeps every edge of
// every stabilized frame over the source picture.
TEST_F(StabRealClipTest, AutoscaledLockedViewStaysOverThePicture) {
    if (!std::filesystem::exists(std::string(kCastle) + "/image_0000.pgm")) GTEST_SKIP() << "no castle clip";
    ASSERT_NO_FATAL_FAILURE(Load());
    size_t follow = 0;
    double most = -1;
    for (size_t i = 0; i < px.size(); i++) {
        const double m = std::hypot(px[i][kFrames - 1].x - px[i][0].x, px[i][kFrames - 1].y - px[i][0].y);
        if (m > most) {
            most = m;
            follow = i;
        }
    }
    app->SetSelected(trackers[follow], 1);
    app->SetGyroMaxScale(shot, 3);
    for (int mode : {0x63, 0x63 | 0x04}) {
        SCOPED_TRACE(mode);
        app->SetGyroMode(shot, mode);
        app->MakeGyroTrack(shot);
        app->GyroAutoscale(shot);
        EXPECT_GT(app->GetGyroFixScale(shot, kFrames - 1), 1.1);
        EXPECT_LT(app->GetGyroFixScale(shot, kFrames - 1), 3);
        double worst = -1e9;
        for (int f = 0; f < kFrames; f++) {
            FrameDesc fd(*app, shot, f, kFrameDescFull);
            ROIalyzer g(fd, 0, w, h, 0);
            auto edge = [&](int x, int y) {
                PoinT s;
                ASSERT_EQ(g.WarpFinImgToSrcImg(PoinT(x, y), &s), 1);
                // How far past the source's outer pixel edge.
                worst = std::max({worst, -0.5 - s.x, s.x - (w - 0.5), -0.5 - s.y, s.y - (h - 0.5)});
            };
            for (int y = 0; y < h; y += 4) {
                edge(0, y);
                edge(w - 1, y);
            }
            for (int x = 0; x < w; x += 4) {
                edge(x, 0);
                edge(x, h - 1);
            }
        }
        EXPECT_LE(worst, 0);
    }
}

}  // namespace
