// Recovery of a solve a few bad whole trackers wreck. A tracker that follows
// no feature (it jumps by tens of pixels from frame to frame) pulls the
// automatic start and every adjustment after it towards whatever geometry
// absorbs it, often a telephoto lens with the camera turned round; the
// judge then fails the solve honestly, though the rest of the trackers
// would solve the shot. The trackers that stand out are set aside and the
// whole solve runs again, fresh, without them; only a run that passes the
// same judgement is kept.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/scene/scene_schema.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/crank.h"
#include "engine/solver/driver/lens_trace.h"
#include "engine/solver/driver/obj_trace.h"
#include "engine/solver/numerics/vr_rays.h"
#include "engine/trackers/cleanup_params.h"

namespace {

// A tracker stands out when its jitter (or its miss) is this many times the
// typical tracker's, or a typical real tracker's error where that is larger:
// noisy but sound trackers stay well inside it, a tracker that follows no
// feature lies far beyond.
constexpr double kStandOutFactor = 5;
constexpr double kTypicalTrackerErrorHpix = 0.75;
// Trackers that stand out are set aside at most to this share of an
// object's trackers per round: beyond it the rest no longer outvote them.
constexpr double kMostSetAside = 0.3;
// A solve whose trackers miss it, over all, by more than this many times the
// typical tracker's jitter is held off it by the ones that stand out.
constexpr double kPulledFactor = 2;
// Where a run again without the trackers beyond kStandOutFactor fails (or
// there are none), the ones whose miss (or whose rays' miss of their stereo
// twins' at the start) is beyond this are set aside too. A steady offset
// along the rig's baseline moves mostly its point's depth at the start, so
// its rays meet there nearly as a sound pair's do, and the solve it wrecks
// may leave it missing a mere four times the typical tracker, where sound
// trackers of that solve stay below two and a half and sound pairs at the
// start mostly below three (a sound pair set aside with them costs little:
// the run again must pass every check all the same).
constexpr double kCloserStandOutFactor = 3.5;
// Rounds of recovery after a first solve, each from the last run's misses.
constexpr int kRecoveryRounds = 3;
// A run again replaces a first solve that held only when it misses the
// trackers by at most this share of the first solve's error.
constexpr double kClearlyBetter = 0.8;
// Names listed in the log line.
constexpr int kShownNames = 12;

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    const size_t m = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(m), v.end());
    return v[m];
}

// A track's own jitter, normalised by the width: from the second differences
// of consecutive observations (each 6 times the variance of independent
// noise); -1 with fewer than three.
double Jitter(const ObjTrace* o, const PtTrace* t) {
    const double ia = o->lens && o->lens->aspect > 0 ? 1 / o->lens->aspect : 1;
    const int n = std::min(o->nframe, static_cast<int>(t->samples.size()));
    const bool vr = o->lens && o->lens->isVR;
    double sum = 0;
    int count = 0;
    for (int f = 1; f + 1 < n; f++) {
        const PtSample &a = t->samples[f - 1], &b = t->samples[f], &c = t->samples[f + 1];
        if (a.weight == 0 || b.weight == 0 || c.weight == 0) continue;
        double dx = a.x - 2.0 * b.x + c.x;
        const double dy = (a.y - 2.0 * b.y + c.y) * ia;
        if (vr) dx = vr::AcrossSphere(dx, b.y);
        sum += dx * dx + dy * dy;
        count++;
    }
    return count < 3 ? -1 : std::sqrt(sum / count / 6);
}

}  // namespace

int Crank::FindWreckers(std::vector<TkInt>& found, double missFactor) {
    found.clear();
    for (int k = 0; k < nobject; k++) {
        const ObjTrace* o = object[k];
        // Through a 360-degree lens the samples and errors are in units of
        // pi radians, whose half width is again hpix along the equator.
        if (!o || o->ignore || !o->lens || o->lens->img_width <= 0) continue;
        const double hpix = o->lens->img_width * 0.5;
        // Trackers held to coordinates are the user's word, not this
        // search's; a link (a stereo twin's) holds nothing of the kind.
        std::vector<const PtTrace*> judged;
        std::vector<double> jitter, miss;
        for (const PtTrace* t : o->pt) {
            if (t->isFiller || (t->consMask && !t->link)) continue;
            const double j = Jitter(o, t);
            if (j < 0) continue;
            judged.push_back(t);
            jitter.push_back(j * hpix);
            miss.push_back(t->valid && t->ecnt > 0 ? t->err * hpix : -1);
        }
        if (judged.size() < 8) continue;
        std::vector<double> misses;
        for (double m : miss)
            if (m >= 0) misses.push_back(m);
        const double jitterYard = std::fmax(Median(jitter), kTypicalTrackerErrorHpix);
        const double missYard = std::fmax(Median(misses), kTypicalTrackerErrorHpix);
        // By jitter first: a track that jumps about stands out whatever the
        // solve made of it. Only where none does, by the solve's misses. A
        // survey's stills have no frame-to-frame jitter to go by.
        std::vector<std::pair<double, const PtTrace*>> out;
        for (size_t i = 0; i < judged.size() && !o->lens->isSurvey; i++) {
            const double r = jitter[i] / jitterYard;
            if (r > kStandOutFactor) out.emplace_back(r, judged[i]);
        }
        if (out.empty() && missFactor > 0 && misses.size() >= 8)
            for (size_t i = 0; i < judged.size(); i++) {
                const double r = miss[i] / missYard;
                if (miss[i] >= 0 && r > missFactor) out.emplace_back(r, judged[i]);
            }
        std::stable_sort(out.begin(), out.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        const size_t most = static_cast<size_t>(kMostSetAside * static_cast<double>(judged.size()));
        if (out.size() > most) out.resize(most);
        for (const auto& [ratio, t] : out)
            if (std::find(found.begin(), found.end(), t->tk) == found.end()) found.push_back(t->tk);
    }
    return static_cast<int>(found.size());
}

void Crank::StartStandOuts(std::vector<TkInt>& found, double factor) const {
    found.clear();
    std::vector<int32_t> rigs;
    for (const StartPairMiss& p : startPairMisses)
        if (std::find(rigs.begin(), rigs.end(), p.rig) == rigs.end()) rigs.push_back(p.rig);
    for (int32_t rig : rigs) {
        std::vector<const StartPairMiss*> pairs;
        std::vector<double> misses;
        for (const StartPairMiss& p : startPairMisses)
            if (p.rig == rig) pairs.push_back(&p), misses.push_back(p.hpix);
        if (pairs.size() < 8) continue;
        // Against the typical pair's miss, which the start's coarse pose
        // keeps above the trackers' noise; and beyond a real tracker's error,
        // where a rig without noise makes every miss tiny.
        const double yard = Median(misses);
        std::vector<std::pair<double, const StartPairMiss*>> out;
        for (const StartPairMiss* p : pairs)
            if (p->hpix > factor * yard && p->hpix > kTypicalTrackerErrorHpix) out.emplace_back(p->hpix, p);
        std::stable_sort(out.begin(), out.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        const size_t most = static_cast<size_t>(kMostSetAside * static_cast<double>(pairs.size()));
        if (out.size() > most) out.resize(most);
        for (const auto& [miss, p] : out) {
            found.push_back(p->left);
            found.push_back(p->right);
        }
    }
}

void Crank::ReportSetAside(const std::vector<TkInt>& list, const char* format) {
    for (int k = 0; k < nobject; k++) {
        const ObjTrace* o = object[k];
        if (!o) continue;
        std::string names;
        int count = 0, of = 0;
        for (const PtTrace* t : o->pt) {
            if (t->isFiller) continue;
            of++;
            if (std::find(list.begin(), list.end(), t->tk) == list.end()) continue;
            if (count++ < kShownNames) {
                if (!names.empty()) names += ", ";
                names += static_cast<const char*>(t->name);
            }
        }
        if (count == 0) continue;
        if (count > kShownNames) names += ", ...";
        CrankMessage(format, static_cast<const char*>(o->name), count, of, names.c_str());
    }
}

void Crank::SetAsideTrackers() {
    if (setAside.empty()) return;
    for (int k = 0; k < nobject; k++) {
        ObjTrace* o = object[k];
        if (!o) continue;
        for (PtTrace* t : o->pt) {
            if (std::find(setAside.begin(), setAside.end(), t->tk) == setAside.end()) continue;
            for (PtSample& s : t->samples) s.weight = 0;
            t->live_cnt = 0;
            t->valid = 0;
        }
        o->total_live_cnt = 0;
        for (const PtTrace* t : o->pt) o->total_live_cnt += t->live_cnt;
    }
    SetupWeightMultipliers();
}

namespace {

// A solved object whose trackers miss it, over all, by more than
// kPulledFactor times its typical tracker's jitter (or a typical real
// tracker's error where that is larger). A 360-degree object's jitter and
// misses are in the same units as a flat one's (pi radians, half the width
// along the equator).
bool HeldOffItsJitter(const ObjTrace* o) {
    if (!o || o->ignore || !o->anyCamValid || !o->lens || o->lens->img_width <= 0) return false;
    const double hpix = o->lens->img_width * 0.5;
    std::vector<double> jitter;
    double sq = 0, weight = 0;
    for (const PtTrace* t : o->pt) {
        if (t->isFiller || !t->valid || t->ecnt <= 0) continue;
        const double j = Jitter(o, t);
        if (j >= 0) jitter.push_back(j * hpix);
        sq += t->ecnt * t->err * t->err;
        weight += t->ecnt;
    }
    if (jitter.empty() || weight <= 0) return false;
    const double rms = std::sqrt(sq / weight) * hpix;
    return rms > kPulledFactor * std::fmax(Median(jitter), kTypicalTrackerErrorHpix);
}

}  // namespace

int Crank::PulledByWreckers(std::vector<TkInt>& found) {
    found.clear();
    // Only tracks that jump about: a solve that passed with trackers that
    // merely miss it is the clean-up's to judge.
    if (FindWreckers(found, 0) == 0) return 0;
    // Only a solve held off its typical tracker's jitter is pulled: one that
    // already meets its trackers lets a jumpy one or two be.
    int pulled = 0;
    for (int k = 0; k < nobject; k++)
        if (HeldOffItsJitter(object[k])) pulled++;
    if (pulled == 0) found.clear();
    return pulled;
}

int Crank::VRHeldOffByMisses(std::vector<TkInt>& found) {
    found.clear();
    std::vector<TkInt> all;
    if (FindWreckers(all, kStandOutFactor) == 0) return 0;
    int held = 0;
    for (int k = 0; k < nobject; k++) {
        const ObjTrace* o = object[k];
        if (!o || !o->lens || !o->lens->isVR || !HeldOffItsJitter(o)) continue;
        const size_t before = found.size();
        for (const PtTrace* t : o->pt)
            if (std::find(all.begin(), all.end(), t->tk) != all.end()) found.push_back(t->tk);
        if (found.size() > before) held++;
    }
    return held;
}

int Crank::GoldenMissingFarOut(std::vector<TkInt>& found) {
    found.clear();
    // The clean-up judges the engine's own trackers by their misses, but
    // leaves the host's golden ones alone: a host track that slid onto
    // another corner is nobody's to set aside, and the solve it bends
    // passes where second differences of a fast camera's motion make every
    // track look noisy (KLT tracks of every third file of the castle clip:
    // one track missed by 10 times the typical one, the path 3.4 % and 5.6
    // degrees off at 4 px, as a success). A clean-up set to take every
    // tracker judges them as the rest.
    CvxI* app = Engine();
    if (app && !(app->GetI(kClassScene, kScnCleanup + 5) & kFixAutoOnly)) return 0;
    std::vector<TkInt> all;
    if (FindWreckers(all, kStandOutFactor) == 0) return 0;
    for (int k = 0; k < nobject; k++) {
        const ObjTrace* o = object[k];
        if (!o) continue;
        for (const PtTrace* t : o->pt)
            if (t->golden && std::find(all.begin(), all.end(), t->tk) != all.end()) found.push_back(t->tk);
    }
    return static_cast<int>(found.size());
}

std::vector<TkInt> Crank::WithLinkedMates(const std::vector<TkInt>& found) const {
    std::vector<TkInt> all = setAside;
    auto add = [&all](TkInt t) {
        if (std::find(all.begin(), all.end(), t) == all.end()) all.push_back(t);
    };
    for (TkInt t : found) add(t);
    // A linked tracker is placed from its mate (a stereo twin, a link to
    // another object): the pair goes together.
    for (int k = 0; k < nobject; k++) {
        if (!object[k]) continue;
        for (const PtTrace* t : object[k]->pt) {
            if (!t->link) continue;
            const bool self = std::find(found.begin(), found.end(), t->tk) != found.end();
            const bool mate = std::find(found.begin(), found.end(), t->link->tk) != found.end();
            if (self || mate) add(t->tk), add(t->link->tk);
        }
    }
    return all;
}

int Crank::RunAgainWithout(const std::vector<TkInt>& all, int firstPassed, int held, int closer,
                           bool onTheRest) {
    Crank again(phase, cancel);
    again.solvingAgain = 1;
    again.setAsideRound = setAsideRound + 1;
    again.closerYardTaken = closerYardTaken || closer;
    again.setAside = all;
    // Only a run again that passes every check replaces the first solve:
    // one that merely holds, with trackers set aside, may hold on a wrong
    // lens the set-aside trackers no longer contradict. After a first solve
    // that held (or passed), it must meet its trackers clearly better too.
    again.keepHeldAgain = 0;
    const double standing = onTheRest && firstPassed ? JudgedErrorHpixWithout(all) : JudgedErrorHpix();
    again.errorToBeat = held == 0 && !firstPassed ? HUGE_VAL : kClearlyBetter * standing;
    again.SetAsideTrackers();

    again.ReportSetAside(
        all,
        "%s: solving again with %d of %d trackers set aside, whose tracks jump about or miss the solve (or "
        "their stereo twins at the start) far beyond the typical tracker's, or are linked to such: %s.");
    const int r = RunAgain(again);
    if (r < 0) ForgetRunAgain(held);
    return r;
}

int Crank::SolveAgainWithoutWreckers(int firstPassed, const std::vector<TkInt>* given, bool onTheRest) {
    if (setAsideRound >= kRecoveryRounds) return -1;
    std::vector<TkInt> found, closer;
    if (given) {
        found = *given;
    } else {
        FindWreckers(found, kStandOutFactor);
        // Pairs kept apart by one offset may wreck a rig's start beyond
        // telling them by jitter or miss: the start's own misses tell them.
        std::vector<TkInt> start;
        StartStandOuts(start, kStandOutFactor);
        for (TkInt t : start)
            if (std::find(found.begin(), found.end(), t) == found.end()) found.push_back(t);
        FindWreckers(closer, kCloserStandOutFactor);
        StartStandOuts(start, kCloserStandOutFactor);
        for (const std::vector<TkInt>* list : {&found, &start})
            for (TkInt t : *list)
                if (std::find(closer.begin(), closer.end(), t) == closer.end()) closer.push_back(t);
    }
    const std::vector<TkInt> all = WithLinkedMates(found);
    // Only a run that would otherwise end here takes the closer yard, once
    // down a line of runs again: every recovery the first yard makes stays
    // as it was, and a shot no yard recovers is not solved over and over.
    const std::vector<TkInt> allCloser = given || closerYardTaken ? all : WithLinkedMates(closer);

    CvxI* app = Engine();
    const int held = app ? app->solveHeld : 0;
    const std::vector<TkInt>* tried = nullptr;
    if (all.size() > setAside.size()) {
        tried = &all;
        const int r = RunAgainWithout(all, firstPassed, held, 0, onTheRest);
        if (r >= 0) return r;
    }
    if (allCloser.size() > all.size() && PleaseCancel() == 0) {
        if (!tried) tried = &allCloser;
        const int r = RunAgainWithout(allCloser, firstPassed, held, 1, onTheRest);
        if (r >= 0) return r;
    }
    if (tried && setAsideRound == 0)
        ReportSetAside(
            *tried,
            "%s: the solve again without %d of %d trackers is not kept: the first solve stands (%s).");
    return -1;
}
