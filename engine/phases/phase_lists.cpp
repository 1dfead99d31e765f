/*
 * Cuts one object's or shot's element out of the parallel lists of the phase records, matching by
 * id. Each public function settles the id and passes its attribute numbers to DropFromFamily,
 * which finds the matching elements and has DropElement remove them.
 */
#include "engine/phases/phase_lists.h"

#include <initializer_list>
#include <utility>
#include <vector>

#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kPhase = kClassPhase;

// Both ends are included: {32, 34} yields 32, 33, 34.
std::vector<int> Spans(std::initializer_list<std::pair<int, int>> spans) {
    std::vector<int> out;
    for (auto [a, b] : spans)
        for (int i = a; i <= b; i++) out.push_back(i);
    return out;
}

// Lists that are absent or too short for e are skipped.
void DropElement(CvxI& app, int phase, int e, const std::vector<int>& attrs) {
    for (int a : attrs)
        if (app.GetSafeType(kPhase, phase, a) == kNodeList && e < app.GetCount(kPhase, phase, a))
            app.Delete(1, kPhase, phase, a, e);
}

void DropFromFamily(CvxI& app, int index, RUID id, const std::vector<int>& attrs) {
    int idAttr = attrs.front();
    for (int p = 0, np = app.GetCount(kPhase); p < np; p++) {
        if (index >= 0) {
            if (index < app.GetCount(kPhase, p, idAttr) && app.GetRUID(kPhase, p, idAttr, index) == id)
                DropElement(app, p, index, attrs);
        } else {
            // Counts down because a removal shifts later elements: with matches at 2 and 3,
            // removing 3 first leaves 2 in place.
            for (int e = app.GetCount(kPhase, p, idAttr) - 1; e >= 0; e--)
                if (app.GetRUID(kPhase, p, idAttr, e) == id) DropElement(app, p, e, attrs);
        }
    }
}

}  // namespace

void DeleteObjFromPhases(CvxI& app, Pint o, RUID id) {
    static const std::vector<int> lists = Spans({{64, 78}, {128, 255}});
    if (o >= 0) id = app.GetObjID(o);
    DropFromFamily(app, o, id, lists);
}

void DeleteShotFromPhases(CvxI& app, ShInt s, RUID id) {
    static const std::vector<int> lists = Spans({{32, 34}, {42, 47}});
    if (s >= 0) id = app.GetShotID(s);
    DropFromFamily(app, s, id, lists);
}
