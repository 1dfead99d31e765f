/*
 * Tests a generator that builds a synthetic tracking shot inside the engine, and two checkers that
 * compare a solve with the known truth. Build hands the options to BuildSyntheticShot, which fills
 * the engine's scene and the fixture's truth together, and the tests then compare the two. Truth
 * is measured against the engine's stored positions and projector, and against Python scripts that
 * skip their part when numpy or scipy is absent. Handles in truth refer to the current engine, so
 * a test that calls Fresh must Build again before using them. Image coordinates run from -1 to 1
 * on both axes, and cameras look along their own negative z axis.
 */
#include "testsupport/synthetic_shot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/lens/adv_lens_parms.h"
#include "engine/lens/solver_lens_engine.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/camera_projector.h"
#include "engine/scene/ruid.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "engine/ui/view_layout.h"
#include "testsupport/number_exchange.h"
#include "testsupport/solve_check.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace corvex::shotkit {
namespace {

using corvex::test::NumbersLine;
using corvex::test::ParseNumbers;
using corvex::test::PythonHas;
using corvex::test::RunPython;

// Attribute index given to GetI for a shot. The layout test reads it back as 2 for the camera
// built with step 2, and as 1 for the camera that sets no step.
constexpr int kShotFrameStep = 122;

// Ids come from a counter instead of the clock, so that two builds of one
// seed give the same document.
int64_t gTicks = 0;
// Increments before returning, so after gTicks is set to 1000 the first reading is 1001. No
// reading repeats until gTicks is set back, which the seed test does before each build.
int64_t CountingClock() { return ++gTicks; }

// The base class supplies app. Tests that loop over several shots replace it through Fresh, so
// nothing read from one engine may be used after that call.
class ShotKitTest : public corvex::test::FreshSceneTest {
protected:
    // A new engine object, as each solver test starts with.
    void Fresh() {
        // The old engine and then its layouts go before the new engine is made. Tracker and object
        // handles still held in truth belong to the deleted engine from here on.
        delete app;
        FreeLayouts();
        app = new CvxI(1);
    }
    // Returns void because the ASSERT macros require it. A failed ASSERT leaves only this helper,
    // so the calling test carries on with whatever truth then holds.
    void Build(const ShotKitOptions& o) {
        std::string err;
        ASSERT_EQ(BuildSyntheticShot(*app, o, truth, &err), 1) << err;
    }
    // The stored position of a tracker at a frame; false when none.
    bool Stored(TkInt t, int f, PoinT& uv) {
        // The call needs somewhere to write this value, but no test looks at it. Only the
        // TrackValid bit of the result decides, so other flags in it do not matter.
        double fom = 0;
        return (app->GetTrackerHistory(t, f, uv, fom, 1) & TrackValid) != 0;
    }
    // The whole document as text.
    std::string Dump() { return std::string(static_cast<const char*>(app->DumpText())); }

    // Overwritten by each build, so a test that needs values from an earlier one must copy them
    // first. The per-frame arrays are indexed by absolute frame number, not by offset from the
    // camera's first frame.
    ShotTruth truth;
};

// A shot with every kind of tracker: world points, far points and a
// moving object, seen through a classic quadratic lens with a centre.
ShotKitOptions Mixed(PathKind kind) {
    ShotKitOptions o;
    o.seed = 11;
    ShotCamera& c = o.cameras[0];
    c.path.kind = kind;
    c.path.sweepDeg = kind == PathKind::Pan ? 30 : 50;
    // With k = -0.03 the radial factor 1 + k r^2 is 0.97 at r = 1 and reaches the 2/3 limit only
    // at r^2 = 11.1, so the lens bends points visibly while its fold stays well outside the image.
    c.lens.distort = -0.03;
    // The two offsets differ in size and sign, so swapping x with y or dropping a sign would show
    // up in the comparisons.
    c.lens.center = PoinT(0.01, -0.02);
    c.last = 24;
    o.points.count = 40;
    o.points.farCount = 6;
    o.objects.push_back(MovingObject());
    o.objects[0].points = 10;
    return o;
}

// Every tracker's exact projection against an independent numpy one: the
// pinhole of the engine's camera model and the classic quadratic lens.
TEST_F(ShotKitTest, ExactProjectionsAgreeWithNumpyAndAreWhatIsStored) {
    // The script needs numpy, and the stored-position checks below share its loop, so without
    // numpy the whole test is skipped.
    if (!PythonHas({"numpy"})) GTEST_SKIP() << "no numpy";
    for (PathKind kind : {PathKind::Orbit, PathKind::Dolly, PathKind::Pan, PathKind::Zoom}) {
        SCOPED_TRACE(static_cast<int>(kind));
        Build(Mixed(kind));
        std::string rows;
        std::vector<PoinT> expect;
        std::vector<int> seen;
        for (const TrackerTruth& tt : truth.trackers) {
            const CameraTruth& ct = truth.cameras[tt.camera];
            for (int f = ct.first; f <= ct.last; f++) {
                // One row of 33 numbers per tracker and frame. Columns 0-8 hold the camera
                // rotation, 9-11 its position, 12-23 the owner's pose in the same layout, 24-26
                // the point, 27 the far flag, 28-29 field of view and aspect, 30-32 the lens. The
                // script slices by these positions, so the order here and there must change
                // together.
                std::vector<double> v;
                const Transform& C = ct.pose[f];
                for (int i = 0; i < 3; i++)
                    for (int j = 0; j < 3; j++) v.push_back(C.r[i][j]);
                for (int i = 0; i < 3; i++) v.push_back(C.t[i]);
                // Identity, so a point without an owner passes through the object step of the
                // script unchanged.
                Transform O(1.0);
                if (tt.owner >= 0) O = truth.objects[tt.owner].pose[f];
                for (int i = 0; i < 3; i++)
                    for (int j = 0; j < 3; j++) v.push_back(O.r[i][j]);
                for (int i = 0; i < 3; i++) v.push_back(O.t[i]);
                v.insert(v.end(), {tt.pos.x, tt.pos.y, tt.pos.z, tt.far ? 1.0 : 0.0, ct.fov[f], ct.aspect,
                                   ct.lens.distort, ct.lens.center.x, ct.lens.center.y});
                rows += NumbersLine(v);
                // Pushed for unseen frames as well, to keep expect, seen and the script's output
                // lines in step by index.
                expect.push_back(tt.exact[f]);
                seen.push_back(tt.visible[f]);
            }
        }
        // Points are row vectors: an object point goes to the world by its owner's pose, then to
        // the camera by (X - t) R^T, and far points skip the subtraction because they are
        // directions. The 2/3 limit is where the lens folds back: r (1 + k r^2) stops growing at k
        // r^2 = -1/3, where the factor is 2/3. Points beyond it count as unseen even if they would
        // land inside the image.
        const std::string out = RunPython(R"(
import sys, numpy as np
a = np.loadtxt(sys.stdin, ndmin=2)
R = a[:, 0:9].reshape(-1, 3, 3); t = a[:, 9:12]
OR = a[:, 12:21].reshape(-1, 3, 3); Ot = a[:, 21:24]
p = a[:, 24:27]; far = a[:, 27] != 0
fov, asp, k, cx, cy = a[:, 28], a[:, 29], a[:, 30], a[:, 31], a[:, 32]
X = np.einsum('ni,nij->nj', p, OR) + Ot          # row vectors: p O
d = np.where(far[:, None], X, X - t)
c = np.einsum('nj,nij->ni', d, R)                # (X - t) R^T
F = 1 / np.tan(fov / 2)
q = np.stack([F * c[:, 0], -F * asp * c[:, 1], -c[:, 2]], 1)
front = q[:, 2] > 0
with np.errstate(divide='ignore', invalid='ignore'):
    u = q[:, 0] / q[:, 2]; v = q[:, 1] / q[:, 2]
g = 1 + k * ((asp * u) ** 2 + v ** 2)
x = g * u + cx; y = g * v + cy
ok = (k >= 0) | (g >= 2 / 3)
vis = front & ok & (np.abs(x) <= 1) & (np.abs(y) <= 1)
for i in range(len(a)):
    print(int(vis[i]), repr(float(x[i])) if vis[i] else 0, repr(float(y[i])) if vis[i] else 0)
)",
                                          {}, rows);
        const std::vector<double> got = ParseNumbers(out);
        // Must hold before the loop indexes got: the script prints three numbers per row, the
        // visible flag, x and y.
        ASSERT_EQ(got.size(), 3 * expect.size());
        int visible = 0;
        for (size_t i = 0; i < expect.size(); i++) {
            // Visibility is compared first because the script prints 0 0 for a hidden point, which
            // is no position to compare with.
            ASSERT_EQ(static_cast<int>(got[3 * i]), seen[i]) << "row " << i;
            if (!seen[i]) continue;
            visible++;
            EXPECT_NEAR(expect[i].x, got[3 * i + 1], 1e-12) << "row " << i;
            EXPECT_NEAR(expect[i].y, got[3 * i + 2], 1e-12) << "row " << i;
        }
        // Keeps the loop from passing merely because nearly every row was skipped as unseen.
        EXPECT_GT(visible, static_cast<int>(expect.size()) / 2);

        // Without corruption, every seen frame is stored as the float of the
        // exact position, and nothing else is stored.
        for (const TrackerTruth& tt : truth.trackers) {
            const CameraTruth& ct = truth.cameras[tt.camera];
            // Starts at 0 rather than at the camera's first frame, so a position stored before the
            // range would also be caught.
            for (int f = 0; f <= ct.last; f++) {
                PoinT uv;
                ASSERT_EQ(Stored(tt.tracker, f, uv), tt.visible[f] != 0) << tt.tracker << " " << f;
                if (!tt.visible[f]) continue;
                // Rounding to float is deterministic, so the stored value can be compared exactly
                // once the truth has gone through the same cast.
                EXPECT_EQ(uv.x, static_cast<double>(static_cast<float>(tt.exact[f].x)));
                EXPECT_EQ(uv.y, static_cast<double>(static_cast<float>(tt.exact[f].y)));
            }
        }
        // Leaves an empty engine for the next path kind, whose Build would otherwise add to this
        // scene.
        Fresh();
    }
}

// The engine's own projector, through the paths, fields of view and lens the
// kit wrote, sees every point where the kit says it is, for advanced lens
// types too; and the lens the scene reads back is the one asked for.
TEST_F(ShotKitTest, EngineProjectorAgreesThroughTheStoredSceneForEveryLensFamily) {
    struct Case {
        int type;
        std::vector<double> adv;
        double squeeze;
    };
    // Type 1 has no advanced parameters and takes its distortion from Mixed. Type 10 gives none
    // either, so all its solvable parameters must come back at their nominal values.
    const std::vector<Case> cases = {
        {1, {}, 1}, {2, {0.05, -0.01}, 1}, {4, {0.04, 0.01}, 1}, {3, {0.03, 0.0, 0.0, 0.02}, 2}, {10, {}, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.type);
        ShotKitOptions o = Mixed(PathKind::Orbit);
        // The projector below reads the camera path and field of view from the scene, not from
        // truth, so they have to be stored there.
        o.seedPath = true;
        o.cameras[0].lens.type = k.type;
        o.cameras[0].lens.adv = k.adv;
        o.cameras[0].lens.squeeze = k.squeeze;
        o.cameras[0].lens.endFovDeg = 35;
        Build(o);
        const CameraTruth& ct = truth.cameras[0];
        EXPECT_EQ(ct.lens.lensType, k.type);
        for (size_t p = 0; p < k.adv.size(); p++) EXPECT_EQ(ct.lens.advParm[p], k.adv[p]);
        // Parameters the options leave out must hold the nominal value for the type. The loop
        // starts where the given ones end: with two given it checks from index 2.
        for (int p = static_cast<int>(k.adv.size()); k.type != 1 && p < NumAdvLensSolveParm(k.type); p++)
            EXPECT_EQ(ct.lens.advParm[p], NominalAdvLensParmValue(k.type, p)) << p;
        // The squeeze comes back in slot 23 of the same array as the lens parameters.
        EXPECT_EQ(ct.lens.advParm[23], k.squeeze);
        if (k.type == 1) {
            EXPECT_EQ(ct.lens.distort, -0.03);
        }

        SolverLensEngine lens(ct.lens, ct.aspect);
        int checked = 0;
        for (const TrackerTruth& tt : truth.trackers) {
            for (int f = ct.first; f <= ct.last; f += 3) {
                if (!tt.visible[f]) continue;
                // Stored fields of view are exact; stored paths go through angles.
                double fov = 0;
                ASSERT_TRUE(app->GetObjFOV(ct.object, f, fov));
                EXPECT_EQ(fov, ct.fov[f]);
                Map3DUV proj(app);
                // Object points are stored in their owner's frame, so the owner's pose at this
                // frame is needed to place them. World points get the identity.
                const Transform t = tt.owner < 0 ? Transform(1.0) : app->GetObjTrans(tt.object, f);
                proj.SetOverall(t, f, ct.object);
                PoinT uv;
                // A far point has no position, so only its direction is turned into camera space
                // and then projected through the lens by hand. Near points take the projector's
                // full route.
                if (tt.far) {
                    ASSERT_EQ(ProjectCameraSpace(proj.DirToCam(tt.pos), fov, ct.aspect, lens, uv), 1);
                } else {
                    ASSERT_EQ(proj.ToUV(tt.pos, &uv), 1);
                }
                EXPECT_NEAR(uv.x, tt.exact[f].x, 1e-9);
                EXPECT_NEAR(uv.y, tt.exact[f].y, 1e-9);
                // And the lens takes the stored point back to the pinhole one.
                const Vector c = WorldToCamera(
                    ct.pose[f], tt.owner < 0 ? tt.pos : tt.pos * truth.objects[tt.owner].pose[f], tt.far);
                // F scales the half-width of the view to 1: a field of view of 90 degrees gives F
                // = 1. In front of the camera c.z is negative, so x is divided by -c.z, while y is
                // divided by c.z because image y points down.
                const double F = 1 / std::tan(ct.fov[f] / 2);
                PoinT back = lens.LensRemove(tt.exact[f], F, nullptr);
                EXPECT_NEAR(back.x, F * c.x / -c.z, 1e-7);
                EXPECT_NEAR(back.y, F * ct.aspect * c.y / c.z, 1e-7);
                checked++;
            }
        }
        // Guards against a pass in which hardly any point was visible and so hardly any was
        // compared.
        EXPECT_GT(checked, 100);
        Fresh();
    }
}

TEST_F(ShotKitTest, NoiseHasTheRequestedSpreadInPixels) {
    ShotKitOptions o;
    o.seed = 3;
    o.points.count = 150;
    o.cameras[0].last = 59;
    o.cameras[0].width = 1280;
    o.cameras[0].aspect = 1.5;
    o.noisePixels = 0.7;
    Build(o);
    const CameraTruth& ct = truth.cameras[0];
    // The image is 2 units wide over 1280 pixels, so one pixel is 0.0015625 in x. The height is
    // width / aspect, about 853 pixels for the same 2 units, so one pixel is 0.00234375 in y.
    // Using px for both would misstate the vertical spread by the factor 1.5.
    const double px = 2.0 / ct.width, py = 2.0 * ct.aspect / ct.width;
    std::vector<double> dx, dy;
    std::string rows;
    for (const TrackerTruth& tt : truth.trackers)
        for (int f = ct.first; f <= ct.last; f++) {
            // No drops and no short tracks are asked for here, so each visible frame must also be
            // stored.
            ASSERT_EQ(tt.stored[f], tt.visible[f]);
            if (!tt.stored[f]) continue;
            dx.push_back((tt.observed[f].x - tt.exact[f].x) / px);
            dy.push_back((tt.observed[f].y - tt.exact[f].y) / py);
            rows += NumbersLine({dx.back(), dy.back()});
            // What is stored is the float of the noisy position.
            PoinT uv;
            ASSERT_TRUE(Stored(tt.tracker, f, uv));
            EXPECT_EQ(uv.x, static_cast<double>(static_cast<float>(tt.observed[f].x)));
        }
    ASSERT_GT(dx.size(), 3000u);
    for (const std::vector<double>* d : {&dx, &dy}) {
        double sum = 0, sq = 0;
        for (double v : *d) {
            sum += v;
            sq += v * v;
        }
        const double n = static_cast<double>(d->size());
        const double mean = sum / n, sd = std::sqrt(sq / n - mean * mean);
        // Four standard errors of the mean: at 3000 samples the limit is 4 * 0.7 / 54.8, about
        // 0.051 pixel.
        EXPECT_LT(std::fabs(mean), 4 * 0.7 / std::sqrt(n));
        // The standard error of the spread is about 0.7 / sqrt(2n), or 0.009 at 3000 samples, so
        // the 5 percent allowed (0.035) is nearly four of them.
        EXPECT_NEAR(sd, 0.7, 0.7 * 0.05);
    }
    if (PythonHas({"scipy"})) {
        // Both coordinates drawn from N(0, 0.7^2), and independent of each other.
        const std::string out = RunPython(R"(
import sys, numpy as np
from scipy import stats
a = np.loadtxt(sys.stdin, ndmin=2)
print(stats.kstest(a[:, 0], 'norm', args=(0, 0.7)).pvalue, stats.kstest(a[:, 1], 'norm', args=(0, 0.7)).pvalue,
      abs(np.corrcoef(a[:, 0], a[:, 1])[0, 1]))
)",
                                          {}, rows);
        const std::vector<double> p = ParseNumbers(out);
        ASSERT_EQ(p.size(), 3u);
        EXPECT_GT(p[0], 1e-3);
        EXPECT_GT(p[1], 1e-3);
        // At 3000 samples a chance correlation has a standard error of about 0.018, so 0.06 is a
        // little over three of them.
        EXPECT_LT(p[2], 0.06);
    }
}

// The kit's output as text: what a solver test compares.
std::string Describe(const ShotTruth& t, CvxI& app) {
    std::string s;
    char buf[128];
    for (const TrackerTruth& tt : t.trackers) {
        RString name;
        app.GetTrackerName(tt.tracker, name);
        // Seventeen significant digits tell any two different doubles apart, so equal text means
        // equal values and not merely close ones.
        std::snprintf(buf, sizeof buf, "%s o%d far%d out%d short%d %.17g %.17g %.17g\n",
                      static_cast<const char*>(name), tt.object, tt.far, tt.outlier, tt.isShort, tt.pos.x,
                      tt.pos.y, tt.pos.z);
        s += buf;
        for (size_t f = 0; f < tt.stored.size(); f++)
            if (tt.stored[f]) {
                std::snprintf(buf, sizeof buf, " %zu %.17g %.17g\n", f, tt.observed[f].x, tt.observed[f].y);
                s += buf;
            }
    }
    return s;
}

// The creation and modification stamps ("... (... GMT)") are the wall clock's.
std::string WithoutTimes(const std::string& dump) {
    // The whole stamped line is replaced, not removed, so the remaining lines keep their numbers
    // and a missing stamp still shows as a difference.
    std::istringstream in(dump);
    std::string line, out;
    while (std::getline(in, line)) out += (line.find("GMT)") != std::string::npos ? "<time>" : line) + "\n";
    return out;
}

// The first line where two texts differ, both versions; empty when equal.
std::string FirstDifference(const std::string& a, const std::string& b) {
    // The variable line is the offset at which the current line starts, not a line number. For
    // "x\nab" and "x\nac" the scan stops at i = 3 with line = 2, and the result is "ab | ac".
    size_t i = 0, line = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) {
        if (a[i] == '\n') line = i + 1;
        i++;
    }
    if (i == a.size() && i == b.size()) return "";
    // On a last line without a newline, find gives npos and substr stops at the end of the text.
    // The offset never exceeds either length, so substr does not throw even when one text is a
    // prefix of the other.
    auto lineAt = [line](const std::string& s) { return s.substr(line, s.find('\n', line) - line); };
    return lineAt(a) + " | " + lineAt(b);
}

TEST_F(ShotKitTest, SameSeedGivesTheSameDocumentAndAnotherSeedAnother) {
    ShotKitOptions o = Mixed(PathKind::Orbit);
    o.noisePixels = 0.5;
    o.outlierFraction = 0.1;
    o.shortFraction = 0.2;
    o.dropRate = 0.05;
    // The clock is shared by the whole program, so the old one is kept and put back before the
    // comparisons.
    RUIDClock old = SetRUIDClock(CountingClock);
    auto build = [&](uint64_t seed, std::string& doc, std::string& desc) {
        Fresh();
        // Ids depend on this mark and on the tick counter. If either kept its value from the build
        // before, two builds of one seed would differ in their ids alone.
        RUID_high_water = 0;
        gTicks = 1000;
        o.seed = seed;
        Build(o);
        doc = WithoutTimes(Dump());
        desc = Describe(truth, *app);
    };
    std::string doc1, doc2, doc3, desc1, desc2, desc3;
    build(5, doc1, desc1);
    build(5, doc2, desc2);
    build(6, doc3, desc3);
    SetRUIDClock(old);
    EXPECT_EQ(FirstDifference(doc1, doc2), "");
    EXPECT_EQ(FirstDifference(desc1, desc2), "");
    EXPECT_NE(FirstDifference(doc1, doc3), "");
    EXPECT_NE(desc1, desc3);
}

TEST_F(ShotKitTest, OutliersShortTracksAndDroppedFramesAsRequested) {
    ShotKitOptions o;
    o.seed = 21;
    o.points.count = 100;
    o.cameras[0].last = 49;
    // The fractions give exact counts, not chances per tracker: 0.15 of 100 points is 15 outliers
    // and 0.3 is 30 short tracks, checked as such below.
    o.outlierFraction = 0.15;
    o.outlierPixels = 30;
    o.shortFraction = 0.3;
    o.shortMin = 5;
    o.shortMax = 9;
    o.dropRate = 0.1;
    Build(o);
    const CameraTruth& ct = truth.cameras[0];
    const double px = 2.0 / ct.width, py = 2.0 * ct.aspect / ct.width;
    int outliers = 0, shorts = 0, seen = 0, kept = 0;
    for (const TrackerTruth& tt : truth.trackers) {
        outliers += tt.outlier;
        shorts += tt.isShort;
        int first = -1, last = -1;
        for (int f = ct.first; f <= ct.last; f++) {
            PoinT uv;
            ASSERT_EQ(Stored(tt.tracker, f, uv), tt.stored[f] != 0);
            if (tt.stored[f]) {
                // A frame may be stored only if the point is seen in it. The reverse does not hold
                // here, since drops and short windows remove seen frames.
                ASSERT_TRUE(tt.visible[f]);
                if (first < 0) first = f;
                last = f;
                const double ex = (tt.observed[f].x - tt.exact[f].x) / px;
                const double ey = (tt.observed[f].y - tt.exact[f].y) / py;
                const double r = std::hypot(ex, ey);
                if (tt.outlier) {
                    // An outlier's error lies between half of outlierPixels and all of it, here 15
                    // to 30 pixels. The small margin covers rounding in the division by px and py.
                    EXPECT_GE(r, 15 - 1e-6);
                    EXPECT_LE(r, 30 + 1e-6);
                } else {
                    // No noise is asked for, so the observed position of an ordinary tracker
                    // equals the exact one and the error is exactly zero.
                    EXPECT_EQ(r, 0);
                }
            }
            // Only frames that are both seen and inside the tracker's window can be lost to
            // dropRate. Counting others would mix in short tracks and hidden points and pull the
            // ratio below 0.9.
            if (tt.visible[f] && f >= tt.windowFirst && f <= tt.windowLast) {
                seen++;
                kept += tt.stored[f];
            }
        }
        // A tracker with no stored frame has no first or last frame to hold against its window.
        if (first < 0) continue;
        EXPECT_GE(first, tt.windowFirst);
        EXPECT_LE(last, tt.windowLast);
        if (tt.isShort) {
            EXPECT_LE(tt.windowLast - tt.windowFirst + 1, 9);
        }
    }
    EXPECT_EQ(outliers, 15);
    EXPECT_EQ(shorts, 30);
    // About one seen frame in ten is dropped.
    EXPECT_NEAR(static_cast<double>(kept) / seen, 0.9, 0.02);
    // Short tracks span their drawn length when the point is seen long enough.
    int fullLength = 0;
    for (const TrackerTruth& tt : truth.trackers) {
        int span = 0;
        for (int f = ct.first; f <= ct.last; f++) span += tt.visible[f];
        // The lower length limit is checked only for points seen in more than 20 frames, because
        // one seen briefly may not have room for the 5 to 9 frames drawn.
        if (tt.isShort && span > 20) {
            const int len = tt.windowLast - tt.windowFirst + 1;
            EXPECT_GE(len, 5);
            fullLength++;
        }
    }
    EXPECT_GT(fullLength, 10);
}

// A pan of 200 degrees takes points out of the image and behind the camera.
TEST_F(ShotKitTest, PointsBehindTheCameraOrOutsideTheImageAreNotSeen) {
    ShotKitOptions o;
    o.seed = 8;
    o.cameras[0].path.kind = PathKind::Pan;
    o.cameras[0].path.sweepDeg = 200;
    o.cameras[0].last = 40;
    o.points.count = 60;
    Build(o);
    const CameraTruth& ct = truth.cameras[0];
    int behind = 0, outside = 0, inside = 0;
    SolverLensEngine lens(ct.lens, ct.aspect);
    for (const TrackerTruth& tt : truth.trackers)
        for (int f = ct.first; f <= ct.last; f++) {
            const Vector c = WorldToCamera(ct.pose[f], tt.pos, false);
            PoinT uv;
            const bool stored = Stored(tt.tracker, f, uv);
            // Tested before any division by c.z. The camera looks along negative z, so zero or
            // more means beside or behind it.
            if (c.z >= 0) {
                behind++;
                EXPECT_FALSE(tt.visible[f]);
                EXPECT_FALSE(stored);
                // A point behind would land in the image if mirrored through the lens centre.
                continue;
            }
            const double F = 1 / std::tan(ct.fov[f] / 2);
            const PoinT pin(F * c.x / -c.z, F * ct.aspect * c.y / c.z);
            // The bare pinhole position decides what lies inside the frame, which matches the kit
            // only because this shot asks for no distortion. With a distorting lens, points near
            // the border would cross it.
            if (std::fabs(pin.x) > 1 || std::fabs(pin.y) > 1) {
                outside++;
                EXPECT_FALSE(tt.visible[f]);
                EXPECT_FALSE(stored);
            } else {
                inside++;
                EXPECT_TRUE(tt.visible[f]);
                EXPECT_TRUE(stored);
            }
        }
    // All three cases must occur often, or the branches above would prove little.
    EXPECT_GT(behind, 100);
    EXPECT_GT(outside, 100);
    EXPECT_GT(inside, 100);
}

TEST_F(ShotKitTest, FarPointsAreDirections) {
    ShotKitOptions o;
    o.seed = 4;
    o.cameras[0].path.kind = PathKind::Dolly;
    o.cameras[0].path.travel = 60;
    o.points.count = 20;
    o.points.farCount = 10;
    Build(o);
    const CameraTruth& ct = truth.cameras[0];
    int farSeen = 0;
    for (const TrackerTruth& tt : truth.trackers) {
        EXPECT_EQ(app->GetTrackerWantFar(tt.tracker), tt.far ? 1 : 0);
        if (!tt.far) {
            // Near points move under a dolly.
            if (tt.visible[ct.first] && tt.visible[ct.last]) {
                EXPECT_GT(std::fabs(tt.exact[ct.last].x - tt.exact[ct.first].x), 1e-3);
            }
            continue;
        }
        // A far tracker's pos is a unit direction, not a place in the world.
        EXPECT_NEAR(Length(tt.pos), 1, 1e-15);
        // Pure translation: a point at infinity stays put in the image.
        for (int f = ct.first; f <= ct.last; f++) {
            ASSERT_TRUE(tt.visible[f]);
            EXPECT_NEAR(tt.exact[f].x, tt.exact[ct.first].x, 1e-12);
            EXPECT_NEAR(tt.exact[f].y, tt.exact[ct.first].y, 1e-12);
            // The limit of ever more distant points along the direction.
            const Vector x = ct.pose[f].Offset() + tt.pos * 1e9;
            // The distant point starts from the camera's own position at this frame, so the dolly
            // adds no parallax. Measured from the world origin, 60 units of travel against 1e9
            // would shift it by about 6e-8, far above the tolerance.
            PoinT d;
            SolverLensEngine lens(ct.lens, ct.aspect);
            ASSERT_EQ(ProjectCameraSpace(WorldToCamera(ct.pose[f], x, false), ct.fov[f], ct.aspect, lens, d),
                      1);
            EXPECT_NEAR(d.x, tt.exact[f].x, 1e-9);
            EXPECT_NEAR(d.y, tt.exact[f].y, 1e-9);
        }
        farSeen++;
    }
    EXPECT_EQ(farSeen, 10);

    // Unflagged on request.
    o.points.markFar = false;
    // The same options are built again in an empty engine, so the flags read below come only from
    // the second build.
    Fresh();
    Build(o);
    for (const TrackerTruth& tt : truth.trackers) EXPECT_EQ(app->GetTrackerWantFar(tt.tracker), 0);
}

// Two cameras, the second on a shot with a frame step and a skipped frame,
// and a moving object under it.
TEST_F(ShotKitTest, CamerasShotsAndObjectsAreLaidOutAsAsked) {
    ShotKitOptions o;
    o.seed = 9;
    o.points.count = 12;
    o.cameras.push_back(ShotCamera());
    // Taken after push_back, which may move the cameras and would leave an earlier reference
    // dangling.
    ShotCamera& c2 = o.cameras[1];
    c2.path.startDeg = 0;
    c2.first = 4;
    c2.last = 30;
    c2.step = 2;
    c2.skipFrames = {10};
    c2.aspect = 1.5;
    c2.lens.lensMode = 1;
    o.objects.push_back(MovingObject());
    o.objects[0].camera = 1;
    o.objects[0].points = 5;
    Build(o);
    ASSERT_EQ(truth.cameras.size(), 2u);
    ASSERT_EQ(app->NObj(), 3);
    const CameraTruth& a = truth.cameras[0];
    const CameraTruth& b = truth.cameras[1];
    EXPECT_EQ(app->NShot(), 2);
    EXPECT_NE(a.shot, b.shot);
    EXPECT_TRUE(app->GetObjIsCamera(a.object));
    EXPECT_TRUE(app->GetObjIsCamera(b.object));
    EXPECT_EQ(app->GetShotStart(b.shot), 4);
    EXPECT_EQ(app->GetShotEnd(b.shot), 30);
    // The frame count runs from frame 0 through 30, giving 31, although the shot in use starts at
    // frame 4.
    EXPECT_EQ(app->GetShotFrameCount(b.shot), 31);
    EXPECT_EQ(app->GetI(kClassShot, b.shot, kShotFrameStep), 2);
    EXPECT_EQ(app->GetI(kClassShot, a.shot, kShotFrameStep), 1);
    EXPECT_EQ(app->GetShotAspect(b.shot), 1.5);
    EXPECT_EQ(app->GetObjLensMode(b.object), 1);
    EXPECT_EQ(app->GetObjLensMode(a.object), 0);
    for (int f = 0; f <= 30; f++) EXPECT_EQ(app->GetShotSkipFrame(b.shot, f), f == 10 ? 1 : 0) << f;

    const Pint obj = truth.objects[0].object;
    EXPECT_FALSE(app->GetObjIsCamera(obj));
    EXPECT_EQ(app->GetObjParent(obj), b.object);
    EXPECT_EQ(app->GetObjEffCamera(obj), b.object);
    EXPECT_EQ(app->GetObjShot(obj), b.shot);
    EXPECT_EQ(app->NTracker(a.object), 12);
    EXPECT_EQ(app->NTracker(b.object), 12);
    EXPECT_EQ(app->NTracker(obj), 5);
    // Each world point gets one tracker per camera: 12 + 12, plus the object's 5, makes 29.
    EXPECT_EQ(app->TNTracker(), 29);
    std::set<std::string> names;
    for (const TrackerTruth& tt : truth.trackers) {
        EXPECT_EQ(app->GetTrackerObject(tt.tracker), tt.object);
        RString name;
        app->GetTrackerName(tt.tracker, name);
        names.insert(static_cast<const char*>(name));
        // Positions only inside the camera's frame range.
        for (int f = 0; f < truth.cameras[tt.camera].first; f++) EXPECT_FALSE(tt.stored[f]);
    }
    // A set drops duplicates, so 29 entries mean that no two trackers share a name. The second
    // camera's trackers carry a suffix and the object's a prefix, as the next two checks show.
    EXPECT_EQ(names.size(), 29u);
    EXPECT_TRUE(names.count("Pt001_C2"));
    EXPECT_TRUE(names.count("Obj1_Pt005"));
    // The object moves and turns against the world.
    const Transform& p0 = truth.objects[0].pose[b.first];
    const Transform& p1 = truth.objects[0].pose[b.last];
    EXPECT_NEAR(Length(p1.Offset() - p0.Offset()), 30, 1e-9);
    // The dot product of two unit axes is the cosine of the angle between them, 0.5 for 60
    // degrees. It equals the object's whole turn only because this axis is perpendicular to the
    // axis it turns about.
    EXPECT_NEAR(Dot(p0.Row(0), p1.Row(0)), std::cos(60 * M_PI / 180), 1e-12);
}

TEST_F(ShotKitTest, SavedSceneReopensUnchanged) {
    ShotKitOptions o = Mixed(PathKind::Orbit);
    o.noisePixels = 0.3;
    o.outlierFraction = 0.1;
    o.dropRate = 0.1;
    o.cameras[0].step = 3;
    o.cameras[0].skipFrames = {7};
    o.cameras[0].lens.type = 2;
    o.cameras[0].lens.adv = {0.02, 0.003};
    Build(o);
    // Taken before saving, so a change that saving itself made to the scene would also count as a
    // difference.
    const std::string before = Dump();
    corvex::test::TempDir dir;
    const std::string path = dir.file("synthetic.cxi");
    ASSERT_EQ(app->SaveLevel(path.c_str(), 6), 1) << save_error_message;
    delete app;
    app = new CvxI(1);
    ASSERT_EQ(app->Load(path.c_str()), 1) << load_error_message;
    // Compared with the time stamps left in, unlike the seed test: they must come back from the
    // file rather than be made anew.
    EXPECT_EQ(FirstDifference(Dump(), before), "");
    for (const TrackerTruth& tt : truth.trackers)
        for (size_t f = 0; f < tt.stored.size(); f++) {
            PoinT uv;
            // The tracker handles date from before the save, so this also requires that loading
            // keeps them.
            ASSERT_EQ(Stored(tt.tracker, static_cast<int>(f), uv), tt.stored[f] != 0);
            if (tt.stored[f]) {
                EXPECT_EQ(uv.x, static_cast<double>(static_cast<float>(tt.observed[f].x)));
            }
        }
    SolverLensModel m;
    // Frame 12 lies inside the shot's range. The parameters are compared exactly, so they must
    // survive the file without rounding.
    app->GetObjLensModel(truth.cameras[0].object, 12, m);
    EXPECT_EQ(m.lensType, 2);
    EXPECT_EQ(m.advParm[0], 0.02);
    EXPECT_EQ(m.advParm[1], 0.003);
}

TEST_F(ShotKitTest, ImpossibleOptionsAreRefused) {
    struct Case {
        const char* what;
        // A plain function pointer is enough, since the lambdas below capture nothing.
        void (*spoil)(ShotKitOptions&);
    };
    // Each case starts from default options and spoils one thing. Its text must appear in the
    // error message, so a refusal for another reason fails the test, and rewording a message means
    // changing the text here.
    const Case cases[] = {
        {"no camera", [](ShotKitOptions& o) { o.cameras.clear(); }},
        {"bad frame range", [](ShotKitOptions& o) { o.cameras[0].last = -1; }},
        {"frame step below 1", [](ShotKitOptions& o) { o.cameras[0].step = 0; }},
        {"bad image size", [](ShotKitOptions& o) { o.cameras[0].width = 0; }},
        {"field of view", [](ShotKitOptions& o) { o.cameras[0].lens.fovDeg = 180; }},
        {"no such lens type", [](ShotKitOptions& o) { o.cameras[0].lens.type = 13; }},
        {"more lens parameters",
         [](ShotKitOptions& o) {
             o.cameras[0].lens.type = 2;
             o.cameras[0].lens.adv.assign(30, 0.0);
         }},
        {"camera that does not exist",
         [](ShotKitOptions& o) { o.objects.push_back(MovingObject{.camera = 1}); }},
        {"fraction", [](ShotKitOptions& o) { o.dropRate = 1.5; }},
        {"short-track length", [](ShotKitOptions& o) { o.shortMax = 2; }},
    };
    for (const Case& c : cases) {
        ShotKitOptions o;
        c.spoil(o);
        std::string err;
        EXPECT_EQ(BuildSyntheticShot(*app, o, truth, &err), 0) << c.what;
        EXPECT_NE(err.find(c.what), std::string::npos) << err;
        // A refusal must leave no trackers in truth, so a caller cannot take a partial result for
        // a shot.
        EXPECT_TRUE(truth.trackers.empty());
    }
}

}  // namespace
}  // namespace corvex::shotkit

namespace corvex::shotkit {
namespace {

// The solve checker against a "solve" that is the truth seen through a
// known similarity (and, for the object, a known depth factor): every error
// must vanish and the map come back; a disturbed frame must show.
TEST_F(ShotKitTest, SolveCheckUndoesTheFreedomOfTheCoordinateSystem) {
    for (PathKind kind : {PathKind::Orbit, PathKind::Dolly, PathKind::Pan}) {
        SCOPED_TRACE(static_cast<int>(kind));
        Fresh();
        ShotKitOptions o = Mixed(kind);
        o.points.farCount = 0;
        Build(o);
        const CameraTruth& ct = truth.cameras[0];
        Transform g;
        g.FromXYZ(Vector{0.3, -0.2, 1.1});
        // A pan has no travel from which to recover a scale, so it keeps 1. For the others 0.25
        // makes the pretend solve four times as large as the truth, and the checker has to report
        // 0.25.
        const double s = kind == PathKind::Pan ? 1 : 0.25;
        g.SetOffset(Vector{5, -7, 2});
        // solved = (true - t) R^T / s, so that true = s solved R + t.
        auto toSolved = [&](const Vector& p) { return MapNoTrans(p - g.Offset(), g.Flip()) / s; };
        // Only the rotation of g may act on the camera's axes. The offset is already dealt with in
        // toSolved.
        Transform gr = g;
        gr.NoTrans();
        for (int f = ct.first; f <= ct.last; f++) {
            Transform xf = ct.pose[f] * gr.Flip();
            xf.SetOffset(toSolved(ct.pose[f].Offset()));
            // A camera that only pans gives no information on where it stands, so any constant
            // centre must be accepted.
            if (kind == PathKind::Pan) xf.SetOffset(Vector{1, 2, 3});
            app->SetObjSolveTrans(ct.object, f, xf, kKeySet, kPathCornerAll);
            app->SetObjSolveFOV(ct.object, f, ct.fov[f], kKeySet);
        }
        for (const TrackerTruth& tt : truth.trackers)
            if (tt.owner < 0 && kind != PathKind::Pan) app->SetTrackerSolvePos(tt.tracker, toSolved(tt.pos), 1);
        SolveCheck c;
        ASSERT_EQ(CheckCameraSolve(*app, truth, 0, c), 1);
        EXPECT_EQ(c.frames, ct.last - ct.first + 1);
        EXPECT_EQ(c.missing, 0);
        // Limits on distances are relative to the scene's size, so they do not depend on the units
        // of the shot.
        EXPECT_LT(c.maxCentre, 1e-9 * c.sceneSize);
        EXPECT_LT(c.maxAngleDeg, 1e-6);
        EXPECT_LT(c.maxFovDeg, 1e-9);
        EXPECT_NEAR(c.scale, s, 1e-12);
        if (kind != PathKind::Pan) {
            EXPECT_EQ(c.points, o.points.count);
            EXPECT_LT(c.maxPoint, 1e-9 * c.sceneSize);
        }
        // One frame turned by a degree shows as a degree.
        Transform xf, turn;
        app->GetObjSolveTrans(ct.object, 5, xf);
        turn.ZRot(1 / 57.29577951308232);
        // With row vectors the left factor acts first, so the turn is about the camera's own z
        // axis. The offset is put back on the next line so that only the angle is disturbed.
        Transform turned = turn * xf;
        turned.SetOffset(xf.Offset());
        app->SetObjSolveTrans(ct.object, 5, turned, kKeySet, kPathCornerAll);
        ASSERT_EQ(CheckCameraSolve(*app, truth, 0, c), 1);
        EXPECT_NEAR(c.maxAngleDeg, 1.0, 0.05);
        // Frames that hold a computed value (what the path spline gives a
        // frame the solve did not key) are missing, not solved.
        for (int f = ct.last - 2; f <= ct.last; f++) {
            Transform held;
            app->GetObjSolveTrans(ct.object, f, held);
            // The value is written back unchanged and only its key kind differs, so a checker that
            // looked at values alone would still count the frame as solved.
            app->SetObjSolveTrans(ct.object, f, held, kKeyComputed, kPathCornerAll);
        }
        ASSERT_EQ(CheckCameraSolve(*app, truth, 0, c), 1);
        EXPECT_EQ(c.missing, 3);
        // The range has last - first + 1 frames, and three of them no longer count.
        EXPECT_EQ(c.frames, ct.last - ct.first - 2);
    }
}

TEST_F(ShotKitTest, SolveCheckOfAMovingObjectFitsItsFreeDepth) {
    ShotKitOptions o = Mixed(PathKind::Orbit);
    Build(o);
    const CameraTruth& ct = truth.cameras[0];
    const ObjectTruth& ot = truth.objects[0];
    // The object's own scale is free: points at k times, path scaled about the camera.
    const double k = 3;
    for (int f = ct.first; f <= ct.last; f++) {
        app->SetObjSolveTrans(ct.object, f, ct.pose[f], kKeySet, kPathCornerAll);
        // The object's pose in camera coordinates: world coordinates are undone by the inverse of
        // the camera pose on the right.
        Transform rel = ot.pose[f] * ct.pose[f].Inv();
        // Three times as far along the same line of sight, with points three times as large, gives
        // the same image. That is why the checker must allow this factor and report 1/3 to undo
        // it.
        rel.SetOffset(rel.Offset() * k);
        app->SetObjSolveTrans(ot.object, f, rel * ct.pose[f], kKeySet, kPathCornerAll);
    }
    for (const TrackerTruth& tt : truth.trackers)
        if (tt.owner == 0) app->SetTrackerSolvePos(tt.tracker, tt.pos * k, 1);
    ObjectCheck c;
    ASSERT_EQ(CheckObjectSolve(*app, truth, 0, c), 1);
    EXPECT_GT(c.points, 0);
    EXPECT_NEAR(c.depthScale, 1 / k, 1e-12);
    EXPECT_LT(c.maxRelative, 1e-9);
}

// A stop: the camera stands on one spot over the stop, panning out and back
// about the world z axis, slows into it and speeds out of it over the
// frames asked, and still ends its path where the orbit without it ends.
TEST_F(ShotKitTest, AStopHoldsOnePositionAndTheOrbitStillEndsWhereItWould) {
    ShotKitOptions plain = OrbitShot(40, 20, 0);
    Build(plain);
    // A copy, not a reference, because the next Build overwrites truth.
    const std::vector<Transform> free = truth.cameras[0].pose;
    ShotKitOptions o = plain;
    o.cameras[0].stopFirst = 15;
    o.cameras[0].stopLast = 24;
    o.cameras[0].stopEase = 3;
    o.cameras[0].stopPanDeg = 10;
    Build(o);
    const std::vector<Transform>& pose = truth.cameras[0].pose;
    ASSERT_EQ(pose.size(), 40u);
    for (int f : {0, 39}) {
        EXPECT_LT(Length(pose[f].Offset() - free[f].Offset()), 1e-9) << f;
        EXPECT_LT(AngleBetweenDeg(pose[f], free[f]), 1e-7) << f;
    }
    // Exact equality is meant: during the stop the position is held, not merely close.
    for (int f = 16; f <= 24; f++) EXPECT_EQ(pose[f].Offset(), pose[15].Offset()) << f;
    EXPECT_GT(Length(pose[14].Offset() - pose[15].Offset()), 0);
    EXPECT_GT(Length(pose[25].Offset() - pose[24].Offset()), 0);
    // Standing, it pans about the vertical only: out and back.
    EXPECT_LT(AngleBetweenDeg(pose[15], pose[24]), 1e-7);
    // The pan follows a half sine over the 9 steps from frame 15 to 24. Frame 20 is 5/9 of the
    // way, so it is turned by 10 * sin(100 degrees), about 9.85, and both ends are back at zero.
    EXPECT_NEAR(AngleBetweenDeg(pose[15], pose[20]), 10 * std::sin(M_PI * 5 / 9), 1e-9);
    // Row 2 is the camera's viewing axis. Its vertical part stays the same only if the pan leaves
    // the tilt alone.
    EXPECT_NEAR(Dot(pose[15].Row(2), Vector(0, 0, 1)), Dot(pose[20].Row(2), Vector(0, 0, 1)), 1e-12);
    // The orbit's azimuth steps: a quarter less a frame nearer the stop.
    auto azimuth = [&](int f) { return std::atan2(pose[f].Offset().y, pose[f].Offset().x); };
    // Frames 10 and 11 lie before the slowdown, so this is the full step. The angles come from
    // atan2, so the differences hold only while these frames do not cross the negative x axis,
    // where it jumps by a full turn.
    const double full = azimuth(11) - azimuth(10);
    EXPECT_GT(full, 0);
    // With 3 ease frames the steps shrink by quarters: 3/4 from frame 12, 2/4 from 13, 1/4 from
    // 14, then none.
    for (int i = 12; i < 15; i++)
        EXPECT_NEAR((azimuth(i + 1) - azimuth(i)) / full, (15 - i) / 4.0, 1e-9) << i;
    // The same ramp in reverse, 1/4, 2/4, 3/4, and the full step again from frame 27. Stop and
    // ramps cost 9 + 1.5 + 1.5 steps, so the 39 intervals carry only 27 full steps of travel, and
    // each must be larger than in the plain orbit for the ends to agree.
    for (int i = 24; i < 27; i++)
        EXPECT_NEAR((azimuth(i + 1) - azimuth(i)) / full, (i - 23) / 4.0, 1e-9) << i;
    EXPECT_NEAR((azimuth(28) - azimuth(27)) / full, 1, 1e-9);
}

}  // namespace
}  // namespace corvex::shotkit
