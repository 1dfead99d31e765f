/*
 * Builds the working model a solve adjusts: each camera or moving object copies its settings from
 * the scene, makes a trace for each tracker that takes part, loads its locks and splits hold
 * frames into regions. Tracker traces read the object's weight, scale, transition length and frame
 * list while they are built, so the object fills those first. Hold regions then mask the finished
 * sample weights, and only after that is the live sample total counted. The rest works on this
 * state during the solve: saving and restoring poses and points, tracking which frames have a
 * pose, and scaling and moving the whole solution.
 */
#include "engine/solver/driver/obj_trace.h"

#include <algorithm>
#include <cmath>

#include "engine/phases/phase.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/crank.h"
#include "engine/solver/driver/lens_trace.h"

namespace {

constexpr int kObjGlitchMode = 135;

Matrix ZeroMatrix(int rows, int cols) {
    Matrix m(rows, cols);
    m.Zero();
    return m;
}

// v scaled to length len; a zero vector stays zero.
Vector ToLength(const Vector& v, double len) {
    double l = Length(v);
    return l > 0 ? v * (len / l) : v;
}

}  // namespace

// ---------------------------------------------------------------- PtTrace

PtTrace::PtTrace(Phase* phase, ObjTrace* obj, TkInt tk, int nframe)
    : phase(phase), obj(obj), tk(tk), nframe(nframe) {
    Crank* crank = obj->crank;
    tkhosto = obj->obj;
    pos.Zero();
    savedPos.Zero();
    cons.Zero();
    phase->GetTrackerName(tk, name);
    golden = phase->TrackerIsGolden(tk);
    isFar = phase->GetTrackerWantFar(tk) ? 1 : 0;
    isSeed = phase->GetTrackerIsSeed(tk) ? 1 : 0;
    polar = phase->GetTrackerAxisPolarity(tk);
    if (tk >= 0 && tk < crank->nraw) crank->raw[tk] = this;

    Vector seed = phase->GetTrackerSeedPos(tk);
    // A seed coordinate that is not a number holds nothing: locked, it
    // would put NaN into the alignment and every adjustment.
    int unusable = 0;
    // Bit k of unusable stands for axis k, the same numbering as the low three bits of the axis
    // lock. The coordinate becomes 0 so that the position stays finite even when the axis was not
    // locked.
    for (int k = 0; k < 3; k++) {
        double& c = k == 0 ? seed.x : k == 1 ? seed.y : seed.z;
        if (std::isfinite(c)) continue;
        unusable |= 1 << k;
        c = 0;
    }
    // Only the direction of a far point counts, so each is kept at distance wld_scale from the
    // origin. ApplyAlign restores the same length after rotating.
    if (isFar) seed = ToLength(seed, obj->wld_scale);
    SetV3(pos, seed);
    cons = pos;

    consMask = static_cast<uint8_t>(phase->GetTrackerAxisLock(tk));
    if ((consMask & 7 & unusable) && !(consMask & 8)) {
        crank->CrankMessage(
            "%s: *** A locked seed coordinate is not a finite number; that lock holds nothing.",
            static_cast<const char*>(name));
        // With all axes locked (7) and a bad y (unusable 2), the mask becomes 5: x and z still
        // hold, y is free.
        consMask = static_cast<uint8_t>(consMask & ~unusable);
    }
    // Bit 8 puts the constraint at the origin whatever the seed says, which is why a bad seed
    // coordinate does not cost such a tracker its locks above.
    if (consMask & 8) cons.Zero();

    TkInt l = phase->GetTrackerLink(tk);
    Pint lo = -1;
    if (l >= 0) {
        lo = phase->GetTrackerObject(l);
        // A link to a tracker of another object locks all three axes, replacing the tracker's own
        // axis locks. A link within the same object leaves them as they are.
        if (lo != obj->obj) consMask = 7;
        if (lo >= 0 && phase->GetSolverMode(lo) == 7) {
            // The linked object is in mode 7, one of the modes that build no tracker traces, so
            // its point cannot move during this solve. Its solved position is preferred, then its
            // seed; with neither there is nothing to hold to and every lock is dropped.
            bool have = true;
            Vector c;
            if (phase->GetTrackerIsSolved(l) == 1)
                c = phase->GetTrackerSolvePos(l);
            else if (phase->GetTrackerIsSeed(l))
                c = phase->GetTrackerSeedPos(l);
            else
                have = false;
            if (!have) {
                consMask = 0;
            } else {
                if (isFar) c = ToLength(c, obj->wld_scale);
                SetV3(cons, c);
                pos = cons;
                consMask = 7;
                if (crank->want_constraints || obj->seed_mode == 6) valid = 1;
            }
        }
    }
    pegMask = 0;
    if (crank->want_constraints && phase->GetTrackerIsPegged(tk)) {
        // An unlinked tracker pegs just the axes it has locked. A linked one is pegged only when
        // the link leads to another object and this object is in seed mode 6.
        if (l < 0 || (lo != obj->obj && obj->seed_mode == 6)) pegMask = consMask;
    }

    // Samples, weighted by the object's weight.
    samples.assign(nframe, PtSample{0, 0, 0});
    std::vector<double> w(nframe, 0.0);
    const bool animated = nframe > 0 && phase->IsTrackerWeightAnimated(tk);
    // A weight that is not animated is read once, at the first solve frame, and reused for all
    // frames.
    const double constant = nframe > 0 && !animated ? phase->GetTrackerWeight(tk, obj->realFrame[0]) : 0;
    // A position or weight that is not a finite number (from a host or a
    // damaged file) would carry into every pose and point it touches: such
    // a sample is left out, and the log names the tracker and frame.
    int refused = 0, firstRefused = -1;
    for (int i = 0; i < nframe; i++) {
        int f = obj->realFrame[i];
        w[i] = animated ? phase->GetTrackerWeight(tk, f) : constant;
        PoinT p;
        double fom = 0;
        int s = phase->GetTrackerHistory(tk, f, p, fom);
        if (!(s & 4)) continue;
        // The finite test runs on the float values because those are what the solve stores: a
        // double such as 1e39 is finite but does not fit a float. A weight that is NaN fails the w
        // < 0 test, stays NaN through the product and is caught too.
        const float x = static_cast<float>(p.x), y = static_cast<float>(p.y);
        const float wt = static_cast<float>(w[i] < 0 ? 0 : w[i] * obj->weight);
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(wt)) {
            w[i] = 0;
            if (refused++ == 0) firstRefused = f;
            continue;
        }
        samples[i].x = x;
        samples[i].y = y;
        samples[i].weight = wt;
        // A sample with weight 0 keeps its position but is not live, so it does not widen
        // fFirst..fLast, which are solve frame indices and not scene frames.
        if (samples[i].weight != 0) {
            live_cnt++;
            if (fFirst < 0) fFirst = i;
            fLast = i;
        }
    }
    if (refused == 1)
        crank->CrankMessage(
            "%s: *** Position or weight on frame %d is not a finite number, left out of the solve.",
            static_cast<const char*>(name), firstRefused);
    else if (refused > 1)
        crank->CrankMessage(
            "%s: *** Positions or weights on %d frames, first frame %d, are not finite numbers, left "
            "out of the solve.",
            static_cast<const char*>(name), refused, firstRefused);

    // Weights ramp in and out over transit frames at gaps inside the shot.
    int n = obj->transit;
    if (n != 0) {
        double unit = obj->weight / (n + 1.0);
        // Starting at n means a tracker already live on the first frame is not ramped; only a zero
        // weight resets j. With n = 3, the frames after a gap get 1/4, 2/4 and 3/4 of their
        // weight, then all of it.
        int j = n;
        for (int i = 0; i < nframe; i++) {
            if (samples[i].weight == 0) {
                j = 0;
            } else if (j < n) {
                j++;
                samples[i].weight = static_cast<float>(j * unit * std::max(0.0, w[i]));
            }
        }
        // The same ramp run backwards, so weights also fall before a gap. Taking the smaller value
        // keeps the forward ramp on short runs: with n = 2, three frames of weight 1 between gaps
        // end as 1/3, 2/3, 1/3.
        j = n;
        for (int i = nframe - 1; i >= 0; i--) {
            if (samples[i].weight == 0) {
                j = 0;
            } else if (j < n) {
                j++;
                float v = static_cast<float>(j * unit * std::max(0.0, w[i]));
                if (v < samples[i].weight) samples[i].weight = v;
            }
        }
    }

    LensTrace* lens = obj->lens;
    // Runs after the weights are final, since a neighbour is used for the image velocity only if
    // its weight is not zero. While rolling is itself being solved for, the samples stay as
    // observed.
    if (lens && lens->rolling != 0 && !lens->find_rolling && !isFiller) RollingShutter(lens->rolling);
}

// Copies the source's samples as they stand, with ramps and rolling shutter already applied, so
// neither is done again. The masks keep their default 0, so a filler holds no axis locks or pegs,
// and it does not enter itself in the crank's raw table.
PtTrace::PtTrace(PtTrace* from, int f0, int f1)
    : phase(from->phase), obj(from->obj), tkhosto(from->tkhosto), tk(from->tk), nframe(from->nframe) {
    name = from->name;
    name += "Filler";
    isFiller = 1;
    disable = from->disable;
    golden = from->golden;
    pos = from->pos;
    savedPos = from->savedPos;
    cons = from->cons;
    samples.assign(nframe, PtSample{0, 0, 0});
    for (int i = std::max(0, f0); i <= f1 && i < nframe; i++) {
        samples[i] = from->samples[i];
        if (samples[i].weight > 0) live_cnt++;
    }
    sampleFrame = fFirst = f0;
    fLast = f1;
    valid = from->valid;
    isFar = from->isFar;
}

void PtTrace::RollingShutter(double r) {
    const double k = r * 0.5;
    // Velocities must come from the uncorrected positions. Without this copy a backward difference
    // would mix a corrected neighbour with an uncorrected sample.
    const std::vector<PtSample> raw = samples;
    auto has = [&](int i) { return i >= 0 && i < nframe && raw[i].weight != 0; };
    for (int i = 0; i < nframe; i++) {
        if (raw[i].weight == 0) continue;
        double px = raw[i].x, py = raw[i].y;
        double vx = 0, vy = 0;
        bool back = has(i - 1), fwd = has(i + 1);
        // Samples below row 0 take the step from the previous frame, the others the step to the
        // next, each falling back on the other side. With no live neighbour the velocity is 0 and
        // the sample does not move.
        bool useBack = py < 0 ? back : (back && !fwd);
        bool useFwd = py < 0 ? (!back && fwd) : fwd;
        if (useBack) {
            vx = px - raw[i - 1].x;
            vy = py - raw[i - 1].y;
        } else if (useFwd) {
            vx = raw[i + 1].x - px;
            vy = raw[i + 1].y - py;
        }
        // The time offset s is proportional to the corrected row, not the observed one: py - vy *
        // s equals py / (1 + vy * k), so s is k times the new y. With r = 0.2, py = 0.5 and vy =
        // 0.1, k is 0.1, s about 0.0495 and the new y about 0.495.
        double s = (py * k) / (1 + vy * k);
        samples[i].x = static_cast<float>(px - vx * s);
        samples[i].y = static_cast<float>(py - vy * s);
    }
}

// The sum is twice the middle of the live range, so trackers sort by mid-time without rounding:
// 0..10 and 4..6 both give 10, and the earlier start goes first. A tracker with no live sample has
// -1 for both ends and sorts ahead of all live ones.
int PtTraceCompare(const PtTrace* a, const PtTrace* b) {
    int ka = a->fFirst + a->fLast, kb = b->fFirst + b->fLast;
    if (ka != kb) return ka < kb ? -1 : 1;
    if (a->fFirst != b->fFirst) return a->fFirst < b->fFirst ? -1 : 1;
    return 0;
}

// ---------------------------------------------------------------- HoldTrace

HoldTrace::HoldTrace(ObjTrace* obj, int f0, int f1) : obj(obj), f0(f0), f1(f1) {
    pos.Zero();
    savedPos.Zero();
}

void HoldTrace::MaskTrackerWeights() {
    const int n = obj->transit;
    const int nframe = obj->nframe;
    for (PtTrace* t : obj->pt) {
        // Far trackers keep their full weight through a hold.
        if (t->isFar) continue;
        std::vector<PtSample>& s = t->samples;
        int start = f0, end = f1;
        if (f0 > 0) {
            int m = f0 + std::min(n, nframe - f0);  // min(nframe, f0 + n) without overflow
            // Falls inside the region from its first frame: with f0 = 10 and n = 3, frames 10, 11
            // and 12 are scaled by 3/4, 2/4 and 1/4. The ramp is applied only if the tracker is
            // live at both its ends. A region starting at frame 0 has no ramp in and is zeroed
            // from its start.
            if (m > f0 && s[f0].weight != 0 && s[m - 1].weight != 0) {
                int c0 = m - f0;
                for (int f = f0, c = c0; f < m; f++, c--) s[f].weight *= static_cast<float>(c) / (c0 + 1);
            }
            start = m;
        }
        if (f1 < nframe) {
            int st = f1 - std::min(n, f1);
            // The mirror image before f1: with f1 = 20 and n = 3, frames 17, 18 and 19 are scaled
            // by 1/4, 2/4 and 3/4.
            if (st < f1 && s[st].weight != 0 && s[f1 - 1].weight != 0) {
                for (int f = st, i = 1; f < f1; f++, i++)
                    s[f].weight *= static_cast<float>(i) / (f1 - st + 1);
            }
            end = st;
        } else {
            end = nframe;
        }
        // Zeroes what lies between the ramps, frames 13 to 16 in a region 10..20 with n = 3. Where
        // the ramps meet or cross, start is not below end and nothing is zeroed.
        for (int f = std::max(0, start); f < end && f < nframe; f++) {
            if (s[f].weight == 0) continue;
            s[f].weight = 0;
            // Keeps the count in step with the weights, because the object's total is summed from
            // these counts after masking.
            t->live_cnt--;
        }
    }
}

// ---------------------------------------------------------------- ObjTrace

ObjTrace::ObjTrace(Phase* phase, Pint o, int camno, LensTrace* lens)
    : crank(lens->crank), obj(o), domo(o), camno(camno), lens(lens) {
    CvxI* app = phase->engine;
    phase->GetObjName(obj, name);
    is_object = phase->GetObjIsCamera(obj) ? 0 : 1;
    if (!is_object) lens->camera = this;
    otherEye = phase->OtherStereo(obj);
    ShInt shot = phase->GetObjShot(obj);
    if (is_object && phase->InStereoPair(obj)) domo = phase->DominantStereo(obj);
    if (otherEye >= 0) {
        int role = phase->GetShotStereo(shot);
        if (role == 1 || role == 2) stereo = role;
    }
    wld_scale = original_wld_scale = phase->GetObjWorldSize(obj);
    weight = phase->GetObjWeight(obj);
    int m = phase->GetSolverMode(obj);
    seed_mode = original_seed_mode = m;
    tripod = (m == 2 || m == 3) ? 1 : 0;
    // In these modes the object gets no tracker traces and stays out of the bundle, but its frame
    // arrays and locks are still set up.
    const bool off = m == 7 || m == 9 || m == 10;
    ignore = original_ignore = off ? 1 : 0;
    // 0 convert to far, 1 never convert, 2 make ZWT, 3 disable; any other
    // stored value leaves a runaway tracker alone, as 1 does.
    const int farMode = phase->GetSolverNoFarConvert(obj);
    no_far_convert = farMode >= 0 && farMode <= 3 ? static_cast<uint32_t>(farMode) : 1;
    isIndependent = app->GetObjIsIndependent(obj);
    glitch_mode = app->GetI(kClassObject, obj, kObjGlitchMode);
    if (glitch_mode == 1 && (m == 1 || m == 3)) glitch_mode = 0;

    nframe = lens->nframe;
    // Borrowed from the lens, which must outlive this object and must not resize its list.
    realFrame = lens->realFrame.data();
    // A ramp is a number of frames: a stored count below 0 ramps nothing
    // (it would move the hold masks out over frames outside their regions).
    transit = std::max(0, phase->GetSolverTransition(obj));
    if (nframe > 0) phase->GetObjSeedTrans(obj, realFrame[0], startPose, nullptr);
    ResetAllHardwired();

    Rc.assign(nframe, ZeroMatrix(3, 3));
    Pc.assign(nframe, ZeroMatrix(3, 1));
    savedRc = Rc;
    savedPc = Pc;
    camValid.assign(nframe, 0);
    // -1 means no block or column has been assigned to the frame.
    frameBlk.assign(nframe, -1);
    frameCol.assign(nframe, -1);

    if (!off) {
        int count = phase->NTracker(obj);
        for (int i = 0; i < count; i++) {
            TkInt t = phase->Tracker(obj, i);
            if (phase->IsZWT(t)) continue;  // solved after the solve
            pt.Append(new PtTrace(phase, this, t, nframe));
        }
        np = pt.Count();
        active = 1;
        // The stable sort leaves trackers that compare equal in the order the scene lists them.
        std::stable_sort(pt.begin(), pt.end(),
                         [](const PtTrace* a, const PtTrace* b) { return PtTraceCompare(a, b) < 0; });
    }

    LoadPathLock(phase);
    LoadDistanceLock(phase);
    LoadFrozen(phase);

    if (!tripod && (phase->GetSolverAxisLockStatus(obj) & 0x100)) {
        at_hold.assign(nframe, 0);
        for (int i = 0; i < nframe; i++)
            at_hold[i] = (phase->GetSolverAxisLock(obj, realFrame[i]) & 0x100) ? 1 : 0;
        holdCol.assign(nframe, -1);
        holdIdx.assign(nframe, -1);
        // Each unbroken run of hold frames becomes one region [j, k), and holdIdx maps its frames
        // back to it. Hold frames 3, 4, 5 and 9 give the regions [3, 6) and [9, 10).
        for (int j = 0; j < nframe;) {
            if (!at_hold[j]) {
                j++;
                continue;
            }
            int k = j;
            while (k < nframe && at_hold[k]) k++;
            int index = static_cast<int>(hold.size());
            hold.push_back(new HoldTrace(this, j, k));
            for (int f = j; f < k; f++) holdIdx[f] = index;
            j = k;
        }
        nhold = static_cast<int32_t>(hold.size());
        // Must come before the live total below: masking can take away the last usable samples,
        // and the object then has to be disabled.
        for (HoldTrace* h : hold) h->MaskTrackerWeights();
    }

    total_live_cnt = 0;
    for (PtTrace* t : pt) total_live_cnt += t->live_cnt;
    if (total_live_cnt == 0 && !ignore) {
        crank->CrankMessage("%s: *** No usable trackers, please fix or set its solving mode to Disabled",
                            static_cast<const char*>(name));
        seed_mode = original_seed_mode = 7;
        ignore = original_ignore = 1;
        starved = 1;
    }
}

ObjTrace::~ObjTrace() {
    for (PtTrace* t : pt) delete t;
    for (HoldTrace* h : hold) delete h;
}

// Keeps one level of state: a second call overwrites the first. Poses, tracker points and hold
// positions are saved, but not camValid or the points' valid flags.
void ObjTrace::Save() {
    for (int i = 0; i < nframe; i++) {
        savedRc[i] = Rc[i];
        savedPc[i] = Pc[i];
    }
    if (!Rca.empty() && savedRca.size() == Rca.size())
        for (int i = 0; i < nframe; i++) savedRca[i] = Rca[i];
    for (PtTrace* t : pt) t->Save();
    for (HoldTrace* h : hold) h->Save();
}

void ObjTrace::Restore() {
    for (int i = 0; i < nframe; i++) {
        Rc[i] = savedRc[i];
        Pc[i] = savedPc[i];
    }
    // Uses the same test as Save, so the Rca values are put back only when Save could have stored
    // them.
    if (!Rca.empty() && savedRca.size() == Rca.size())
        for (int i = 0; i < nframe; i++) Rca[i] = savedRca[i];
    for (PtTrace* t : pt) t->Restore();
    for (HoldTrace* h : hold) h->Restore();
}

void ObjTrace::SetCamValid(int frame, int valid) {
    uint8_t v = valid ? 1 : 0;
    // anyCamValid counts the valid frames, so it moves only when a flag really changes; setting
    // the same value twice leaves it alone. Writing camValid directly would break the count.
    if (camValid[frame] != v) anyCamValid += v ? 1 : -1;
    camValid[frame] = v;
}

// Only the object whose stereo role is 1 can report an active pair, and only if both sides have a
// pose on at least one common frame.
int ObjTrace::CheckStereoObj(ObjTrace* other) {
    stereoActive = 0;
    if (active && other && other->active && stereo == 1) {
        int n = std::min(nframe, other->nframe);
        for (int i = 0; i < n; i++)
            if (camValid[i] && other->camValid[i]) {
                stereoActive = 1;
                break;
            }
    }
    return stereoActive;
}

// Joins the live ranges of all trackers with weight at this frame: ranges 0..20 and 15..40 at
// frame 18 give 0..40. With no such tracker, the result is the frame alone.
void ObjTrace::UnifiedRange(int frame, int& first, int& last) const {
    first = last = frame;
    for (const PtTrace* t : pt) {
        if (frame < 0 || frame >= t->nframe || t->samples[frame].weight == 0) continue;
        first = std::min(first, t->fFirst);
        last = std::max(last, t->fLast);
    }
}

void ObjTrace::ClearBlockInfo() {
    std::fill(frameBlk.begin(), frameBlk.end(), -1);
    std::fill(frameCol.begin(), frameCol.end(), -1);
}

// -1 marks an index as unused, so the stored vectors and distances mean nothing until one is
// chosen. hwire_rows starts with every bit set, which holds all rows.
void ObjTrace::ResetAllHardwired() {
    hwire_nail = 0;
    hwire_frame = hwire_axis1 = hwire_axis2 = -1;
    hwire_plane1 = hwire_plane2 = -1;
    hwire_porig = hwire_psecond = -1;
    hwire_dp1 = hwire_dp2 = hwire_pathf1 = hwire_pathf2 = hwire_along1 = hwire_along2 = -1;
    hwire_perpax1.Zero();
    hwire_perpax2.Zero();
    hwire_plnrm.Zero();
    hwire_orig.Zero();
    hwire_second.Zero();
    hwire_along.Zero();
    hwire_dpAt1.Zero();
    hwire_dpAt2.Zero();
    hwire_plnd = 0;
    hwire_d = 0;
    hwire_rows = ~0u;
    hwire_userRank = -1;
}

int ObjTrace::ApplyAlign(double x, const Transform& T) {
    for (PtTrace* t : pt) {
        if (!t->valid) continue;
        Vector p = V3(t->pos);
        // A far point is a direction, so it takes only the rotation of T and neither the scale x
        // nor the translation.
        if (t->isFar)
            p = ToLength(MapNoTrans(p, T), wld_scale);
        else
            p = (p * x) * T;
        SetV3(t->pos, p);
        // The transform leaves rounding error, so pegged axes are set back to their exact
        // constraint values, unless the tracker has a link_o.
        if (t->pegMask && t->link_o < 0)
            for (int a = 0; a < 3; a++)
                if (t->pegMask & (1 << a)) t->pos.data[a] = t->cons.data[a];
    }
    Matrix rot(3, 3), r(3, 3);
    rot.TRotationOf(T);
    for (int f = 0; f < nframe; f++) {
        if (!camValid[f]) continue;
        Vector p = V3(Pc[f]) * x;
        // A tripod camera's position is scaled but not moved by T; its rotation below still turns
        // with the scene.
        if (!tripod) p = p * T;
        SetV3(Pc[f], p);
        r.Mul(Rc[f], rot);
        Rc[f] = r;
    }
    if (lens && lens->anaDist) lens->anaDist->Rescale(x);
    return 1;
}
