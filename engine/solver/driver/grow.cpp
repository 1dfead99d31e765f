// The growth loop: from a seed of a few posed frames and placed trackers to
// the whole solution, alternately adding frames, trackers and linked
// trackers with an adjustment after each batch. It starts strict and loosens
// over three passes while nothing can be added, and goes back to the
// strictest pass whenever something was.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/crank.h"
#include "engine/solver/driver/grow_settings.h"
#include "engine/solver/driver/lens_trace.h"
#include "engine/solver/driver/obj_trace.h"
#include "engine/solver/numerics/estim_pnt.h"

using grow::HoldMark;
using grow::Observed;

// Extends a seeded solution until three passes in a row, from strict to loose, add nothing.
// Crank::Grow is the driver: a round adds frames, then trackers, then linked trackers, running
// Bundle after each batch so that the next one builds on adjusted values. The valid flags on
// frames and trackers carry the state between steps, and the justAdded lists record the latest
// batch. A cancel or a failed Bundle ends the growth with 0; otherwise Unstall has the last word.
int compare8(const void* a, const void* b) {
    const int32_t x = *static_cast<const int32_t*>(a), y = *static_cast<const int32_t*>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

namespace {

// Shakes just the rotation of a tripod camera and the path of any other. A fuzz of 0 leaves the
// object untouched.
void JigglePathBy(ObjTrace* o, double fuzz) {
    if (fuzz == 0) return;
    if (o->tripod)
        o->JiggleRotate(fuzz);
    else
        o->JigglePath(fuzz);
}

}  // namespace

// Builds the frame list for the log, joining frames one decimation step apart into ranges. With a
// step of 2 and a bias of 1, frames 0, 2, 4, 10 read "1-5, 11".
std::string Crank::AddedFramesList() {
    std::string text;
    char buf[64];
    for (int k = 0; k < nobject; k++) {
        ObjTrace* o = object[k];
        if (!o || o->ignore || o->justAddedFrm.Count() == 0) continue;
        if (!text.empty()) text += ",";
        text += " ";
        text += static_cast<const char*>(o->name);
        Tab<int32_t>& list = o->justAddedFrm;
        // Sorts the object's own list in place; the range detection below needs ascending order.
        std::qsort(list.begin(), list.Count(), sizeof(int32_t), compare8);
        const int bias = Engine()->GetShotEffBiasFrame(o->lens->shot);
        const int step = o->lens->decimate;
        const char* prefix = " ";
        for (int i = 0; i < list.Count();) {
            int j = i;
            while (j + 1 < list.Count() && list[j + 1] == list[j] + step) j++;
            // Shown numbers may pass the int's end (a sequence numbered near it).
            if (j > i)
                std::snprintf(buf, sizeof buf, "%s%lld-%lld", prefix, (long long)list[i] + bias,
                              (long long)list[j] + bias);
            else
                std::snprintf(buf, sizeof buf, "%s%lld", prefix, (long long)list[i] + bias);
            text += buf;
            prefix = ", ";
            i = j + 1;
        }
    }
    // Keeps the log line short by cutting the text after 256 characters.
    if (text.size() > 256) {
        text.resize(256);
        text += "...";
    }
    return text;
}

// Places trackers that don't have a position yet and are seen on enough solved frames for this
// pass. Returns how many were added, negated when the per-pass cap stopped the walk, so -20 means
// 20 were added and more may follow. A cap of 0 means no limit.
int Crank::GrowMorePoints(int obj, int pass) {
    ObjTrace* o = object[obj];
    o->justAddedPt.Reserve(1000);
    // Cleared before the early return, so an ignored object doesn't keep an old list.
    o->justAddedPt.ZeroCount();
    if (o->ignore || o->nframe < grow::kPointFramesFar[pass]) return 0;

    const int cap = grow::ObjSettingI(*this, o, grow::kMaxPointsPerPass);
    const bool marks = grow::HasHoldMarks(o);
    const bool stereoLinking = o->seed_mode == 8 || (o->seed_mode == 1 && o->stereo != 0);
    EstimPntCache cache;
    int added = 0;
    for (int j = 0; j < o->pt.Count(); j++) {
        PtTrace* t = o->pt[j];
        if (t->valid) continue;
        const bool crossLinked =
            t->link && t->link_o >= 0 && t->link_o != o->obj && t->link_o < nobject && object[t->link_o];
        if (stereoLinking) {
            if (t->isXTarget) continue;
            if (crossLinked) {
                // A stereo pair is placed from both cameras at once.
                ObjTrace* other = object[t->link_o];
                PtTrace* mate = t->link;
                const int n = std::min(o->nframe, other->nframe);
                int frames = 0;
                // A frame counts when both cameras are solved, both trackers are seen and neither
                // object is frozen there.
                for (int f = 0; f < n; f++)
                    if (o->camValid[f] && other->camValid[f] && Observed(t, f) && Observed(mate, f) &&
                        !grow::Frozen(o, f) && !grow::Frozen(other, f))
                        frames++;
                if (frames >= grow::kPointFramesNear[pass] &&
                    EstimStereoPnt(obj, t, t->link_o, mate, &cache)) {
                    o->justAddedPt.Append(t);
                    other->justAddedPt.Append(mate);
                    // The pair counts as one addition although both lists receive a tracker.
                    added++;
                }
                continue;
            }
        } else if (crossLinked && (enable_constraints || o->seed_mode == 6)) {
            continue;  // placed from its link by GrowMoreLinks
        }

        int frames = 0;
        // Frames under a hold mark don't count towards a near tracker, but they do for a far one.
        for (int f = 0; f < o->nframe; f++)
            if (o->camValid[f] && Observed(t, f) && !grow::Frozen(o, f) &&
                !(marks && !t->isFar && HoldMark(o, f)))
                frames++;
        const int need = t->isFar ? grow::kPointFramesFar[pass] : grow::kPointFramesNear[pass];
        if (frames >= need && (o->lens->isVR ? EstimVRPnt(obj, j, &cache) : EstimPnt(obj, j, &cache))) {
            o->justAddedPt.Append(t);
            added++;
        }
        if (cap != 0 && added >= cap) return -added;
    }
    return added;
}

// Gives unplaced trackers the position of their placed partner in another object, if constraints
// are on or the object's seed mode is 6. Validity is read as the walk goes, so a tracker placed
// here can pass its position on to a later one in the same call.
int Crank::GrowMoreLinks() {
    int total = 0;
    for (int k = 0; k < nobject; k++) {
        ObjTrace* o = object[k];
        if (!o || o->ignore || !(enable_constraints || o->seed_mode == 6)) continue;
        for (PtTrace* t : o->pt) {
            if (t->valid || t->link_o < 0 || t->link_o == o->obj || !t->link || !t->link->valid) continue;
            t->valid = 1;
            t->pos = t->link->pos;
            total++;
        }
    }
    return total;
}

// Folds the solved frames' focal lengths into one global scale and sets their ratios to 1. The
// mean is taken over view angles, not focal lengths: 90 and 60 degrees average to 75, a focal
// length of about 1.30. With no solved frame the lens stays unchanged.
void Crank::ClampLens(LensTrace* l) {
    double sum = 0;
    int n = 0;
    for (int f = 0; f < l->nframe; f++)
        if (l->lensValid[f]) {
            sum += 2 * std::atan(1.0 / (l->sclrat[f] * l->gscl));
            n++;
        }
    if (n == 0) return;
    l->gscl = 1.0 / std::tan(sum / n / 2);
    for (int f = 0; f < l->nframe; f++)
        if (l->lensValid[f]) l->sclrat[f] = 1;
}

// Prepares an earlier solution if there is one, then loops over frames, trackers and links.
// Returns 1 when growth ends normally.
int Crank::Grow() {
    bool due = false;
    for (int k = 0; k < nobject; k++) {
        ObjTrace* o = object[k];
        if (!o || o->ignore) continue;
        int valid = 0, pegged = 0;
        for (PtTrace* t : o->pt)
            if (t->valid) {
                valid++;
                // All three low constraint bits must be set for a tracker to count as pegged.
                if ((t->consMask & 7) == 7) pegged++;
            }
        if ((o->seed_mode == 1 || o->seed_mode == 3) && !o->did_prerefine) {
            // An earlier solution is shaken out of its minimum before it is refined.
            const int need = o->tripod ? 2 : 4;
            // Refining needs 4 placed trackers, or 2 on a tripod, and two solved frames. One frame
            // is enough when that many trackers are pegged.
            if (valid >= need && o->anyCamValid >= (pegged >= need ? 1 : 2)) {
                const double fuzz = grow::ObjSettingD(*this, o, grow::kRefineFuzz);
                if (fuzz != 0) {
                    JigglePathBy(o, fuzz);
                    o->JigglePoints(fuzz);
                }
                // Set even when the fuzz is 0, so this preparation isn't repeated for the object.
                o->did_prerefine = 1;
                due = true;
            }
        }
        if (o->seed_mode == 4 && o->nframe == 1 && valid >= 4) due = true;
    }
    timer.Start();
    // The adjustment has to succeed before anything is grown from these values.
    if (due) {
        CrankMessage("%s", "Re-establishing previous solution");
        if (!Bundle() || PleaseCancel()) return 0;
    }
    for (int k = 0; k < nobject; k++)
        if (object[k] && !object[k]->ignore) object[k]->nail_effective = MustNail(k, -1, -1, nullptr);

    int pass = 0;
    for (;;) {
        int frames = 0;
        for (int k = 0; k < nobject; k++) {
            ObjTrace* o = object[k];
            if (!o || o->ignore) continue;
            // Read before GrowMoreFrames, which can change it; it decides between the first-step
            // and the later fuzz.
            const int before = o->anyCamValid;
            const int r = GrowMoreFrames(k, pass, o->lens->anyLensValid != 0);
            frames += r;
            if (r <= 0) continue;
            // The first frames off a seed get a larger shake than later ones.
            if (o->tripod)
                o->JiggleRotate(
                    grow::ObjSettingD(*this, o, before <= 1 ? grow::kTripodFirstFuzz : grow::kRestPathFuzz));
            else
                o->JigglePath(
                    grow::ObjSettingD(*this, o, before <= 1 ? grow::kFirstPathFuzz : grow::kRestPathFuzz));
            if (o->lens->lens_mode == 1 || o->lens->lens_mode == 3) ClampLens(o->lens);
        }
        if (PleaseCancel()) return 0;
        if (frames) {
            for (int k = 0; k < nobject; k++)
                if (object[k] && !object[k]->is_object && object[k]->stereo == 1) CheckStereoActivation(k);
            for (int k = 0; k < nobject; k++)
                if (object[k] && object[k]->is_object && object[k]->stereo == 1) CheckStereoObjActivation(k);
            const std::string list = AddedFramesList();
            CrankMessage("Adding %d frames: %s", frames, list.c_str());
            if (!Bundle()) return 0;
        }
        if (PleaseCancel()) return 0;
        // A glitch is allowed only until the first frames step.
        for (int k = 0; k < nobject; k++) {
            ObjTrace* o = object[k];
            if (o && o->glitch_mode == 1 && o->seed_mode == 0) {
                o->ResetAllHardwired();
                o->glitch_mode = 0;
            }
        }
        for (int k = 0; k < nobject; k++)
            if (object[k] && !object[k]->ignore && object[k]->is_object != 2) CheckWorldScale(k);

        int trackers = 0, pending = 0;
        // Adjusts the trackers waiting in pending and moves them into the round's total. Returns 0
        // if growth must stop, and 1 also when nothing was waiting.
        auto flush = [&]() {
            if (!pending) return 1;
            CrankMessage("Adding %d trackers", pending);
            if (!Bundle() || PleaseCancel()) return 0;
            trackers += pending;
            pending = 0;
            return 1;
        };
        for (int k = 0; k < nobject; k++) {
            ObjTrace* o = object[k];
            if (!o) continue;
            const int r = GrowMorePoints(k, pass);
            if (r == 0) continue;
            pending += std::abs(r);
            // Shaking the path after new trackers arrive gives the adjustment a fresh starting
            // point.
            JigglePathBy(o, grow::ObjSettingD(*this, o, grow::kPointPathFuzz));
            if (r < 0) {
                // The cap was reached: adjust what is in, then start over.
                if (!flush()) return 0;
                // The loop's increment makes this object 0, so all objects are offered trackers
                // again at the same pass.
                k = -1;
            }
        }
        if (PleaseCancel()) return 0;
        // Runs before the links are copied, so that they take adjusted positions.
        if (!flush()) return 0;

        const int links = GrowMoreLinks();
        if (links) {
            CrankMessage("Activated %d links", links);
            if (PleaseCancel() || !Bundle() || PleaseCancel()) return 0;
            // Any progress returns to the strictest pass. Growth stops when pass 2, the loosest,
            // adds no frames, trackers or links.
            pass = 0;
        } else if (frames || trackers) {
            pass = 0;
        } else if (pass == 2) {
            break;
        } else {
            pass++;
        }
    }
    if (!Unstall()) return 0;
    // No more growth follows, so the work matrices are reduced to zero size.
    for (Matrix& m : blkWork) m.Dim(0, 0);
    return 1;
}

// Repeats shaking and adjusting while some error stays above the noise limit or the last
// adjustment hit its iteration cap, for 12 rounds at most. Returns 0 on a failed or cancelled
// adjustment, otherwise 1, even if the error is still high.
int Crank::Unstall() {
    // An adjustment can stop in a shallow valley well above its trackers'
    // noise, each step gaining less than it measures, or walk along it until
    // its iteration cap; shaken out of it and
    // adjusted afresh, as a Refine does, the solve walks on. Outliers hold a
    // solve off its noise for good: the rounds stop once one gains little.
    constexpr int kRounds = 12;
    constexpr double kLooseFactor = 1.1;
    constexpr double kGain = 0.98;
    // The largest net error among objects that take part and have solved frames, or 0 if there are
    // none.
    auto worstError = [this] {
        double worst = 0;
        for (int k = 0; k < nobject; k++)
            if (object[k] && !object[k]->ignore && object[k]->anyCamValid)
                worst = std::max(worst, object[k]->neterr);
        return worst;
    };
    for (int round = 0; round < kRounds && (AboveNoise(kLooseFactor) > 0 || bundleEnd == kBundleIterationCap);
         round++) {
        const double before = worstError();
        CrankMessage("%s", "Shaking the solution out of a shallow minimum");
        for (int k = 0; k < nobject; k++) {
            ObjTrace* o = object[k];
            if (!o || o->ignore || !o->anyCamValid) continue;
            const double fuzz = grow::ObjSettingD(*this, o, grow::kRefineFuzz);
            if (fuzz == 0) continue;
            JigglePathBy(o, fuzz);
            o->JigglePoints(fuzz);
        }
        if (!Bundle() || PleaseCancel()) return 0;
        // A round must cut the worst error by more than 2 percent to earn another: from 1.00, a
        // result of 0.97 goes on and 0.99 stops. The negated test also stops on a NaN.
        if (!(worstError() < kGain * before)) break;
    }
    return 1;
}
