#pragma once
// Pattern trackers on rendered features, for the tracking runs' tests.

#include "engine/scenedb/cvxi.h"
#include "testsupport/rendered_footage.h"

namespace corvex::test {

// True when the feature is drawn whole (seen, not covered) at least margin
// pixels inside the width x height frame on each of frames 0 .. frames - 1.
inline bool SeenWholeThroughout(const shotkit::FeatureTruth& ft, int frames, double margin, int width,
                                int height) {
    for (int f = 0; f < frames; f++) {
        const PoinT& px = ft.pixel[size_t(f)];
        if (!(ft.visible[size_t(f)] && ft.drawn[size_t(f)] && !ft.occluded[size_t(f)] && px.x > margin &&
              px.x < width - margin && px.y > margin && px.y < height - margin))
            return false;
    }
    return true;
}

// Makes t a pattern tracker on from frame 0, keyed there on uv, with a
// pattern 2 half and a search 2 search pixels a side.
inline void KeyPatternTracker(CvxI& app, TkInt t, const PoinT& uv, double half, double search, int width,
                              int height) {
    app.SetTrackerType(t, kTrackerPattern);
    app.SetTrackerEnable(t, 0, 1);
    app.SetTrackerSizeUVDefault(t, PoinT(2 * half / width, 2 * half / height));
    app.SetTrackerSearchDefault(t, PoinT(2 * search / width, 2 * search / height));
    app.SetTrackerKey(t, 0, uv, 1);
}

}  // namespace corvex::test
