// Supervised pattern trackers on real footage nobody here made, beside
// OpenCV: the hand-held "mbt/cube" and "cube" clips and the rendered castle
// clip of Debian's visp-images-data, a new shot's settings (the light-invariant search), one
// tracker keyed at each of the first frame's good features
// (goodFeaturesToTrack) and tracked forward frame by frame. The yardsticks
// (tests/data/klt_first_frame.py) are KLT's forward-backward checked tracks
// from the same corners, which drift a little from frame to frame, and the
// first frame's pattern matched by ECC in translation next to KLT's
// position, which is the trackers' own problem without that drift.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tests/feature_trackers.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/rendered_footage.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace li_real_clip_test {
namespace {

struct Clip {
    const char* name;
    const char* folder;
    const char* file;  // printf pattern of frame n's file, n from 0
    int width, height;
    int minAgreeing;     // trackers within 1 px of KLT on every frame both keep
    double maxMedianPx;  // distance to KLT over the tracker-frames both keep
    int first = 0;       // number of the clip's first file
    int frames = 60;
};

void PrintTo(const Clip& clip, std::ostream* os) { *os << clip.name; }

// Pattern half size and search half size, pixels; the search is wider than
// the largest step KLT sees on either clip (4.6 and 5.6 px a frame).
constexpr int kHalf = 8, kSearch = 8;
constexpr int kCorners = 28;
// Long enough for the turning cube to change some patterns past
// recognition, and short enough to run whole under the sanitizers.
constexpr int kFrames = 60;
// Farther than this from KLT's track a tracker is on something else.
constexpr double kFarPx = 3;

struct Grey {
    int w = 0, h = 0;
    std::vector<unsigned char> px;
    // Bilinear, clamped at the borders (pixel centres at whole numbers).
    double At(double x, double y) const {
        x = std::clamp(x, 0.0, w - 1.0), y = std::clamp(y, 0.0, h - 1.0);
        const int x0 = std::min(int(x), w - 2), y0 = std::min(int(y), h - 2);
        const double fx = x - x0, fy = y - y0;
        auto p = [&](int i, int j) { return double(px[size_t(j) * size_t(w) + size_t(i)]); };
        return (1 - fy) * ((1 - fx) * p(x0, y0) + fx * p(x0 + 1, y0)) +
               fy * ((1 - fx) * p(x0, y0 + 1) + fx * p(x0 + 1, y0 + 1));
    }
};

// An 8-bit binary PGM; empty when it cannot be read.
Grey ReadPgm(const std::string& path) {
    Grey g;
    std::ifstream f(path, std::ios::binary);
    std::string magic, max;
    if (!(f >> magic >> g.w >> g.h >> max) || magic != "P5" || max != "255" || g.w < 2 || g.h < 2) return {};
    f.get();
    g.px.resize(size_t(g.w) * size_t(g.h));
    if (!f.read(reinterpret_cast<char*>(g.px.data()), std::streamsize(g.px.size()))) return {};
    return g;
}

// Zero-mean normalised correlation of the (2 half + 1)-pixel square windows
// at p on a and q on b: how well a gain and an offset map one onto the
// other, as the light-invariant search judges a match.
double Correlation(const Grey& a, const PoinT& p, const Grey& b, const PoinT& q, int half) {
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    const int n = (2 * half + 1) * (2 * half + 1);
    for (int j = -half; j <= half; j++)
        for (int i = -half; i <= half; i++) {
            const double u = a.At(p.x + i, p.y + j), v = b.At(q.x + i, q.y + j);
            sa += u, sb += v, saa += u * u, sbb += v * v, sab += u * v;
        }
    const double va = saa - sa * sa / n, vb = sbb - sb * sb / n, cov = sab - sa * sb / n;
    return va > 0 && vb > 0 ? cov / std::sqrt(va * vb) : 0;
}

// One corner as the peer saw it (pixels, centres at whole numbers): its
// start, KLT's position on each later frame its track is kept, and ECC's
// where it converged.
struct PeerTrack {
    PoinT start;
    std::map<int, PoinT> klt, ecc;
};

// OpenCV's checked KLT and ECC of the first frame's best corners over the
// clip whose frames the pattern names (klt_first_frame.py).
void RunKltPeer(const std::string& pattern, int frames, int corners, std::vector<PeerTrack>& peer,
                int first = 0) {
    std::string out;
    const std::string cmd = std::string("/usr/bin/python3 ") + CORVEX_TEST_DATA + "/klt_first_frame.py '" +
                            pattern + "' " + std::to_string(first) + " " + std::to_string(frames) + " " +
                            std::to_string(corners) + " " + std::to_string(3 * (kHalf + kSearch)) + " " +
                            std::to_string(2 * kHalf + 2) + " " + std::to_string(kHalf);
    ASSERT_EQ(corvex::test::RunCommand(cmd, &out), 0) << cmd;
    std::istringstream in(out);
    std::string kind;
    while (in >> kind) {
        int id = -1, f = 0;
        PoinT p;
        if (kind == "c" && in >> id >> p.x >> p.y && id == int(peer.size())) {
            peer.push_back({p, {}, {}});
            continue;
        }
        ASSERT_TRUE((kind == "k" || kind == "e") && in >> id >> f >> p.x >> p.y && id >= 0 &&
                    id < int(peer.size()))
            << "unreadable peer line of kind " << kind;
        (kind == "k" ? peer[size_t(id)].klt : peer[size_t(id)].ecc)[f] = p;
    }
}

double Median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// The pan's frames (dir's pan.NNNN.bmp, w x h) on cam's shot, a pattern
// tracker keyed at each peer track's start into list, tracked over the pan.
void TrackThePan(CvxI& app, Pint cam, const std::string& dir, int frames, int w, int h,
                 const std::vector<PeerTrack>& peer, Tab<TkInt>& list) {
    std::vector<std::string> files;
    for (int f = 0; f < frames; f++) {
        char name[32];
        std::snprintf(name, sizeof name, "/pan.%04d.bmp", f);
        files.push_back(dir + name);
    }
    const ShInt shot = app.GetObjShot(cam);
    {
        UndoSuspender quiet(&app);
        app.SetShotFrameCount(shot, frames);
        app.SetShotEnd(shot, frames - 1);
    }
    ASSERT_TRUE(corvex::shotkit::AttachSequence(app, shot, files));
    for (const PeerTrack& k : peer) {
        const TkInt t = app.NewTracker(cam);
        corvex::test::KeyPatternTracker(app, t,
                                        PoinT((k.start.x + 0.5) * 2 / w - 1, (k.start.y + 0.5) * 2 / h - 1),
                                        kHalf, kSearch, w, h);
        list.Append(t);
    }
    for (int f = 0; f < frames; f++) app.RunTrackers(2, f, &list);
}

class LiRealClipTest : public corvex::test::FreshSceneTest, public ::testing::WithParamInterface<Clip> {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(Source(0)))
            GTEST_SKIP() << "visp-images-data is not installed (./dev deps installs it)";
        if (!corvex::test::PythonHas({"cv2", "numpy"})) GTEST_SKIP() << "python3-opencv is not installed";
        FreshSceneTest::SetUp();
    }
    static std::string Source(int f) {
        char name[64];
        std::snprintf(name, sizeof name, GetParam().file, f + GetParam().first);
        return std::string(GetParam().folder) + "/" + name;
    }
};

// Where the first frame's pattern is still there, the trackers find it as
// ECC does; where the turning cube has changed it past recognition, a
// tracker may settle on another spot and stay tracked, but only on one its
// pattern matches as well as the peers' spot, and never most of the
// trackers at once. None is lost where KLT keeps its track; a tracker
// switched off is at the frame's edge.
TEST_P(LiRealClipTest, TrackersFollowTheFeaturesKltFollows) {
    const Clip& clip = GetParam();
    std::vector<PeerTrack> peer;
    ASSERT_NO_FATAL_FAILURE(
        RunKltPeer(std::string(clip.folder) + "/" + clip.file, clip.frames, kCorners, peer, clip.first));
    ASSERT_EQ(peer.size(), size_t(kCorners));

    // The engine reads BMP, not PGM.
    corvex::test::TempDir dir;
    std::string cmd =
        "mogrify -path '" + dir.path() + "' -define bmp:format=bmp3 -type TrueColor -format bmp";
    std::vector<std::string> files;
    std::vector<Grey> grey;
    for (int f = 0; f < clip.frames; f++) {
        cmd += " '" + Source(f) + "'";
        files.push_back(dir.file(std::filesystem::path(Source(f)).stem().string() + ".bmp"));
        grey.push_back(ReadPgm(Source(f)));
        ASSERT_EQ(grey.back().w, clip.width) << Source(f);
    }
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const ShInt shot = app->GetObjShot(cam);
    {
        UndoSuspender quiet(app);
        app->SetShotFrameCount(shot, clip.frames);
        app->SetShotEnd(shot, clip.frames - 1);
    }
    ASSERT_TRUE(corvex::shotkit::AttachSequence(*app, shot, files));
    int W = 0, H = 0;
    app->GetDim(shot, W, H);
    ASSERT_EQ(W, clip.width);
    ASSERT_EQ(H, clip.height);
    ASSERT_EQ(app->GetShotLightInvariantTracking(shot), 1);

    Tab<TkInt> list;
    for (const PeerTrack& k : peer) {
        const TkInt t = app->NewTracker(cam);
        const PoinT uv((k.start.x + 0.5) * 2 / W - 1, (k.start.y + 0.5) * 2 / H - 1);
        corvex::test::KeyPatternTracker(*app, t, uv, kHalf, kSearch, W, H);
        list.Append(t);
    }
    for (int f = 0; f < clip.frames; f++) app->RunTrackers(2, f, &list);

    int agreeing = 0, farTrackers = 0, farFrames = 0, both = 0, lostWhileOn = 0, edgeStops = 0;
    int offPeer = 0, worseMatch = 0, followed = 0;
    double minMargin = 1;
    std::vector<double> toKlt, toEcc, kltToEcc, goodFom, farFom;
    for (size_t i = 0; i < peer.size(); i++) {
        const PeerTrack& k = peer[i];
        bool agrees = true, far = false;
        double worst = 0, largestStep = 0, worstNearFom = 0;
        std::vector<double> ownFarFom;
        int firstFar = -1, stoppedAt = -1;
        PoinT last = k.start;
        for (int f = 1; f < clip.frames; f++) {
            PoinT uv;
            double fom = 0;
            const int status = app->GetTrackerHistory(list[int(i)], f, uv, fom, 1);
            const PoinT px((uv.x + 1) * W / 2 - 0.5, (uv.y + 1) * H / 2 - 0.5);
            const bool tracked = (status & TrackValid) != 0;
            if (tracked) {
                largestStep = std::max(largestStep, std::hypot(px.x - last.x, px.y - last.y));
                last = px;
            }
            const auto klt = k.klt.find(f);
            if (klt == k.klt.end()) continue;
            if (!tracked) {
                // Switched off near the frame's edge is a stop; on and not
                // found is a lost match.
                if (status & TrackEnabled) {
                    lostWhileOn++;
                    ADD_FAILURE() << clip.name << " tracker " << i << " lost at frame " << f << " (status "
                                  << status << ") where KLT keeps its track";
                } else if (stoppedAt < 0) {
                    stoppedAt = f;
                    edgeStops++;
                    const PoinT& q = klt->second;
                    const double border = std::min({q.x, q.y, W - 1 - q.x, H - 1 - q.y});
                    EXPECT_LT(border, 2 * (kHalf + kSearch))
                        << clip.name << " tracker " << i << " switched off at frame " << f << " " << border
                        << " px inside the frame";
                }
                continue;
            }
            both++;
            const double d = std::hypot(px.x - klt->second.x, px.y - klt->second.y);
            toKlt.push_back(d);
            worst = std::max(worst, d);
            agrees = agrees && d < 1;
            const auto ecc = k.ecc.find(f);
            const bool eccNear = ecc != k.ecc.end() &&
                                 std::hypot(ecc->second.x - klt->second.x, ecc->second.y - klt->second.y) < 1;
            if (eccNear && d < kFarPx) {
                toEcc.push_back(std::hypot(px.x - ecc->second.x, px.y - ecc->second.y));
                kltToEcc.push_back(std::hypot(klt->second.x - ecc->second.x, klt->second.y - ecc->second.y));
            }
            // Off the peers' match, the tracker's own spot must suit its
            // pattern as well (within the bilinear sampling's difference
            // from the search's own resampling).
            const PoinT& ref = eccNear ? ecc->second : klt->second;
            if (std::hypot(px.x - ref.x, px.y - ref.y) > 1) {
                offPeer++;
                const double mine = Correlation(grey[0], k.start, grey[size_t(f)], px, kHalf);
                const double theirs = Correlation(grey[0], k.start, grey[size_t(f)], ref, kHalf);
                minMargin = std::min(minMargin, mine - theirs);
                if (mine < theirs - 0.03) {
                    worseMatch++;
                    ADD_FAILURE() << clip.name << " tracker " << i << " at frame " << f << " is "
                                  << std::hypot(px.x - ref.x, px.y - ref.y) << " px from the peers' match "
                                  << "where its pattern correlates " << mine << " against their " << theirs;
                }
            }
            (d < kFarPx ? goodFom : farFom).push_back(fom);
            if (d < kFarPx) {
                worstNearFom = std::max(worstNearFom, fom);
                continue;
            }
            ownFarFom.push_back(fom);
            farFrames++;
            far = true;
            if (firstFar < 0) firstFar = f;
        }
        agreeing += agrees;
        followed += agrees && stoppedAt < 0;
        farTrackers += far;
        std::printf("  %2zu at (%5.1f, %5.1f): KLT keeps %2zu frames; worst %6.2f px, largest step %4.1f px",
                    i, k.start.x, k.start.y, k.klt.size(), worst, largestStep);
        if (stoppedAt >= 0) std::printf(", stopped at the edge at %d", stoppedAt);
        if (firstFar >= 0)
            std::printf(", over %g px from KLT from frame %d at figures %.4f (median) after up to %.4f",
                        kFarPx, firstFar, Median(ownFarFom), worstNearFom);
        std::printf("\n");
    }
    const double median = Median(toKlt), medianEcc = Median(toEcc), medianKltEcc = Median(kltToEcc);
    std::printf(
        "%s, %d frames, %zu trackers (pattern %d, search %d px):\n"
        "  %d agree with KLT within 1 px on every frame both keep (%d of them to KLT's last frame)\n"
        "  %d are tracked over %g px from KLT on %d of %d tracker-frames both keep; median figure there "
        "%.4f, %.4f nearer\n"
        "  median distance to KLT %.3f px, to ECC %.3f px (KLT to ECC %.3f px)\n"
        "  off the peers' match by over 1 px on %d tracker-frames, correlating at least %+.3f against "
        "theirs\n"
        "  %d edge stops, %d lost where KLT keeps\n",
        clip.name, clip.frames, peer.size(), kHalf, kSearch, agreeing, followed, farTrackers, kFarPx,
        farFrames, both, Median(farFom), Median(goodFom), median, medianEcc, medianKltEcc, offPeer, minMargin,
        edgeStops, lostWhileOn);

    // The medians below are of something: KLT and ECC both kept tracks.
    ASSERT_FALSE(toKlt.empty());
    ASSERT_FALSE(toEcc.empty());
    EXPECT_EQ(lostWhileOn, 0);
    EXPECT_EQ(worseMatch, 0);
    EXPECT_GE(agreeing, clip.minAgreeing);
    EXPECT_LT(farFrames, both / 10);
    EXPECT_LT(2 * farTrackers, kCorners);
    // KLT's own drift is most of what separates it from the trackers.
    EXPECT_LT(median, clip.maxMedianPx);
    EXPECT_LT(medianEcc, 0.08);
}

// The camera barely moves while a hand turns the sheet carrying the cube;
// the other camera moves round a dotted cube on a sheet of comics; the
// rendered camera closes on the castle, its features moving up to 10-20 px
// a frame (wider than the search: the trackers ride on their prediction),
// where KLT drifts about 0.2 px from ECC's match.
INSTANTIATE_TEST_SUITE_P(
    Visp, LiRealClipTest,
    ::testing::Values(Clip{"MbtCube", "/usr/share/visp-images-data/ViSP-images/mbt/cube", "image%04d.pgm",
                           640, 480, 7, 0.3},
                      Clip{"Cube", "/usr/share/visp-images-data/ViSP-images/cube", "image.%04d.pgm", 384, 288,
                           20, 0.15},
                      Clip{"Castle", "/usr/share/visp-images-data/ViSP-images/mbt-depth/Castle-simu/Images",
                           "Image_%04d.pgm", 640, 480, 11, 0.45, 1, 40}),
    [](const ::testing::TestParamInfo<Clip>& info) { return std::string(info.param.name); });

// A pan across a real painting (visp-images-data's Klimt), 3.3 px a frame to
// the left and 0.7 px up, so that the features near the left edge leave the
// frame: a tracker is reported tracked only where its feature is still in
// the frame, and there on the feature (the pan is known to the subpixel), as
// KLT's checked tracks are.
class PanOffTheFrameTest : public corvex::test::FreshSceneTest {};

TEST_F(PanOffTheFrameTest, TrackersLeaveTheFrameWithTheirFeatures) {
    const std::string painting = "/usr/share/visp-images-data/ViSP-images/Klimt/Klimt.pgm";
    if (!std::filesystem::exists(painting)) GTEST_SKIP() << "visp-images-data is not installed";
    if (!corvex::test::PythonHas({"cv2", "numpy"})) GTEST_SKIP() << "python3-opencv is not installed";
    constexpr int kW = 240, kH = 180, kPan = 50;
    constexpr double kDx = 3.3, kDy = 0.7;
    corvex::test::TempDir dir;
    corvex::test::RunPython(
        R"(
import sys, cv2, numpy as np
src = cv2.imread(sys.argv[1], cv2.IMREAD_GRAYSCALE).astype(np.float32)
for f in range(int(sys.argv[3])):
    m = np.float32([[1, 0, -(100 + float(sys.argv[4]) * f)], [0, 1, -(150 + float(sys.argv[5]) * f)]])
    g = np.clip(np.rint(cv2.warpAffine(src, m, (240, 180), flags=cv2.INTER_CUBIC)), 0, 255).astype(np.uint8)
    cv2.imwrite("%s/pan.%04d.pgm" % (sys.argv[2], f), g)
    cv2.imwrite("%s/pan.%04d.bmp" % (sys.argv[2], f), cv2.cvtColor(g, cv2.COLOR_GRAY2BGR))
)",
        {painting, dir.path(), std::to_string(kPan), std::to_string(kDx), std::to_string(kDy)});
    std::vector<PeerTrack> peer;
    ASSERT_NO_FATAL_FAILURE(RunKltPeer(dir.path() + "/pan.%04d.pgm", kPan, 40, peer));
    ASSERT_GE(peer.size(), size_t(20));

    Tab<TkInt> list;
    ASSERT_NO_FATAL_FAILURE(TrackThePan(*app, cam, dir.path(), kPan, kW, kH, peer, list));

    int leaving = 0, trackedOut = 0, off = 0, kltOut = 0, kltKept = 0, ownKept = 0;
    double worst = 0;
    for (size_t i = 0; i < peer.size(); i++) {
        const PeerTrack& k = peer[i];
        int lastIn = -1;
        for (int f = 1; f < kPan; f++) {
            const PoinT truth(k.start.x - kDx * f, k.start.y - kDy * f);
            const bool inside = truth.x >= 0 && truth.x <= kW - 1 && truth.y >= 0 && truth.y <= kH - 1;
            if (inside) lastIn = f;
            const auto klt = k.klt.find(f);
            if (klt != k.klt.end()) {
                kltKept++;
                if (!inside) kltOut++;
            }
            PoinT uv;
            double fom = 0;
            const int status = app->GetTrackerHistory(list[int(i)], f, uv, fom, 1);
            if (!(status & TrackValid)) continue;
            ownKept++;
            const PoinT px((uv.x + 1) * kW / 2 - 0.5, (uv.y + 1) * kH / 2 - 0.5);
            const double d = std::hypot(px.x - truth.x, px.y - truth.y);
            worst = std::max(worst, d);
            if (!inside) {
                trackedOut++;
                ADD_FAILURE() << "tracker " << i << " reported tracked at frame " << f << " at (" << px.x
                              << ", " << px.y << ") where its feature is at (" << truth.x << ", " << truth.y
                              << "), outside the frame";
            } else if (d > 1) {
                off++;
                ADD_FAILURE() << "tracker " << i << " at frame " << f << " is " << d
                              << " px from its feature";
            }
        }
        if (lastIn < kPan - 1) leaving++;
    }
    std::printf(
        "%zu features, %d leave the frame; trackers keep %d tracker-frames (worst %.3f px from the "
        "truth), KLT %d (%d outside)\n",
        peer.size(), leaving, ownKept, worst, kltKept, kltOut);
    EXPECT_GT(leaving, 5);
    EXPECT_EQ(trackedOut, 0);
    EXPECT_EQ(off, 0);
    // Stopped at the edge a few frames before the feature's centre leaves,
    // as the pattern box reaches it.
    EXPECT_GT(ownKept, kltKept * 9 / 10);
}

// The same kind of pan across the painting with one thing going wrong part
// way: a black frame, the light falling to less than half for good (as a
// cloud or an exposure change would), or four frames out of focus. Wherever
// a tracker reports a frame tracked, it is on its feature; the black frame
// loses every tracker there and there only; the light change and the blur
// lose none of them (KLT's checked tracks all end at the black frame and at
// the light change, and a third of them in the blur).
struct PanEvent {
    const char* name;
    const char* change;  // Python turning frame f's float samples g into the shown frame
    bool blackFrame;
};

void PrintTo(const PanEvent& e, std::ostream* os) { *os << e.name; }

class PanEventTest : public corvex::test::FreshSceneTest, public ::testing::WithParamInterface<PanEvent> {};

TEST_P(PanEventTest, TrackersReportOnlyWhereTheyAreOnTheirFeature) {
    const std::string painting = "/usr/share/visp-images-data/ViSP-images/Klimt/Klimt.pgm";
    if (!std::filesystem::exists(painting)) GTEST_SKIP() << "visp-images-data is not installed";
    if (!corvex::test::PythonHas({"cv2", "numpy"})) GTEST_SKIP() << "python3-opencv is not installed";
    constexpr int kW = 240, kH = 180, kPan = 30, kEvent = 12;
    constexpr double kDx = 3.3, kDy = 0.7;
    corvex::test::TempDir dir;
    corvex::test::RunPython(std::string(R"(
import sys, cv2, numpy as np
src = cv2.imread(sys.argv[1], cv2.IMREAD_GRAYSCALE).astype(np.float32)
event = int(sys.argv[4])
for f in range(int(sys.argv[3])):
    m = np.float32([[1, 0, -(250 + 3.3 * f)], [0, 1, -(150 + 0.7 * f)]])
    g = cv2.warpAffine(src, m, (240, 180), flags=cv2.INTER_CUBIC)
)") + GetParam().change + R"(
    g = np.clip(np.rint(g), 0, 255).astype(np.uint8)
    cv2.imwrite("%s/pan.%04d.pgm" % (sys.argv[2], f), g)
    cv2.imwrite("%s/pan.%04d.bmp" % (sys.argv[2], f), cv2.cvtColor(g, cv2.COLOR_GRAY2BGR))
)",
                            {painting, dir.path(), std::to_string(kPan), std::to_string(kEvent)});
    std::vector<PeerTrack> peer;
    ASSERT_NO_FATAL_FAILURE(RunKltPeer(dir.path() + "/pan.%04d.pgm", kPan, 40, peer));
    ASSERT_GE(peer.size(), size_t(20));

    Tab<TkInt> list;
    ASSERT_NO_FATAL_FAILURE(TrackThePan(*app, cam, dir.path(), kPan, kW, kH, peer, list));

    int ownKept = 0, kltKept = 0, off = 0, lostElsewhere = 0, trackedOnBlack = 0;
    double worst = 0;
    for (size_t i = 0; i < peer.size(); i++) {
        const PeerTrack& k = peer[i];
        kltKept += int(k.klt.size());
        for (int f = 1; f < kPan; f++) {
            PoinT uv;
            double fom = 0;
            const int status = app->GetTrackerHistory(list[int(i)], f, uv, fom, 1);
            if (!(status & TrackValid)) {
                // Switched off at the edge is the only other way out.
                if ((status & TrackEnabled) && !(GetParam().blackFrame && f == kEvent)) {
                    lostElsewhere++;
                    ADD_FAILURE() << "tracker " << i << " lost at frame " << f;
                }
                continue;
            }
            ownKept++;
            if (GetParam().blackFrame && f == kEvent) trackedOnBlack++;
            const PoinT px((uv.x + 1) * kW / 2 - 0.5, (uv.y + 1) * kH / 2 - 0.5);
            const double d = std::hypot(px.x - (k.start.x - kDx * f), px.y - (k.start.y - kDy * f));
            worst = std::max(worst, d);
            if (d > 1) {
                off++;
                ADD_FAILURE() << "tracker " << i << " at frame " << f << " is " << d
                              << " px from its feature, figure of merit " << fom;
            }
        }
    }
    std::printf("%s: %zu features; trackers keep %d tracker-frames (worst %.3f px from the truth), KLT %d\n",
                GetParam().name, peer.size(), ownKept, worst, kltKept);
    EXPECT_EQ(off, 0);
    EXPECT_EQ(lostElsewhere, 0);
    EXPECT_EQ(trackedOnBlack, 0);
    EXPECT_GT(ownKept, int(peer.size()) * (kPan - 1) * 3 / 4);
}

INSTANTIATE_TEST_SUITE_P(
    Klimt, PanEventTest,
    ::testing::Values(PanEvent{"BlackFrame", "    g = g * 0 if f == event else g", true},
                      PanEvent{"LightFalls", "    g = g * 0.45 + 20 if f >= event else g", false},
                      PanEvent{"Blurred",
                               "    g = cv2.GaussianBlur(g, (0, 0), 1.5) if event <= f < event + 4 else g",
                               false}),
    [](const ::testing::TestParamInfo<PanEvent>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace li_real_clip_test
