// Merging one tracker into another that stays (the coalescing tools and the
// hold-region tool fold duplicates together with it). The merged track is
// built in memory, one record per frame of the active shot, before anything
// of the destination's track is rewritten: the destination is one of the two
// sources.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "engine/scene/key_accessor.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_access.h"
#include "engine/trackers/tracker_record.h"

namespace {

// One merged frame; positions include the destination's active offset, as
// GetTrackerHistory reports them.
struct MergedFrame {
    uint32_t status = 0;
    float u = 0, v = 0;
    float fom = 0;
};

// Writes on and off transitions of t's enable channel so that it is on at
// exactly the runs of enabled records, following t's direction: a run is
// switched on where it starts and off at the first record past it; a run that
// reaches the end of the range in that direction gets no off transition.
void WriteEnableRuns(TrackerAccess& access, TkInt t, const std::vector<MergedFrame>& recs, int first) {
    const int n = static_cast<int>(recs.size());
    auto enabled = [&](int i) { return (recs[i].status & TrackEnabled) != 0; };
    if (!access.GetTrackerBackward(t)) {
        for (int i = 0; i < n; i++) {
            if (!enabled(i)) continue;
            access.SetTrackerEnable(t, first + i, 1);
            while (i < n && enabled(i)) i++;
            if (i < n) access.SetTrackerEnable(t, first + i, 0);
        }
    } else {
        for (int i = n - 1; i >= 0; i--) {
            if (!enabled(i)) continue;
            access.SetTrackerEnable(t, first + i, 1);
            while (i >= 0 && enabled(i)) i--;
            if (i >= 0) access.SetTrackerEnable(t, first + i, 0);
        }
    }
    // Keys t held already stay, but one may contradict the records: an off
    // key where t's own track ended, inside a run the merge continues. Left
    // so, the merged frames there read as not valid once t is unlocked. Put
    // right in t's direction, so each write's state carries on to the next.
    auto agree = [&](int i) {
        if (access.GetTrackerEnable(t, first + i) != (enabled(i) ? 1 : 0))
            access.SetTrackerEnable(t, first + i, enabled(i) ? 1 : 0);
    };
    if (!access.GetTrackerBackward(t))
        for (int i = 0; i < n; i++) agree(i);
    else
        for (int i = n - 1; i >= 0; i--) agree(i);
}

// Keys where a record is keyed, then every record as t's history.
void WriteRecords(TrackerAccess& access, TkInt t, const std::vector<MergedFrame>& recs, int first) {
    for (size_t i = 0; i < recs.size(); i++) {
        const MergedFrame& r = recs[i];
        const int f = first + static_cast<int>(i);
        const PoinT p(r.u, r.v);
        if (r.status & TrackKeyed) access.SetTrackerKey(t, f, p, 0);
        access.SetTrackerHistory(t, f, static_cast<int>(r.status), p, r.fom, 0);
    }
}

}  // namespace

void TrackerAccess::CombineInto(TkInt from, TkInt into) {
    CvxI& app = App();
    // The frames of into's own shot: the active shot may be another one (a
    // coalescing of another camera, a multi-shot solve's hold regions), and
    // its range lost the frames of from past it once from was deleted.
    const ShInt shot = GetTrackerShot(into);
    const int first = app.GetShotStart(shot), last = app.GetShotEnd(shot);
    const int n = last - first + 1;

    SetTrackerDone(into, 0);

    // Flags are only ever added.
    if (GetTrackerExportable(from)) SetTrackerExportable(into, 1);
    if (TrackerIsGolden(from)) SetTrackerGolden(into);
    if (IsTrackerShown(from)) SetTrackerShown(into, 1);

    if (GetTrackerPrimColor(from) != kTrackerColorUnset && GetTrackerPrimColor(into) == kTrackerColorUnset)
        SetTrackerPrimColor(into, GetTrackerPrimColor(from));
    if (GetTrackerAltColor(from) != kTrackerColorUnset && GetTrackerAltColor(into) == kTrackerColorUnset)
        SetTrackerAltColor(into, GetTrackerAltColor(from));

    // The constraints go together: a lock without its seed and link means nothing.
    if (GetTrackerAxisLock(from) && !GetTrackerAxisLock(into)) {
        SetTrackerAxisLock(into, GetTrackerAxisLock(from));
        SetTrackerSeedPos(into, GetTrackerSeedPos(from));
        SetTrackerIsPegged(into, GetTrackerIsPegged(from));
        SetTrackerIsSeed(into, GetTrackerIsSeed(from));
        SetTrackerLink(into, GetTrackerLink(from));
        SetTrackerDist(into, GetTrackerDist(from));
    }
    if (GetTrackerAxisPolarity(from) && !GetTrackerAxisPolarity(into))
        SetTrackerAxisPolarity(into, GetTrackerAxisPolarity(from));

    // A far direction and a near point cannot be averaged.
    if (GetTrackerGotFar(from) == GetTrackerGotFar(into)) {
        const int fromSolved = GetTrackerIsSolved(from) == 1, intoSolved = GetTrackerIsSolved(into) == 1;
        if (fromSolved && intoSolved) {
            SetTrackerSolvePos(into, (GetTrackerSolvePos(from) + GetTrackerSolvePos(into)) * 0.5, 1);
        } else if (fromSolved) {
            SetTrackerSolvePos(into, GetTrackerSolvePos(from), 1);
        } else if (intoSolved) {
            SetTrackerSolvePos(into, GetTrackerSolvePos(into), 1);
        }
    }

    if (n > 0) {
        // into's own weights are read before the first write changes the
        // interpolation between its keys.
        std::vector<double> before(n);
        for (int i = 0; i < n; i++) before[i] = GetTrackerWeight(into, first + i);
        for (int i = 0; i < n; i++) {
            const int f = first + i;
            if (TrackerWeightKeyIdx(from, f) < 0 && TrackerWeightKeyIdx(into, f) < 0) continue;
            SetTrackerWeight(into, f, std::min(before[i], std::max(GetTrackerWeight(from, f), 0.0)));
        }
    }

    SetIsZWT(into, IsZWT(from) && IsZWT(into) ? 1 : 0);

    std::vector<MergedFrame> recs(n > 0 ? n : 0);
    for (int i = 0; i < n; i++) {
        const int f = first + i;
        PoinT ua, ub;
        double fa = 0, fb = 0;
        const int sa = GetTrackerHistory(from, f, ua, fa, 0);
        const int sb = GetTrackerHistory(into, f, ub, fb, 0);
        const bool va = (sa & TrackValid) != 0, vb = (sb & TrackValid) != 0;
        PoinT p(0, 0);
        double fom = 0;
        int status = 0;
        if (va && vb) {
            status = sa | sb;
            p = (ua + ub) * 0.5;
            fom = (fa + fb) * 0.5;
        } else if (va) {
            status = sa;
            p = ua;
            fom = fa;
        } else if (vb) {
            status = sb;
            p = ub;
            fom = fb;
        } else {
            status = (sa | sb) & (TrackProcessed | TrackEnabled);
        }
        recs[i] = MergedFrame{static_cast<uint32_t>(status), static_cast<float>(p.x), static_cast<float>(p.y),
                              static_cast<float>(fom)};
    }
    WriteEnableRuns(*this, into, recs, first);
    WriteRecords(*this, into, recs, first);

    DeleteTrackerOffsetKey(into, 0, 8);
    SetTrackerDone(into, 1);
}

int TrackerAccess::ComboRatingCompare(const void* a, const void* b) {
    const double ra = static_cast<const ComboRating*>(a)->rating;
    const double rb = static_cast<const ComboRating*>(b)->rating;
    if (ra > rb) return -1;
    if (ra < rb) return 1;
    return 0;
}

namespace {

using ComboRating = TrackerAccess::ComboRating;

// Kind of a selected tracker: only trackers of one kind merge.
int ComboKind(TrackerAccess& access, TkInt t) {
    if (access.GetTrackerWantFar(t)) return 1;
    if (access.GetTrackerIsIndividual(t)) return 2;
    return 0;
}

double ComboRatingOf(TrackerAccess& access, TkInt t, int first, int last) {
    double r = 0;
    if (access.TrackerIsGolden(t)) r += 100000;
    if (access.GetTrackerIsPegged(t)) r += 10000;
    if (access.GetTrackerAxisLock(t)) r += 10000;
    if (access.GetTrackerLink(t) >= 0) r += 10000;
    if (access.IsZWT(t)) r -= 1000;
    if (access.GetTrackerIsSolved(t)) r += 1000;
    if (access.GetTrackerExportable(t)) r += 200;
    if (access.GetTrackerIsSeed(t)) r += 200;
    if (access.GetTrackerColor(t) != kTrackerColorUnset) r += 200;
    PoinT uv;
    double fom = 0;
    for (int f = first; f <= last; f++)
        if (access.GetTrackerHistory(t, f, uv, fom, 0) & TrackValid) r += 1;
    return r;
}

// The pattern or search extent keys of the ranked trackers onto dst: every key
// of the best, and a lesser tracker's key only at a frame still free.
void CopyExtentKeys(CvxI& app, const std::vector<ComboRating>& ranked, TkInt dst, int attr) {
    KeyAccessor to(2, &app, kClassTracker, dst, attr);
    for (size_t r = 0; r < ranked.size(); r++) {
        KeyAccessor from(2, &app, kClassTracker, ranked[r].tracker, attr);
        for (int k = 0, n = from.NKey(); k < n; k++) {
            const int frame = from.GetKeyTime(k);
            if (r > 0 && to.KeyIdx(frame) >= 0) continue;
            const PoinT value = from.GetPt(frame);
            const int type = from.GetKeyType(k);
            to.SetKeyPt(frame, value);
            to.SetKeyType(to.KeyIdx(frame), type);
        }
    }
}

}  // namespace

int TrackerAccess::CombineSelected() {
    CvxI& app = App();
    const int k = NSelected();
    if (k < 2) return -1;
    const ShInt shot = app.activeShot;
    const int first = app.GetShotStart(shot), last = app.GetShotEnd(shot);

    std::vector<ComboRating> ranked(k);
    for (int i = 0; i < k; i++) {
        const TkInt t = Selected(i);
        ranked[i] = ComboRating{t, ComboRatingOf(*this, t, first, last)};
        if (i > 0 && ComboKind(*this, t) != ComboKind(*this, ranked[i - 1].tracker)) return -2;
    }
    std::qsort(ranked.data(), ranked.size(), sizeof(ComboRating), ComboRatingCompare);
    const TkInt best = ranked[0].tracker;

    // The constraints are checked before the new tracker exists, so that a
    // refused set leaves the scene as it was.
    int anyExportable = 0, anySeed = 0, anyPegged = 0, polarity = 0, locks = 0, zwtCount = 0;
    Vector seed(0, 0, 0), nearSum(0, 0, 0), farSum(0, 0, 0);
    int nearCount = 0, farCount = 0;
    double prevDist = 0;
    TkInt prevLink = -1;
    for (const ComboRating& entry : ranked) {
        const TkInt t = entry.tracker;
        if (GetTrackerExportable(t)) anyExportable = 1;
        if (GetTrackerIsSeed(t)) anySeed = 1;
        if (GetTrackerIsPegged(t)) anyPegged = 1;
        polarity |= GetTrackerAxisPolarity(t);

        Vector p = GetTrackerSeedPos(t);
        const int l = GetTrackerAxisLock(t);
        double* pc[3] = {&p.x, &p.y, &p.z};
        double* sc[3] = {&seed.x, &seed.y, &seed.z};
        for (int a = 0; a < 3; a++)
            if ((l & 0x8) && (l & (1 << a))) *pc[a] = 0;
        for (int a = 0; a < 3; a++)
            if ((l & locks & (1 << a)) && *pc[a] != *sc[a]) return -3;
        for (int a = 0; a < 3; a++)
            if (l & (1 << a)) *sc[a] = *pc[a];
        locks |= l & 0x7;

        const double d = GetTrackerDist(t);
        if (prevDist != 0 && d != prevDist) return -4;
        const TkInt link = GetTrackerLink(t);
        if (prevLink >= 0 && link != prevLink) return -5;

        if (GetTrackerIsSolved(t) == 1) {
            if (GetTrackerGotFar(t)) {
                farSum = farSum + GetTrackerSolvePos(t);
                farCount++;
            } else {
                nearSum = nearSum + GetTrackerSolvePos(t);
                nearCount++;
            }
        }
        if (IsZWT(t)) zwtCount++;
        prevDist = d;
        prevLink = link;
    }

    const TkInt n = NewTracker(app.activeObj);
    // Whole: the trackers it replaces take their names with them.
    RString name;
    GetTrackerName(best, name);
    SetTrackerName(n, name);
    SetTrackerBackward(n, GetTrackerBackward(best));
    SetTrackerType(n, GetTrackerType(best));
    SetTrackerSizeUVDefault(n, GetTrackerSizeUVDefault(best));
    SetTrackerSearchDefault(n, GetTrackerSearchDefault(best));
    SetTrackerGain(n, GetTrackerGain(best));
    SetTrackerBright(n, GetTrackerBright(best));
    SetTrackerMixZone(n, GetTrackerMixZone(best));
    SetTrackerAutoKey(n, GetTrackerAutoKey(best));
    SetTrackerPrimColor(n, GetTrackerPrimColor(best));
    SetTrackerAltColor(n, GetTrackerAltColor(best));
    if (TrackerIsGolden(best)) SetTrackerGolden(n);
    if (GetTrackerWantFar(best)) SetTrackerWantFar(n, 1);

    // Script attributes: name strings at even positions, values after them.
    for (int i = 0, count = app.GetCount(kClassTracker, best, kTkUserAttrs); i < count; i += 2) {
        RString attr;
        app.GetRS(attr, kClassTracker, best, kTkUserAttrs, i);
        app.SetS(attr, kClassTracker, n, kTkUserAttrs, i);
        if (i + 1 >= count) break;
        const int type = app.GetType(kClassTracker, best, kTkUserAttrs, i + 1);
        if (type == kTypeDouble) {
            app.SetD(app.GetD(kClassTracker, best, kTkUserAttrs, i + 1), kClassTracker, n, kTkUserAttrs, i + 1);
        } else if (type == kTypeString) {
            RString value;
            app.GetRS(value, kClassTracker, best, kTkUserAttrs, i + 1);
            app.SetS(value, kClassTracker, n, kTkUserAttrs, i + 1);
        }
    }

    SetTrackerExportable(n, anyExportable);
    SetTrackerIsSeed(n, anySeed);
    SetTrackerIsPegged(n, anyPegged);
    if (locks) {
        SetTrackerAxisLock(n, locks);
        SetTrackerSeedPos(n, seed);
    }
    if (prevLink >= 0) SetTrackerLink(n, prevLink);

    if (nearCount > 0 && !GetTrackerWantFar(n)) {
        SetTrackerSolvePos(n, nearSum * (1.0 / nearCount), 1);
        SetTrackerGotFar(n, 0);
    } else if (farCount > 0) {
        const double len = Length(farSum);
        SetTrackerSolvePos(n, len > 0 ? farSum * (1.0 / len) : farSum, 1);
        SetTrackerGotFar(n, 1);
    }
    if (zwtCount == k) SetIsZWT(n, 1);
    SetTrackerAxisPolarity(n, (polarity & (polarity >> 4)) ? 0 : polarity);

    CopyExtentKeys(app, ranked, n, kTkPattern);
    CopyExtentKeys(app, ranked, n, kTkSearch);

    const int frames = last - first + 1;
    std::vector<MergedFrame> recs(frames > 0 ? frames : 0);
    for (int i = 0; i < frames; i++) {
        const int f = first + i;
        int status0 = 0, statusV = 0, statusW = 0, valid = 0, keyCount = 0;
        double weightSum = 0, keyWeightSum = 0, meritW = 0, meritPlain = 0;
        PoinT weighted(0, 0), plain(0, 0);
        for (const ComboRating& entry : ranked) {
            const TkInt t = entry.tracker;
            // A weight or position that is not a number (a damaged scene)
            // counts for nothing, so the merged key stays a number.
            const double raw = GetTrackerWeight(t, f);
            const bool weightOk = std::isfinite(raw);
            const double w = weightOk ? std::max(raw, 0.0) : 0.0;
            PoinT uv;
            double merit = 0;
            int s = GetTrackerHistory(t, f, uv, merit, 0);
            if (!std::isfinite(uv.x) || !std::isfinite(uv.y) || !std::isfinite(merit))
                s &= ~(TrackValid | TrackKeyed);
            status0 |= s & (TrackProcessed | TrackEnabled);
            if (s & TrackValid) {
                plain = plain + uv;
                meritPlain += merit;
                valid++;
                statusV |= s;
                if (!(s & (TrackEdgeMatch | TrackAtEdge))) {
                    statusW |= s;
                    weightSum += w;
                    weighted = weighted + uv * w;
                    // Weighted like the position, so the merged merit stays
                    // within the range of its sources.
                    meritW += merit * w;
                }
            }
            if (weightOk && TrackerWeightKeyIdx(t, f) >= 0) {
                keyCount++;
                keyWeightSum += w;
            }
        }
        if (keyCount > 0) SetTrackerWeight(n, f, keyWeightSum / keyCount);
        int status = status0;
        PoinT p(0, 0);
        double merit = 0;
        if (weightSum != 0) {
            status = statusW;
            p = weighted * (1.0 / weightSum);
            merit = meritW / weightSum;
        } else if (valid) {
            status = statusV;
            p = plain * (1.0 / valid);
            merit = meritPlain / valid;
        }
        recs[i] = MergedFrame{static_cast<uint32_t>(status), static_cast<float>(p.x), static_cast<float>(p.y),
                              static_cast<float>(merit)};
    }
    WriteEnableRuns(*this, n, recs, first);
    WriteRecords(*this, n, recs, first);
    SetTrackerDone(n, 1);

    app.DeleteSelectedTrackers(nullptr);
    SetSelected(TNTracker() - 1, 1);
    ReloadSelection();
    return 1;
}
