// Locks, weights and object relations of a solve's working model.

#include <algorithm>
#include <cmath>

#include "engine/phases/phase.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/crank.h"
#include "engine/solver/driver/keyed_fetch.h"
#include "engine/solver/driver/suffice.h"

namespace {

constexpr int kStatusMaskNormal = 258111;  // bits 0-5 and 12-17
constexpr int kStatusMaskTripod = 229432;  // bits 3-5 and 15-17: rotation only
constexpr int kLockStrengthAttr = 42;      // 42-47: x, y, z, tilt, pan, roll
constexpr int kDistanceStrengthAttr = 52;
constexpr int kDistanceValueAttr = 53;

// Axis k (0-5) takes part when the status has it or its changes-bit.
bool AxisInStatus(int s, int k) { return (s & (1 << k)) || (s & (1 << (12 + k))); }

Matrix Zero3() {
    Matrix m(3, 1);
    m.Zero();
    return m;
}

}  // namespace

void ObjTrace::LoadPathLock(Phase* phase) {
    int s = phase->GetSolverAxisLockStatus(domo) & (tripod ? kStatusMaskTripod : kStatusMaskNormal);
    if (s == 0) return;
    if (is_object) {
        is_object = 2;
        if (lens->camera) wld_scale = lens->camera->wld_scale;
    }
    pathIsLocked.assign(nframe, 0);
    pathZap.assign(nframe, 0);
    for (auto& w : lockWeight) w.assign(nframe, 0.0);
    bool anyPos = false, anyRot = false;
    for (int k = 0; k < 6; k++) {
        if (!AxisInStatus(s, k)) continue;
        (k < 3 ? anyPos : anyRot) = true;
    }
    if (anyPos) pathLock.assign(nframe, Zero3());
    if (anyRot) {
        rotateLock.assign(nframe, Zero3());
        Rca.assign(nframe, Zero3());
        savedRca.assign(nframe, Zero3());
    }
    std::vector<int> frames(realFrame, realFrame + nframe);
    for (int k = 0; k < 6 && nframe > 0; k++)
        if (AxisInStatus(s, k))
            phase->FetchKeyed(lockWeight[k].data(), frames.data(), nframe, 1, kClassObject, domo,
                              kLockStrengthAttr + k);
    // Axes the status leaves out (a tripod's position) are never locked.
    int axesKept = 0;
    for (int k = 0; k < 6; k++)
        if (AxisInStatus(s, k)) axesKept |= 1 << k;
    for (int i = 0; i < nframe; i++) {
        pathIsLocked[i] = pathZap[i] = 0;
        int u = phase->GetSolverAxisLock(domo, realFrame[i]);
        HexKey key{};
        if (!phase->GetObjHex(domo, realFrame[i], key, 1)) continue;
        int bits = (u & 0xFF) & ~(0x3F & ~axesKept);
        // A locked value that is not a number holds nothing: enforced, it
        // would put NaN into the pose and every adjustment after it. A
        // strength that is none (or infinite) holds hard, as the scene reads
        // such a strength.
        for (int k = 0; k < 6; k++) {
            if (!std::isfinite(lockWeight[k][i])) lockWeight[k][i] = 0;
            if (!std::isfinite(key.v[k])) {
                bits &= ~(1 << k);
                key.v[k] = 0;
            }
        }
        pathIsLocked[i] = static_cast<uint8_t>(bits);
        int zap = bits;
        for (int k = 0; k < 6; k++)
            if (lockWeight[k][i] != 0) zap &= ~(1 << k);
        pathZap[i] = static_cast<uint8_t>(zap);
        if (!pathLock.empty())
            for (int a = 0; a < 3; a++) pathLock[i].data[a] = key.v[a];
        if (!rotateLock.empty())
            for (int a = 0; a < 3; a++) rotateLock[i].data[a] = key.v[3 + a];
    }
}

void ObjTrace::LoadDistanceLock(Phase* phase) {
    if (!(phase->GetSolverAxisLockStatus(domo) & 0x80) || nframe == 0) return;
    hardDistance.assign(nframe, 0);
    valueDistance.assign(nframe, 0.0);
    weightDistance.assign(nframe, 0.0);
    std::vector<int> frames(realFrame, realFrame + nframe);
    phase->FetchKeyed(weightDistance.data(), frames.data(), nframe, 1, kClassObject, domo,
                      kDistanceStrengthAttr);
    phase->FetchKeyed(valueDistance.data(), frames.data(), nframe, 0, kClassObject, domo, kDistanceValueAttr);
    bool anyHard = false;
    for (int i = 0; i < nframe; i++) {
        if (!std::isfinite(weightDistance[i])) weightDistance[i] = 0;
        if (std::isfinite(valueDistance[i]) && (phase->GetSolverAxisLock(domo, realFrame[i]) & 0x80)) {
            if (weightDistance[i] == 0) hardDistance[i] = 1, anyHard = true;
        } else {
            weightDistance[i] = valueDistance[i] = 0;
        }
    }
    if (!anyHard) hardDistance.clear();
}

void ObjTrace::LoadFrozen(Phase* phase) {
    if (!(phase->GetSolverAxisLockStatus(domo) & 0x200)) return;
    freeze.assign(nframe, 0);
    for (int i = 0; i < nframe; i++)
        freeze[i] = (phase->GetSolverAxisLock(domo, realFrame[i]) & 0x200) ? 1 : 0;
}

void ObjTrace::LockRoll() {
    rollIsLocked = 1;
    if (is_object) {
        is_object = 2;
        if (lens->camera) wld_scale = lens->camera->wld_scale;
    }
    if (Rca.empty() && savedRca.empty()) {
        Rca.assign(nframe, Zero3());
        savedRca.assign(nframe, Zero3());
    }
}

namespace {

// Trackers of their own (not gap fillers) weighted on both frames.
int SharedTrackers(const ObjTrace* o, int a, int b) {
    int n = 0;
    for (const PtTrace* t : o->pt) {
        const int size = static_cast<int>(t->samples.size());
        if (!t->isFiller && a < size && b < size && t->samples[a].weight > 0 && t->samples[b].weight > 0) n++;
    }
    return n;
}

}  // namespace

// Where one tracker hands a tripod shot over, the turn about its ray is all
// the trackers leave open. A zero roll on every frame closes it only when the
// world is level with the pan: a camera looking down while it pans rolls in
// the start's world, which is level with its view. Holding the roll of one
// frame across each hand-over closes it and leaves every other roll to the
// trackers.
void ObjTrace::LockRollAtHandOvers() {
    LockRoll();
    rollHold.assign(nframe, kRollUnset);
}

void ObjTrace::MarkRollHandOver(int frame, int source) {
    if (!rollIsLocked || rollHold.empty() || frame < 0 || frame >= nframe) return;
    rollHold[frame] = kRollFree;
    int solved = 0;
    for (const PtTrace* t : pt)
        if (t->valid && !t->isFiller && frame < static_cast<int>(t->samples.size()) &&
            t->samples[frame].weight > 0)
            solved++;
    if (solved >= 2 || source < 0 || source >= nframe || SharedTrackers(this, source, frame) >= 2) return;
    rollHold[frame] = kRollHeld;
    // The pose starts as the source's; the roll goes on turning as it did
    // into the source, as a tilted pan's roll does from frame to frame.
    const int before = 2 * source - frame;
    if (Rca.empty() || before < 0 || before >= nframe || !camValid[before] || !camValid[source]) return;
    const double step = std::remainder(Rca[source].data[2] - Rca[before].data[2], 2 * M_PI);
    Rca[frame] = Rca[source];
    Rca[frame].data[2] += step;
    RfromTPR(Rc[frame], Rca[frame], is_object);
}

void ObjTrace::EnforceObjLocks(int frame) {
    if (pathIsLocked.empty()) return;
    Matrix ang(3, 1);
    for (int f = frame < 0 ? 0 : frame; f < nframe; f++) {
        if (frame >= 0 && f != frame) break;
        if (frame < 0 && !camValid[f]) continue;
        int bits = pathIsLocked[f];
        if (!bits) continue;
        if (!pathLock.empty())
            for (int a = 0; a < 3; a++)
                if (bits & (1 << a)) Pc[f].data[a] = pathLock[f].data[a];
        if (!rotateLock.empty() && (bits & 0x38)) {
            TPRfromR(ang, Rc[f], is_object);
            bool sameReading = !tripod && f < static_cast<int>(Rca.size());
            for (int a = 0; a < 3 && sameReading; a++)
                sameReading = std::fabs(std::remainder(Rca[f].data[a] - ang.data[a], 2 * M_PI)) < 1e-6;
            for (int a = 0; a < 3; a++)
                if (bits & (8 << a)) ang.data[a] = rotateLock[f].data[a];
            RfromTPR(Rc[f], ang, is_object);
            // The polish and the bundle rebuild the rotation from these
            // angles: left at the frame the pose was copied from, or at an
            // earlier solve's, an angle held hard (no step moves it) kept
            // that turn. Locked on every angle, the rotation is the lock's.
            // A moving object locked on some takes them too, its free
            // angles read from its rotation as it stands (a refine held on
            // two failed 1-2 degrees off them).
            // A camera locked on some keeps its own reading: the lock is set
            // on the start's reading, which may not be aligned to it (the
            // start's camera reads tilt 0, pan and roll a half turn, and a
            // roll of 0 set on it turns the camera over against the points
            // started with it).
            // Where its reading is the rotation's own and the camera
            // travels (its start turned onto what closes the world, or
            // solved free of the locks and turned onto them), the locked
            // angles go into it: left at the frame it was posed from, a hard
            // pan lock on one frame was missed by the orbit's step and more.
            // A tripod's start is turned onto nothing.
            if (((bits & 0x38) == 0x38 || is_object) && f < static_cast<int>(Rca.size())) {
                Rca[f] = ang;
            } else if (sameReading) {
                for (int a = 0; a < 3; a++)
                    if (bits & (8 << a)) Rca[f].data[a] = rotateLock[f].data[a];
                RfromTPR(Rc[f], Rca[f], is_object);
            }
        }
    }
}

void ObjTrace::EnforceRollLock(int frame) {
    if (!rollIsLocked) return;
    if (!rollHold.empty()) {
        // Frames posed from a seed (an earlier solution) keep their rolls,
        // the first frame after a hand-over held as it stands.
        for (int f = frame < 0 ? 0 : frame; f < nframe; f++) {
            if (frame >= 0 && f != frame) break;
            if (!camValid[f] || rollHold[f] != kRollUnset) continue;
            const bool handOver = f > 0 && camValid[f - 1] && SharedTrackers(this, f - 1, f) == 1;
            rollHold[f] = handOver ? kRollHeld : kRollFree;
        }
        return;
    }
    Matrix ang(3, 1);
    for (int f = frame < 0 ? 0 : frame; f < nframe; f++) {
        if (frame >= 0 && f != frame) break;
        if (!camValid[f]) continue;
        TPRfromR(ang, Rc[f], is_object);
        ang.data[2] = 0;
        RfromTPR(Rc[f], ang, is_object);
    }
}

int Crank::NetSoftLock(int obj) {
    ObjTrace* o = object[obj];
    int mask = 0;
    for (size_t i = 0; i < o->pathIsLocked.size(); i++) mask |= o->pathIsLocked[i] & ~o->pathZap[i];
    const LensTrace* L = o->lens;
    for (size_t i = 0; i < L->lensLock.size(); i++)
        if (L->lensLock[i] != 0 && L->lensWeight[i] != 0) {
            mask |= 0x40;
            break;
        }
    return mask;
}

void Crank::SetupWeightMultipliers() {
    for (int k = 0; k < nobject; k++) {
        ObjTrace* o = object[k];
        if (!o) continue;
        o->weightMultiplier =
            (o->ignore || o->nframe == 0)
                ? 0
                : (static_cast<double>(o->total_live_cnt) / o->nframe) * (o->weight / o->nframe);
    }
    for (int n = 0; n < nlens; n++) {
        double A = 0, B = 0;
        for (ObjTrace* o : lens[n]->objs) {
            if (o->ignore || !o->active || o->nframe == 0) continue;
            A += o->total_live_cnt * o->weight / o->nframe;
            B += o->weight * o->nframe;
        }
        lens[n]->weightMultiplier = B != 0 ? A / B : 0;
    }
}

int HoldTrace::CheckActive() {
    if (!obj->active) {
        active = 0;
        return 0;
    }
    int count = 0;
    double sum[3] = {0, 0, 0};
    for (int f = f0; f < f1 && f < obj->nframe; f++) {
        if (!obj->camValid[f] || !obj->lens->lensValid[f]) continue;
        count++;
        for (int a = 0; a < 3; a++) sum[a] += obj->Pc[f].data[a];
    }
    active = count;
    if (!count) return 0;
    for (int a = 0; a < 3; a++) pos.data[a] = sum[a] / count;
    for (int f = f0; f < f1 && f < obj->nframe; f++)
        if (obj->camValid[f] && obj->lens->lensValid[f]) obj->Pc[f] = pos;
    return count;
}

int Crank::LinkMaster(int obj) {
    ObjTrace* o = object[obj];
    if (!o) return -1;
    if (o->linkmaster_cached != -999) return o->linkmaster_cached;
    int m = -1;
    for (PtTrace* t : o->pt) {
        if (t->link_o < 0 || t->link_o == obj) continue;
        if (m == -1) {
            m = t->link_o;
        } else if (m != t->link_o) {
            m = -2;
            break;
        }
    }
    // Cached before asking the master, so mutual links end in -3 for both.
    o->linkmaster_cached = m;
    if (m >= 0 && LinkMaster(m) != -1) {
        m = -3;
        o->linkmaster_cached = m;
    }
    return m;
}

int ObjTrace::IsDominant() const {
    if (stereo == 1) {
        int d = lens->sterDominance;
        return (d == 0 || d == 2) ? 1 : -1;
    }
    if (stereo == 2) {
        const ObjTrace* first =
            (otherEye >= 0 && otherEye < crank->nobject) ? crank->object[otherEye] : nullptr;
        int d = first ? first->lens->sterDominance : -1;
        return (d == 1 || d == 3) ? 1 : -1;
    }
    return 0;
}

int Crank::IsDominant(int obj) { return object[obj] ? object[obj]->IsDominant() : 0; }

int ObjTrace::NeedsIncomingPath() const { return seed_mode == 1 || seed_mode == 3 || seed_mode == 5; }

int ObjTrace::HasIncomingPath() const { return NeedsIncomingPath() || seed_mode == 7; }

int Crank::MustNail(int obj, int frame, int offset, int* partial) {
    Suffice s(this, obj, frame, offset);
    return s.MustNail(partial);
}

void CvxI::ReqdTrackers(Pint o, int& recommended, int& minimum, int& tripodRecommended, int& tripodMinimum) {
    int mode = GetSolverMode(o);
    Pint cam = GetObjEffCamera(o);
    bool zoom = GetObjLensMode(cam >= 0 ? cam : o) == 2;
    if (mode == 2 || mode == 3) {
        recommended = 3, minimum = 2, tripodRecommended = 3, tripodMinimum = 2;
    } else if (mode == 9) {
        recommended = 1, minimum = 0, tripodRecommended = 1, tripodMinimum = 0;
    } else if (mode == 10) {
        recommended = minimum = tripodRecommended = tripodMinimum = 0;
    } else if (mode >= 0 && mode <= 10) {
        recommended = zoom ? 7 : 6, minimum = 4, tripodRecommended = 3, tripodMinimum = 2;
    } else {
        recommended = 6, minimum = 4, tripodRecommended = 6, tripodMinimum = 4;
    }
}
