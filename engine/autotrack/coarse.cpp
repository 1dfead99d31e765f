/*
 * Estimates the motion of the image between two frames, before any linking, for one object.
 * Analyze tries the trackers valid at both frames first; failing that, it builds a VIBSet of big
 * blips for each frame and lets Eval test each pairing of a strong later blip with an earlier one
 * as a translation. Eval keeps the surviving hypotheses sorted by score, and the first becomes the
 * result. The two VIBSets read their limits from the owning Coarse, so ReadTuning must run before
 * they are built.
 */
#include "engine/autotrack/coarse.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/autotrack/blip_access.h"
#include "engine/autotrack/neighborhood.h"
#include "engine/images/easy_dib.h"
#include "engine/platform/loggia.h"
#include "engine/prefs/config_db.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"

namespace {


void CoarseLog(const char* text) {
    if (loggia) loggia->ReportLogged(text);
}

// The log folds the repeats of one frame pair after another into one line.
void LogTuning(int conf, const char* key, int value, int used) {
    char name[5];
    ConfigDB::FourQ(conf, name);
    char text[160];
    std::snprintf(text, sizeof text, "Coarse motion: configuration %s has %s %d, using %d", name, key, value, used);
    CoarseLog(text);
}

bool VIBCompare(const VIBlip& a, const VIBlip& b) { return a.blip.amplitude > b.blip.amplitude; }

}  // namespace

// ---- CoarseCoef ----

FPoint CoarseCoef::Apply(const FPoint& p) const {
    // Kind 0, which a zeroed record has, is the identity; 1 is a translation, 2 affine and 3
    // quadratic. An unknown kind sends each point to the origin.
    const double x = p.x, y = p.y;
    switch (kind) {
    case 0:
        return p;
    case 1:
        return FPoint(float(x + cx[0]), float(y + cy[0]));
    case 2:
        return FPoint(float(cx[0] + cx[1] * x + cx[2] * y), float(cy[0] + cy[1] * x + cy[2] * y));
    case 3: {
        // The products are single precision, the sums double.
        const double xx = p.x * p.x, xy = p.x * p.y, yy = p.y * p.y;
        return FPoint(float(cx[0] + cx[1] * x + cx[2] * y + cx[3] * xx + cx[4] * xy + cx[5] * yy),
                      float(cy[0] + cy[1] * x + cy[2] * y + cy[3] * xx + cy[4] * xy + cy[5] * yy));
    }
    default:
        return FPoint(0, 0);
    }
}

// Rotation by a about c, followed by the move that takes c to t. With c (1, 0), a quarter turn and
// t (5, 5), the constants are 5 and 4, so c lands on (5, 5) and (2, 0) on (5, 6).
void CoarseCoef::SetRotate(PoinT& c, double a, PoinT& t) {
    std::memset(this, 0, sizeof *this);
    kind = 2;
    const double ca = std::cos(a), sa = std::sin(a);
    cx[1] = ca;
    cx[2] = -sa;
    cx[0] = t.x - c.x * ca + c.y * sa;
    cy[1] = sa;
    cy[2] = ca;
    cy[0] = t.y - c.x * sa - c.y * ca;
}

// ---- VIBSet ----

VIBSet::VIBSet(CvxI* a, Coarse* owner, ShInt s, int o, int f)
    : app(a), coarse(owner), shot(s), object(o), frame(f) {
    // The order matters: the tiers are counted on the sorted list, and the neighbourhood is filled
    // up to tier2. FindAdj is left to the caller because its radius and tier choice differ between
    // the two frames.
    GetBigList(s, f);
    TopHat();
    BuildHood();
}

VIBSet::~VIBSet() { delete hood; }

void VIBSet::GetBigList(ShInt s, int f) {
    blips.clear();
    const int n = app->NBlip(s, f);
    Blip b;
    int size = -1;
    for (int i = 0; i < n; i++) {
        b = DefaultBlip();
        app->GetBlip(s, f, i, b);
        // Detection stores the big blips first, all of one size.
        if (i == 0) size = b.size;
        // The size is that of the frame's first blip, whichever object owns it, so the run ends at
        // the same place for each object.
        if (b.size != size) break;
        if (b.obj == object) blips.push_back(VIBlip{i, b, {}});
    }
    std::sort(blips.begin(), blips.end(), VIBCompare);
}

void VIBSet::TopHat() {
    const int n = int(blips.size());
    tier1 = tier2 = 0;
    if (n == 0) return;
    auto amp = [this](int r) { return blips[r].blip.amplitude; };
    // Both counts are held within 0 .. n, so tier1 <= tier2 <= n whatever the configuration says;
    // the loops that index blips by tier depend on it.
    int c = std::min(std::max(coarse->n1st, 0), n);
    for (int r = c + 1; r < n && amp(r) == amp(r - 1); r++) c = r;
    // min(c + n2nd, n) without the sum, which passes the int range for a
    // configuration's largest n2nd.
    int d = c + std::min(std::max(coarse->n2nd, 0), n - c);
    for (int r = d + 1; r < n && amp(r) == amp(r - 1); r++) d = r;
    tier1 = c;
    tier2 = d;
}

void VIBSet::BuildHood() {
    delete hood;
    hood = new Neighborhood(tier2, coarse->width, coarse->height, app->GetShotAspect(shot), nullptr);
    // Added in index order from 0, because the indices that Nearest returns are used directly as
    // indices into blips.
    for (int i = 0; i < tier2; i++) hood->Add(blips[i].blip.type, 0, blips[i].blip.uv);
}

void VIBSet::FindAdj(double radius, int allTiers) {
    int idx[Coarse::kMaxAdjacent];
    double dist[Coarse::kMaxAdjacent];
    // The bound keeps Nearest within idx and dist. The blip itself can be among the hits and then
    // uses up one of the k places, so fewer than k neighbours may remain.
    const int k = std::min(coarse->mxad, Coarse::kMaxAdjacent);
    for (int i = 0; i < tier2; i++) {
        VIBlip& b = blips[i];
        b.adj.clear();
        const int n = hood->Nearest(radius, -1, 0, b.blip.uv, idx, dist, k);
        for (int r = 0; r < n; r++)
            if (idx[r] != i && (allTiers || idx[r] < tier1)) b.adj.push_back(idx[r]);
    }
}

void VIBSet::Save(const char* path) {
    BITMAPINFOHEADER header{};
    void* bits = nullptr;
    app->GetDIB(shot, frame, header, &bits, nullptr, 0);
    if (!bits || header.biWidth <= 0 || header.biHeight <= 0) {
        std::free(bits);
        CoarseLog("Coarse motion: no image to mark the big blips on");
        return;
    }
    EasyDIB dib(header, bits);
    for (int i = 0; i < int(blips.size()); i++) {
        const FPoint uv = blips[i].blip.uv;
        // Normalised -1 .. 1 to pixel index, with pixel centres at whole numbers: at width 1920 a
        // u of 0 gives 959.5, which rint takes to the even 960.
        const double x = std::rint((double(uv.x) + 1) * 0.5 * dib.width - 0.5);
        const double y = std::rint((double(uv.y) + 1) * 0.5 * dib.height - 0.5);
        // Blips on the image only, judged before the conversion to int (a
        // position far off it, or no number, has no int): the pixel write
        // does not check.
        if (!(x >= 0 && y >= 0 && x < dib.width && y < dib.height)) continue;
        dib.SetPix(int(x), int(y), i < tier1 ? 0xFF0000 : i < tier2 ? 0xFFFF00 : 0x0000FF);
    }
    dib.Save(path);
}

// ---- Coarse ----

Coarse::Coarse(CvxI* a) : app(a) { std::memset(&coef, 0, sizeof coef); }

Coarse::~Coarse() {
    delete laterSet;
    delete earlierSet;
}

void Coarse::ReadTuning(Pint object) {
    conf = app->GetObjCoCoName(object);
    m1st = config.GetI(conf, ConfigCode("m1st"));
    n1st = config.GetI(conf, ConfigCode("n1st"));
    n2nd = config.GetI(conf, ConfigCode("n2nd"));
    mmat = config.GetI(conf, ConfigCode("mmat"));
    mxad = config.GetI(conf, ConfigCode("mxad"));
    adjd = config.GetD(conf, ConfigCode("adjd"));
    cdis = config.GetD(conf, ConfigCode("cdis"));
    mpan = config.GetD(conf, ConfigCode("mpan"));
    rctr = config.GetD(conf, ConfigCode("rctr"));
    // An adjacency query holds at most 32 results.
    if (mxad > kMaxAdjacent || mxad < 0) {
        const int used = mxad < 0 ? 0 : kMaxAdjacent;
        LogTuning(conf, "mxad", mxad, used);
        mxad = used;
    }
    // A hypothesis without a confirmed match has no score (0 / 0).
    if (m1st < 1) {
        LogTuning(conf, "m1st", m1st, 1);
        m1st = 1;
    }
}

int Coarse::Analyze(ShInt s, int object, int e, int l) {
    shot = s;
    earlier = e;
    later = l;
    width = app->GetWidth(s);
    height = app->GetHeight(s);
    // The width spans 2 normalised units, so a 16-pixel blip in a 1920-pixel frame is about
    // 0.0167. A width of 0 gives 0, and Covered then accepts nothing.
    bigSize = width > 0 ? 2.0 * app->GetShotBigBlipSize(s) / width : 0;
    ReadTuning(object);
    const int enac = config.GetI(conf, ConfigCode("enac"));

    if (CheckGolden(object, e, l)) return 1;
    // CheckGolden leaves coef alone when it finds nothing, so an estimate from an earlier call is
    // cleared here. The zeroed record is the identity, which is also the result when the analysis
    // is disabled or no hypothesis survives.
    std::memset(&coef, 0, sizeof coef);
    if (!enac) return 1;

    delete laterSet;
    delete earlierSet;
    candidates.clear();
    laterSet = new VIBSet(app, this, s, object, l);
    earlierSet = new VIBSet(app, this, s, object, e);
    // The later frame lists just its tier-1 neighbours, the earlier one all of tier 2: a strong
    // neighbour may have been weaker in the earlier frame and must still be found there.
    laterSet->FindAdj(adjd, 0);
    earlierSet->FindAdj(adjd, 1);
    for (int i = 0; i < laterSet->tier1; i++)
        for (int j = 0; j < earlierSet->tier2; j++) Eval(i, j);

    if (!candidates.empty()) {
        coef.kind = 1;
        coef.cx[0] = candidates[0].tx;
        coef.cy[0] = candidates[0].ty;
    }
    return 0;
}

int Coarse::CheckGolden(Pint object, int e, int l) {
    std::vector<PoinT> pe, pl;
    const int n = app->NTracker(object);
    for (int i = 0; i < n; i++) {
        const TkInt t = app->Tracker(object, i);
        if (!app->IsTrackerShown(t)) continue;
        PoinT a, b;
        double fom = 0;
        // A tracker counts only when valid at both frames, which keeps pe and pl parallel: entry i
        // of each is the same tracker.
        if (!(app->GetTrackerHistory(t, e, a, fom, 0) & TrackValid)) continue;
        if (!(app->GetTrackerHistory(t, l, b, fom, 0) & TrackValid)) continue;
        pe.push_back(a);
        pl.push_back(b);
    }
    if (pe.empty()) return 0;

    PoinT me, ml;
    for (size_t i = 0; i < pe.size(); i++) {
        me = me + pe[i];
        ml = ml + pl[i];
    }
    me = PoinT(me.x / pe.size(), me.y / pe.size());
    ml = PoinT(ml.x / pl.size(), ml.y / pl.size());
    std::memset(&coef, 0, sizeof coef);
    // The shift of the mean position; with a single tracker this translation is the final
    // estimate.
    coef.kind = 1;
    coef.cx[0] = ml.x - me.x;
    coef.cy[0] = ml.y - me.y;
    if (pe.size() >= 2) {
        double angle = 0;
        for (size_t i = 0; i < pe.size(); i++) {
            const PoinT g = pe[i] - me, h = pl[i] - ml;
            if ((g.x == 0 && g.y == 0) || (h.x == 0 && h.y == 0)) continue;
            const double a = std::atan2(h.y, h.x) - std::atan2(g.y, g.x);
            angle = a - 2 * M_PI * std::round(a / (2 * M_PI));
        }
        coef.SetRotate(me, angle, ml);
    }
    return 1;
}

int Coarse::Covered(VIBlip* b, PoinT offset, int type) {
    const double tol = cdis * bigSize;
    for (int m : b->adj) {
        const Blip& mb = earlierSet->blips[m].blip;
        if (!BlipTypeMatch(mb.type, type)) continue;
        // How far the neighbour's actual offset from b lies from the wanted one. Only neighbours
        // already in b's adjacency list are looked at, so the radius given to FindAdj limits the
        // reach as well.
        const double dx = offset.x - (double(mb.uv.x) - b->blip.uv.x);
        const double dy = offset.y - (double(mb.uv.y) - b->blip.uv.y);
        if (std::sqrt(dx * dx + dy * dy) < tol) return 1;
    }
    return 0;
}

int Coarse::Eval(int i, int j) {
    VIBlip& A = laterSet->blips[i];
    VIBlip& B = earlierSet->blips[j];
    // Cheap tests come first: an anchor too far from the image centre, then a shift beyond the
    // largest allowed pan, in either axis.
    if (std::fabs(A.blip.uv.x) > rctr || std::fabs(A.blip.uv.y) > rctr) return 0;
    const FPoint t(A.blip.uv.x - B.blip.uv.x, A.blip.uv.y - B.blip.uv.y);
    if (std::fabs(t.x) > mpan || std::fabs(t.y) > mpan) return 0;

    // Each strong neighbour of the later blip must have a counterpart around the earlier one, and
    // one miss rejects the pair. An anchor without neighbours passes.
    for (int ni : A.adj) {
        const Blip& N = laterSet->blips[ni].blip;
        const PoinT offset(double(N.uv.x) - A.blip.uv.x, double(N.uv.y) - A.blip.uv.y);
        if (!Covered(&B, offset, N.type)) return 0;
    }

    const double radius = app->GetShotBigBlipMatch(shot);
    const double margin = app->GetShotBigBlipMargin(shot);
    int idx[2], back[2];
    double d[2], e[2];
    int count = 0;
    double sum = 0;
    for (int k = 0; k < laterSet->tier1; k++) {
        const Blip& kb = laterSet->blips[k].blip;
        const FPoint q(kb.uv.x - t.x, kb.uv.y - t.y);
        int n = earlierSet->hood->Nearest(radius, kb.type, 0, q, idx, d, 2);
        // A runner-up nearly as close makes the match ambiguous, so it is not counted: distances
        // 0.010 and 0.012 with a margin of 0.005 are dropped. A single hit has no rival and
        // stands.
        if (n == 0 || (n == 2 && d[1] - d[0] < margin)) continue;
        const Blip& wb = earlierSet->blips[idx[0]].blip;
        const FPoint r(wb.uv.x + t.x, wb.uv.y + t.y);
        n = laterSet->hood->Nearest(radius, wb.type, 0, r, back, e, 2);
        if (n == 0 || (n == 2 && e[1] - e[0] < margin)) continue;
        // The way back must end at the blip it started from; otherwise two later blips could both
        // claim the same earlier one.
        if (back[0] != k) continue;
        count++;
        sum += d[0] + e[0];
    }
    if (count < m1st) return 1;

    const CoarseCandidate cand{i, j, double(t.x), double(t.y), count, sum / count};
    // The list stays sorted with the smallest score first. Stopping at a strictly greater score
    // puts a tie behind the hypotheses already filed.
    auto at = std::find_if(candidates.begin(), candidates.end(),
                           [&](const CoarseCandidate& c) { return c.score > cand.score; });
    if (at != candidates.end())
        candidates.insert(at, cand);
    else if (int(candidates.size()) < mmat)
        candidates.push_back(cand);
    // An insertion into a full list pushes the worst entry out here. The max keeps a negative mmat
    // from becoming a huge size.
    if (int(candidates.size()) > std::max(mmat, 0)) candidates.resize(std::max(mmat, 0));
    return 1;
}
