/*
 * Holds the lens unknowns of one camera during a solve: focal scales per frame, distortion terms
 * or advanced lens parameters, rolling shutter and stereo constraints. LensTrace first builds the
 * list of used frames, and nearly every per-frame array here is indexed by position in that list,
 * not by shot frame. Its ParmTrace objects read one parameter's keys, and marking a frame valid
 * activates the keys which that frame supports. Active keys then get matrix columns, and the
 * Expand methods spread a frame's partials over them. Save and Restore bracket a change to the
 * values that may be taken back.
 */
#include "engine/solver/driver/lens_trace.h"

#include <algorithm>
#include <cmath>

#include "engine/lens/adv_lens_parms.h"
#include "engine/lens/partia_lens.h"
#include "engine/phases/phase.h"
#include "engine/platform/spline.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/crank.h"
#include "engine/solver/driver/keyed_fetch.h"
#include "engine/solver/numerics/matrix.h"
#include "engine/solver/numerics/strident.h"

namespace {

constexpr int kShotFrameStep = 122;
// Channel ch, from 0 to 5, uses base + ch, so the values take attributes 90 to 95 and the weights
// 96 to 101.
constexpr int kStereoChanValueAttr = 90;
constexpr int kStereoChanWeightAttr = 96;

// Takes the full angle in radians: pi/2 gives 1, and a narrower view gives a larger number.
double FocalOf(double fov) { return 1.0 / std::tan(fov * 0.5); }

}  // namespace

// ---------------------------------------------------------------- ParmTrace

ParmTrace::ParmTrace(Phase* phase, LensTrace* lens, int parm, int mode)
    : crank(lens->crank),
      lens(lens),
      cam(lens->cam),
      shot(lens->shot),
      advmode(mode),
      parm(parm),
      nframe(lens->nframe) {
    // The shared driver is built with parm -2, which matches neither branch, so no keys are read
    // for it here.
    if (mode != 5) {
        if (parm >= 0)
            SetupParam(phase, parm);
        else if (parm == -1)
            SetupAnaDist(phase);
    }
    // A single key has nothing to blend with, so it is solved as one constant.
    if (advmode == 2 && nkey == 1) advmode = 1;
    // Precomputes for each used frame the key at or before it and the fraction of the way to the
    // next. With keys at 10 and 20, frame 13 gets index 0 and factor 0.3. The scan relies on keys
    // in ascending frame order.
    if ((advmode == 0 || advmode == 2) && nkey >= 2) {
        tween.resize(nframe);
        for (int i = 0; i < nframe; i++) {
            int f = lens->realFrame[i];
            ParmTween& t = tween[i];
            t = {0, 0.0f};
            // Index 0 with factor 0 holds the first key's value ahead of that key.
            if (f < key[0].rfrm) continue;
            int j = 0;
            while (j + 1 < nkey && key[j + 1].rfrm <= f) j++;
            t.pkidx = j;
            // A frame exactly on a key, or past the last one, keeps factor 0 and so depends on one
            // key only.
            if (j + 1 < nkey && f > key[j].rfrm)
                t.nfactor = static_cast<float>(static_cast<double>(f - key[j].rfrm) /
                                               (key[j + 1].rfrm - key[j].rfrm));
        }
    }
}

void ParmTrace::SetupParam(Phase* phase, int p) { ReadKeys(phase, p); }
void ParmTrace::SetupAnaDist(Phase* phase) { ReadKeys(phase, -1); }

// Loads one parameter in the form its mode needs: a value per frame for mode 3, a spline for mode
// 4, otherwise a key list. A negative selector reads the anamorphic distance instead of an
// advanced parameter.
void ParmTrace::ReadKeys(Phase* phase, int which) {
    auto numKey = [&]() {
        return which >= 0 ? phase->ObjAdvLensParmNumKey(which, cam) : phase->ObjAnamorphDistanceNumKey(cam);
    };
    auto keyFrame = [&](int k) {
        return which >= 0 ? phase->ObjAdvLensParmKeyFrame(which, cam, k)
                          : phase->ObjAnamorphDistanceKeyFrame(cam, k);
    };
    auto valueAt = [&](int frame) {
        return which >= 0 ? phase->GetObjAdvLensParm(which, cam, frame)
                          : phase->GetObjAnamorphDistance(cam, frame);
    };
    int n = std::max(0, numKey());
    key.clear();
    nkey = 0;
    // nkey stays 0 in this mode, so code that asks whether the parameter has data must test anim
    // as well.
    if (advmode == 3) {
        anim.resize(nframe);
        for (int i = 0; i < nframe; i++) {
            double v = valueAt(lens->realFrame[i]);
            anim[i] = {v, v, 0};
        }
        return;
    }
    // The key frames serve as the x axis of a curve rather than as times. They are scaled to run
    // from 0 to 1, so keys at 0, 50 and 200 become 0, 0.25 and 1, and the driver's value is looked
    // up on that axis.
    if (advmode == 4) {
        nspline = n;
        driven_x.resize(n);
        driven_y.resize(n);
        driven_y2.assign(n, 0.0);
        for (int k = 0; k < n; k++) {
            int f = keyFrame(k);
            driven_x[k] = f;
            driven_y[k] = valueAt(f);
        }
        if (n > 1) {
            double x0 = driven_x[0], span = driven_x[n - 1] - driven_x[0];
            // Keys that all share one frame have no span to divide by and keep their raw x.
            if (span != 0)
                for (double& x : driven_x) x = (x - x0) / span;
        }
        if (n > 0) spline(driven_x.data(), driven_y.data(), n, driven_y2.data());
        return;
    }
    // A constant or unkeyed parameter still gets one key, holding the value at frame 0, so key[0]
    // exists in every mode other than 3 and 4 that reads keys.
    if (advmode == 1 || n == 0) {
        double v = valueAt(0);
        key.push_back({v, v, 0, 0, -1, 0});
    } else {
        for (int k = 0; k < n; k++) {
            int f = keyFrame(k);
            double v = valueAt(f);
            key.push_back({v, v, f, 0, -1, 0});
        }
    }
    nkey = static_cast<int32_t>(key.size());
}

// Value at used-frame index i. hasValue may be null; when given, it tells a real 0 from the 0
// returned when there is no data.
double ParmTrace::Value(int i, int* hasValue) const {
    if (hasValue) *hasValue = 1;
    if (!anim.empty()) return anim[i].val;
    if (advmode == 4) {
        // A driven value exists only once its driver has one.
        int driverHas = 0;
        // Without a driver, driverHas stays 0 and the parameter reports no value.
        double x = driver ? driver->Value(i, &driverHas) : 0;
        if (!driverHas || nspline == 0) {
            if (hasValue) *hasValue = 0;
            return 0;
        }
        return splint(driven_x.data(), driven_y.data(), driven_y2.data(), nspline, x);
    }
    if (nkey == 0) {
        if (hasValue) *hasValue = 0;
        return 0;
    }
    if (!tween.empty()) {
        const ParmTween& t = tween[i];
        double a = key[t.pkidx].val;
        // Linear blend: keys of 2 and 4 with factor 0.25 give 2.5.
        if (t.nfactor > 0 && t.pkidx + 1 < nkey) return a + (key[t.pkidx + 1].val - a) * t.nfactor;
        return a;
    }
    return key[0].val;
}

// Slope of the driven curve at driver value x, used as the chain rule factor in the Expand
// methods. It is 0 at and beyond the end keys, so such a frame adds nothing to the driver's
// partials.
double ParmTrace::dDriven(double x) const {
    if (nspline < 2) return 0;
    // Written as a negated test so that a NaN x also returns 0.
    if (!(x > driven_x[0] && x < driven_x[nspline - 1])) return 0;
    double value = 0, slope = 0;
    splinder(driven_x.data(), driven_y.data(), driven_y2.data(), nspline, x, &value, &slope);
    return slope;
}

// Decides which unknowns have enough frames behind them to be solved. It runs whenever
// SetLensValid marks a frame valid; modes 0, 4 and 5 have no unknowns of their own to switch on.
void ParmTrace::Activate(int i) {
    if (advmode == 0 || advmode == 4 || advmode == 5) return;
    if (!anim.empty()) {
        // A newly activated frame starts from the value of the frame activated before it, a closer
        // first guess than the value read from the scene.
        if (lastActive >= 0) anim[i].val = anim[lastActive].val;
        anim[i].valid = 1;
        lastActive = i;
        return;
    }
    if (nkey == 0) return;
    if (tween.empty()) {
        key[0].valid = 1;
        return;
    }
    const ParmTween& tw = tween[i];
    double t = tw.nfactor;
    ParmKey& a = key[tw.pkidx];
    // On a key, or past the last one, the frame bears on that key alone.
    if (t == 0 || tw.pkidx + 1 >= nkey) {
        a.valid = 1;
        return;
    }
    ParmKey& b = key[tw.pkidx + 1];
    if (a.valid && b.valid) return;
    // One frame between two keys cannot fix both, so the nearer key goes first. The other follows
    // when a frame lies clearly on its side or on the fourth count. With keys at 0 and 10, frame 2
    // activates the first; frame 6 would then activate the second at once, while frames 3, 4 and 5
    // do so only at 5.
    int c = ++a.activeFrames;
    if (a.valid) {
        if (c > 3 || t > 0.55) b.valid = 1;
    } else if (b.valid) {
        if (c > 3 || t < 0.45) a.valid = 1;
    } else if (t > 0.5) {
        b.valid = 1;
    } else {
        a.valid = 1;
    }
}

// Gives consecutive columns to the active keys and returns the next free one. Starting at 12 with
// the middle of three keys inactive, the keys get 12, -1 and 13, and 14 is returned. Mode 3 values
// take per-frame columns instead, through AssignFAParamQColumns.
int ParmTrace::AssignCols(int col) {
    if (advmode != 1 && advmode != 2) return col;
    for (ParmKey& k : key) k.pgcol = k.valid ? col++ : -1;
    return col;
}

// The saved copies are scaled too, so a Restore after this brings back values in the new scale.
void ParmTrace::Rescale(double f) {
    for (ParmKey& k : key) {
        k.val *= f;
        k.savedVal *= f;
    }
    for (ParmAnim& a : anim) {
        a.val *= f;
        a.savedVal *= f;
    }
}

void ParmTrace::SetDriver(ParmTrace* d) {
    driver = d;
    if (d) d->nDriven++;
}

void ParmTrace::Save() {
    for (ParmKey& k : key) k.savedVal = k.val;
    for (ParmAnim& a : anim) a.savedVal = a.val;
}

void ParmTrace::Restore() {
    for (ParmKey& k : key) k.val = k.savedVal;
    for (ParmAnim& a : anim) a.val = a.savedVal;
}

// ---------------------------------------------------------------- LensTrace

LensTrace::LensTrace(Phase* phase, Crank* crank, Pint camera) : crank(crank), cam(camera) {
    // The order of this constructor matters: ParmTrace reads cam, shot, nframe and realFrame from
    // this object, and SetLensValid activates the parameter traces, so frames come first, then
    // parameters, then the seed focals.
    CvxI* app = phase->engine;
    lens_mode = phase->GetObjLensMode(cam);
    shot = phase->GetObjShot(cam);
    img_width = phase->GetWidth(shot);
    img_height = phase->GetHeight(shot);
    isSurvey = phase->GetShotIsSurvey(shot);
    isVR = (app->GetShotPreVRMode(shot) & 1) ? 1 : 0;
    if (isVR) lens_mode = 0;
    // Recorded after the VR override, so a VR shot has 0 here as well.
    original_lens_mode = lens_mode;

    // A stored step below 1 would never reach the end of the shot: such a
    // shot is taken frame by frame.
    decimate = app->GetI(kClassShot, shot, kShotFrameStep);
    if (decimate < 1) decimate = 1;
    int start = phase->GetShotStart(shot), end = phase->GetShotEnd(shot);
    for (int f = start; f <= end; f += decimate) {
        // Frames are appended in ascending order, which the binary search in FindReal depends on.
        if (!phase->GetShotSkipFrame(shot, f)) realFrame.push_back(f);
        if (f > end - decimate) break;  // no overflow near INT_MAX
    }
    nframe = static_cast<int32_t>(realFrame.size());

    sclrat.assign(nframe, 1.0);
    savedSclrat.assign(nframe, 1.0);
    lensValid.assign(nframe, 0);
    // -1 means that no block or column is assigned.
    lensFrameBlk.assign(nframe, -1);
    fovCol.assign(nframe, -1);
    faBlk.assign(nframe, -1);
    faCol.assign(nframe, -1);
    savedModel.SetDefaults();
    isZoom = lens_mode == 2;
    aspect = phase->GetShotAspect(shot);
    squeeze = app->GetShotSqueeze(shot);

    advLensType = phase->GetObjAdvLensType(cam);
    // VR clears every flag, including bit 128 for rolling shutter further down. The bits are
    // independent: 5 solves the quadratic and quartic terms together.
    int c = isVR ? 0 : phase->GetObjCalcDistort(cam);
    if (advLensType == 1) {
        find_quadratic = (c & 1) ? 1 : 0;
        find_cubic = (c & 2) ? 1 : 0;
        find_quartic = (c & 4) ? 1 : 0;
        find_center = (c & 8) ? 1 : 0;
        find_eccentricity = (c & 16) ? 1 : 0;
        find_squashslope = (c & 32) ? 1 : 0;
        find_squashfov = (c & 64) ? 1 : 0;
        model.distort = phase->GetObjDistort(cam);
        model.cubic = phase->GetObjCubic(cam);
        model.quartic = phase->GetObjQuartic(cam);
        model.center = phase->GetObjLensCenter(cam);
        double e = phase->GetObjEccentricity(cam);
        // Squares the eccentricity but keeps its sign: -0.5 becomes -0.25.
        model.eccSq = e * std::fabs(e);
        model.squashFocal = FocalOf(phase->GetObjSquashFOV(cam));
        model.squashSlope = phase->GetObjSquashSlope(cam);
        model.zoomDistort = (c & 256) ? 1 : 0;
        model.lensType = 1;
        model.advParm[23] = squeeze;
    } else {
        int anyDriven = 0;
        nparam = NumAdvLensSolveParm(advLensType);
        for (int k = 0; k < nparam; k++) {
            ParmTrace* p = new ParmTrace(phase, this, k, phase->GetObjAdvLensParmMode(k, cam));
            params.Append(p);
            // Mode 3 parameters are unknown on every frame. faSlot is the parameter's place within
            // a frame's group of such unknowns, and faParams maps the slot back to the parameter,
            // with -1 for the anamorphic distance.
            if (p->advmode == 3) {
                p->faSlot = faNum++;
                faParams.Append(k);
            }
            if (p->advmode == 4) anyDriven++;
        }
        CheckForAnimatedDistortion();
        model.SetDefaults();
        model.lensType = advLensType;
        model.advParm[23] = squeeze;
        // Slot 23 holds the squeeze, so the copy stops before it.
        for (int k = 0; k < nparam && k < 23; k++) {
            ParmTrace* p = params[k];
            // Solved and keyless parameters enter the shared model at the nominal value of the
            // lens type, others at their first key. Values for a particular frame come from
            // GetAdvLensModel.
            bool solved = p->advmode == 1 || p->advmode == 2 || p->advmode == 3;
            model.advParm[k] =
                (solved || p->nkey == 0) ? NominalAdvLensParmValue(advLensType, k) : p->key[0].val;
        }
        if (AdvLensIsAnamorphic(advLensType)) {
            anaDist = new ParmTrace(phase, this, -1, phase->GetObjAnamorphDistanceMode(cam));
            if (anaDist->advmode == 3) {
                anaDist->faSlot = faNum++;
                faParams.Append(-1);
            } else if (anaDist->advmode == 4) {
                // A fixed distance of 0 has no effect to trace, so it is dropped and later code
                // sees a null anaDist.
                anyDriven++;
            } else if (anaDist->advmode == 0 && anaDist->nkey == 1 && anaDist->key[0].val == 0) {
                delete anaDist;
                anaDist = nullptr;
            }
        }
        if (anyDriven) {
            // One driver serves all driven parameters. They only borrow the pointer; the
            // destructor here deletes it once.
            driver = new ParmTrace(phase, this, -2, 2);
            for (ParmTrace* p : params)
                if (p->advmode == 4) p->SetDriver(driver);
            if (anaDist && anaDist->advmode == 4) anaDist->SetDriver(driver);
        }
    }

    // An enabled shot setting is taken as known. Otherwise the object's solved value is the start,
    // and bit 128 makes it an unknown.
    if (phase->GetShotEnableRolling(shot)) {
        find_rolling = 0;
        rolling = phase->GetShotRollingShutter(shot);
    } else {
        find_rolling = (c & 128) ? 1 : 0;
        rolling = phase->GetObjSolvedRolling(cam);
    }

    gscl = 1;
    if (lens_mode == 0) {
        for (int i = 0; i < nframe; i++) {
            double fov = 0;
            if (phase->GetObjSeedFOV(cam, realFrame[i], fov)) {
                sclrat[i] = FocalOf(fov);
                // Besides marking the frame, this activates the parameter keys that the frame
                // supports.
                SetLensValid(i, 1);
            } else {
                sclrat[i] = 1;
                SetLensValid(i, 0);
            }
        }
    }
    guess = 1;
    if (lens_mode == 3) {
        double fov = 0;
        // Without a seed on the first used frame the start is pi/4, a field of view of about 104
        // degrees.
        guess = (nframe > 0 && phase->GetObjSeedFOV(cam, realFrame[0], fov)) ? FocalOf(fov) : M_PI / 4;
    }
    // The combined status is tested first so that the arrays are allocated only if some frame may
    // be locked. Frames without the lock bit keep weight 0.
    if (lens_mode == 2 && (phase->GetSolverAxisLockStatus(cam) & 0x40)) {
        lensLock.assign(nframe, 0.0);
        lensWeight.assign(nframe, 0.0);
        for (int i = 0; i < nframe; i++) {
            if (!(phase->GetSolverAxisLock(cam, realFrame[i]) & 0x40)) continue;
            double fov = 0;
            phase->GetObjSeedFOV(cam, realFrame[i], fov);
            lensLock[i] = FocalOf(fov);
            lensWeight[i] = LockValueToWeight(phase->GetSoftLockWeight(6, cam, realFrame[i]));
        }
    }
}

// The parameter and stereo hold traces are held as raw pointers owned by this object. objs and
// camera are not deleted here.
LensTrace::~LensTrace() {
    for (ParmTrace* p : params) delete p;
    params.Free();
    delete anaDist;
    delete driver;
    for (StereoChanTrace* s : iodHold) delete s;
    for (StereoChanTrace* s : vergHold) delete s;
    DropPartiaLens();
}

// Call this after the columns are assigned, since the inputs take the column numbers as they
// stand. Empty arrays are passed as null.
void LensTrace::MakePartiaLens() {
    DropPartiaLens();
    PartiaLensInputs in;
    in.model = model;
    in.aspect = aspect;
    in.isVR = isVR;
    in.advLensType = advLensType;
    in.gscl = &gscl;
    in.sclrat = sclrat.empty() ? nullptr : sclrat.data();
    in.isZoom = isZoom;
    in.fovCol = fovCol.empty() ? nullptr : fovCol.data();
    in.gsCol = gsCol;
    in.quadCol = quadCol;
    in.cubeCol = cubeCol;
    in.quartCol = quartCol;
    in.ctrCol = ctrCol;
    in.eccCol = eccCol;
    in.sqslpCol = sqslpCol;
    in.sqfovCol = sqfovCol;
    // Ownership moves to the raw pointer, which DropPartiaLens deletes.
    partiaLens = ::MakePartiaLens(in).release();
}

void LensTrace::DropPartiaLens() {
    delete partiaLens;
    partiaLens = nullptr;
}

// Must cover the same state as Restore. Both skip ignored objects and copy the stereo values only
// while the camera's stereo is active, so neither flag may change between the two calls.
void LensTrace::Save() {
    savedGscl = gscl;
    savedModel = model;
    savedRolling = rolling;
    savedSclrat = sclrat;
    for (ObjTrace* o : objs)
        if (!o->ignore) o->Save();
    for (ParmTrace* p : params) p->Save();
    if (anaDist) anaDist->Save();
    if (driver) driver->Save();
    if (camera && camera->stereoActive) {
        std::copy(sterValue, sterValue + 6, savedSterValue);
        for (StereoChanTrace* s : iodHold) s->savedValue = s->value;
        for (StereoChanTrace* s : vergHold) s->savedValue = s->value;
    }
}

void LensTrace::Restore() {
    gscl = savedGscl;
    model = savedModel;
    rolling = savedRolling;
    sclrat = savedSclrat;
    for (ObjTrace* o : objs)
        if (!o->ignore) o->Restore();
    for (ParmTrace* p : params) p->Restore();
    if (anaDist) anaDist->Restore();
    if (driver) driver->Restore();
    if (camera && camera->stereoActive) {
        std::copy(savedSterValue, savedSterValue + 6, sterValue);
        for (StereoChanTrace* s : iodHold) s->value = s->savedValue;
        for (StereoChanTrace* s : vergHold) s->value = s->savedValue;
    }
}

void LensTrace::SetLensValid(int i, int valid) {
    uint8_t v = valid ? 1 : 0;
    // anyLensValid is a count of valid frames, so it moves only when the state of this frame
    // changes.
    if (lensValid[i] != v) anyLensValid += v ? 1 : -1;
    lensValid[i] = v;
    // Invalidating a frame does not withdraw the keys it activated earlier.
    if (!valid) return;
    for (ParmTrace* p : params) p->Activate(i);
    if (anaDist) anaDist->Activate(i);
    if (driver) driver->Activate(i);
}

// Converts a shot frame to its used-frame index, or -1 when it was skipped. With frames 0, 5 and
// 10 in use, 10 gives 2 and 7 gives -1.
int LensTrace::FindReal(int frame) const {
    auto it = std::lower_bound(realFrame.begin(), realFrame.end(), frame);
    if (it == realFrame.end() || *it != frame) return -1;
    return static_cast<int>(it - realFrame.begin());
}

void LensTrace::ClearBlockInfo() {
    std::fill(lensFrameBlk.begin(), lensFrameBlk.end(), -1);
    std::fill(fovCol.begin(), fovCol.end(), -1);
    std::fill(faBlk.begin(), faBlk.end(), -1);
    std::fill(faCol.begin(), faCol.end(), -1);
}

// Reserves the frame's run of mode 3 columns; a parameter sits at faCol[i] + faSlot. With two such
// parameters, a start of 3 returns 5.
int LensTrace::AssignFAParamQColumns(int i, int blk, int col) {
    if (faNum == 0) return col;
    faBlk[i] = blk;
    faCol[i] = col;
    return col + faNum;
}

// Fills in the lens type, the squeeze and the advanced parameters as they stand on frame i; other
// fields of out are left as the caller set them.
void LensTrace::GetAdvLensModel(int i, SolverLensModel& out) const {
    out.lensType = advLensType;
    out.advParm[23] = squeeze;
    for (int k = 0; k < params.Count() && k < 23; k++) {
        int has = 0;
        double v = params[k]->Value(i, &has);
        out.advParm[k] = has ? v : NominalAdvLensParmValue(advLensType, k);
    }
}

// Spreads column k of d, the partials by one parameter's value, over the keys behind that value.
// At factor 0.3 the earlier key receives 0.7 of it and the later key 0.3.
void LensTrace::ExpandParmPartials(ParmTrace* p, int i, const Strident& d, int k, Strident& out) const {
    const ParmTrace* q = p;
    double f = 1;
    if (p->advmode == 4) {
        // Driven: the unknowns are the driver's keys, through the slope of
        // the driven relation at the driver's value.
        int has = 0;
        double x = p->driver ? p->driver->Value(i, &has) : 0;
        if (!has) return;
        q = p->driver;
        f = p->dDriven(x);
    }
    auto add = [&](int kk, double factor) {
        // Keys without a column are not being solved, so their share is dropped.
        if (kk < 0 || kk >= q->nkey || q->key[kk].pgcol < 0) return;
        // Adds rather than assigns, because several driven parameters can feed the same driver
        // key. This is why out must be zeroed before the first parameter.
        int col = q->key[kk].pgcol;
        out(0, col) += factor * d(0, k);
        out(1, col) += factor * d(1, k);
    };
    if (q->advmode == 1) {
        add(0, f);
    } else if (q->advmode == 2) {
        if (q->tween.empty()) {
            add(0, f);
            return;
        }
        const ParmTween& t = q->tween[i];
        add(t.pkidx, (1 - t.nfactor) * f);
        if (t.nfactor > 0) add(t.pkidx + 1, t.nfactor * f);
    }
}

void LensTrace::ExpandAdvPartials(int i, const Strident& d, Strident& out) const {
    out.Zero();
    for (int k = 0; k < params.Count(); k++) ExpandParmPartials(params[k], i, d, k, out);
}

void LensTrace::ExpandFAParmPartials(ParmTrace* p, int i, const Strident& d, int k, Matrix& out) const {
    int s = p->faSlot;
    // Only mode 3 parameters are given a slot, so the rest leave out untouched.
    if (s < 0) return;
    double f = 1;
    if (p->advmode == 4) {
        int has = 0;
        double x = p->driver ? p->driver->Value(i, &has) : 0;
        if (!has) return;
        f = p->dDriven(x);
    }
    out(0, s) += f * d(0, k);
    out(1, s) += f * d(1, k);
}

void LensTrace::ExpandAdvFAPartials(int i, const Strident& d, Matrix& out) const {
    out.Zero();
    for (int k = 0; k < params.Count(); k++) ExpandFAParmPartials(params[k], i, d, k, out);
}

// Collects the stereo partners and loads the targets and weights of the six stereo channels. It
// leaves sterConstraint alone when no channel has a mode and no identical-lens weight is set.
void LensTrace::ConfigureStereo(Phase* phase) {
    sterDominance = phase->GetShotStereoDominance(shot);
    for (ObjTrace* o : objs) {
        if (o->stereo != 1) continue;
        stereoObj.Append(o->obj);
        stereoOther.Append(o->otherEye);
    }
    if (stereoObj.Count() == 0) return;
    identiWeight = phase->GetObjIdentiWeight(cam);
    if (identiWeight != 0) identiWeight = LockValueToWeight(identiWeight);
    bool anyMode = false, varying = false;
    for (int ch = 0; ch < 6; ch++) {
        chanMode[ch] = phase->GetShotStereoChanMode(ch, shot);
        anyMode |= chanMode[ch] != 0;
        // Mode 3 applies a channel only on frames whose lock bits ask for it, so those bits are
        // needed per frame.
        varying |= chanMode[ch] == 3;
    }
    if (!anyMode && identiWeight == 0) return;
    sterConstraint = 1;
    if (varying) {
        axisLock.assign(nframe, 0);
        sterAxisLockNet = 0;
        for (int i = 0; i < nframe; i++) {
            axisLock[i] = static_cast<uint16_t>(phase->GetStereoAxisLock(shot, realFrame[i]));
            sterAxisLockNet |= axisLock[i];
        }
        iodHoldOf = ConfigStereoHold(64, iodHold);
        vergHoldOf = ConfigStereoHold(128, vergHold);
    }
    std::vector<int> frames(realFrame.begin(), realFrame.end());
    for (int ch = 0; ch < 6; ch++) {
        // Modes 1 and 3 need a target from the scene. Mode 2 does not, since CheckStereoCam sets
        // its target to the mean of the current solve.
        if (chanMode[ch] == 1 || chanMode[ch] == 3) {
            chanValue[ch].assign(nframe, 0.0);
            if (nframe)
                phase->FetchKeyed(chanValue[ch].data(), frames.data(), nframe, 0, kClassShot, shot,
                                  kStereoChanValueAttr + ch);
        }
        // Every active channel needs a weight; flag 1 converts it from decibels.
        if (chanMode[ch] != 0) {
            chanWeight[ch].assign(nframe, 0.0);
            if (nframe)
                phase->FetchKeyed(chanWeight[ch].data(), frames.data(), nframe, 1, kClassShot, shot,
                                  kStereoChanWeightAttr + ch);
        }
    }
    if ((chanMode[0] == 1 || chanMode[0] == 3) && !chanValue[0].empty()) {
        double biggest = 0;
        for (int i = 0; i < nframe; i++) {
            // In mode 3, values on unlocked frames are not targets and must not set the scale.
            if (chanMode[0] == 3 && (axisLock.empty() || !(axisLock[i] & 1))) continue;
            biggest = std::max(biggest, chanValue[0][i]);
        }
        if (biggest != 0) sterIODnorm = biggest;
    }
}

// Makes one StereoChanTrace for each unbroken run of frames with the bit set, and returns the run
// index per frame. Bits 0 1 1 0 1 give the runs [1,3) and [4,5) and the result -1 0 0 -1 1. With
// no locked frame the result is empty, which CheckStereoCam tests for.
std::vector<int32_t> LensTrace::ConfigStereoHold(int bit, Tab<StereoChanTrace*>& list) {
    std::vector<int32_t> of;
    if (axisLock.empty()) return of;
    for (int i = 0; i < nframe;) {
        if (!(axisLock[i] & bit)) {
            i++;
            continue;
        }
        int j = i;
        while (j < nframe && (axisLock[j] & bit)) j++;
        if (of.empty()) of.assign(nframe, -1);
        int index = list.Count();
        list.Append(new StereoChanTrace(this, i, j));
        for (int f = i; f < j; f++) of[f] = index;
        // Frame j either ends the list or is already known to lack the bit, so it can be passed
        // over.
        i = j + 1;
    }
    return of;
}

// Returns 1 when both eyes are active and share at least one valid frame. It also sets the mode 2
// targets and the value of each hold run to the mean of the current stereo values.
int LensTrace::CheckStereoCam(ObjTrace* partner) {
    if (!camera) return 0;
    std::vector<int> both;
    if (camera->active && partner && partner->active) {
        int n = std::min(camera->nframe, partner->nframe);
        for (int i = 0; i < n; i++)
            if (camera->camValid[i] && partner->camValid[i]) both.push_back(i);
    }
    camera->stereoActive = both.empty() ? 0 : 1;
    if (!camera->stereoActive) return 0;
    int fixed = 0;
    for (int ch = 0; ch < 6; ch++) fixed += chanMode[ch] == 2;
    // Nothing needs averaging, so the loop over the shared frames is spared.
    if (fixed == 0 && iodHold.Count() == 0 && vergHold.Count() == 0) return 1;

    double sum[6] = {};
    int seen = 0;
    // value serves as the running sum until it is divided below, so it has to start from 0.
    for (StereoChanTrace* s : iodHold) s->count = 0, s->value = 0;
    for (StereoChanTrace* s : vergHold) s->count = 0, s->value = 0;
    for (int i : both) {
        double six[6];
        if (!camera->GetStereoActuals(partner, i, six)) continue;
        seen++;
        if (fixed > 0)
            for (int ch = 0; ch < 6; ch++) sum[ch] += six[ch];
        if (!iodHoldOf.empty() && iodHoldOf[i] >= 0) {
            StereoChanTrace* s = iodHold[iodHoldOf[i]];
            s->value += six[0];
            s->count++;
        }
        if (!vergHoldOf.empty() && vergHoldOf[i] >= 0) {
            StereoChanTrace* s = vergHold[vergHoldOf[i]];
            s->value += six[3];
            s->count++;
        }
    }
    if (fixed > 0 && seen > 0) {
        for (int ch = 0; ch < 6; ch++) sterValue[ch] = sum[ch] / seen;
        // A hold run with samples replaces this scale further down; with several runs the last one
        // counts.
        sterIODnorm = sterValue[0];
    }
    for (StereoChanTrace* s : iodHold) {
        // A run that no shared frame falls in keeps 0 and leaves the scale unchanged.
        if (!s->count) continue;
        s->value /= s->count;
        sterIODnorm = s->value;
    }
    for (StereoChanTrace* s : vergHold)
        if (s->count) s->value /= s->count;
    return 1;
}

// Decides whether the two eyes' fields of view can be tied together.
int LensTrace::CheckIdentiFOV(LensTrace* other) {
    identiFOVActive = 0;
    if (identiWeight == 0 || stereoLens != 1 || !other) return 0;
    if (anyLensValid == 0 || other->anyLensValid == 0) return 0;
    // Two zooms are compared frame by frame and need a frame valid in both. If either lens is not
    // a zoom, valid frames on each side are enough, even if they differ.
    if (isZoom && other->isZoom) {
        int n = std::min(nframe, other->nframe);
        for (int i = 0; i < n; i++)
            if (lensValid[i] && other->lensValid[i]) {
                identiFOVActive = 1;
                break;
            }
    } else {
        identiFOVActive = 1;
    }
    return identiFOVActive;
}

// More than one key, or a value per frame, means the distortion can change over the shot. The
// driver counts as well once it has been built.
void LensTrace::CheckForAnimatedDistortion() {
    hasAnimatedDistortion = 0;
    for (ParmTrace* p : params)
        if (p->nkey > 1 || !p->anim.empty()) hasAnimatedDistortion = 1;
    if (driver && (driver->nkey >= 2 || !driver->anim.empty())) hasAnimatedDistortion = 1;
}
