/*
 * Rewrites the alpha of pixels near the matte's edge, from their distance to the closest edge
 * point. The VSMatteAdj constructor gathers the edge points and builds the quadtree; Run then
 * hands out tiles, and ProcessPixel asks Closest for each pixel. Pixels are read from src and
 * written to dst, and the tree no longer changes, so no pixel's result depends on another's and
 * tiles may run in any order.
 */
#include "engine/viewshift/matte_adj.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "engine/images/img_buffer.h"
#include "engine/images/pixel_types.h"
#include "engine/platform/parallel_server.h"

namespace {

constexpr int kTile = 32;

class VSMatteAdjTiles : public ParallelTask {
public:
    VSMatteAdj* adj;
    void Run(int first, int count, int) override {
        for (int i = first; i < first + count; i++) adj->ProcessTile(i);
    }
};

unsigned char AlphaByte(double a) {
    return static_cast<unsigned char>(std::clamp(std::nearbyint(a), 0.0, 255.0));
}

}  // namespace

VEdgeCache::~VEdgeCache() { delete[] points; }

int VEdgeCache::Build(const PoinT* pts, int count, double r) {
    radius = r;
    memoryLost = 0;
    bounds = QuadBox{1e30, 1e30, -1e30, -1e30};
    for (int i = 0; i < count; i++) {
        bounds.x0 = std::min(bounds.x0, pts[i].x);
        bounds.y0 = std::min(bounds.y0, pts[i].y);
        bounds.x1 = std::max(bounds.x1, pts[i].x);
        bounds.y1 = std::max(bounds.y1, pts[i].y);
    }
    // Without points the bounds stay inside out and are not widened. Otherwise they grow by r, so
    // a position within reach of an outer point still passes the test in Closest.
    if (bounds.x0 <= bounds.x1 && bounds.y0 <= bounds.y1) {
        bounds.x0 -= r;
        bounds.y0 -= r;
        bounds.x1 += r;
        bounds.y1 += r;
    }
    // The nodes belong to the store, so root is cleared along with it; a null root is what makes
    // Closest answer -1.
    auto lost = [this] {
        store.FreeAll();
        root = nullptr;
        delete[] points;
        points = nullptr;
        pointCount = 0;
        memoryLost = 1;
        return 0;
    };
    delete[] points;
    points = new (std::nothrow) PoinT[size_t(count > 0 ? count : 1)];
    if (!points) return lost();
    if (count > 0) std::memcpy(static_cast<void*>(points), pts, sizeof(PoinT) * size_t(count));
    pointCount = count;
    try {
        auto filer = QuadFiler(store, [this](int i) {
            const PoinT& p = points[i];
            return QuadBox{p.x - radius, p.y - radius, p.x + radius, p.y + radius};
        });
        root = filer.Root(bounds);
        for (int i = 0; i < count; i++) filer.Insert(i, root);
    } catch (const std::bad_alloc&) {
        return lost();
    }
    return 1;
}

int VEdgeCache::Closest(const PoinT& p, double* d2out) const {
    double d2 = radius * radius;
    int best = -1;
    if (root && QuadBox{root->x0, root->y0, root->x1, root->y1}.Contains(p.x, p.y)) {
        // Points are filed by their whole square, so a single walk towards p is enough, without a
        // look at neighbouring nodes. The distance test then drops the square's corners: with
        // radius 5, an offset of (4, 4) gives 32, not below 25.
        for (const VEdgeNode* n = root; n; n = QuadChildAt(n, p.x, p.y))
            for (const VEdgeBlock* b = n->items; b; b = b->next)
                for (int k = 0; k < VEdgeBlock::kSlots && b->slot[k] >= 0; k++) {
                    const PoinT& q = points[b->slot[k]];
                    const double dx = q.x - p.x, dy = q.y - p.y, d = dx * dx + dy * dy;
                    if (d < d2) {
                        d2 = d;
                        best = b->slot[k];
                    }
                }
    }
    if (d2out) *d2out = d2;
    return best;
}

VSMatteAdj::VSMatteAdj(ImgBuffer* s, ImgBuffer* d, double in, double out, BigEasyTab<IPoint>& edgePixels)
    : src(s), dst(d) {
    width = d->Wid();
    height = d->Hei();
    // The distances are lengths: a negative one, NaN or an endless one is
    // none (an endless one would make every alpha (inf - d) / inf, no number).
    pullIn = in > 0 && std::isfinite(in) ? in : 0;
    pushOut = out > 0 && std::isfinite(out) ? out : 0;
    span = pullIn + pushOut;
    invSpan = span > 0 ? 1 / span : 0;
    // Rounds up so that a partial tile covers the rest: width 100 gives 131 / 32 = 4 tiles, the
    // last 4 pixels wide.
    tilesAcross = (width + kTile - 1) / kTile;
    tilesDown = (height + kTile - 1) / kTile;
    tileCount = tilesAcross * tilesDown;
    edges = new VEdgeCache;
    // An edge point left out would let the pixels beside it take a farther
    // one's colour and distance.
    BigEasyTab<PoinT> pts;
    for (int i = 0; i < edgePixels.Count() && !failed; i++) {
        const IPoint e = edgePixels[i];
        if (e.x < 0 || e.y < 0 || e.x >= src->Wid() || e.y >= src->Hei()) continue;
        unsigned char a = 0;
        src->GetAlpha(e.x, e.y, 1, &a);
        if (a && pts.Append(PoinT(e.x, e.y)) < 0) failed = 1;
    }
    // Build takes one contiguous array, while the table's items lie in separate blocks.
    std::vector<PoinT> flat;
    try {
        if (!failed) flat.resize(size_t(pts.Count()));
    } catch (const std::bad_alloc&) {
        failed = 1;
    }
    if (failed) return;
    for (int i = 0; i < pts.Count(); i++) flat[size_t(i)] = pts[i];
    // One search serves both sides, so it reaches as far as the larger distance; ProcessPixel then
    // checks the distance of the pixel's own side.
    if (!edges->Build(flat.data(), int(flat.size()), std::max(pullIn, pushOut))) failed = 1;
}

VSMatteAdj::~VSMatteAdj() { delete edges; }

void VSMatteAdj::Run() {
    if (!(span > 0) || failed) return;  // no distance: nothing to adjust
    if (task_server && task_server->Threads() > 0) {
        VSMatteAdjTiles task;
        task.adj = this;
        task_server->Run(&task, 0, tileCount, 1);
    } else {
        for (int t = 0; t < tileCount; t++) ProcessTile(t);
    }
}

void VSMatteAdj::ProcessTile(int tile) {
    const int x0 = (tile % tilesAcross) * kTile, y0 = (tile / tilesAcross) * kTile;
    const int x1 = std::min(width, x0 + kTile), y1 = std::min(height, y0 + kTile);
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) ProcessPixel(x, y);
}

void VSMatteAdj::ProcessPixel(int x, int y) {
    double d2 = 0;
    const int i = edges->Closest(PoinT(x, y), &d2);
    if (i < 0) return;
    const PoinT& E = edges->points[i];
    const int ex = int(E.x), ey = int(E.y);
    FPixel colour;
    unsigned char aE = 0, a = 0;
    src->GetPix(ex, ey, 1, &colour);
    src->GetAlpha(ex, ey, 1, &aE);
    src->GetAlpha(x, y, 1, &a);
    if (a == 0) {
        // With both distances 4, a pixel 1 away from an edge pixel of alpha 255 has dist 2 and
        // gets (4 - 2) / 8 * 255 = 63.75, stored as 64. At dist 4 the alpha reaches 0.
        const double dist = std::sqrt(d2) + aE / 255.0;
        if (dist > pushOut) return;
        unsigned char out = AlphaByte((pushOut - dist) * invSpan * 255);
        dst->SetPix(x, y, 1, &colour);
        dst->SetAlpha(x, y, 1, &out);
    } else {
        // With the same distances, the edge pixel itself has dist 0 and gets 4 / 8 * 255 = 127.5,
        // stored as 128. At dist 4 the result is 255, and deeper pixels are left alone. The colour
        // stays as it was.
        const double dist = std::max(0.0, std::sqrt(d2) - 1 + aE / 255.0);
        if (dist > pullIn) return;
        unsigned char out = AlphaByte((dist + pushOut) * invSpan * 255);
        dst->SetAlpha(x, y, 1, &out);
    }
}
