// Feature-detection and tracking settings of a shot and the per-frame
// results automatic tracking keeps between runs.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/autotrack/areal_map.h"
#include "engine/scene/shot_access.h"
#include "engine/scene/shot_field_macros.h"
#include "engine/scenedb/cvxi.h"

namespace {

// Attribute numbers on the shot record. The detection table is indexed by setting, while skip
// flags, maps, velocities and cross blips are indexed by frame.
enum : int {
    kDetect = 11,  // child table of detection settings, by sub-index
    kSkip = 33,
    kArealMaps = 36,
    kAvgVelocity = 37,
    kScreenEnable = 38,
    kScreenLuma = 39,
    kScreenChroma = 40,
    kScreenHue = 41,
    kScreenHueTol = 42,
    kScreenRadius = 43,
    kScreenCoverage = 44,
    kCrossMaps = 73,
    kCrossBlips = 74,
};

}  // namespace

// Settings in the shot's detection table, by sub-index.
#define DETECT_INT(get, set, sub) SHOT_INT(get, set, kDetect, sub)
#define DETECT_DBL(get, set, sub) SHOT_DBL(get, set, kDetect, sub)

// The number is the setting's place in the stored table, so changing one would read another
// setting's value. The big and small blip variants sit next to each other.
DETECT_INT(GetShotBigBlipSize, SetShotBigBlipSize, 0)
DETECT_INT(GetShotSmallBlipSize, SetShotSmallBlipSize, 1)
DETECT_DBL(GetShotBigBlipThres, SetShotBigBlipThres, 2)
DETECT_DBL(GetShotSmallBlipThres, SetShotSmallBlipThres, 3)
DETECT_DBL(GetShotBigBlipMatch, SetShotBigBlipMatch, 4)
DETECT_DBL(GetShotSmallBlipMatch, SetShotSmallBlipMatch, 5)
DETECT_DBL(GetShotBigBlipMargin, SetShotBigBlipMargin, 6)
DETECT_DBL(GetShotSmallBlipMargin, SetShotSmallBlipMargin, 7)
DETECT_DBL(GetShotBigBlipDens, SetShotBigBlipDens, 8)
DETECT_DBL(GetShotSmallBlipDens, SetShotSmallBlipDens, 9)
DETECT_INT(GetShotEdgeSize, SetShotEdgeSize, 10)
DETECT_DBL(GetShotEdgeThreshold, SetShotEdgeThreshold, 11)
DETECT_DBL(GetShotEdgeContrast, SetShotEdgeContrast, 12)
DETECT_INT(GetShotEdgeMinChain, SetShotEdgeMinChain, 13)
DETECT_INT(GetShotEdgeIntersectDistance, SetShotEdgeIntersectDistance, 14)
DETECT_INT(GetShotEdgeIntersectMargin, SetShotEdgeIntersectMargin, 15)
DETECT_INT(GetShotEdgeCutoff, SetShotEdgeCutoff, 16)
DETECT_INT(GetShotEdgeBackup, SetShotEdgeBackup, 17)
DETECT_DBL(GetShotEdgeCurvature, SetShotEdgeCurvature, 18)
DETECT_DBL(GetShotEdgeSharp, SetShotEdgeSharp, 19)
DETECT_DBL(GetShotEdgeSaturation, SetShotEdgeSaturation, 20)

SHOT_INT(GetShotDoCorners, SetShotDoCorners, 104)
SHOT_INT(GetShotNNTileWidth, SetShotNNTileWidth, 129)
SHOT_INT(GetShotNNTileHeight, SetShotNNTileHeight, 130)
SHOT_INT(GetShotNNTilesPerBatch, SetShotNNTilesPerBatch, 131)
SHOT_DBL(GetShotNNMinAmplitude, SetShotNNMinAmplitude, 132)
SHOT_DBL(GetShotNNMinContrast, SetShotNNMinContrast, 133)
SHOT_DBL(GetShotNNBlipDensity, SetShotNNBlipDensity, 134)
SHOT_INT(GetShotScreenEnable, SetShotScreenEnable, kScreenEnable)
SHOT_DBL(GetShotScreenLuma, SetShotScreenLuma, kScreenLuma)
SHOT_DBL(GetShotScreenChroma, SetShotScreenChroma, kScreenChroma)
SHOT_DBL(GetShotScreenHue, SetShotScreenHue, kScreenHue)
SHOT_DBL(GetShotScreenHueTol, SetShotScreenHueTol, kScreenHueTol)
SHOT_DBL(GetShotScreenRadius, SetShotScreenRadius, kScreenRadius)
SHOT_DBL(GetShotScreenCoverage, SetShotScreenCoverage, kScreenCoverage)

#undef DETECT_INT
#undef DETECT_DBL
#undef SHOT_INT
#undef SHOT_DBL
#undef SHOT_STR

void ShotAccess::GetShotNNName(ShInt s, RString& out) const { App().GetRS(out, kClassShot, s, 128); }

// A null name is stored as an empty string.
void ShotAccess::SetShotNNName(ShInt s, const char* v) { App().SetS(v ? v : "", kClassShot, s, 128); }

void ShotAccess::SetShotScreenDefaults(ShInt s) {
    SetShotScreenEnable(s, 0);
    SetShotScreenLuma(s, 0.375);
    SetShotScreenChroma(s, 0.25);
    // In degrees, on the same scale that SetShotKeyColorFromRGB produces; -135 is the hue it
    // computes for pure green.
    SetShotScreenHue(s, -135.0);
    SetShotScreenHueTol(s, 10.0);
    SetShotScreenRadius(s, 20.0);
    SetShotScreenCoverage(s, 75.0);
}

// Derives the screen key's hue, luma and chroma from a packed colour with red in the lowest byte,
// then green, then blue. Pure green, 0x00FF00, gives c = 0.5, P = Q = -0.667 and e = 0.943, so hue
// -135, luma 0 and chroma 0.886 are stored.
void ShotAccess::SetShotKeyColorFromRGB(ShInt s, int colour) {
    const double red = colour & 0xFF, green = (colour >> 8) & 0xFF, blue = (colour >> 16) & 0xFF;
    // Green counts twice and 1020 is 4 * 255, so c runs from 0 for black to 1 for white.
    const double c = (2 * green + red + blue) / 1020;
    // Red alone can differ from c by at most 0.75, and so can blue; the factor 4/3 stretches that
    // to the range -1 to 1. Any grey gives 0 for both.
    const double P = (red / 255 - c) * 4 / 3, Q = (blue / 255 - c) * 4 / 3;
    const double e = std::sqrt(P * P + Q * Q);
    double hue = std::atan2(Q, P) * 180 / M_PI;
    if (hue > 180) hue -= 360;
    // The nominal colour sits halfway between threshold and full scale, so
    // a threshold of 2x - 1 puts it at x; below 0.5 half the value stands in.
    double luma = 2 * c - 1, chroma = 2 * e - 1;
    // Pure blue has c = 0.25, so 2c - 1 would be -0.5; 0.125 is stored instead. Without this step
    // dark colours would get a negative threshold.
    if (luma < 0) luma = c / 2;
    if (chroma < 0) chroma = e / 2;
    SetShotScreenHue(s, hue);
    SetShotScreenLuma(s, std::min(luma, 1.0));
    // The upper limit matters for strong colours: pure blue has e = 1.054, which would give a
    // chroma of 1.108.
    SetShotScreenChroma(s, std::min(chroma, 1.0));
}

// ---- Skip flags ----

int ShotAccess::GetShotSkipFrame(ShInt s, int frame) const { return App().GetC(kClassShot, s, kSkip, frame); }

void ShotAccess::SetShotSkipFrame(ShInt s, int frame, int flag) {
    App().SetC(flag, kClassShot, s, kSkip, frame);
}

void ShotAccess::ClearShotSkipFrame(ShInt s, int frame) {
    CvxI& app = App();
    int count = app.GetCount(kClassShot, s, kSkip);
    // Removes the flags from this frame to the end of the list, not one flag alone: with 100
    // entries, frame 30 deletes 70. A frame outside the list changes nothing.
    if (frame >= 0 && frame < count) app.Delete(count - frame, kClassShot, s, kSkip, frame);
}

// Finds the nearest frame without a skip flag, starting beside the given frame and never returning
// that frame itself. With frames 4 and 5 flagged, going forward from 3 gives 6 and going back from
// 6 gives 3. A direction of 0 counts as backward.
int ShotAccess::SkipPast(ShInt s, int frame, int direction) const {
    // Counted in 64 bits: the frame after a shot's last frame (or before its
    // first) may lie past the int range, where an int would wrap to the
    // other end and walk the whole range.
    if (direction <= 0) {
        const int64_t first = GetShotStart(s);
        for (int64_t f = int64_t(frame) - 1; f >= first; f--)
            if (!GetShotSkipFrame(s, int(f))) return int(f);
    } else {
        const int64_t last = GetShotEnd(s);
        for (int64_t f = int64_t(frame) + 1; f <= last; f++)
            if (!GetShotSkipFrame(s, int(f))) return int(f);
    }
    // Reached when the frames up to the shot's end on that side are all flagged, or when there are
    // none.
    return -1;
}

// ---- Areal and cross maps ----

namespace {

// Shared by both map kinds, which store the same record under different attributes. The output is
// filled in even when the result is 0, except when the pointer is null.
int GetMap(const CvxI& app, ShInt s, int attr, int frame, ArealMap* out) {
    if (!out) return 0;
    *out = ArealMap{};
    if (!app.Get(kTypeArealMap, out, sizeof(ArealMap), kClassShot, s, attr, frame)) {
        // No list at all: the same "no map" record a new shot's list defaults to.
        *out = NoArealMap();
        return 0;
    }
    // A stored entry may itself stand for "no map", marked by a negative source frame, so a
    // successful read alone is not enough to return 1.
    return out->sourceFrame >= 0 ? 1 : 0;
}

}  // namespace

int ShotAccess::GetShotArealMap(ShInt s, int frame, ArealMap* out) const {
    return GetMap(App(), s, kArealMaps, frame, out);
}

void ShotAccess::SetShotArealMap(ShInt s, int frame, const ArealMap* map) {
    // A null map is ignored; it does not erase the stored one.
    if (map) App().Set(kTypeArealMap, map, sizeof(ArealMap), kClassShot, s, kArealMaps, frame);
}

int ShotAccess::GetShotCrossMap(ShInt s, int frame, ArealMap* out) const {
    return GetMap(App(), s, kCrossMaps, frame, out);
}

void ShotAccess::SetShotCrossMap(ShInt s, int frame, const ArealMap* map) {
    if (map) App().Set(kTypeArealMap, map, sizeof(ArealMap), kClassShot, s, kCrossMaps, frame);
}

// ---- Average image velocity ----

int ShotAccess::GetShotAvgImgVel(ShInt s, int frame, PoinT& out) const {
    App().GetP(out, kClassShot, s, kAvgVelocity, frame);
    return 1;
}

void ShotAccess::SetShotAvgImgVel(ShInt s, int frame, const PoinT& v) {
    App().SetP(v, kClassShot, s, kAvgVelocity, frame);
}

// Replaces the entries first to last with newly inserted ones while later frames keep their
// places. With 10 entries and the range 3 to 5, three are deleted and three inserted, so the old
// entry 6 is still entry 6.
void ShotAccess::ClearShotAvgImgVel(ShInt s, int first, int last) {
    CvxI& app = App();
    int count = app.GetCount(kClassShot, s, kAvgVelocity);
    int n = last - first + 1;
    if (first < 0 || n <= 0) return;
    if (first < count) {
        // The range may run past the end, so only existing entries are deleted: with 4 entries and
        // the range 3 to 5 one goes, and the insert below brings the list to 6.
        int del = n < count - first ? n : count - first;
        app.Delete(del, kClassShot, s, kAvgVelocity, first);
    } else if (first > count) {
        // Fills the gap up to first, so that the insert below starts at the list's end: with 4
        // entries and the range 8 to 9, four are added here and two below. When first equals the
        // count there is no gap.
        app.Insert(first - count, kClassShot, s, kAvgVelocity, count);
    }
    app.Insert(n, kClassShot, s, kAvgVelocity, first);
}

// ---- Cross-blip indices ----

int ShotAccess::GetShotCrossBlipIndexCount(ShInt s, int frame) const {
    const CvxI& app = App();
    // An entry of another type counts as having no indices, so its length is not misread as
    // integers.
    if (app.GetType(kClassShot, s, kCrossBlips, frame) != kTypeIntArray) return 0;
    // The stored length is in bytes; 4 is the size of one index, as in the reads and writes below.
    return app.GetLength(kClassShot, s, kCrossBlips, frame) / 4;
}

int* ShotAccess::GetShotCrossBlipIndex(ShInt s, int frame, int* dst, int count) const {
    if (count <= 0) return nullptr;
    const CvxI& app = App();
    // Without a buffer the caller gets the pointer the scene hands out, not a copy made here, so
    // it must not be freed as if it were the caller's own.
    if (!dst)
        return static_cast<int*>(
            app.GetQuickDatumPtr(kTypeIntArray, count * 4, kClassShot, s, kCrossBlips, frame));
    // Cleared first, so places that the read does not fill hold 0 instead of leftover memory.
    std::memset(dst, 0, sizeof(int) * size_t(count));
    app.Get(kTypeIntArray, dst, count * 4, kClassShot, s, kCrossBlips, frame);
    return dst;
}

void ShotAccess::SetShotCrossBlipIndex(ShInt s, int frame, const int* src, int count) {
    // A count of 0 is accepted, even with a null source, and stores an array of no length. A
    // negative count, or a null source with a positive one, leaves the entry as it was.
    if (count < 0 || (count > 0 && !src)) return;
    App().Set(kTypeIntArray, src, count * 4, kClassShot, s, kCrossBlips, frame);
}
