/*
 * Finds the camera pose, and where possible the field of view, that makes drawn checklines agree
 * with the world axes. Lineup gathers the lines with lens distortion removed, then builds one
 * LineupTask for each start orientation on a grid of angles. Each task runs its own LineupVarMet
 * optimisation, and RunTasks sorts the results and drops the unusable ones. Go then takes the
 * candidates best first, scales each, applies it to the scene and may ask whether to keep it.
 * Camera poses stay one unit from the origin until ApplyScaling, which therefore has to precede
 * ApplyToScene.
 */
#include "engine/lens/align_scene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/lens/solver_lens_engine.h"
#include "engine/platform/loggia.h"
#include "engine/platform/placeholders.h"
#include "engine/platform/window_dialog.h"
#include "engine/platform/window_gdi.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr double kDeg = 0.017453292519943295;
// 1 / tan(20 degrees): a 40-degree field of view to start from.
constexpr double kStartFocal = 2.7474774194546225;
// An optimum this close to a bound stopped against it, not at a true minimum.
constexpr double kBoundMargin = 0.008726646259971648;
// Slightly inside the focal bounds 0.25 and 230, so a focal factor that ran into a bound is
// refused. The margin above is an angle and does not suit this variable.
constexpr double kLowFocal = 0.2525, kHighFocal = 229.31;
// Errors at or above this many hpix are no alignment at all.
constexpr double kWorstHpix = 24;

// Bounds of the variables in degrees; the focal factor's are its own units,
// never converted, or no lens longer than about 28 degrees could be solved.
constexpr double kLow[6] = {-60, -60, -70, -70, -60, 0.25};
constexpr double kHigh[6] = {60, 60, 70, 70, 60, 230};

// Any axis value other than 1 or 2 counts as z; GetSpec has already left out lines whose axis is
// 0.
Vector AxisVector(int type) {
    switch (type & kLineupAxisMask) {
    case 1: return {1, 0, 0};
    case 2: return {0, 1, 0};
    default: return {0, 0, 1};
    }
}

// The camera-space ray through an undistorted image point, unit length.
Vector CameraRay(const PoinT& p, double f, double aspect) {
    // Undoes the lens matrix of BuildCam: the camera looks along -z and image y runs against
    // camera y. With f = 1, a 90-degree view, the point (1, 0) gives the direction (1, 0, -1), 45
    // degrees off centre.
    return Normalized(Vector(p.x / f, -p.y / (f * aspect), -1));
}

}  // namespace

// ---- Candidates ----

LineupTask::LineupTask(const LineupSpec& spec, const Vector& s)
    : lines(spec.lines),
      aspect(spec.aspect),
      fov(spec.fov),
      solveFov(spec.solveFov),
      length(spec.length),
      lengthLine(spec.lengthLine),
      start(s) {}

// Writes nothing but this task's own results, which lets RunTasks spread the tasks over a pool. An
// error of -1 marks a failure; a real error is a square root and cannot be negative.
void LineupTask::Perform() {
    LineupVarMet met(this, start, aspect);
    if (met.Go()) {
        error = met.fom;
        cam = met.cam;
        resultFov = solveFov ? 2 * std::atan(1 / met.f) : fov;
    } else {
        error = -1;
    }
}

// Rejects poses in which an on-axis line runs against its axis, which the optimisation cannot
// notice because it measures distance to an undirected line. The normals of two planes through the
// eye are compared, one holding the axis direction and one the drawn line from a to b. For a view
// along -z and the x axis, a line drawn from left to right gives a positive product; swapping its
// ends makes it negative.
int LineupTask::Consistency() const {
    // The candidate's own field of view: with it solved, the LineupSpec holds none.
    const double f = 1 / std::tan(resultFov / 2);
    for (const LineupLine& l : lines) {
        if (!(l.type & kLineupOnAxis)) continue;
        const PoinT m = (l.a + l.b) * 0.5;
        const Vector A = MapNoTrans(CameraRay(m, f, aspect), cam) * 30;
        // A x (A + axis) equals A x axis, so the length 30 scales the normal without affecting the
        // sign tested below.
        const Vector na = Cross(A, A + AxisVector(l.type));
        const Vector ra = MapNoTrans(CameraRay(l.a, f, aspect), cam);
        const Vector rb = MapNoTrans(CameraRay(l.b, f, aspect), cam);
        if (Dot(na, Cross(ra, rb)) < 0) return 0;
    }
    return 1;
}

// ---- One optimisation ----

LineupVarMet::LineupVarMet(LineupTask* t, const Vector& s, double a)
    : task(t),
      startAz(s.x),
      startEl(s.y),
      startRoll(s.z),
      aspect(a),
      invAspect(1 / a),
      solve(t->solveFov),
      p0(0.0),
      t0(1.0) {
    // Camera x, y, z onto world y, z, x: it looks along -x.
    p0.r[0][1] = 1;
    p0.r[1][2] = 1;
    p0.r[2][0] = 1;
    t0.SetOffset(Vector(1, 0, 0));
    // The start roll is left out here; BuildCam adds it to vars[4], so that it turns the camera
    // about its own viewing axis.
    base.FromXYZ(Vector(0, startEl, startAz));
    // A known field of view fixes f once; BuildCam overwrites it only when it is being solved.
    if (!solve) f = 1 / std::tan(t->fov / 2);
}

double LineupVarMet::MinV(int i) { return i < 5 ? kLow[i] * kDeg : kLow[5]; }
double LineupVarMet::MaxV(int i) { return i < 5 ? kHigh[i] * kDeg : kHigh[5]; }

// Transforms apply from left to right. r1 turns the camera in place, t0 moves it one unit from the
// origin, and r2 and base swing it around the origin. The eye thus stays on the unit sphere, and
// with all angles 0 the camera looks straight at the origin.
void LineupVarMet::BuildCam() {
    Transform r1, r2;
    r1.FromXYZ(Vector(startRoll + vars[4], vars[3], vars[2]));
    r2.FromXYZ(Vector(0, vars[1], vars[0]));
    cam = p0 * r1 * t0 * r2 * base;
    camInv = cam.Inv();
    if (solve) f = vars[5];
    Transform lens;
    lens.SetDiag(Vector(f, -f * aspect, -1));
    proj = camInv * lens;
}

// A point level with the eye has no image; the zero test avoids a division by zero.
PoinT LineupVarMet::ToUV(const Vector& p) const {
    const Vector q = p * proj;
    if (q.z == 0) return {0, 0};
    return {q.x / q.z, q.y / q.z};
}

// Squared distance to the endless line through a and b, with y divided by the aspect so both
// directions use the same unit. With aspect 1, a = (0, 0), b = (2, 0) and p = (5, 3), c is -6 and
// the result 36 / 4 = 9. When a and b coincide, as for an axis seen end on, it is the distance to
// that point.
double LineupVarMet::NearDistSq(const PoinT& p, const PoinT& a, const PoinT& b) const {
    const double px = p.x - a.x, py = (p.y - a.y) * invAspect;
    const double dx = b.x - a.x, dy = (b.y - a.y) * invAspect;
    const double ll = dx * dx + dy * dy;
    if (ll == 0) return px * px + py * py;
    const double c = px * dy - py * dx;
    return c * c / ll;
}

// Root mean square distance of the line ends from where the current pose would put their lines.
double LineupVarMet::FOM() {
    BuildCam();
    const PoinT O = ToUV(Vector(0, 0, 0));
    // One more point besides the origin fixes each axis in the image; 0.1 keeps it well short of
    // the camera, which is one unit away.
    const PoinT axes[3] = {ToUV(Vector(0.1, 0, 0)), ToUV(Vector(0, 0.1, 0)), ToUV(Vector(0, 0, 0.1))};
    const Vector eye = cam.Offset();
    double sum = 0;
    for (const LineupLine& l : task->lines) {
        if (l.type & kLineupOnAxis) {
            const PoinT& A = axes[(l.type & kLineupAxisMask) - 1];
            sum += NearDistSq(l.a, O, A) + NearDistSq(l.b, O, A);
        } else {
            // A scene line through the middle of the drawn one, along its axis.
            const Vector w = MapNoTrans(CameraRay((l.a + l.b) * 0.5, f, aspect), cam);
            // The distance does not alter the image line, as the eye, the ray and the axis span
            // the same plane at any depth. The line passes through the drawn middle by
            // construction, so only its direction adds error.
            const Vector P1 = eye + w * 30;
            const PoinT u1 = ToUV(P1), u2 = ToUV(P1 + AxisVector(l.type));
            sum += NearDistSq(l.a, u1, u2) + NearDistSq(l.b, u1, u2);
        }
    }
    // Two ends per line; Analyze has already refused an empty list, so the divisor is not 0.
    return std::sqrt(sum / (2.0 * double(task->lines.size())));
}

int LineupVarMet::Go() {
    const int n = solve ? 6 : 5;
    Setup(n);
    for (int i = 0; i < n; i++) vars[i] = 0;
    if (solve) vars[5] = kStartFocal;
    if (!Optimize()) return 0;
    // Brings cam and f in line with the final variables, whatever point FOM evaluated last.
    BuildCam();
    return AcceptOptimum();
}

// Angles must stay half a degree inside their bounds: vars[0], limited to 60 degrees, is refused
// beyond 59.5. Perform turns a refusal into an error of -1.
int LineupVarMet::AcceptOptimum() {
    for (int i = 0; i < 5; i++)
        if (vars[i] < MinV(i) + kBoundMargin || vars[i] > MaxV(i) - kBoundMargin) return 0;
    if (solve && (vars[5] < kLowFocal || vars[5] > kHighFocal)) return 0;
    return 1;
}

void LineupTaskWorker::Run(int first, int count, int) {
    for (int i = first; i < first + count; i++) lineup->tasks[i]->Perform();
}

// Takes pointers to task pointers, in the manner of a qsort comparison; failures, at -1, come
// first.
int LineupSort(const void* a, const void* b) {
    const double ea = (*static_cast<const LineupTask* const*>(a))->error;
    const double eb = (*static_cast<const LineupTask* const*>(b))->error;
    return ea < eb ? -1 : (ea > eb ? 1 : 0);
}

// ---- The command ----

Lineup::Lineup(CvxI* engine, Pint o)
    : app(engine),
      object(o),
      camera(engine->GetObjEffCamera(o)),
      shot(engine->GetObjShot(camera)),
      checkFrame(engine->GetCheckFrame(o)) {
    GetSpec();
}

// Has to be called before Go, which builds the grid from these steps. They give 45 azimuths, 21
// elevations and 36 rolls, or 34020 tasks.
void Lineup::TryHarder() {
    elevationStep = 8;
    azimuthStep = 8;
    rollStep = 10;
}

void Lineup::GetSpec() {
    spec.aspect = app->GetShotAspect(shot);
    spec.lengthLine = -1;
    SolverLensModel model;
    app->GetObjLensModel(camera, app->curFrame, model);
    SolverLensEngine lens(model, spec.aspect);
    for (int k = 0; k < 3; k++) nLines[k] = nOnAxis[k] = 0;
    for (int i = 0, n = app->NCheck(object); i < n; i++) {
        const int type = app->GetCheckType(object, i);
        const int axis = type & kLineupAxisMask;
        if (!axis) continue;
        double F = 0;
        app->GetObjFOV(camera, app->curFrame, F);
        const double c = 1 / std::tan(F / 2);
        LineupLine line;
        app->GetCheckEnd(object, i, 0, line.a);
        app->GetCheckEnd(object, i, 1, line.b);
        // From here on the ends are undistorted, so the rest of the work can use a plain pinhole
        // projection.
        line.a = lens.LensRemove(line.a, c, nullptr);
        line.b = lens.LensRemove(line.b, c, nullptr);
        line.type = type;
        line.index = i;
        if (type & kLineupLength) {
            // Position in spec.lines, which differs from the checkline number once a line without
            // an axis was skipped. If several lines carry a length, the last one counts.
            spec.lengthLine = int(spec.lines.size());
            spec.length = app->GetCheckLength(object);
        }
        spec.lines.push_back(line);
        nLines[axis - 1]++;
        if (type & kLineupOnAxis) nOnAxis[axis - 1]++;
    }
}

void Lineup::MakeTask(int azimuth, int elevation) {
    for (int roll = 0; roll < 360; roll += rollStep)
        tasks.push_back(
            std::make_unique<LineupTask>(spec, Vector(azimuth * kDeg, elevation * kDeg, roll * kDeg)));
}

// Elevations stop short of the poles, where azimuth and roll turn about the same axis.
void Lineup::MakeTasks() {
    for (int a = 0; a < 360; a += azimuthStep)
        for (int b = -80; b <= 80; b += elevationStep) MakeTask(a, b);
}

void Lineup::RunTasks() {
    LineupTaskWorker worker(this);
    const int n = int(tasks.size());
    if (task_server)
        task_server->Run(&worker, 0, n, 1);
    else
        worker.Run(0, n, 0);

    // Equal errors keep their grid order, so the winner is the same on any pool.
    std::stable_sort(tasks.begin(), tasks.end(), [](const auto& x, const auto& y) {
        const LineupTask* a = x.get();
        const LineupTask* b = y.get();
        return LineupSort(&a, &b) < 0;
    });
    size_t failed = 0;
    while (failed < tasks.size() && tasks[failed]->error == -1) failed++;
    // Failures form the front of the sorted list. They have to go before the scaling below, which
    // would turn -1 into another value.
    tasks.erase(tasks.begin(), tasks.begin() + failed);

    const double width = app->GetWidth(shot);
    // The limit applies to scaled errors: at a width of 1920, 0.01 becomes 19.2 and stays, while
    // 0.013 becomes 24.96 and goes.
    for (auto& t : tasks) t->error *= width;
    while (!tasks.empty() && tasks.back()->error >= kWorstHpix) tasks.pop_back();
    // Runs backwards so that an erase does not shift tasks still to be tested; the order by error
    // is kept.
    for (size_t i = tasks.size(); i-- > 0;)
        if (!tasks[i]->Consistency()) tasks.erase(tasks.begin() + i);
}

// Style and answer are Win32 message box values: 16 is the error icon, 35 a question with Yes, No
// and Cancel. The answers tested are 6 for Yes and 2 for Cancel.
int Lineup::Ask(const char* text, int style) { return MessageBox(window, text, "Corvex", UINT(style)); }

// The engine has no modal box of its own yet: it answers as the window layer's.
int Lineup::AskCandidate(const char* text) { return Ask(text, 35); }

// Changes the first line along the axis in spec alone; the scene's checkline stays as it is until
// Analyze writes it back.
int Lineup::Promote(int axis) {
    for (LineupLine& l : spec.lines) {
        if ((l.type & kLineupAxisMask) != axis) continue;
        l.type |= kLineupOnAxis;
        return 1;
    }
    return 0;
}

int Lineup::Analyze() {
    if (spec.lines.empty()) {
        Ask("No alignment checklines are defined, stopping", 16);
        return 0;
    }

    spec.solveFov = 0;
    if (!app->GetObjHasFOVHistory(camera) && app->GetObjLensMode(camera) != 0)
        spec.solveFov = nLines[0] > 1 || nLines[1] > 1 || nLines[2] > 1;
    if (!spec.solveFov) app->GetObjFOV(camera, checkFrame, spec.fov);

    int axesOn = 0;
    for (int k = 0; k < 3; k++) axesOn += nOnAxis[k] > 0;
    // On-axis lines along two axes cross at the origin, which settles where it lies.
    if (axesOn >= 2) return 1;

    // With one axis already on, the first other axis that has lines gets one promoted, and the two
    // fix the origin.
    bool promoted = false;
    for (int k = 0; k < 3 && !promoted; k++) {
        if (nLines[k] == 0 || nOnAxis[k] != 0) continue;
        Promote(k + 1);
        promoted = axesOn > 0;
    }
    if (!promoted) {
        Ask("Lines do not specify an origin, stopping", 16);
        return 0;
    }

    // Yes is assumed without asking in a run that is not interactive and was told to keep
    // promotions. After No the promoted lines still serve this run, but the scene's checklines are
    // not changed.
    const int answer = !interactiveRun && keepPromotionAnswer
                           ? 6
                           : Ask("Temporarily changed some lines to be on-axis.\rMake these changes permanent?", 35);
    if (answer == 2) return 0;
    if (answer == 6) {
        for (const LineupLine& l : spec.lines)
            if (app->GetCheckType(object, l.index) != l.type) app->SetCheckType(object, l.index, l.type);
    }
    return 1;
}

int Lineup::SelectWinner() {
    candidates = int(tasks.size());
    if (candidates == 0) {
        Ask("On-axis alignment checklines are mutually incompatible,\rone or more must be changed end for end.",
            16);
        return 0;
    }
    // Reached when the user has refused the last candidate; Go then cancels the whole command.
    if (candidate >= candidates) return 0;
    const LineupTask& t = *tasks[candidate];
    camTrans = t.cam;
    fov = spec.solveFov ? t.resultFov : spec.fov;
    error = t.error;
    return 1;
}

// Moves the camera along its line from the origin. Without a length line the distance is half the
// object's world size. Otherwise the rays through both ends are met with the axis: if they meet it
// 0.25 apart and the length is 10, s is 40.
void Lineup::ApplyScaling() {
    double s = app->GetObjWorldSize(object) * 0.5;
    if (spec.lengthLine >= 0) {
        const LineupLine& l = spec.lines[spec.lengthLine];
        const Vector A = AxisVector(l.type);
        const double c = 1 / std::tan(fov / 2);
        const Vector ra = MapNoTrans(CameraRay(l.a, c, spec.aspect), camTrans);
        const Vector rb = MapNoTrans(CameraRay(l.b, c, spec.aspect), camTrans);
        const Vector p = camTrans.Offset();
        Vector P0, P1;
        if (!IntersectRays(Vector(0, 0, 0), A, p, ra, &P0, nullptr)) return;
        if (!IntersectRays(Vector(0, 0, 0), A, p, rb, &P1, nullptr)) return;
        // Ends that meet on the axis give no scale: leave the unit sphere.
        const double d = Length(P0 - P1);
        // The negated comparison also catches a NaN distance, and the second test a quotient that
        // overflows.
        if (!(d > 0) || !std::isfinite(spec.length / d)) return;
        s = spec.length / d;
    }
    camTrans.SetOffset(camTrans.Offset() * s);
}

// As transforms apply from left to right, To * M = camTrans when the camera is the object itself.
// Otherwise Tc * M = camTrans * To, the camera pose expressed in the object's frame and carried
// into the world.
void Lineup::ApplyToScene() {
    const Transform To = app->GetObjTrans(object, checkFrame);
    Transform M;
    if (camera == object) {
        M = To.Inv() * camTrans;
    } else {
        const Transform Tc = app->GetObjTrans(camera, checkFrame);
        M = Tc.Inv() * camTrans * To;
    }
    app->ApplyTransform(object, checkFrame, 1, M, 0, app->wholeAffectsMeshes);
    if (spec.solveFov) {
        app->SetObjSeedFOV(camera, app->GetShotStart(shot), fov, 2);
        app->CalcFOVSpline(camera, 1, 1);
    }
}

// Every return after Begin is preceded by either Cancel or Accept; 1 means the change was
// accepted.
int Lineup::Go(HWND w, int interactive, int keepPromotion) {
    window = w;
    interactiveRun = interactive;
    keepPromotionAnswer = keepPromotion;
    app->Begin();
    if (!Analyze()) {
        app->Cancel();
        return 0;
    }

    // The library has no high-DPI windows.
    HCURSOR before = SetCursor(CvxCursor("wait", 0));
    MakeTasks();
    RunTasks();
    SetCursor(before);

    if (interactive) app->SubStart();
    for (;;) {
        if (!SelectWinner()) {
            app->Cancel();
            return 0;
        }
        ApplyScaling();
        ApplyToScene();
        char msg[200];
        std::snprintf(msg, sizeof msg, "%.2lf hpix alignment error. Best of %d possibilities", error, candidates);
        if (loggia) loggia->ReportInfo(msg);
        app->RedrAll(0);
        // A single candidate, or a run without questions, takes the best result at once.
        if (!interactive || candidates < 2) break;
        std::snprintf(msg, sizeof msg, "Is this the desired solution? (%.2lf hpix, %d more)", error,
                      candidates - candidate - 1);
        const int answer = AskCandidate(msg);
        if (answer == 6) break;
        if (answer == 2) {
            app->Cancel();
            app->RedrAll(0);
            return 0;
        }
        // The refused candidate is withdrawn first, because ApplyToScene works from the poses it
        // reads from the scene.
        app->SubCancel();
        candidate++;
    }
    app->Accept(kUndoName);
    return 1;
}
