// Edits of one tracker's finished 2-D track: glitch repair, cloning,
// splitting and the offset channels. Each edit changes keys and the enable
// channel only and then re-tracks the frames it touched, so the history is
// always what a tracking run would produce from the new keys.

#include <cmath>
#include <cstring>
#include <string>

#include "engine/platform/loggia.h"
#include "engine/scene/ruid.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_access.h"
#include "engine/trackers/tracker_record.h"

namespace {

constexpr int kTk = kClassTracker;

PoinT TrackedPos(TrackerAccess& access, TkInt t, int f) {
    PoinT uv;
    double fom = 0;
    access.GetTrackerHistory(t, f, uv, fom, 0);
    return uv;
}

bool Finite(const PoinT& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

int IsValidAt(TrackerAccess& access, TkInt t, int f) {
    return (access.GetTrackerOutcome(t, f) & TrackValid) != 0;
}

// True when frame g would be keyed from its tracked position (it is valid
// and has no key) but that position is not a number: such a repair is
// refused before anything changes.
bool KeyWouldBeNaN(TrackerAccess& access, TkInt t, int g) {
    return !access.HasTrackerKey(t, g) && IsValidAt(access, t, g) && !Finite(TrackedPos(access, t, g));
}

void Say(const char* text) {
    if (loggia) loggia->ReportLogged(text);
}

}  // namespace

int TrackerAccess::Repair(TkInt t, int f, int force) {
    if (t < 0 || t >= TNTracker()) return 0;
    CvxI& app = App();
    const ShInt shot = GetTrackerShot(t);
    const int s = app.GetShotStart(shot), e = app.GetShotEnd(shot);
    if (f < s || f > e) return 0;
    const int locked = GetTrackerDone(t);
    if (locked && !force) {
        app.ReportLocked();
        return 0;
    }
    const int backward = GetTrackerBackward(t);
    auto retrack = [&](int g) { RunTracker(t, g, nullptr, nullptr, 0); };
    // A forced repair of a locked tracker unlocks it only around the change.
    auto begin = [&] {
        if (locked) SetTrackerDone(t, 0);
    };
    auto done = [&] {
        if (locked) SetTrackerDone(t, 1);
        return 1;
    };

    if ((f == s || !IsValidAt(*this, t, f - 1)) && f < e && GetTrackerEnable(t, f) && GetTrackerEnable(t, f + 1)) {
        // The start of a run: forward tracking starts from a key, so the key moves inward.
        if (!backward && KeyWouldBeNaN(*this, t, f + 1)) return 0;
        begin();
        if (!backward) {
            if (!HasTrackerKey(t, f + 1) && IsValidAt(*this, t, f + 1)) {
                SetTrackerKey(t, f + 1, TrackedPos(*this, t, f + 1), 0);
                retrack(f + 1);
            }
            SetTrackerEnable(t, f, 0);
            SetTrackerEnable(t, f + 1, 1);
        } else {
            SetTrackerEnable(t, f, 0);
        }
        retrack(f);
        return done();
    }
    if (f < e && IsValidAt(*this, t, f + 1)) {
        // Inside a run: the frame takes the mean of its neighbours as a key.
        if (f <= s || !IsValidAt(*this, t, f - 1)) return 0;
        const PoinT p = (TrackedPos(*this, t, f - 1) + TrackedPos(*this, t, f + 1)) * 0.5;
        // Neighbours without a usable position give no key to repair with.
        if (!Finite(p)) return 0;
        begin();
        if (!GetTrackerEnable(t, f)) SetTrackerEnable(t, f, 1);
        SetTrackerKey(t, f, p, 0);
        retrack(f);
        return done();
    }
    // The end of a run: backward tracking starts from a key, so it moves inward.
    if (f > s && GetTrackerEnable(t, f) && GetTrackerEnable(t, f - 1)) {
        if (backward && KeyWouldBeNaN(*this, t, f - 1)) return 0;
        begin();
        if (!backward) {
            SetTrackerEnable(t, f, 0);
        } else {
            if (!HasTrackerKey(t, f - 1) && IsValidAt(*this, t, f - 1)) {
                SetTrackerKey(t, f - 1, TrackedPos(*this, t, f - 1), 0);
                retrack(f - 1);
            }
            SetTrackerEnable(t, f, 0);
            SetTrackerEnable(t, f - 1, 1);
        }
        retrack(f);
        return done();
    }
    return 0;
}

int TrackerAccess::RepairVel(TkInt t, int f, int channel, int force) {
    double velPrev = 0, velHere = 0, velNext = 0;
    const int okPrev = GetTrkVel(t, f - 1, channel, &velPrev);
    const int okHere = GetTrkVel(t, f, channel, &velHere);
    const int okNext = GetTrkVel(t, f + 1, channel, &velNext);
    if (!okHere) return 0;
    if (okNext && !okPrev) return Repair(t, f - 1, force);
    if (okPrev && !okNext) return Repair(t, f, force);
    if (!okPrev && !okNext) return Repair(t, f, force);
    // A stray position at g makes the velocity jump at g and jump back at
    // g + 1: the larger change after f points at f, before it at f - 1.
    const double dPrev = velHere >= 0 ? velHere - velPrev : velPrev - velHere;
    const double dNext = velHere >= 0 ? velHere - velNext : velNext - velHere;
    return dPrev <= dNext ? Repair(t, f, force) : Repair(t, f - 1, force);
}

TkInt TrackerAccess::CloneTracker(TkInt t, const char* suffix, int addToObject) {
    CvxI& app = App();
    const TkInt n = TNTracker();
    // Only an existing tracker has a record to copy.
    if (t < 0 || t >= n) return -1;
    NodeHdr* node = app.GetTree(kTk, t);
    NodeHdr* copy = node ? node->Clone() : nullptr;
    if (!copy || !app.SetTree(copy, kTk, n)) return -1;
    const RUID r = CreateNewRUID();
    SetTrackerID(n, r);
    app.SetRUID(r, kTk, n, kTkPlanarLayer);

    std::string sfx = suffix ? suffix : "";
    int c = 0;
    if (!sfx.empty() && sfx.back() == '1') {
        sfx.pop_back();
        c = 1;
    }
    RString own;
    GetTrackerName(t, own);
    std::string base = static_cast<const char*>(own);
    if (!sfx.empty()) {
        size_t p = base.size();
        while (p > 0 && base[p - 1] >= '0' && base[p - 1] <= '9') p--;
        // A name that already ends in the suffix and a number goes back to its stem.
        if (p >= sfx.size() && base.compare(p - sfx.size(), sfx.size(), sfx) == 0) {
            if (p < base.size()) c = 1;
            base.resize(p - sfx.size());
        }
    }
    auto candidate = [&] { return base + sfx + (c ? std::to_string(c) : std::string()); };
    std::string name = candidate();
    for (TkInt i = 0; i < n;) {
        RString other;
        GetTrackerName(i, other);
        if (std::strcmp(other, name.c_str()) == 0) {
            c++;
            name = candidate();
            i = 0;
        } else {
            i++;
        }
    }
    SetTrackerName(n, name.c_str());

    if (addToObject) {
        const Pint o = GetTrackerObject(t);
        int32_t v = n;
        app.Set(kTypeInt, &v, sizeof v, kClassObject, o, kObjTrackers, NTracker(o));
    }
    // Every tracker index has its cache, also a clone the caller keeps out
    // of the object's list for now.
    ReloadTrackers();
    return n;
}

TkInt TrackerAccess::SplitTracker(TkInt t, int f) {
    CvxI& app = App();
    if (t < 0 || t >= TNTracker()) return -1;
    const ShInt shot = GetTrackerShot(t);
    const int s = app.GetShotStart(shot), e = app.GetShotEnd(shot);
    // The cut lies between f - 1 and f: both must be frames of the shot, or
    // one half would be empty (and the walks below would leave the shot).
    if (f <= s || f > e) {
        RString msg;
        msg.SPrintf("A tracker can be split only between two frames of its shot (%d to %d), not before %d.",
                    s, e, f);
        Say(msg);
        return -1;
    }
    const TkInt n = CloneTracker(t, "split", 1);
    if (n < 0) return -1;
    const int backward = GetTrackerBackward(t);
    const int solved = GetTrackerIsSolved(t) == 1;
    const int zwt = IsZWT(t);

    if (!backward) {
        if (IsValidAt(*this, t, f)) SetTrackerKey(n, f, TrackedPos(*this, t, f), 0);
        for (int g = f; g <= e; g++) {
            if (GetTrackerEnable(t, g)) SetTrackerEnable(t, g, 0);
            RunTracker(t, g, nullptr, nullptr, 0);
        }
        for (int g = s; g <= f - 1; g++) {
            if (GetTrackerEnable(n, g)) SetTrackerEnable(n, g, 0);
            RunTracker(n, g, nullptr, nullptr, 0);
        }
        SetTrackerEnable(n, f, 1);
    } else {
        if (IsValidAt(*this, t, f - 1)) SetTrackerKey(n, f - 1, TrackedPos(*this, t, f - 1), 0);
        for (int g = f - 1; g >= s; g--) {
            if (GetTrackerEnable(t, g)) SetTrackerEnable(t, g, 0);
            RunTracker(t, g, nullptr, nullptr, 0);
        }
        for (int g = e; g >= f; g--) {
            if (GetTrackerEnable(n, g)) SetTrackerEnable(n, g, 0);
            RunTracker(n, g, nullptr, nullptr, 0);
        }
        SetTrackerEnable(n, f - 1, 1);
    }

    if (solved) {
        if (zwt) {
            RunZWT(t);
            RunZWT(n);
        } else {
            SetIsZWT(t, 1);
            SetIsZWT(n, 1);
            RunZWT(t);
            RunZWT(n);
            SetIsZWT(t, 0);
            SetIsZWT(n, 0);
        }
    }
    return n;
}

void TrackerAccess::PreFlattenOffset(TkInt t, int f) {
    CvxI& app = App();
    const ShInt shot = GetTrackerShot(t);
    const int g = GetTrackerBackward(t) ? f + 1 : f - 1;
    if (g < app.GetShotStart(shot) || g > app.GetShotEnd(shot)) return;
    if (!GetTrackerOffsetActive(t, f) || !GetTrackerOffsetActive(t, g)) return;
    SetTrackerOffset(t, g, GetTrackerOffset(t, g));
}

void TrackerAccess::BakeOutOffset(TkInt t) {
    if (!TrackerOffsetPresent(t)) return;
    CvxI& app = App();
    if (GetTrackerDone(t)) {
        app.ReportLocked();
        return;
    }
    const ShInt shot = GetTrackerShot(t);
    const int s = app.GetShotStart(shot), e = app.GetShotEnd(shot);
    Tab<int32_t> marked;
    for (int g = s; g <= e; g++) {
        if (!GetTrackerOffsetActive(t, g)) continue;
        PoinT p;
        double fom = 0;
        if (!(GetTrackerHistory(t, g, p, fom, 1) & TrackValid)) continue;
        // An offset or position that is not a number is no key: the frame
        // keeps its tracked position.
        const PoinT key = p + GetTrackerOffset(t, g);
        if (!Finite(key)) continue;
        SetTrackerKey(t, g, key, 1);
        marked.Append(g);
    }
    DeleteTrackerOffsetKey(t, 0, 8);
    DeleteTrackerOffsetActiveKey(t, 0, 8);
    for (int g : marked) RunTracker(t, g, nullptr, nullptr, 0);
}
