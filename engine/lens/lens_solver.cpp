/*
 * Refines and applies the lens of one shot, and answers scripts that ask for it by name. A source
 * position loses the lens centre and tilt, passes through the lens model and is turned by the
 * output aim into a direction; the opposite path undoes these steps in reverse. SetAttr stores
 * values without running the model, UpdateLens runs it, and the centre and tilt updates move the
 * live point while RMSErr measures the result. A lens type must be set first: the projections use
 * model_ unchecked, so FunEval and Attr guard them with NeedModel. The path checks at the end use
 * no solver state.
 */
#include "engine/lens/lens_solver.h"

#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/lens/lens_grid.h"
#include "engine/platform/loggia.h"
#include "engine/roto/spliney.h"
#include "engine/scenedb/cvxi.h"

// Converting a double outside int's range is undefined in C++, so the limits are tested before the
// cast. NaN gives 0, 1e12 gives INT_MAX, and 2.9 and -2.9 drop their fractions to 2 and -2.
int KvClampedInt(double v) {
    if (v != v) return 0;
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(v);
}

namespace {

// Angles are held in radians and cross the script interface in degrees; kDeg converts on the way
// in and kRad on the way out.
constexpr double kDeg = 0.017453292519943295;
constexpr double kRad = 57.29577951308232;

// The one list of what Preserve and Rollback cover, so both agree on which slot holds which value.
// The index must be 0 to 11. A new entry also needs the loops over twelve slots and the saved
// array to grow.
double* SavedSlots(KvLensSolver& t, int i) {
    double* live[12] = {&t.lensCenter.x, &t.lensCenter.y, &t.tilt.x,  &t.tilt.y, &t.lensFov, &t.lensRadius,
                        &t.quadratic,    &t.cubic,        &t.quartic, &t.anaRot, &t.anaVSqz, &t.anaVRadAdj};
    return live[i];
}

// Lets the optimiser drive a point inside the solver: each evaluation writes the trial into the
// live point, then RMSErr judges the solver as it stands. Both coordinates share the same
// symmetric range. The solver and point are borrowed and must outlive the object.
class KvLensSolverUpdCenter : public VarMet {
public:
    KvLensSolverUpdCenter(KvLensSolver* t, PoinT* p, double bound) : tool_(t), p_(p), bound_(bound) {}
    double MinV(int) override { return -bound_; }
    double MaxV(int) override { return bound_; }
    int DerivKind(int) override { return 2; }
    double FOM() override {
        p_->x = vars[0];
        p_->y = vars[1];
        return tool_->RMSErr();
    }

private:
    KvLensSolver* tool_;
    PoinT* p_;
    double bound_;
};

// The centre and the tilt are both optimised by it: only their point and
// range differ. The optimiser's bounds only scale its search, so a point
// that ends past them, or a figure that is not finite, puts the start back:
// 0 with the reason logged.
int RunPointOptimiser(KvLensSolver& t, PoinT& p, double bound, const char* what) {
    const PoinT start = p;
    KvLensSolverUpdCenter opt(&t, &p, bound);
    opt.Setup(2);
    opt.vars[0] = p.x;
    opt.vars[1] = p.y;
    opt.Optimize();
    // FOM leaves p at whichever trial was evaluated last, so the optimiser's answer is copied back
    // before the figure is taken.
    p = {opt.vars[0], opt.vars[1]};
    const double figure = t.RMSErr();
    // The slack forgives rounding at the edge: with a bound of 0.1, values up to 0.1000000001
    // pass. A NaN coordinate fails both comparisons and so counts as outside.
    const double slack = 1e-9 * bound;
    auto within = [&](double v) { return v >= -bound - slack && v <= bound + slack; };
    if (std::isfinite(figure) && within(p.x) && within(p.y)) return 1;
    char text[256];
    std::snprintf(text, sizeof text,
                  "%s ended at (%g, %g) with figure of merit %g, past the bounds -%g to %g or not finite; "
                  "left as it was",
                  what, p.x, p.y, figure, bound, bound);
    p = start;
    // Evaluated again for its effect on the solver, not its figure: what the last call worked out
    // belonged to the rejected point.
    t.RMSErr();
    t.Complain(text);
    return 0;
}
}  // namespace

// The projections and searches depend on the shot's figures read here, and refFrame starts at the
// frame current at this moment. The aspect and squeeze must be nonzero, as their inverses are
// taken at once.
KvLensSolver::KvLensSolver(CvxI* a, Pint o) : app(a), object(o) {
    shot = app->GetObjShot(o);
    imageWidth = app->GetWidth(shot);
    firstFrame = app->GetShotStart(shot);
    refFrame = app->curFrame;
    aspect = app->GetShotAspect(shot);
    invAspect = 1 / aspect;
    squeeze = app->GetShotSqueeze(shot);
    invSqueeze = 1 / squeeze;
    // Filling the slots here means a Rollback without an earlier Preserve returns to the values
    // the solver was built with.
    for (int i = 0; i < 12; ++i) saved[i] = *SavedSlots(*this, i);
    // The shot's last spline becomes the outline, which the solver owns and deletes; without
    // splines the pointer is not set here.
    const int nSpline = app->NSpline(shot);
    if (nSpline > 0) outline = new Spliney(app, app->SplRef(shot, nSpline - 1), refFrame, 0.001);
}

KvLensSolver::~KvLensSolver() { delete outline; }

// The message is kept even when there is no log to report to, and each new one replaces the last.
void KvLensSolver::Complain(const char* text) {
    message_ = text;
    if (loggia) loggia->ReportError(text);
}

int KvLensSolver::NeedModel(const char* what) {
    if (model_) return 1;
    const std::string text = std::string(what) + ": no lens model; set a lens type of 1 to 7 first.";
    Complain(text.c_str());
    return 0;
}

// There is one level of saving: a second call overwrites the first.
void KvLensSolver::Preserve() {
    for (int i = 0; i < 12; ++i) saved[i] = *SavedSlots(*this, i);
}

// The slots stay filled, so it can be repeated. Only the twelve values return: the lens type,
// tiltFlag and output camera keep their present state, and the model is not run again.
void KvLensSolver::Rollback() {
    for (int i = 0; i < 12; ++i) *SavedSlots(*this, i) = saved[i];
}

int KvLensSolver::GetAffectedTrackers(Tab<TkInt>& out) { return out.Count(); }

// ---- Coordinates ----

PoinT KvLensSolver::Source2NominalUV(PoinT q) const {
    // The tilt is a perspective division about the lens centre. With tilt (0.1, 0), an offset of
    // 0.5 becomes 0.5 / 0.95 = 0.5263.
    PoinT b = q - lensCenter;
    if (tiltFlag) b = b / (1 - b.x * tilt.x - b.y * tilt.y);
    return b;
}

// The exact algebraic inverse of Source2NominalUV: 0.5263 / (1 + 0.05263) returns to 0.5. A change
// to the formula or sign in one must be matched in the other, or round trips drift.
PoinT KvLensSolver::Nominal2SourceUV(PoinT n) const {
    if (tiltFlag) return n * (1 / (1 + n.x * tilt.x + n.y * tilt.y)) + lensCenter;
    return n + lensCenter;
}

// A plain perspective projection looking down the negative z axis, so d.z must be below zero. The
// sign flip makes v grow downwards. With outFocal 1 and outAspect 2, the direction (0, 0.5, -1)
// lands at (0, -1).
PoinT KvLensSolver::LinPointingToUV(Vector d) const {
    return {outFocal * d.x / (-d.z), -outFocal * d.y / (-d.z) * outAspect};
}

int KvLensSolver::OutNormalVecToSourceUV(const Vector& d, PoinT& q) const {
    // The visibility comes from the model alone, and q is written even when it is 0, so the caller
    // must test the return value before using q.
    int vis = 0;
    const PoinT n = model_->NormtoUV(MapNoTrans(d, reAim), &vis);
    q = Nominal2SourceUV(n);
    return vis;
}

int KvLensSolver::SourceUVToOutNormalVec(PoinT q, Vector& d) const {
    // Takes the steps of OutNormalVecToSourceUV in reverse order, with reAim flipped to turn the
    // other way. It reports success whatever the position.
    d = MapNoTrans(model_->UVtoNorm(Source2NominalUV(q)), reAim.Flip());
    return 1;
}

// The point is kept for reading back and the rotation for projecting; setting both here keeps them
// in step. The third angle is zero, so the aim adds no roll.
void KvLensSolver::SetReAim(PoinT aim) {
    outAim = aim;
    reAim.FromZXY(Vector{aim.x, aim.y, 0});
}

// ---- Lens ----

void KvLensSolver::SetLensType(int type, int flags) {
    // The old model goes first, so an unknown type leaves none and later calls are refused rather
    // than answered by the previous lens. lensType still records the number that was asked for.
    model_.reset();
    lensType = type;
    switch (type) {
        case 1:
            model_ = std::make_unique<KvLinearLens>(this, flags);
            break;
        case 2:
            model_ = std::make_unique<KvInvLinearLens>(this, flags);
            break;
        case 3:
            model_ = std::make_unique<KvAnamorphicLens>(this, flags);
            break;
        case 4:
            model_ = std::make_unique<KvFisheyeLens>(this, flags);
            break;
        case 5:
            model_ = std::make_unique<KvEquiSolidLens>(this, flags);
            break;
        case 6:
            model_ = std::make_unique<KvOrthoLens>(this, flags);
            break;
        case 7:
            model_ = std::make_unique<KvStereographicLens>(this, flags);
            break;
        default: {
            const std::string text =
                "SetLensType: lens type " + std::to_string(type) + " is not 1 to 7; no lens model.";
            Complain(text.c_str());
            break;
        }
    }
}

// The model reports trouble as text, and an empty text means success. A missing model returns 0
// without a message; callers that want one use NeedModel.
int KvLensSolver::UpdateLens() {
    if (!model_) return 0;
    model_->Run();
    if (model_->RunFailure().empty()) return 1;
    Complain(("UpdateLens: " + model_->RunFailure() + ".").c_str());
    return 0;
}

// The centre may move up to 1 either way, half the picture's width in these units, whereas the
// tilt below is held to 0.1.
int KvLensSolver::UpdateCenter() {
    return model_ ? RunPointOptimiser(*this, lensCenter, 1, "UpdateCenter: the lens centre") : 0;
}

int KvLensSolver::UpdateTilt() {
    return model_ ? RunPointOptimiser(*this, tilt, 0.1, "UpdateTilt: the tilt") : 0;
}

// ---- Diagnostics ----

double KvLensSolver::Quantum() const {
    // Source positions run from -1 to 1 across the width, so one pixel is 2 / imageWidth, or 0.001
    // at 2000 pixels. The result is the sideways offset, at unit depth, of the direction one pixel
    // right of the lens centre; it is measured from the output axis, so a nonzero aim enters into
    // it.
    Vector d;
    SourceUVToOutNormalVec(lensCenter + PoinT(2.0 / imageWidth, 0), d);
    if (d.z == 0) return 0;
    return std::hypot(d.x / d.z, d.y / d.z);
}

double KvLensSolver::RezRat() const {
    // Follows two source positions one pixel apart into the output picture and measures their
    // distance in pixels of the same width. At 2000 pixels an output step of 0.001 gives 1000 *
    // 0.001 = 1, so detail is kept at its size; 2 means it is stretched to double.
    Vector d0, d1;
    SourceUVToOutNormalVec(lensCenter, d0);
    SourceUVToOutNormalVec(lensCenter + PoinT(2.0 / imageWidth, 0), d1);
    const PoinT a = LinPointingToUV(d0), b = LinPointingToUV(d1);
    return imageWidth / 2.0 * std::hypot(b.x - a.x, (b.y - a.y) * invAspect);
}

// Half the output width spanned by the middles of the source's left and right edges. If they land
// at -1.2 and 1.2 the answer is 1.2, meaning the picture overfills an output that ends at 1.
double KvLensSolver::HPlate() const {
    Vector a, b;
    SourceUVToOutNormalVec({1, 0}, a);
    SourceUVToOutNormalVec({-1, 0}, b);
    return (LinPointingToUV(a).x - LinPointingToUV(b).x) / 2;
}

double KvLensSolver::TrueFOV() const {
    PoinT p0{-1, 0}, p1{1, 0};
    // A lens circle smaller than the frame limits the span, clipped to the picture: centre 0.1
    // with radius 0.95 runs from -0.85 to 1, not 1.05. The row measured is then the lens centre's
    // rather than the picture's middle.
    if (lensRadius < 1) {
        p0 = {std::max(lensCenter.x - lensRadius, -1.0), lensCenter.y};
        p1 = {std::min(lensCenter.x + lensRadius, 1.0), lensCenter.y};
    }
    Vector a, b;
    SourceUVToOutNormalVec(p0, a);
    SourceUVToOutNormalVec(p1, b);
    // Rounding can push the dot product of two unit vectors just past 1, where acos gives NaN,
    // hence the clamp. The result is in degrees and cannot exceed 180.
    return std::acos(std::max(-1.0, std::min(1.0, Dot(a, b)))) * kRad;
}

// Leaves the total in p[0] by adding in pairs, which gathers less rounding error than a running
// sum; the other entries are overwritten with partial sums. For 1, 2, 3, 4 the step of 2 gives 4
// and 6, then the step of 1 gives 10. Zero or one entry is left as it is.
void KvLensSolver::CarefulAccum(double* p, int n) {
    if (n < 2) return;
    // The step is the largest power of two below n, so a pass never writes an entry it has yet to
    // read: the writes stay below b and the reads start at b.
    int b = 1;
    while (b * 2 < n) b *= 2;
    while (b > 0) {
        for (int i = 0; i < n - b; ++i) p[i] += p[b + i];
        n = b;
        b /= 2;
    }
}

// ---- Script interface ----

int KvLensSolver::Attr(const char* name, KvValue& out) {
    struct Num {
        const char* name;
        double value;
    };
    // These are script units, not stored ones: angles turn to degrees, and anavradadj is stored as
    // a signed square, so a script's -0.5 is kept as -0.25 and read back as -0.5.
    const Num nums[] = {
        {"lenstype", double(lensType)},
        {"distotype", model_ ? double(model_->DistoType()) : 0.0},
        {"iter", double(iterations)},
        {"doLens", double(doLens)},
        {"alpha", alpha},
        {"refFrame", double(refFrame)},
        {"lensfov", lensFov * kRad},
        {"lensradius", lensRadius},
        {"quadratic", quadratic},
        {"cubic", cubic},
        {"quartic", quartic},
        {"anamode", double(anaMode)},
        {"anarot", anaRot * kRad},
        {"anavsqz", anaVSqz},
        {"anavradadj", anaVRadAdj < 0 ? -std::sqrt(-anaVRadAdj) : std::sqrt(anaVRadAdj)},
        {"outfov", outFov * kRad},
        {"outaspect", outAspect},
        {"fixedadj", fixedAdj},
        {"maxoutfov", maxOutFov * kRad},
        {"padcomp", padComp},
        {"overrangeOK", double(overRangeOK)},
    };
    for (const Num& n : nums) {
        if (std::strcmp(name, n.name) == 0) {
            out = KvValue::Number(n.value);
            return 1;
        }
    }
    if (std::strcmp(name, "uvCenter") == 0) return out = KvValue::Point(lensCenter), 1;
    if (std::strcmp(name, "tilt") == 0) return out = KvValue::Point(tilt), 1;
    if (std::strcmp(name, "outaim") == 0) return out = KvValue::Point(outAim), 1;
    if (std::strcmp(name, "mesh") == 0) {
        // A missing mesh is still a known attribute: the answer is a default value with success,
        // not the 0 of an unknown name.
        out = KvValue();
        if (mesh >= 0) {
            out.kind = KvValue::kMesh;
            out.mesh = mesh;
        }
        return 1;
    }
    // Worked out on each request, so unlike the stored attributes it needs a model. SetAttr has no
    // branch for it.
    if (std::strcmp(name, "trueFOV") == 0) {
        if (!NeedModel("trueFOV")) return 0;
        out = KvValue::Number(TrueFOV());
        return 1;
    }
    return 0;
}

// Returns 0 for an unknown name, a value of the wrong kind or a null one, and only a non-finite
// value is also reported. Nothing reruns the lens: the caller asks for UpdateLens when its values
// are in place.
int KvLensSolver::SetAttr(const char* name, const KvValue* value) {
    if (!value) return 0;
    // The lens, its centre and the output camera are all numbers the
    // projections divide by or take tangents of: only finite ones are kept.
    const bool point = value->kind == KvValue::kPoint;
    if ((point && !(std::isfinite(value->pt.x) && std::isfinite(value->pt.y))) ||
        (value->kind == KvValue::kNumber && !std::isfinite(value->num))) {
        char text[200];
        if (point)
            std::snprintf(text, sizeof text, "%s: (%g, %g) is not finite; not stored.", name, value->pt.x,
                          value->pt.y);
        else
            std::snprintf(text, sizeof text, "%s: %g is not finite; not stored.", name, value->num);
        Complain(text);
        return 0;
    }
    if (value->kind == KvValue::kPoint) {
        const PoinT p = value->pt;
        if (std::strcmp(name, "uvCenter") == 0) {
            lensCenter = p;
        } else if (std::strcmp(name, "tilt") == 0) {
            tilt = p;
            // The projections skip the tilt while this flag is zero. Storing (0, 0) sets it too,
            // which is harmless as the division is then by 1.
            tiltFlag = 1;
        } else if (std::strcmp(name, "outaim") == 0) {
            SetReAim(p);
        } else {
            return 0;
        }
        return 1;
    }
    if (value->kind != KvValue::kNumber) return 0;
    const double v = value->num;
    // Some whole-number attributes round and others drop the fraction: 2.7 stores 3 in refFrame
    // but 2 in iter.
    const int rounded = KvClampedInt(std::round(v));
    const int truncated = KvClampedInt(v);
    if (std::strcmp(name, "iter") == 0)
        iterations = truncated;
    else if (std::strcmp(name, "doLens") == 0)
        doLens = rounded;
    else if (std::strcmp(name, "alpha") == 0)
        alpha = v;
    else if (std::strcmp(name, "refFrame") == 0)
        refFrame = rounded;
    else if (std::strcmp(name, "lensfov") == 0)
        lensFov = v * kDeg;
    else if (std::strcmp(name, "lensradius") == 0)
        lensRadius = v;
    else if (std::strcmp(name, "quadratic") == 0)
        quadratic = v;
    else if (std::strcmp(name, "cubic") == 0)
        cubic = v;
    else if (std::strcmp(name, "quartic") == 0)
        quartic = v;
    else if (std::strcmp(name, "anamode") == 0)
        anaMode = truncated;
    else if (std::strcmp(name, "anarot") == 0)
        anaRot = v * kDeg;
    else if (std::strcmp(name, "anavsqz") == 0)
        anaVSqz = v;
    else if (std::strcmp(name, "anavradadj") == 0)
        anaVRadAdj = v * std::fabs(v);
    else if (std::strcmp(name, "outfov") == 0) {
        // outFocal is derived from outFov and is what LinPointingToUV reads, so the two must
        // change together. For 90 degrees it is 1 / tan(45 degrees) = 1.
        outFov = v * kDeg;
        outFocal = 1 / std::tan(outFov / 2);
    } else if (std::strcmp(name, "outaspect") == 0)
        outAspect = v;
    else if (std::strcmp(name, "fixedadj") == 0)
        fixedAdj = v;
    else if (std::strcmp(name, "maxoutfov") == 0)
        maxOutFov = v * kDeg;
    else if (std::strcmp(name, "padcomp") == 0)
        padComp = v;
    else if (std::strcmp(name, "overrangeOK") == 0)
        overRangeOK = rounded;
    else
        return 0;
    return 1;
}

// A call matches only when its name, argument count and argument kinds all fit; otherwise it falls
// through to kKvUnknown. kKvRefused means the call was understood but could not be carried out.
int KvLensSolver::FunEval(const char* name, const std::vector<KvValue>& args, KvValue& result) {
    const int n = static_cast<int>(args.size());
    // The count has to be tested before any argument is read, as the helpers below index args
    // without a check; the && in each condition keeps that order.
    auto is = [&](const char* s, int count) { return std::strcmp(name, s) == 0 && n == count; };
    auto num = [&](int i) { return args[i].num; };
    auto integer = [&](int i) { return KvClampedInt(std::round(args[i].num)); };
    auto allNumbers = [&](int from, int to) {
        for (int i = from; i < to; ++i)
            if (args[i].kind != KvValue::kNumber) return false;
        return true;
    };
    auto allText = [&](int from, int to) {
        for (int i = from; i < to; ++i)
            if (args[i].kind != KvValue::kString) return false;
        return true;
    };
    auto path = [&](int i) -> int {
        RString why;
        if (KvCheckOutputPath(args[i].str, why)) return 1;
        Complain(why);
        return 0;
    };
    result = KvValue();

    if (is("SetLensType", 2) && allNumbers(0, 2)) {
        SetLensType(integer(0), integer(1));
        return model_ ? kKvDone : kKvRefused;
    }
    if (is("RMSErr", 0)) {
        if (!NeedModel("RMSErr")) return kKvRefused;
        return result = KvValue::Number(RMSErr()), kKvDone;
    }
    if (is("MakeGridMesh", 2) && allNumbers(0, 2)) {
        if (!NeedModel("MakeGridMesh")) return kKvRefused;
        return MakeGridMesh(integer(0), integer(1)) ? kKvDone : kKvRefused;
    }
    // Having no model counts as done here, so a script may call this before choosing a lens, while
    // the calls around it refuse.
    if (is("UpdateLens", 0)) return !model_ || UpdateLens() ? kKvDone : kKvRefused;
    if (is("UpdateCenter", 0)) {
        if (!NeedModel("UpdateCenter")) return kKvRefused;
        return UpdateCenter() ? kKvDone : kKvRefused;
    }
    if (is("UpdateTilt", 0)) {
        if (!NeedModel("UpdateTilt")) return kKvRefused;
        return UpdateTilt() ? kKvDone : kKvRefused;
    }
    if (is("Preserve", 0)) return Preserve(), kKvDone;
    if (is("Rollback", 0)) return Rollback(), kKvDone;
    if (is("ApplyLensToTrackers", 0)) {
        if (!NeedModel("ApplyLensToTrackers")) return kKvRefused;
        return ApplyLensToTrackers(), kKvDone;
    }
    if (is("AssignTrackerNames", 0)) {
        LensNamer namer(app, object, refFrame, aspect);
        namer.AssignTrackerNames();
        result = KvValue::Text(namer.message);
        return kKvDone;
    }
    if (is("SaveVRMap", 5) && allText(0, 1) && allNumbers(1, 4) && allText(4, 5)) {
        if (!NeedModel("SaveVRMap") || !path(0)) return kKvRefused;
        return SaveVRMap(args[0].str, integer(1), integer(2), integer(3), args[4].str) ? kKvDone : kKvRefused;
    }
    // The figure from SaveLinMap is the script's answer and the call counts as done whatever it
    // is. A refusal also sets 0, so the script gets a number either way.
    if (is("SaveLinMap", 8) && allText(0, 1) && allNumbers(1, 4) && allText(4, 5) && allNumbers(5, 8)) {
        if (!NeedModel("SaveLinMap") || !path(0)) return result = KvValue::Number(0), kKvRefused;
        result = KvValue::Number(SaveLinMap(args[0].str, integer(1), integer(2), integer(3), args[4].str,
                                            num(5), integer(6), integer(7)));
        return kKvDone;
    }
    if (is("WriteLNI", 2) && allText(0, 2)) {
        if (!NeedModel("WriteLNI") || !path(1)) return kKvRefused;
        return WriteLNI(args[0].str, args[1].str) ? kKvDone : kKvRefused;
    }
    struct Search {
        const char* name;
        int which;
    };
    // The numbers matter: 0 to 3 are the field-of-view searches, which need the outline check
    // below and answer in degrees, while 4 to 6 return their figure unconverted.
    const Search searches[] = {
        {"MaxInscribe", 0}, {"MaxAimedInscribe", 1}, {"MinBounding", 2}, {"MinAimedBounding", 3},
        {"Quantum", 4},     {"RezRat", 5},           {"HPlate", 6}};
    for (const Search& s : searches) {
        if (!is(s.name, 0)) continue;
        if (!NeedModel(s.name)) return kKvRefused;
        // The field-of-view searches read the active area: without its
        // outline they would search the wrong area.
        if (s.which <= 3 && outline && outline->Failed()) {
            Complain((std::string(s.name) + ": out of memory for the active area's outline.").c_str());
            return kKvRefused;
        }
        double v = 0;
        switch (s.which) {
            case 0:
                v = MaxInscribe(0.1 * kDeg) * kRad;
                break;
            case 1:
                v = MaxAimedInscribe() * kRad;
                break;
            case 2:
                v = MinBounding(179 * kDeg) * kRad;
                break;
            case 3:
                v = MinAimedBounding() * kRad;
                break;
            case 4:
                v = Quantum();
                break;
            case 5:
                v = RezRat();
                break;
            default:
                v = HPlate();
                break;
        }
        result = KvValue::Number(v);
        return kKvDone;
    }
    return kKvUnknown;
}

// Judges the text alone and never looks at the disk. The role only words the message, and why is
// written only on refusal.
int KvCheckPathName(const char* path, const char* role, RString& why) {
    if (!path || !*path) {
        why.SPrintf("No %s file name given.", role);
        return 0;
    }
    const std::string p(path);
    if (p.size() >= 4096) {
        why.SPrintf("The %s file name is too long.", role);
        return 0;
    }
    size_t start = 0;
    for (;;) {
        const size_t slash = p.find('/', start);
        const std::string part =
            p.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // Whole parts are compared, so "a/../b" is refused while "a..b" passes. The test comes
        // before the loop's exit so that the last part, which has no slash after it, is checked
        // too.
        if (part == "..") {
            why = (std::string("The ") + role + " file name may not climb folders with \"..\": " + p).c_str();
            return 0;
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return 1;
}

int KvCheckOutputPath(const char* path, RString& why) {
    // This must come first: it rules out null and empty names, which the string's construction and
    // back() below cannot take.
    if (!KvCheckPathName(path, "output", why)) return 0;
    const std::string p(path);
    if (p.back() == '/') {
        why = ("The output file name names a folder: " + p).c_str();
        return 0;
    }
    const size_t slash = p.rfind('/');
    // A bare "out.png" is looked up in ".", "/out.png" in "/" and "a/b/out.png" in "a/b". Without
    // the middle case the root would become an empty name, which stat rejects.
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
    struct stat st;
    // Only the folder's existence is tested. Nothing is created, and an output file that already
    // exists is no reason to refuse.
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        why = ("The folder of the output file does not exist: " + folder).c_str();
        return 0;
    }
    return 1;
}
