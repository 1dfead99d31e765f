/*
 * Reads and edits the animated tone curves of a shot or prep-set record through the scene store.
 * The class holds nothing but the scene pointer: each call addresses the store afresh, going
 * through a temporary key accessor where it needs a control point's keys. Control points and
 * corner types live in two parallel lists, so inserting, deleting and copying change both, or take
 * the pending changes back to a mark when the second write fails. InitVidevi lays down the empty
 * structure, and the reset methods fill in the starting curves that GetShotPreKurveCPatDefaults
 * recognises.
 */
#include "engine/scene/color_curves.h"

#include "engine/scene/key_accessor.h"
#include "engine/scenedb/scene.h"

namespace {

// Attributes are formed as base + channel, so an unchecked channel would reach another field:
// points of channel 8 would be 143 + 8 = 151, the corner list of channel 0.
bool ValidChannel(int c) { return c >= 0 && c < kKurveChannels; }

// The corner type of a fresh control point of channel c.
int DefaultCorner(int c) { return c == 4 ? 1 : 0; }

}  // namespace

int ColorCurveAccess::GetShotPreKurveMode(ShInt shot) const {
    return scene_->GetI(kClassShot, shot, kAttrKurveMode);
}

int ColorCurveAccess::SetShotPreKurveMode(ShInt shot, int mode) {
    return scene_->SetI(mode, kClassShot, shot, kAttrKurveMode);
}

DRect ColorCurveAccess::GetShotPreKurveRange(ShInt shot) const {
    DRect r;
    r.left = scene_->GetD(kClassShot, shot, kAttrKurveRange, 0);
    r.top = scene_->GetD(kClassShot, shot, kAttrKurveRange, 1);
    r.right = scene_->GetD(kClassShot, shot, kAttrKurveRange, 2);
    r.bottom = scene_->GetD(kClassShot, shot, kAttrKurveRange, 3);
    return r;
}

int ColorCurveAccess::SetShotPreKurveRange(ShInt shot, const DRect& r) {
    // All four writes are attempted even after one fails, so a 0 result does not mean that the
    // stored range is unchanged.
    int ok = scene_->SetD(r.left, kClassShot, shot, kAttrKurveRange, 0);
    ok &= scene_->SetD(r.top, kClassShot, shot, kAttrKurveRange, 1);
    ok &= scene_->SetD(r.right, kClassShot, shot, kAttrKurveRange, 2);
    ok &= scene_->SetD(r.bottom, kClassShot, shot, kAttrKurveRange, 3);
    return ok;
}

int ColorCurveAccess::GetShotPreKurveNCP(ShInt shot, int c) const {
    if (!ValidChannel(c)) return 0;
    return scene_->GetCount(kClassShot, shot, kAttrKurvePoints + c);
}

PoinT ColorCurveAccess::GetShotPreKurveCP(ShInt shot, int c, int p, int frame) const {
    if (!ValidChannel(c)) return PoinT();
    KeyAccessor5 k(2, scene_, kClassShot, shot, kAttrKurvePoints + c, p);
    return k.GetPt(frame);
}

int ColorCurveAccess::SetShotPreKurveCP(ShInt shot, int c, int p, int frame, double x, double y) {
    // An invalid channel answers -1 here, as in ShotPreKurveCPKeyIdx, while the corner type and
    // key type setters answer 0.
    if (!ValidChannel(c)) return -1;
    KeyAccessor5 k(2, scene_, kClassShot, shot, kAttrKurvePoints + c, p);
    return k.SetKeyPt(frame, PoinT(x, y));
}

void ColorCurveAccess::GetShotPreKurveCPs(ShInt shot, int c, int frame, Tab<PoinT>& out) const {
    // The output is emptied first, so an invalid channel or one without points leaves it empty
    // rather than holding earlier contents.
    out.ZeroCount();
    int n = GetShotPreKurveNCP(shot, c);
    for (int p = 0; p < n; p++) out.Append(GetShotPreKurveCP(shot, c, p, frame));
}

void ColorCurveAccess::GetShotPreKurveCPs(ShInt shot, int c, int frame, Tab<double>& xs,
                                          Tab<double>& ys) const {
    Tab<PoinT> points;
    GetShotPreKurveCPs(shot, c, frame, points);
    ShotAdjustForKurveCornerType(shot, c, points, xs, ys);
}

void ColorCurveAccess::ShotAdjustForKurveCornerType(ShInt shot, int c, const Tab<PoinT>& points,
                                                    Tab<double>& xs, Tab<double>& ys) const {
    xs.ZeroCount();
    ys.ZeroCount();
    int n = points.Count();
    if (n == 0) return;
    xs.Append(points[0].x);
    ys.Append(points[0].y);
    // Four points with only point 1 a corner give x0, x1, x1, x2, x3. Corner types are looked up
    // by position, so the points must be the channel's own, in control-point order. A single point
    // is written once, because the last-point step below needs n >= 2.
    for (int i = 1; i <= n - 2; i++) {
        int copies = GetShotPreKurveCPCornerType(shot, c, i) == 1 ? 2 : 1;
        for (int k = 0; k < copies; k++) {
            xs.Append(points[i].x);
            ys.Append(points[i].y);
        }
    }
    if (n >= 2) {
        xs.Append(points[n - 1].x);
        ys.Append(points[n - 1].y);
    }
}

int ColorCurveAccess::InsertShotPreKurveCP(ShInt shot, int c, int p) {
    if (!ValidChannel(c)) return 0;
    // The point and its corner are one change (the corner list runs parallel
    // to the points): a write the store cannot record takes back those
    // before it, or every corner type after p would belong to the point
    // before its own.
    const int mark = scene_->pending.Count();
    // Read before any write: a record without a corner list may still gain a point, and only then
    // is a failed corner insert accepted below.
    const bool corners = scene_->GetSafeType(kClassShot, shot, kAttrKurveCorners + c) == kNodeList;
    const GenKey dflt = MakeGenKey(0, 0, 0, -1, kKeyCorner);
    // The order matters: the entry at p has to be opened before a key list can be placed in it,
    // and the corner is tried only once both point writes have succeeded.
    if (scene_->Insert(1, kClassShot, shot, kAttrKurvePoints + c, p) &&
        scene_->SetList(kTypeGenKey, &dflt, sizeof dflt, kClassShot, shot, kAttrKurvePoints + c, p) &&
        (scene_->Insert(1, kClassShot, shot, kAttrKurveCorners + c, p) || !corners))
        return 1;
    // Only changes made after the mark are undone, so earlier edits in the caller's open
    // transaction stay pending.
    scene_->TakeBackSince(mark);
    return 0;
}

int ColorCurveAccess::DeleteShotPreKurveCP(ShInt shot, int c, int p) {
    if (!ValidChannel(c)) return 0;
    // One change, as for an insertion; a corner list shorter than the points
    // has no element p to delete.
    const int mark = scene_->pending.Count();
    // With three points but a corner list of one element, deleting p = 2 makes this false, and
    // success then rests on the point alone.
    const bool corner = p >= 0 && p < scene_->GetCount(kClassShot, shot, kAttrKurveCorners + c);
    // Nothing has been changed yet if this first delete fails, so there is nothing to take back.
    if (!scene_->Delete(1, kClassShot, shot, kAttrKurvePoints + c, p)) return 0;
    if (scene_->Delete(1, kClassShot, shot, kAttrKurveCorners + c, p) || !corner) return 1;
    scene_->TakeBackSince(mark);
    return 0;
}

int ColorCurveAccess::GetShotPreKurveCPCornerType(ShInt shot, int c, int p) const {
    if (!ValidChannel(c)) return 0;
    return scene_->GetC(kClassShot, shot, kAttrKurveCorners + c, p);
}

int ColorCurveAccess::SetShotPreKurveCPCornerType(int type, ShInt shot, int c, int p) {
    if (!ValidChannel(c)) return 0;
    return scene_->SetC(type, kClassShot, shot, kAttrKurveCorners + c, p);
}

int ColorCurveAccess::GetShotPreKurveCPKeyType(ShInt shot, int c, int p, int frame) const {
    if (!ValidChannel(c)) return 0;
    KeyAccessor5 k(2, scene_, kClassShot, shot, kAttrKurvePoints + c, p);
    int idx = k.KeyIdx(frame);
    return idx >= 0 ? k.GetKeyType(idx) : 0;
}

int ColorCurveAccess::SetShotPreKurveCPKeyType(int type, ShInt shot, int c, int p, int frame) {
    if (!ValidChannel(c)) return 0;
    KeyAccessor5 k(2, scene_, kClassShot, shot, kAttrKurvePoints + c, p);
    int idx = k.KeyIdx(frame);
    // Only an existing key can change type: a frame between keys is left alone and answers 0, and
    // no key is created.
    return idx >= 0 ? k.SetKeyType(idx, type) : 0;
}

int ColorCurveAccess::DeleteShotPreKurveCPKey(ShInt shot, int c, int p, int frame, int flags) {
    if (!ValidChannel(c)) return 0;
    KeyAccessor5 k(2, scene_, kClassShot, shot, kAttrKurvePoints + c, p);
    return k.DeleteKeys(frame, flags, 0);
}

int ColorCurveAccess::GetShotPreKurveCPNKey(ShInt shot, int c, int p) const {
    if (!ValidChannel(c)) return 0;
    KeyAccessor5 k(2, scene_, kClassShot, shot, kAttrKurvePoints + c, p);
    return k.NKey();
}

int ColorCurveAccess::ShotPreKurveCPKeyIdx(ShInt shot, int c, int p, int frame) const {
    if (!ValidChannel(c)) return -1;
    KeyAccessor5 k(2, scene_, kClassShot, shot, kAttrKurvePoints + c, p);
    return k.KeyIdx(frame);
}

int ColorCurveAccess::GetShotPreKurveCPatDefaults(ShInt shot, int c) const {
    if (!ValidChannel(c)) return 0;
    if (GetShotPreKurveNCP(shot, c) != 2) return 0;
    // These values and the corner check below must stay in step with what ResetKurveChan writes.
    // The comparison can be exact because 0 and 1 have exact double representations.
    const PoinT want[2] = {PoinT(0, c == 4 ? 1 : 0), PoinT(1, 1)};
    for (int p = 0; p < 2; p++) {
        KeyAccessor5 k(2, scene_, kClassShot, shot, kAttrKurvePoints + c, p);
        // Requiring exactly one key, at frame 0, rules out animated points and also ensures that
        // Key(0) exists before it is read.
        if (k.NKey() != 1 || k.KeyIdx(0) != 0) return 0;
        const GenKey* key = k.Key(0);
        if (key->v[0] != want[p].x || key->v[1] != want[p].y) return 0;
        if (GetShotPreKurveCPCornerType(shot, c, p) != DefaultCorner(c)) return 0;
    }
    return 1;
}

int ColorCurveAccess::IsKurveKeyed(ShInt shot, int c, int frame) const {
    // A negative c scans channels 0 to 4. A c of 5 or more has a point count of 0, so the loop
    // finds nothing and the answer is 0.
    int first = c < 0 ? 0 : c, last = c < 0 ? kKurveChannels - 1 : c;
    for (int ch = first; ch <= last; ch++) {
        int n = GetShotPreKurveNCP(shot, ch);
        for (int p = 0; p < n; p++)
            if (ShotPreKurveCPKeyIdx(shot, ch, p, frame) >= 0) return 1;
    }
    return 0;
}

int ColorCurveAccess::CopyKurveFromTo(ShInt shot, int from, int to) {
    if (from == to || !ValidChannel(from) || !ValidChannel(to)) return 0;
    NodeHdr* points = scene_->GetTree(kClassShot, shot, kAttrKurvePoints + from);
    NodeHdr* corners = scene_->GetTree(kClassShot, shot, kAttrKurveCorners + from);
    // Both lists must exist in the source; otherwise the target keeps its curve. The answer is 0,
    // the same as for equal or invalid channels.
    if (!points || !corners) return 0;
    // Both clones are made before either write: the writes may move the source.
    NodeHdr* pointsCopy = points->Clone();
    NodeHdr* cornersCopy = corners->Clone();
    if (!pointsCopy || !cornersCopy) {
        delete pointsCopy;
        delete cornersCopy;
        return 0;
    }
    // One change: a copy the store cannot record takes back the points, or
    // they would be left over the old corner list.
    const int mark = scene_->pending.Count();
    // A tree passed to SetTree is treated as handed over even when the write fails, so only the
    // corner clone, not yet passed on, is deleted here.
    if (!scene_->SetTree(pointsCopy, kClassShot, shot, kAttrKurvePoints + to)) {
        delete cornersCopy;
        return 0;
    }
    if (scene_->SetTree(cornersCopy, kClassShot, shot, kAttrKurveCorners + to)) return 1;
    scene_->TakeBackSince(mark);
    return 0;
}

// Sets up structure and default elements only. The mode, the range values and the control points
// are left to ResetVidevi, so a record that has only been initialised does not count as being at
// its defaults.
void ColorCurveAccess::InitVidevi(int nodeClass, int record) {
    double zero = 0;
    scene_->SetList(kTypeDouble, &zero, sizeof zero, nodeClass, record, kAttrKurveRange);
    for (int c = 0; c < kKurveChannels; c++) {
        scene_->Sprout(nodeClass, record, kAttrKurvePoints + c);
        char corner = static_cast<char>(DefaultCorner(c));
        scene_->SetList(kTypeChar, &corner, 1, nodeClass, record, kAttrKurveCorners + c);
    }
}

void ColorCurveAccess::ResetVidevi(int nodeClass, int record) {
    scene_->SetI(0, nodeClass, record, kAttrKurveMode);
    // An existing range list is kept and only its elements are overwritten; the list is created
    // just when the record lacks one.
    if (scene_->GetSafeType(nodeClass, record, kAttrKurveRange) != kNodeList) {
        double zero = 0;
        scene_->SetList(kTypeDouble, &zero, sizeof zero, nodeClass, record, kAttrKurveRange);
    }
    // Same element order as in GetShotPreKurveRange: left 0, top 0, right 1, bottom 1.
    const double range[4] = {0, 0, 1, 1};
    for (int i = 0; i < 4; i++) scene_->SetD(range[i], nodeClass, record, kAttrKurveRange, i);
    for (int c = 0; c < kKurveChannels; c++) ResetKurveChan(nodeClass, record, c);
}

void ColorCurveAccess::ResetKurveChan(int nodeClass, int record, int c) {
    if (!ValidChannel(c)) return;
    const int pointsAttr = kAttrKurvePoints + c, cornersAttr = kAttrKurveCorners + c;
    // A record that never had its curve block gets the empty block first.
    if (scene_->GetSafeType(nodeClass, record, pointsAttr) != kNodeTable)
        scene_->Sprout(nodeClass, record, pointsAttr);
    // Old points are removed from index 0 in one call, so entries 0 and 1 written below are the
    // channel's only points.
    int n = scene_->GetCount(nodeClass, record, pointsAttr);
    if (n > 0) scene_->Delete(n, nodeClass, record, pointsAttr, 0);

    const GenKey dflt = MakeGenKey(0, 0, 0, 0, kKeyCorner);
    // Channels 0-3 get (0, 0) and (1, 1); channel 4 gets (0, 1) and (1, 1). Each point has a
    // single key at frame 0.
    const GenKey keys[2] = {MakeGenKey(0, c == 4 ? 1 : 0, 0, 0, kKeyCorner),
                            MakeGenKey(1, 1, 0, 0, kKeyCorner)};
    for (int p = 0; p < 2; p++) {
        // SetList puts in place the list and its default key; the Set after it stores the real key
        // as element 0, so the list has to come first.
        scene_->SetList(kTypeGenKey, &dflt, sizeof dflt, nodeClass, record, pointsAttr, p);
        scene_->Set(kTypeGenKey, &keys[p], sizeof keys[p], nodeClass, record, pointsAttr, p, 0);
    }

    char corner = static_cast<char>(DefaultCorner(c));
    if (scene_->GetSafeType(nodeClass, record, cornersAttr) != kNodeList) {
        scene_->SetList(kTypeChar, &corner, 1, nodeClass, record, cornersAttr);
    } else {
        // An existing corner list is emptied rather than replaced, which keeps its default
        // element.
        int m = scene_->GetCount(nodeClass, record, cornersAttr);
        if (m > 0) scene_->Delete(m, nodeClass, record, cornersAttr, 0);
    }
    // Both corners are written explicitly, so the corner list is again as long as the two-point
    // list it runs parallel to.
    scene_->SetC(corner, nodeClass, record, cornersAttr, 0);
    scene_->SetC(corner, nodeClass, record, cornersAttr, 1);
}
