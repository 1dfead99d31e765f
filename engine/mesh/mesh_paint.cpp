// Paint strokes of a mesh's texture alpha: the stroke records and their
// editing, and the blockwise painter.

#include "engine/mesh/mesh_paint.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "engine/mesh/mesh_access.h"
#include "engine/platform/loggia.h"
#include "engine/platform/spline.h"
#include "engine/roto/pnpoly.h"
#include "engine/scenedb/cvxi.h"

namespace {
constexpr int kMesh = kClassMesh;
// Edge length in texels of the square tiles the painter works in. Each tile is one job, and tiles
// never share a texel, so several can be painted at the same time without locking.
constexpr int kBlock = 16;
// A stroke resampled past this many points is refused (painted as nothing):
// only a hostile record gets there.
constexpr size_t kMaxStrokePoints = size_t(1) << 22;

void LogStroke(const char* text) {
    if (loggia) loggia->ReportLogged(text);
}
}  // namespace

// ---- Stroke records ----

int MeshAccess::NStroke(Mint m) const {
    return MeshCheck(m, "NStroke") ? MeshListCount(m, kMeshAttrStrokes) : 0;
}
int MeshAccess::NStrokePos(Mint m) const {
    return MeshCheck(m, "NStrokePos") ? MeshListCount(m, kMeshAttrStrokePoints) : 0;
}
// The record is zeroed before the lookup, so an index that names no stroke comes back with cnt 0,
// a stroke without positions.
void MeshAccess::GetStrokeHeader(Mint m, int i, StrokeHeader& out) const {
    std::memset(&out, 0, sizeof out);
    if (MeshElemExists(m, kMeshAttrStrokes, i, "GetStrokeHeader"))
        App().Get(kTypeStrokeHeader, &out, sizeof out, kMesh, m, kMeshAttrStrokes, i);
}
void MeshAccess::SetStrokeHeader(Mint m, int i, const StrokeHeader& h) {
    if (!MeshElemCheck(m, kMeshAttrStrokes, i, "SetStrokeHeader")) return;
    const char none[64] = {};
    EnsureMeshList(m, kMeshAttrStrokes, kTypeStrokeHeader, none, sizeof none);
    App().Set(kTypeStrokeHeader, &h, sizeof h, kMesh, m, kMeshAttrStrokes, i);
}
void MeshAccess::GetStrokePos(Mint m, int i, PoinT& out) const {
    out = PoinT();
    if (MeshElemExists(m, kMeshAttrStrokePoints, i, "GetStrokePos"))
        App().Get(kTypePoint, &out, sizeof out, kMesh, m, kMeshAttrStrokePoints, i);
}
void MeshAccess::SetStrokePos(Mint m, int i, const PoinT& p) {
    if (!MeshElemCheck(m, kMeshAttrStrokePoints, i, "SetStrokePos")) return;
    const PoinT origin;
    EnsureMeshList(m, kMeshAttrStrokePoints, kTypePoint, &origin, sizeof origin);
    App().Set(kTypePoint, &p, sizeof p, kMesh, m, kMeshAttrStrokePoints, i);
}
// The new header goes in at index n, the current count, which appends it. Its start is the current
// end of the shared position list, where AddToStroke puts the next position. Returns the new
// stroke's index, or -1 for a bad mesh.
int MeshAccess::StartStroke(Mint m, double dens, double sz, double sharp, int keyt) {
    if (!MeshCheck(m, "StartStroke")) return -1;
    StrokeHeader h;
    std::memset(&h, 0, sizeof h);
    h.dens = float(dens), h.sz = float(sz), h.sharp = float(sharp);
    h.start = NStrokePos(m), h.cnt = 0, h.keyt = keyt;
    const int n = NStroke(m);
    SetStrokeHeader(m, n, h);
    return n;
}
// Only the newest stroke can grow: the position is appended to the end of the shared list, and
// only the last header's stretch ends there. Returns that stroke's index, or -1 when there is no
// stroke yet.
int MeshAccess::AddToStroke(Mint m, const PoinT& p) {
    if (!MeshCheck(m, "AddToStroke")) return -1;
    const int n = NStroke(m);
    if (n == 0) return -1;
    SetStrokePos(m, NStrokePos(m), p);
    StrokeHeader h;
    GetStrokeHeader(m, n - 1, h);
    h.cnt++;
    SetStrokeHeader(m, n - 1, h);
    return n - 1;
}
// Positions of all strokes lie in one list, so removing a stretch shifts the later ones. With
// starts 0, 3, 7 and counts 3, 4, 2, deleting stroke 1 removes positions 3 to 6, and the header
// that had start 7 gets 3.
void MeshAccess::DeleteStroke(Mint m, int stroke) {
    if (!MeshElemExists(m, kMeshAttrStrokes, stroke, "DeleteStroke")) return;
    CvxI& app = App();
    StrokeHeader h;
    GetStrokeHeader(m, stroke, h);
    if (h.cnt > 0 && h.start >= 0) app.Delete(h.cnt, kMesh, m, kMeshAttrStrokePoints, h.start);
    app.Delete(1, kMesh, m, kMeshAttrStrokes, stroke);
    // The header that followed the deleted one now has its index, so the loop begins at stroke
    // itself, not one after it.
    for (int i = stroke; i < NStroke(m); i++) {
        StrokeHeader l;
        GetStrokeHeader(m, i, l);
        l.start = int32_t(int64_t(l.start) - h.cnt);
        SetStrokeHeader(m, i, l);
    }
}
int MeshAccess::IdentifyStroke(Mint m, int pos) const {
    if (!MeshCheck(m, "IdentifyStroke")) return -1;
    for (int i = 0, n = NStroke(m); i < n; i++) {
        StrokeHeader h;
        GetStrokeHeader(m, i, h);
        // The stretch is half open, so a stroke with cnt 0 matches nothing. The sum is taken in 64
        // bits because start and cnt come from stored records and could overflow an int.
        if (h.start <= pos && pos < int64_t(h.start) + h.cnt) return i;
    }
    return -1;
}
void MeshAccess::DeleteStrokePos(Mint m, int pos) {
    if (!MeshElemExists(m, kMeshAttrStrokePoints, pos, "DeleteStrokePos")) return;
    // A position outside every stroke is left alone: no stroke's stretch
    // could be kept consistent by removing it.
    const int s = IdentifyStroke(m, pos);
    if (s < 0) return;
    StrokeHeader h;
    GetStrokeHeader(m, s, h);
    h.cnt--;
    SetStrokeHeader(m, s, h);
    App().Delete(1, kMesh, m, kMeshAttrStrokePoints, pos);
    // Later stretches move down by one to follow the removed position. With strokes at 0 to 2 and
    // 3 to 4, deleting position 1 leaves the first with cnt 2 and the second with start 2.
    for (int i = s + 1; i < NStroke(m); i++) {
        StrokeHeader l;
        GetStrokeHeader(m, i, l);
        l.start--;
        SetStrokeHeader(m, i, l);
    }
}
// Both lists are reset together, since a header's start means nothing without the positions it
// indexes.
void MeshAccess::DeleteAllStrokes(Mint m) {
    if (!MeshCheck(m, "DeleteAllStrokes")) return;
    const char none[64] = {};
    const PoinT origin;
    App().SetList(kTypeStrokeHeader, none, sizeof none, kMesh, m, kMeshAttrStrokes);
    App().SetList(kTypePoint, &origin, sizeof origin, kMesh, m, kMeshAttrStrokePoints);
}

void MeshAccess::Paint(Mint m, FRGBA* texels, int width, int height, int newestOnly) {
    if (!MeshCheck(m, "Paint") || !texels || width <= 0 || height <= 0) return;
    const int n = NStroke(m);
    if (n == 0) return;
    MTGPaintTask task(&App(), m, texels, width, height);
    for (int s = newestOnly ? n - 1 : 0; s < n; s++) {
        task.SetupSpots(s);
        task.SetupBlocks();
        task.SetupTodo();
        const int todo = task.TodoCount();
        if (task_server && task_server->Threads() > 0)
            task_server->Run(&task, 0, todo, 1);
        else
            task.Run(0, todo, 0);
    }
}

// ---- The painter ----

MTGPaintTask::MTGPaintTask(CvxI* app, Mint mesh, FRGBA* texels, int width, int height)
    : app_(app), mesh_(mesh), tex_(texels), w_(width), h_(height) {
    // Rounded up so that a partial block covers the remainder: a width of 100 gives 7 blocks, the
    // last 4 texels wide.
    bx_ = (w_ + kBlock - 1) / kBlock;
    by_ = (h_ + kBlock - 1) / kBlock;
    blocks_.resize(size_t(bx_) * by_);
    todo_.reserve(100);
}

// The second argument is a count, not an end index.
void MTGPaintTask::Run(int first, int count, int) {
    for (int i = first; i < first + count; i++) PaintBlock(i);
}

void MTGPaintTask::SetupSpots(int s) {
    StrokeHeader h;
    app_->GetStrokeHeader(mesh_, s, h);
    // Strokes come from scene files unchecked: a radius beyond the texture's
    // reach, or one that is not a number, paints as if it just covered it.
    const int side = std::max(w_, h_);
    // The size is a fraction of the longer side: 0.05 on a 1024 by 512 texture is a radius of 51.2
    // texels and a margin of 52.
    r_ = double(h.sz) * side;
    // Written as a negated comparison so that NaN, which fails every comparison, also becomes 0.
    if (!(r_ >= 0)) r_ = 0;
    r_ = std::min(r_, 2.0 * side);
    margin_ = int(std::ceil(r_));
    invR_ = r_ > 0 ? 1.0 / r_ : 0.0;
    dens_ = h.dens;
    sharp_ = h.sharp;
    invSoft_ = sharp_ < 1 ? 1.0 / (1.0 - sharp_) : 0.0;
    pts_.clear();
    dir_.clear();
    len_.clear();
    const int total = app_->NStrokePos(mesh_);
    // Positions far outside the texture (or not numbers) are held to a
    // margin around it, so that every later cast and count stays bounded.
    const double reach = 4.0 * side;
    // Stored positions run from 0 to 1 across the texture, 1 being the last texel, hence the
    // factors w_ - 1 and h_ - 1.
    auto scaled = [&](int i) {
        PoinT p;
        app_->GetStrokePos(mesh_, i, p);
        auto hold = [&](double v) { return std::isfinite(v) ? std::clamp(v, -reach, reach) : 0.0; };
        return PoinT(hold(p.x * (w_ - 1)), hold(p.y * (h_ - 1)));
    };
    // Positions outside the stored list are not painted.
    const int start = std::max(0, h.start);
    const int end = int(std::min<int64_t>(total, int64_t(h.start) + std::max(0, h.cnt)));
    // Resampling finer than a twentieth of a texel changes no texel; the
    // floor keeps a tiny brush from multiplying the points without bound.
    const double step = std::max(0.2 * r_, 0.05);
    if (h.keyt == 0) {
        for (int i = start; i < end; i++) pts_.push_back(scaled(i));
        ExpandSpline(step);
    } else if (h.keyt == 1) {
        if (start >= end) return;
        PoinT k = scaled(start);
        pts_.push_back(k);
        // v is the distance left to the next resampled point, carried across corners to keep the
        // spacing even. With step 2 and a first segment of 5, points fall at 2 and 4, the corner
        // itself is added at 5, and v becomes 1 for the next segment.
        double v = step;
        for (int i = start + 1; i < end; i++) {
            const PoinT q = scaled(i);
            double g = std::hypot(q.x - k.x, q.y - k.y);
            while (g > v) {
                if (pts_.size() >= kMaxStrokePoints) {
                    LogStroke("Paint: a stroke resamples to too many points; it is not painted.");
                    pts_.clear();
                    return;
                }
                k = PoinT(k.x + (q.x - k.x) * v / g, k.y + (q.y - k.y) * v / g);
                pts_.push_back(k);
                g = std::hypot(q.x - k.x, q.y - k.y);
                v = step;
                if (g <= step) break;
            }
            pts_.push_back(q);
            v -= g;
            k = q;
        }
    } else {
        return;
    }
    // A lone point becomes one segment of length 0, so that PaintBlock's distance to a segment
    // gives a round dot.
    if (pts_.size() == 1) {
        dir_.push_back(PoinT(1, 0));
        len_.push_back(0);
    }
    for (size_t j = 0; j + 1 < pts_.size(); j++) {
        const PoinT d = pts_[j + 1] - pts_[j];
        const double l = std::hypot(d.x, d.y);
        // Coincident points get an arbitrary unit direction, which avoids dividing by zero;
        // PaintBlock skips such segments.
        dir_.push_back(l > 0 ? PoinT(d.x / l, d.y / l) : PoinT(1, 0));
        len_.push_back(l);
    }
}

// Replaces the points by samples of a smooth curve through them, with x and y each a spline over
// the summed straight distance between points. SegPt evaluates it from the knots in s_, kx_ and
// ky_ and the coefficients in kx2_ and ky2_.
void MTGPaintTask::ExpandSpline(double step) {
    const int n = int(pts_.size());
    if (n < 2) return;
    s_.assign(size_t(n), 0);
    kx_.resize(size_t(n));
    ky_.resize(size_t(n));
    for (int j = 0; j < n; j++) {
        kx_[j] = pts_[j].x, ky_[j] = pts_[j].y;
        if (j) s_[j] = s_[j - 1] + std::hypot(pts_[j].x - pts_[j - 1].x, pts_[j].y - pts_[j - 1].y);
    }
    const double total = s_[n - 1];
    if (!(total > 0)) return;
    // Equal consecutive points would give the spline a repeated knot.
    std::vector<double> s2, x2, y2;
    for (int j = 0; j < n; j++)
        if (j == 0 || s_[j] > s_[j - 1]) s2.push_back(s_[j]), x2.push_back(kx_[j]), y2.push_back(ky_[j]);
    s_ = s2, kx_ = x2, ky_ = y2;
    const int k = int(s_.size());
    kx2_.resize(size_t(k));
    ky2_.resize(size_t(k));
    spline(s_.data(), kx_.data(), k, kx2_.data());
    spline(s_.data(), ky_.data(), k, ky2_.data());
    // Compared as a double before the cast below, since a huge quotient would not fit an int.
    if (total / step >= double(kMaxStrokePoints)) {
        LogStroke("Paint: a stroke resamples to too many points; it is not painted.");
        pts_.clear();
        return;
    }
    // Rounding up keeps the spacing at or below step: a length of 10 with step 3 gives 4 pieces of
    // 2.5.
    const int mcount = int(std::ceil(total / step));
    const PoinT first = pts_[0];
    pts_.clear();
    // The first position is kept, so that a closed smooth stroke still
    // starts and ends on the same point.
    pts_.push_back(first);
    for (int i = 1; i <= mcount; i++) pts_.push_back(SegPt(i * total / mcount));
    // The end is set to the exact last knot because SetupBlocks recognises a closed stroke by
    // exact equality of its first and last points, which spline rounding could break.
    if (mcount > 0) pts_.back() = PoinT(kx_.back(), ky_.back());
}

PoinT MTGPaintTask::SegPt(double s) const {
    const int k = int(s_.size());
    return PoinT(splint(s_.data(), kx_.data(), kx2_.data(), k, s),
                 splint(s_.data(), ky_.data(), ky2_.data(), k, s));
}

// Records for each block the lowest and highest index of the points whose brush square reaches it.
// Points between the two need not touch the block; the range only bounds the search in PaintBlock.
// An untouched block keeps first above last.
void MTGPaintTask::SetupBlocks() {
    for (Block& b : blocks_) b = Block{INT_MAX, INT_MIN, 0};
    const int n = int(pts_.size());
    const bool closed = n >= 3 && pts_[0].x == pts_[n - 1].x && pts_[0].y == pts_[n - 1].y;
    int c0 = INT_MAX, c1 = INT_MIN, r0 = INT_MAX, r1 = INT_MIN;
    const int R = margin_;
    for (int i = 0; i < n; i++) {
        const double x = pts_[i].x, y = pts_[i].y;
        // Far-off points (from hostile positions) clamp before the casts.
        auto lo = [](double v) { return int(std::clamp(std::floor(v), 0.0, 1e9)) / kBlock; };
        // Rounding up may include one block too many but never one too few: 40 gives 55 / 16,
        // block 3, though texel 40 lies in block 2. The cap keeps the index within the grid.
        auto hi = [](double v, int cap) {
            return int(std::min<double>((std::clamp(std::ceil(v), -1e9, 1e9) + 15) / kBlock, cap));
        };
        const int bc0 = lo(x - R), bc1 = hi(x + R, bx_ - 1);
        const int br0 = lo(y - R), br1 = hi(y + R, by_ - 1);
        for (int br = br0; br <= br1; br++)
            for (int bc = bc0; bc <= bc1; bc++) {
                Block& b = blocks_[size_t(br) * bx_ + bc];
                b.first = std::min(b.first, i);
                b.last = std::max(b.last, i);
            }
        if (closed && bc0 <= bc1 && br0 <= br1) {
            c0 = std::min(c0, bc0), c1 = std::max(c1, bc1);
            r0 = std::min(r0, br0), r1 = std::max(r1, br1);
        }
    }
    // A closed stroke also fills its inside, so the whole rectangle of blocks its points reach is
    // marked as a candidate; IsInterior then decides texel by texel. If no point reached the
    // texture, the bounds stay reversed and nothing is marked.
    if (closed)
        for (int br = r0; br <= r1; br++)
            for (int bc = c0; bc <= c1; bc++) blocks_[size_t(br) * bx_ + bc].inside = 1;
}

void MTGPaintTask::SetupTodo() {
    todo_.clear();
    for (int b = 0; b < int(blocks_.size()); b++)
        if (blocks_[b].first <= blocks_[b].last || blocks_[b].inside) todo_.push_back(b);
}

// Brush strength at distance d: full up to the fraction sharp_ of the radius, then falling
// linearly to 0 at the rim. With sharp_ 0.5 and radius 10, distance 4 gives 1, 7.5 gives 0.5 and
// 10 gives 0.
double MTGPaintTask::Sharp(double d) const {
    const double x = d * invR_;
    if (x <= sharp_) return 1.0;
    if (x < 1) return (1 - x) * invSoft_;
    return 0.0;
}

int MTGPaintTask::IsInterior(int x, int y) const {
    const int n = int(pts_.size());
    if (n < 3) return 0;
    // The last point repeats the first, so n - 1 is the number of edges. Any nonzero winding
    // counts as inside, including where the outline overlaps itself.
    return wn_PnPoly(PoinT(x, y), pts_.data(), n - 1) != 0;
}

void MTGPaintTask::PaintBlock(int todo) {
    const int b = todo_[size_t(todo)];
    const Block& blk = blocks_[size_t(b)];
    const int y0 = kBlock * (b / bx_), x0 = kBlock * (b % bx_);
    const int y1 = std::min(y0 + kBlock, h_), x1 = std::min(x0 + kBlock, w_);
    const int np = int(pts_.size());
    int s0 = 0, s1 = -1;
    if (blk.first <= blk.last) {
        // The segment that ends in the first reaching point starts one point earlier. At the other
        // end, the stroke's final point starts no segment: with 5 points and a range of 2 to 4,
        // segments 1 to 3 are measured.
        s0 = std::max(blk.first - 1, 0);
        s1 = blk.last;
        if (s1 + 1 >= np && np > 1) s1--;
        s1 = std::min(s1, int(len_.size()) - 1);
    }
    const bool pos = dens_ >= 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            float& alpha = tex_[size_t(y) * w_ + x].a;
            double l = 0;
            if (s0 <= s1) {
                double d = INFINITY;
                for (int j = s0; j <= s1; j++) {
                    // A zero-length step between two points measures nothing;
                    // only a lone point is its own segment.
                    if (len_[j] == 0 && np > 1) continue;
                    const PoinT& p = pts_[size_t(j)];
                    // The texel is projected onto the segment and held to its ends, which gives
                    // the stroke round caps and joins.
                    const double t = std::clamp(dir_[j].x * (x - p.x) + dir_[j].y * (y - p.y), 0.0, len_[j]);
                    d = std::min(d, std::hypot(x - (p.x + t * dir_[j].x), y - (p.y + t * dir_[j].y)));
                }
                // Only the nearest distance counts, so a stroke that crosses itself does not build
                // up density there.
                const double strength = Sharp(d) * dens_;
                // The sign of the density picks the blend: positive moves alpha towards 1,
                // negative scales it towards 0. At full strength an alpha of 0.2 becomes 0.6 with
                // density 0.5, and 0.1 with density -0.5.
                if (pos) {
                    l = std::max(0.0, strength);
                    if (!blk.inside) {
                        alpha = float((1 - l) * alpha + l);
                        continue;
                    }
                } else {
                    l = std::min(0.0, strength);
                }
            }
            // Inside a closed stroke the full density applies whatever the distance to the
            // outline. Taking the stronger of it and the brush value, instead of adding them,
            // keeps the soft edge from showing as a seam.
            if (blk.inside && IsInterior(x, y)) {
                if (pos) {
                    l = std::max(l, double(dens_));
                    alpha = float((1 - l) * alpha + l);
                    continue;
                }
                l = std::min(l, double(dens_));
            }
            alpha = pos ? float((1 - l) * alpha + l) : float((1 + l) * alpha);
        }
}
