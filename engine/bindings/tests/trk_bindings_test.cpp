// Tracker bindings on a tracked and solved shot-kit scene (the camera's
// solved path and every tracker's solved point are the truth): the lists,
// the per-frame track and its pixel form, lifetimes, prediction errors,
// pointing directions, selection, links, offset keys, planar poses, the
// corner fit and the refused illumination relations.

#include "engine/bindings/trk_bindings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "engine/bindings/obj_bindings.h"
#include "engine/bindings/tests/script_scene_test.h"
#include "engine/planar/zplanar_pose.h"
#include "engine/planar/zpose_fits.h"
#include "engine/planar/zwarper.h"
#include "engine/scene/object_paths.h"
#include "engine/trackers/tracker_record.h"

namespace {

using namespace corvex;

constexpr double kPi = 3.14159265358979323846;
constexpr int kLast = 11;

class TrkBindingTest : public test::ScriptSceneTest {
protected:
    void BuildScene() override {
        BuildShot(ShotOf(kLast, 24));
        if (HasFatalFailure()) return;
        cam = truth.cameras[0].object;
        shot = truth.cameras[0].shot;
        for (int f = 0; f <= kLast; ++f)
            app->SetObjSolveTrans(cam, f, truth.cameras[0].pose[f], 2, xfkey_default_keytype);
        for (const auto& tr : truth.trackers) app->SetTrackerSolvePos(tr.tracker, tr.pos, 1);
    }
    FzlRef* Global(const char* name) { return fz->Find(name)->Eval(); }
    void SetFrame(double f) { fz->frameCell->Set(NewFzlDbl(fz, f, 0)); }
    // The tracker a value names, -1 for none or another value.
    static int TrackerOf(FzlRef* v) {
        auto* b = dynamic_cast<CvxTrkThing*>(v);
        return b ? b->index : -1;
    }
    double Num(FzlRef* b, const char* name) {
        FzlHold v(b->Attr(name, 3));
        return v && v->Kind() == kFzlNumber ? v->Dbl() : std::nan("");
    }
    bool IsNull(FzlRef* b, const char* name) {
        FzlHold v(b->Attr(name, 3));
        return !v;
    }
    // The components of a point or vector answer ({} for none).
    std::vector<double> Parts(FzlRef* b, const char* name) {
        FzlHold v(b->Attr(name, 3));
        if (!v) return {};
        double c[12];
        const int n = v->Components(c);
        return std::vector<double>(c, c + n);
    }
    int Write(FzlRef* b, const char* name, FzlRef* value) {
        FzlHold v(value);
        return b->SetAttr(name, value, nullptr);
    }
    FzlRef* N(double d) { return NewFzlDbl(fz, d, 0); }
    FzlRef* P(double u, double v) { return NewFzlPoint(fz, PoinT(u, v), 0); }
    FzlRef* V(double x, double y, double z) { return NewFzlVector(fz, Vector(x, y, z), 0); }
    // A method call; the result as held (release it).
    FzlRef* Call(FzlRef* b, const char* name, std::initializer_list<FzlRef*> values) {
        Tab<FzlRef*> args;
        for (FzlRef* v : values) args.Append(v ? v->AddRef() : nullptr);
        FzlRef* r = b->FunEval(name, args, 11);
        if (r) r->AddRef();
        for (int i = 0; i < args.Count(); ++i)
            if (args[i]) args[i]->Release();
        return r;
    }
    // Whether the call reported one error containing text.
    bool Reports(const char* text, const std::function<void()>& call) {
        const int errors = fz->errorCount;
        call();
        return fz->errorCount == errors + 1 && !windows.boxTexts.empty() &&
               windows.boxTexts.back().find(text) != std::string::npos;
    }
    std::string Said(const test::ScriptRun& run) {
        std::string s;
        for (const std::string& m : run.messages) s += m + "\n";
        return s;
    }
    // A binding of tracker t (released by the caller's hold).
    FzlRef* Trk(TkInt t) { return new CvxTrkThing(fz, 0, t); }
    // The first kit tracker valid at frame f, and the frame's stored history.
    const shotkit::TrackerTruth& SeenAt(int f) {
        for (const auto& tr : truth.trackers)
            if (tr.stored[f]) return tr;
        return truth.trackers[0];
    }

    Pint cam = 0;
    ShInt shot = 0;
};

TEST_F(TrkBindingTest, ListsCountFindAndMakeTrackers) {
    FzlRef* all = Global("Trk");
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->Count(), app->TNTracker());
    EXPECT_EQ(all->Count(), static_cast<int>(truth.trackers.size()));
    for (int i : {1, all->Count()}) {
        FzlHold e(all->Elem(i, 4));
        EXPECT_EQ(TrackerOf(e.get()), i - 1);
        EXPECT_EQ(e->line, 4);
    }
    EXPECT_TRUE(Reports("object index out of range", [&] { FzlHold e(all->Elem(0, 4)); }));
    EXPECT_TRUE(Reports("object index out of range", [&] { FzlHold e(all->Elem(all->Count() + 1, 4)); }));
    // By exact name; a near miss or an unknown name gives nothing, a number key is an error.
    app->SetTrackerName(5, "Corner");
    app->SetTrackerName(7, "Corner");
    {
        FzlHold k(NewFzlStr(fz, "Corner", 0));
        FzlHold e(all->Assoc(k.get(), 4));
        EXPECT_EQ(TrackerOf(e.get()), 5);
        FzlHold lower(NewFzlStr(fz, "corner", 0));
        FzlHold none(all->Assoc(lower.get(), 4));
        EXPECT_EQ(none.get(), nullptr);
    }
    EXPECT_TRUE(Reports("bad associative key", [&] {
        FzlHold k(N(3));
        FzlHold e(all->Assoc(k.get(), 4));
    }));
    EXPECT_TRUE(Reports("Operator new not supported for this object", [&] { FzlHold e(all->OpNew()); }));

    // The camera's trackers through the object binding's "trk".
    FzlHold camB(Global("Cam")->Elem(1, 2));
    FzlHold mine(camB->Attr("trk", 2));
    ASSERT_NE(mine.get(), nullptr);
    EXPECT_STREQ(mine->ClassName(), "CvxObjTrkList");
    EXPECT_EQ(mine->Count(), app->NTracker(cam));
    {
        FzlHold e(mine->Elem(3, 4));
        EXPECT_EQ(TrackerOf(e.get()), app->Tracker(cam, 2));
        FzlHold k(NewFzlStr(fz, "Corner", 0));
        FzlHold byName(mine->Assoc(k.get(), 4));
        EXPECT_EQ(TrackerOf(byName.get()), 5);
    }
    const int before = app->TNTracker();
    {
        FzlHold made(mine->OpNew());
        EXPECT_EQ(TrackerOf(made.get()), before);
        EXPECT_EQ(app->GetTrackerObject(before), cam);
    }
    EXPECT_EQ(mine->Count(), app->NTracker(cam));
    EXPECT_EQ(all->Count(), before + 1);
}

TEST_F(TrkBindingTest, SceneSelectionTakesAndGivesTrackers) {
    test::ScriptRun run = test::RunScript(fz,
                                          "Scene.selected = Trk[3]\n"
                                          "s = Scene.selected\n"
                                          "n = s.nm\n");
    ASSERT_TRUE(run.parsed);
    EXPECT_EQ(run.errorCount, 0) << Said(run);
    EXPECT_EQ(TrackerOf(fz->Find("s")->Eval()), 2);
    EXPECT_EQ(app->NSelected(), 1);
    EXPECT_EQ(app->IsSelected(2), 1);
}

TEST_F(TrkBindingTest, CoordinatesAreTheTrackInPixelsAndWriteBackExactly) {
    const int f = 4;
    SetFrame(f);
    const auto& tr = SeenAt(f);
    FzlHold b(Trk(tr.tracker));
    int w = 0, h = 0;
    app->GetDim(shot, w, h);
    const PoinT uv = app->GetTrackerPos(tr.tracker, f, 0);
    const auto px = Parts(b.get(), "coordinates");
    ASSERT_EQ(px.size(), 2u);
    EXPECT_DOUBLE_EQ(px[0], (uv.x + 1) * 0.5 * w - 0.5);
    EXPECT_DOUBLE_EQ(px[1], (uv.y + 1) * 0.5 * h - 0.5);
    const int status = app->GetTrackerOutcome(tr.tracker, f);
    ASSERT_EQ(Write(b.get(), "coordinates", P(px[0], px[1])), 1);
    const PoinT back = app->GetTrackerPos(tr.tracker, f, 0);
    EXPECT_FLOAT_EQ(back.x, uv.x);
    EXPECT_FLOAT_EQ(back.y, uv.y);
    EXPECT_EQ(app->GetTrackerOutcome(tr.tracker, f), status);
    // The pixel centre of the middle of the frame is uv (0, 0).
    ASSERT_EQ(Write(b.get(), "coordinates", P((w - 1) / 2.0, (h - 1) / 2.0)), 1);
    EXPECT_EQ(Parts(b.get(), "uv"), (std::vector<double>{0, 0}));
    // "u" alone keeps v, the figure of merit and the status word.
    PoinT was;
    double fom = 0;
    app->GetTrackerHistory(tr.tracker, f, was, fom, 0);
    ASSERT_EQ(Write(b.get(), "u", N(0.25)), 1);
    PoinT now;
    double fomNow = -1;
    EXPECT_EQ(app->GetTrackerHistory(tr.tracker, f, now, fomNow, 0), status);
    EXPECT_EQ(now.x, 0.25f);
    EXPECT_EQ(now.y, was.y);
    EXPECT_EQ(fomNow, fom);
    // Clearing the valid bit keeps the position; setting it brings it back.
    ASSERT_EQ(Write(b.get(), "valid", N(0)), 1);
    EXPECT_EQ(Num(b.get(), "valid"), 0);
    ASSERT_EQ(Write(b.get(), "valid", N(1)), 1);
    EXPECT_EQ(Num(b.get(), "valid"), 1);
    EXPECT_EQ(app->GetTrackerOutcome(tr.tracker, f), status);
    EXPECT_EQ(app->GetTrackerPos(tr.tracker, f, 0).x, 0.25f);
}

TEST_F(TrkBindingTest, LifetimeCountsValidFramesAndAScriptSumMatchesTheAccessors) {
    FzlHold fresh(Trk(app->NewTracker(cam)));
    EXPECT_EQ(Num(fresh.get(), "lifetime"), 0);
    int total = 0;
    for (const auto& tr : truth.trackers) {
        int seen = 0;
        for (int f = 0; f <= kLast; ++f) seen += tr.stored[f];
        FzlHold b(Trk(tr.tracker));
        EXPECT_EQ(Num(b.get(), "lifetime"), seen) << tr.tracker;
        total += seen;
    }
    ASSERT_GT(total, 0);
    int accessors = 0;
    for (TkInt t = 0; t < app->TNTracker(); ++t)
        for (int f = app->GetShotStart(shot); f <= app->GetShotEnd(shot); ++f)
            accessors += (app->GetTrackerOutcome(t, f) & TrackValid) ? 1 : 0;
    EXPECT_EQ(accessors, total);
    test::ScriptRun run = test::RunScript(fz,
                                          "s = 0\n"
                                          "n = #Trk\n"
                                          "for (i = 1; i <= n; i++)\n"
                                          "  s = s + Trk[i].lifetime\n"
                                          "end\n");
    ASSERT_TRUE(run.parsed);
    EXPECT_EQ(run.errorCount, 0) << Said(run);
    FzlRef* s = fz->Find("s")->Eval();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Dbl(), accessors);
}

TEST_F(TrkBindingTest, FrameErrorIsThePixelDistanceToThePrediction) {
    const int f = 6;
    SetFrame(f);
    const auto& tr = SeenAt(f);
    FzlHold b(Trk(tr.tracker));
    PoinT pred;
    ASSERT_TRUE(app->GetPointPredUV(tr.tracker, f, pred));
    // The kit's track is the exact projection: no error beyond float rounding.
    EXPECT_LT(Num(b.get(), "frameError"), 1e-3);
    const double W = app->GetWidth(shot), A = app->GetShotAspect(shot);
    ASSERT_EQ(Write(b.get(), "uv", P(pred.x + 3 * 2 / W, pred.y + 4 * 2 * A / W)), 1);
    EXPECT_NEAR(Num(b.get(), "frameError"), 5, 1e-4);
    // The projection of the solved point is the prediction.
    const auto puv = Parts(b.get(), "puv");
    ASSERT_EQ(puv.size(), 2u);
    EXPECT_NEAR(puv[0], pred.x, 1e-9);
    EXPECT_NEAR(puv[1], pred.y, 1e-9);
    EXPECT_EQ(Num(b.get(), "inFront"), 1);
    // No prediction: an unsolved tracker; no valid frame: a frame it was not seen.
    const TkInt lone = app->NewTracker(cam);
    FzlHold fresh(Trk(lone));
    app->SetTrackerEnable(lone, 0, 1);
    app->SetTrackerHistory(lone, f, TrackValid | TrackEnabled, PoinT(0.1, 0.1), 1, 1);
    ASSERT_EQ(Num(fresh.get(), "valid"), 1);
    EXPECT_EQ(Num(fresh.get(), "frameError"), 0);
    EXPECT_EQ(Num(fresh.get(), "inFront"), 0);
    EXPECT_TRUE(IsNull(fresh.get(), "puv"));
    SetFrame(f + 1);
    EXPECT_EQ(Num(fresh.get(), "frameError"), 0);
    // The solved point's error in pixels is the stored error over half the width.
    app->SetTrackerError(tr.tracker, 0.002);
    EXPECT_DOUBLE_EQ(Num(b.get(), "errorHpix"), 0.002 * W / 2);
    ASSERT_EQ(Write(b.get(), "errorHpix", N(1.5)), 1);
    EXPECT_DOUBLE_EQ(app->GetTrackerError(tr.tracker), 1.5 * 2 / W);
}

TEST_F(TrkBindingTest, PointingDirectionIsTheCameraRayOfTheTrack) {
    const int f = 2;
    SetFrame(f);
    const TkInt t = app->NewTracker(cam);
    app->SetTrackerEnable(t, 0, 1);
    FzlHold b(Trk(t));
    EXPECT_TRUE(IsNull(b.get(), "pointingDirection")) << "no valid track";
    app->SetTrackerHistory(t, f, TrackValid | TrackEnabled, PoinT(0, 0), 1, 1);
    auto d = Parts(b.get(), "pointingDirection");
    ASSERT_EQ(d.size(), 3u);
    EXPECT_NEAR(d[0], 0, 1e-12);
    EXPECT_NEAR(d[1], 0, 1e-12);
    EXPECT_NEAR(d[2], -1, 1e-12);
    // Off centre, through the undistorted lens: (u tan(F/2), -v tan(F/2) / A, -1), normalised.
    app->SetTrackerHistory(t, f, TrackValid | TrackEnabled, PoinT(0.5, -0.25), 1, 1);
    double fov = 0;
    app->GetObjFOV(cam, f, fov);
    const double s = std::tan(fov / 2), A = app->GetShotAspect(shot);
    const double x = 0.5 * s, y = 0.25 * s / A, n = std::sqrt(x * x + y * y + 1);
    d = Parts(b.get(), "pointingDirection");
    ASSERT_EQ(d.size(), 3u);
    EXPECT_NEAR(d[0], x / n, 1e-9);
    EXPECT_NEAR(d[1], y / n, 1e-9);
    EXPECT_NEAR(d[2], -1 / n, 1e-9);
}

TEST_F(TrkBindingTest, SelectionLinksAndPositions) {
    FzlHold a(Trk(0)), b(Trk(1)), c(Trk(2));
    app->ClearSelection();
    ASSERT_EQ(Write(a.get(), "isSelected", N(1)), 1);
    ASSERT_EQ(Write(b.get(), "isSel", N(3)), 1);
    ASSERT_EQ(Write(c.get(), "isSel", N(2)), 1);
    EXPECT_EQ(app->IsSelected(0) + app->IsSelected(1) + app->IsSelected(2), 3) << "2 adds to the selection";
    ASSERT_EQ(Write(c.get(), "isSel", N(1)), 1);
    EXPECT_EQ(app->IsSelected(0) + app->IsSelected(1), 0) << "1 selects this one alone";
    EXPECT_EQ(Num(c.get(), "isSel"), 1);
    ASSERT_EQ(Write(c.get(), "isSel", N(0)), 1);
    EXPECT_EQ(app->IsSelected(2), 0);

    // A link to a tracker binding, removed by any other value.
    ASSERT_EQ(Write(a.get(), "target", b->AddRef()), 1);
    b->Release();
    EXPECT_EQ(app->GetTrackerLink(0), 1);
    {
        FzlHold linked(a->Attr("target", 3));
        EXPECT_EQ(TrackerOf(linked.get()), 1);
        EXPECT_EQ(linked->line, 0);
    }
    // A binding of a tracker that is gone is refused: the link was dropped.
    fz->errorCount = 0;
    EXPECT_EQ(Write(a.get(), "target", new CvxTrkThing(fz, 0, app->TNTracker() + 2)), 0);
    EXPECT_EQ(fz->errorCount, 1) << "object index out of range";
    EXPECT_EQ(app->GetTrackerLink(0), 1);
    ASSERT_EQ(Write(a.get(), "target", N(1)), 1);
    EXPECT_EQ(app->GetTrackerLink(0), -1);
    EXPECT_TRUE(IsNull(a.get(), "target"));

    // The solved point in the script's axes, the world point at a negative frame.
    const Vector p = app->GetTrackerSolvePos(0);
    EXPECT_EQ(Parts(a.get(), "ovec"), (std::vector<double>{p.x, p.y, p.z}));
    EXPECT_EQ(Num(a.get(), "oz"), p.z);
    SetFrame(-1);
    EXPECT_EQ(Num(a.get(), "wx"), 0);
    SetFrame(3);
    EXPECT_EQ(Num(a.get(), "wx"), p.x);
    ASSERT_EQ(Write(a.get(), "ovec", V(1, 2, 3)), 1);
    EXPECT_EQ(app->GetTrackerSolvePos(0).z, 3);
    EXPECT_EQ(app->GetTrackerIsSolved(0), 1) << "the solve state is kept";
    // "mvalid" 1 leaves the per-frame path alone; 0 clears the frame's point.
    ASSERT_EQ(Write(a.get(), "mvec", V(4, 5, 6)), 1);
    EXPECT_EQ(Num(a.get(), "mvalid"), 2);
    ASSERT_EQ(Write(a.get(), "mvalid", N(1)), 1);
    EXPECT_EQ(Parts(a.get(), "mvec"), (std::vector<double>{4, 5, 6}));
    ASSERT_EQ(Write(a.get(), "mvalid", N(0)), 1);
    EXPECT_EQ(Num(a.get(), "mvalid"), 0);
}

TEST_F(TrkBindingTest, ZeroWeightedRunsTriangulateAndTrackersMoveBetweenObjects) {
    // The most-seen tracker, its solve thrown away: a zero-weighted run
    // recomputes it from the track and the solved camera path.
    const shotkit::TrackerTruth* best = &truth.trackers[0];
    auto seen = [](const shotkit::TrackerTruth& tr) {
        int n = 0;
        for (uint8_t s : tr.stored) n += s;
        return n;
    };
    for (const auto& tr : truth.trackers)
        if (seen(tr) > seen(*best)) best = &tr;
    ASSERT_GE(seen(*best), 6);
    const TkInt t = best->tracker;
    app->SetTrackerSolvePos(t, Vector(0, 0, 0), 0);
    FzlHold b(Trk(t));
    EXPECT_EQ(Parts(b.get(), "ovec"), (std::vector<double>{0, 0, 0})) << "the stored point, unsolved";
    ASSERT_EQ(Write(b.get(), "isZWTrun", N(1)), 1);
    EXPECT_EQ(Num(b.get(), "isZWTrun"), 1);
    EXPECT_EQ(app->GetTrackerIsSolved(t), 1);
    const Vector p = app->GetTrackerSolvePos(t);
    EXPECT_NEAR(p.x, best->pos.x, 1e-3);
    EXPECT_NEAR(p.y, best->pos.y, 1e-3);
    EXPECT_NEAR(p.z, best->pos.z, 1e-3);

    // "obj" takes an object binding only, and the lists follow.
    const Pint moving = app->NewObj(1);
    const int camCount = app->NTracker(cam);
    FzlHold o(MakeObjBinding(fz, moving, 0));
    EXPECT_EQ(Write(b.get(), "obj", N(moving)), 0);
    ASSERT_EQ(Write(b.get(), "obj", o->AddRef()), 1);
    o->Release();
    EXPECT_EQ(app->GetTrackerObject(t), moving);
    EXPECT_EQ(app->NTracker(moving), 1);
    EXPECT_EQ(app->NTracker(cam), camCount - 1);
    FzlHold owner(b->Attr("obj", 3));
    ASSERT_NE(owner.get(), nullptr);
    EXPECT_EQ(owner->Compare(o.get()), 0);
}

TEST_F(TrkBindingTest, OffsetActiveKeysGoAtAndBeforeTheFrameOfABackwardTracker) {
    const TkInt t = truth.trackers[3].tracker;
    app->SetTrackerBackward(t, 1);
    FzlHold b(Trk(t));
    for (int f : {8, 5, 2}) {
        // The opposite of the state there, so that each makes a key.
        app->SetTrackerOffsetActive(t, f, app->GetTrackerOffsetActive(t, f) ? 0 : 1);
        SetFrame(f);
        ASSERT_EQ(Num(b.get(), "offsetActiveIsKeyed"), 1) << f;
    }
    SetFrame(5);
    ASSERT_EQ(Write(b.get(), "offsetActiveIsKeyed", N(-1)), 1);
    EXPECT_LT(app->TrackerOffsetActiveKeyIdx(t, 5), 0);
    EXPECT_LT(app->TrackerOffsetActiveKeyIdx(t, 2), 0);
    EXPECT_GE(app->TrackerOffsetActiveKeyIdx(t, 8), 0);
    // 0 deletes only the frame's key; 1 keeps the present state (the channel
    // keeps no key that changes nothing).
    SetFrame(8);
    ASSERT_EQ(Write(b.get(), "offsetActiveIsKeyed", N(0)), 1);
    EXPECT_EQ(Num(b.get(), "offsetActiveIsKeyed"), 0);
    EXPECT_EQ(app->TrackerOffsetPresent(t), 0);
    const double state = Num(b.get(), "offsetActive");
    ASSERT_EQ(Write(b.get(), "offsetActiveIsKeyed", N(1)), 1);
    EXPECT_EQ(Num(b.get(), "offsetActive"), state);
}

// A planar tracker of the camera, valid at frame f, with the corners of a
// known 3-D pose there.
class TrkPlanarTest : public TrkBindingTest {
protected:
    TkInt MakePlanar(int f, int motion) {
        const TkInt t = app->NewTracker(cam);
        app->SetTrackerType(t, kTrackerPlanar);
        app->InitPlanarPortion(t);
        app->SetPlanarMotionType(t, motion);
        app->SetTrackerEnable(t, 0, 1);
        app->SetTrackerHistory(t, f, TrackValid | TrackEnabled, PoinT(0.05, -0.02), 1, 1);
        Vector corners[4];
        ZDecodePose(pose, A(), corners);
        app->SetPlanarCorners(t, f, corners);
        return t;
    }
    double A() { return app->GetShotAspect(shot); }
    ZPlanarPose pose{0.05, -0.02, 0.3, -0.2, 0.1, 0.4, 1.5, std::tan(25 * kPi / 180)};
};

TEST_F(TrkPlanarTest, A3DTrackerAnswersThePoseOfItsCorners) {
    const int f = 5;
    SetFrame(f);
    const TkInt t = MakePlanar(f, 1);
    FzlHold b(Trk(t));
    ASSERT_EQ(Num(b.get(), "isPlanar3D"), 1);
    Vector corners[4];
    int is3D = 0;
    app->GetPlanarCorners(t, f, corners, &is3D, nullptr);
    PoinT uv[4];
    for (int i = 0; i < 4; ++i) uv[i] = ZWarpToUV(corners[i], is3D);
    ZPlanarPose found;
    ASSERT_NE(ZDeterminePose(uv, A(), found), 0);
    EXPECT_EQ(Num(b.get(), "pln3dvalid"), 1);
    EXPECT_DOUBLE_EQ(Num(b.get(), "plnpitch"), found.pitch * 180 / kPi);
    EXPECT_DOUBLE_EQ(Num(b.get(), "plnyaw"), found.yaw * 180 / kPi);
    EXPECT_DOUBLE_EQ(Num(b.get(), "plnroll"), found.roll * 180 / kPi);
    // And the pose found is the one the corners were made from.
    EXPECT_NEAR(Num(b.get(), "plnpitch"), 0.3 * 180 / kPi, 1e-6);
    EXPECT_NEAR(Num(b.get(), "plnyaw"), -0.2 * 180 / kPi, 1e-6);
    EXPECT_NEAR(Num(b.get(), "plnroll"), 0.1 * 180 / kPi, 1e-6);
    EXPECT_NEAR(Num(b.get(), "plnfov"), 50, 1e-6);
    EXPECT_NEAR(Num(b.get(), "plnaspect"), 1.5, 1e-6);
    // The corner rows of the table read the frame's corner vectors.
    EXPECT_EQ(Parts(b.get(), "TLcorner"), (std::vector<double>{corners[0].x, corners[0].y, corners[0].z}));
    EXPECT_EQ(Parts(b.get(), "BRcorner"), (std::vector<double>{corners[3].x, corners[3].y, corners[3].z}));
    // The plane's centre maps through the warp onto the pose's centre.
    FzlHold mid(Call(b.get(), "PlanarInterpolate", {P(0.5, 0.5)}));
    ASSERT_NE(mid.get(), nullptr);
    const PoinT expect = ZWarpedUV(PoinT(0.5, 0.5), corners, is3D);
    double c[2];
    mid->Components(c);
    EXPECT_EQ(c[0], expect.x);
    EXPECT_EQ(c[1], expect.y);
    mid->Release();
    // A frame without a valid track answers none of the pose names.
    SetFrame(f + 1);
    EXPECT_TRUE(IsNull(b.get(), "plnpitch"));
}

TEST_F(TrkPlanarTest, A2DTrackerAnswersNoPoseNames) {
    const int f = 5;
    SetFrame(f);
    FzlHold b(Trk(MakePlanar(f, 0)));
    EXPECT_EQ(Num(b.get(), "isPlanar"), 1);
    EXPECT_EQ(Num(b.get(), "isPlanar3D"), 0);
    for (const char* name : {"pln3dvalid", "plntrans", "plncenter", "plnwidth", "plnheight", "plnaspect",
                             "plnpitch", "plnyaw", "plnroll", "plnscale", "plnfov"})
        EXPECT_TRUE(IsNull(b.get(), name)) << name;
}

TEST_F(TrkPlanarTest, ConstrainCornersFitsTheFieldOfViewAndAspect) {
    FzlHold b(Trk(truth.trackers[0].tracker));
    Vector v[4];
    ZDecodePose(pose, A(), v);
    auto cornerList = [&](int n) {
        ListThing* l = NewListThing(fz, 0);
        for (int i = 0; i < n; ++i) l->Append(nullptr, NewFzlPoint(fz, ZWarpToUV(v[i], 1), 0));
        return l;
    };
    EXPECT_TRUE(Reports("First arg must have 4 corners", [&] {
        FzlRef* r = Call(b.get(), "ConstrainCorners", {cornerList(3), N(60), N(1.5), N(A())});
        EXPECT_EQ(r, nullptr);
    }));
    EXPECT_TRUE(Reports("Corner(1st) arg must contain 4 Points", [&] {
        ListThing* l = cornerList(3);
        l->Append(nullptr, N(2));
        FzlRef* r = Call(b.get(), "ConstrainCorners", {l, N(60), N(1.5), N(A())});
        EXPECT_EQ(r, nullptr);
    }));
    // A number where the list belongs is no method.
    EXPECT_TRUE(Reports("Call, but not a function, or no member functions", [&] {
        Call(b.get(), "ConstrainCorners", {N(1), N(60), N(1.5), N(A())});
    }));
    FzlRef* r = Call(b.get(), "ConstrainCorners", {cornerList(4), N(60), N(0), N(A())});
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->Count(), 4);
    PoinT fitted[4];
    for (int i = 0; i < 4; ++i) {
        FzlRef* e = r->Elem(i + 1, 0);
        ASSERT_EQ(e->Kind(), kFzlPoint);
        double c[2];
        e->Components(c);
        fitted[i] = PoinT(c[0], c[1]);
    }
    r->Release();
    ZPlanarPose fit;
    ASSERT_NE(ZDeterminePose(fitted, A(), fit), 0);
    EXPECT_NEAR(2 * std::atan(fit.rscale) * 180 / kPi, 60, 0.5);
    EXPECT_NEAR(fit.aspect, 1.5, 0.05) << "a plane aspect of 0 keeps the corners' own";
}

TEST_F(TrkBindingTest, IlluminationRelationsAndColours) {
    const int f = 3;
    SetFrame(f);
    const auto& tr = SeenAt(f);
    FzlHold b(Trk(tr.tracker));
    {
        FzlHold camera(b->Attr("illumCam", 3));
        ASSERT_NE(camera.get(), nullptr);
        EXPECT_STREQ(camera->ClassName(), "CvxObj");
    }
    for (const char* name : {"shot", "illumShot"}) {
        FzlHold shot(b->Attr(name, 3));
        auto* sb = dynamic_cast<CvxBindingThing*>(shot.get());
        ASSERT_NE(sb, nullptr) << name;
        EXPECT_STREQ(sb->ClassName(), "CvxShot");
        EXPECT_EQ(sb->idx[0], app->GetTrackerShot(tr.tracker)) << name;
    }
    // The relations follow the tracker: writing them is refused.
    test::ScriptRun run = test::RunScript(fz,
                                          "t = Trk[1]\n"
                                          "t.illumCam = Cam[1]\n");
    ASSERT_TRUE(run.parsed);
    EXPECT_EQ(run.errorCount, 1) << Said(run);
    EXPECT_NE(Said(run).find("Can't assign to this object"), std::string::npos) << Said(run);
    EXPECT_EQ(Write(b.get(), "illumShot", N(3)), 0);
    EXPECT_EQ(Write(b.get(), "illumCam", nullptr), 0);

    // Without keys the colour shown, split into channels.
    const int shown = app->GetTrackerEffColor(tr.tracker);
    const auto split = Parts(b.get(), "illumination");
    ASSERT_EQ(split.size(), 3u);
    EXPECT_DOUBLE_EQ(split[0], (shown & 0xff) / 255.0);
    EXPECT_DOUBLE_EQ(split[2], ((shown >> 16) & 0xff) / 255.0);
    // Gains above 1 show as full, not wrapped: 1.2 is 255, not 306 & 0xff.
    ASSERT_EQ(Write(b.get(), "illumination", V(1.2, 0.5, 0.25)), 1);
    EXPECT_EQ(Num(b.get(), "isIlluminated"), 1);
    EXPECT_EQ(Num(b.get(), "illumColor"), 255 | 128 << 8 | 64 << 16);
    ASSERT_EQ(Write(b.get(), "illumColor", N(0x336699)), 1);
    const Vector rgb = app->GetTrackerIllumination(tr.tracker, f);
    EXPECT_NEAR(rgb.x, 0x99 / 255.0, 1e-6);
    EXPECT_NEAR(rgb.y, 0x66 / 255.0, 1e-6);
    EXPECT_NEAR(rgb.z, 0x33 / 255.0, 1e-6);
    EXPECT_EQ(Num(b.get(), "illumColor"), 0x336699);
}

TEST_F(TrkBindingTest, MethodsMatchByNameAndCount) {
    FzlHold b(Trk(truth.trackers[1].tracker));
    EXPECT_TRUE(Reports("Call, but not a function, or no member functions", [&] {
        FzlRef* r = Call(b.get(), "Run", {N(1)});
        EXPECT_EQ(r, nullptr);
    }));
    const int before = app->TNTracker();
    FzlRef* copy = Call(b.get(), "Clone", {});
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(TrackerOf(copy), before);
    EXPECT_EQ(copy->line, 11);
    RString name;
    app->GetTrackerName(before, name);
    EXPECT_NE(std::string(static_cast<const char*>(name)).find("Clone"), std::string::npos);
    copy->Release();
    // The table: names, a read-only row, and the user attributes before it.
    RString real;
    app->GetTrackerName(truth.trackers[1].tracker, real);
    FzlHold nm(b->Attr("nm", 3));
    RString got;
    nm->Str(got);
    EXPECT_EQ(got.Cmp(real), 0);
    EXPECT_EQ(Write(b.get(), "uniqueID", N(5)), 0);
    EXPECT_TRUE(IsNull(b.get(), "noSuchName"));
    // Deletion is only marked.
    ASSERT_EQ(Write(b.get(), "willDelete", N(1)), 1);
    EXPECT_EQ(Num(b.get(), "willDelete"), 1);
    EXPECT_EQ(b->WillDelete(), 1);
    ASSERT_EQ(Write(b.get(), "willDelete", N(0)), 1);
    EXPECT_EQ(b->WillDelete(), 0);
}

}  // namespace
