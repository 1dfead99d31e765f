// The region rule at single points: the point query, the object partition of
// each frame's blips, and the test for the full-frame default set-up.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/autotrack/blip.h"
#include "engine/images/img_buffer.h"
#include "engine/images/shot_cache.h"
#include "engine/platform/loggia.h"
#include "engine/roto/roto_access.h"
#include "engine/roto/roto_splines.h"
#include "engine/roto/spliney.h"
#include "engine/scene/bin_accessor.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/node.h"

namespace {

// Every outline in this file is built with this tolerance, so the point query and the blip
// partition decide against the same curves.
constexpr double kOutlineTolerance = 0.001;

// Ignored splines and ones disabled at the frame take no part.
bool TakesPart(const CvxI& app, Spline s, int frame) {
    return !app.GetSplineIgnored(s) && app.GetSplineEnable(s, frame);
}

}  // namespace

// Splines are tried from the last listed to the first, and the first one found to contain the
// point settles the answer, so a later spline covers an earlier one. An object without a shot owns
// nothing and gets 0.
int RotoAccess::IsInsideActiveRegion(Pint obj, int frame, const PoinT& p) {
    CvxI& app = App();
    const ShInt shot = app.GetObjShot(obj);
    if (shot < 0) return 0;
    const double aspect = app.GetShotAspect(shot);
    // Outlines span -aspect to aspect in x while p.x spans -1 to 1. With an aspect of 1.5, an x of
    // 0.5 is tested at 0.75.
    const PoinT q(aspect * p.x, p.y);
    for (int i = app.NSpline(shot) - 1; i >= 0; i--) {
        const Spline s = app.SplRef(shot, i);
        if (!TakesPart(app, s, frame)) continue;
        const Spliney outline(&app, s, frame, kOutlineTolerance);
        if (outline.Failed()) {
            // Without it the splines below would decide: nothing is shown to belong.
            if (loggia) loggia->ReportLogged("Roto region: out of memory for a spline's outline");
            return 0;
        }
        if (!outline.Inside(q)) continue;
        const Pint o = GetSplineObj(s);
        // A spline given to -2 cuts a hole: it ends the search, hiding the splines below it, and
        // leaves the point to the alpha or default rule. Any other owner, -1 included, is final
        // here.
        if (o == -2) break;
        return o == obj ? 1 : 0;
    }
    if (app.AlphaSensitive(shot)) return app.DoesAlphaMatch(obj, app.FetchAlpha(shot, frame, p));
    return obj == -2 ? 1 : 0;
}

// Applies the rule of IsInsideActiveRegion to every blip of the frames first to last, storing the
// owner instead of testing one object. Skipped frames and frames without blips are passed over.
// Returns 0 when at least one frame was left as it was, though the frames after it are still done.
int RotoAccess::Partition(ShInt shot, int first, int last) {
    CvxI& app = App();
    int ok = 1;
    const double aspect = app.GetShotAspect(shot);
    std::vector<Pint> objects;
    for (Pint o = 0, n = app.NObj(); o < n; o++)
        if (app.GetObjShot(o) == shot) objects.push_back(o);
    std::vector<Spline> splines;
    std::vector<Pint> owners;
    for (int i = 0, n = app.NSpline(shot); i < n; i++) {
        splines.push_back(app.SplRef(shot, i));
        owners.push_back(GetSplineObj(splines.back()));
    }
    const bool alphaSensitive = app.AlphaSensitive(shot) != 0;

    for (int f = first; f <= last; f++) {
        if (app.GetShotSkipFrame(shot, f)) continue;
        const int n = app.NBlip(shot, f);
        if (n <= 0) continue;
        ImgBuffer* alpha = alphaSensitive ? app.BorrowImage(shot, f, 0) : nullptr;
        const int w = alpha ? alpha->Wid() : 0, h = alpha ? alpha->Hei() : 0;
        // Read as the point query reads it: a field's matte on its kept line.
        ShotCache* fields = alpha ? app.GetShotCache(shot) : nullptr;
        // Slots stay in step with splines and owners. A null slot marks a spline that takes no
        // part at this frame, so skipping it must not shift the others.
        std::vector<std::unique_ptr<Spliney>> outlines(splines.size());
        bool failed = false;
        for (size_t i = 0; i < splines.size() && !failed; i++)
            if (TakesPart(app, splines[i], f)) {
                outlines[i] = std::make_unique<Spliney>(&app, splines[i], f, kOutlineTolerance);
                failed = outlines[i]->Failed();
            }

        // A frame whose outlines cannot all be made keeps its blips as they were.
        ListHdr* list = failed ? nullptr : BlipAccess::BlankBlipList(n);
        if (!list) {
            char text[120];
            std::snprintf(text, sizeof text, "Roto partition: frame %d left unpartitioned: out of memory", f);
            if (loggia) loggia->ReportLogged(text);
            ok = 0;
        }
        if (list) {
            for (int b = 0; b < n; b++) {
                Blip blip;
                app.GetBlip(shot, f, b, blip);
                const PoinT q(aspect * blip.uv.x, blip.uv.y);
                Pint owner = -2;
                for (size_t i = outlines.size(); i-- > 0;) {
                    if (!outlines[i] || !outlines[i]->Inside(q)) continue;
                    owner = owners[i];
                    break;
                }
                // Reached both when no outline contains the blip and when the deciding spline
                // belongs to -2. Only then may the alpha choose an owner; without a match the blip
                // ends at -1.
                if (owner == -2) {
                    owner = -1;
                    if (alpha && !objects.empty()) {
                        double py = (blip.uv.y + 1) / 2 * h - 0.5;
                        if (fields) py = fields->KeptAlphaRow(f, py, h);
                        // Maps -1..1 to pixel centres at whole numbers. With w = 1920, a u of 0
                        // gives 959.5, midway between pixels 959 and 960, and a u of -1 gives
                        // -0.5, the left edge.
                        const double a = alpha->GetAlpha(PoinT((blip.uv.x + 1) / 2 * w - 0.5, py));
                        // There is no break, so when several objects match the same alpha, the one
                        // with the highest index gets the blip.
                        for (Pint o : objects)
                            if (app.DoesAlphaMatch(o, a)) owner = o;
                    }
                } else if (owner < 0) {
                    owner = -1;
                }
                blip.obj = int16_t(owner);
                // The blip was read whole and only its owner changed, so the copy carries its
                // other fields over unaltered.
                std::memcpy(list->Elem(b), &blip, sizeof blip);
            }
            app.ReplaceBlipList(shot, f, list);
        }
        // Pairs with BorrowImage above and is also reached when the outlines or the list failed,
        // so the image is not kept borrowed.
        if (alpha) alpha->OptRelease();
    }
    return ok;
}

// Returns 1 only for a single camera-owned spline that is enabled by one key, is neither ignored
// nor inverted, and whose four corner points cover the frame at every frame checked. The points
// must come in the order that NewSpline's mode 1 lays them down.
int RotoAccess::IsDefaultSpline(ShInt shot) {
    CvxI& app = App();
    if (app.NSpline(shot) != 1) return 0;
    const Spline s = app.SplRef(shot, 0);
    if (GetSplineObj(s) != app.GetShotCamera(shot) || GetSplineObj(s) < 0) return 0;
    const int first = app.GetShotStart(shot), last = app.GetShotEnd(shot);
    if (!GetSplineEnable(s, first) || GetSplineIgnored(s) || GetSplineInverted(s)) return 0;
    BinAccessor enable(&app, kClassSpline, s, kSplineEnable);
    if (enable.NKey() != 1) return 0;
    if (NSplinePt(s) != 6) return 0;
    for (int pt = 2; pt < 6; pt++)
        if (!GetSplinePtIsCorner(s, pt)) return 0;
    const double A = app.GetShotAspect(shot);
    const int W = app.GetWidth(shot), H = app.GetHeight(shot);
    if (W <= 0 || H <= 0) return 0;
    // Half a pixel each way, as the image is 2A wide and 2 high. With H = 1000, dy is 0.001 while
    // a pixel is 0.002 high. Corners beyond the frame edge pass too.
    const double dx = A / W, dy = 1.0 / H;
    // Past the longest key list every frame reads the same keys: checking
    // one frame beyond it stands for the rest of the shot.
    int keyed = 1;
    // Points 0 and 1 count as well, because their keys move the other four.
    for (int pt = 0; pt < 6; pt++) keyed = std::max(keyed, app.GetCount(kClassSplineKey, s, pt));
    // With first 0, last 500 and at most 3 keys a point, end is 3: frames 0 to 2 read their own
    // keys and frame 3 stands for 3 to 500. The sum is taken in 64 bits so that it cannot overflow
    // for a late first frame.
    const int end =
        last < first ? first - 1 : int(std::min<int64_t>(last, int64_t(std::max(first, 0)) + keyed));
    for (int f = first; f <= end; f++) {
        const PoinT p2 = GetSplinePtPos(s, 2, f, 0), p3 = GetSplinePtPos(s, 3, f, 0);
        const PoinT p4 = GetSplinePtPos(s, 4, f, 0), p5 = GetSplinePtPos(s, 5, f, 0);
        if (!(p2.x >= A - dx && p2.y <= -1 + dy && p3.x >= A - dx && p3.y >= 1 - dy && p4.x <= -(A - dx) &&
              p4.y >= 1 - dy && p5.x <= -(A - dx) && p5.y <= -1 + dy))
            return 0;
    }
    return 1;
}
