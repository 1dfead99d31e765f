// The coverage rasteriser of planar masks and the masks made with it: a
// tracker's own splines on its sampling grid, the planes of higher layers
// hiding what lies behind them, and the shot's garbage mattes.

#include "engine/planar/planar_masks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/planar/zp_image.h"
#include "engine/planar/zwarper.h"
#include "engine/platform/float_kernels.h"
#include "engine/platform/loggia.h"
#include "engine/platform/parallel_server.h"
#include "engine/roto/spliney.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_access.h"

namespace {

void OutOfMemory(const char* text) {
    if (loggia) loggia->ReportLogged(text);
}

// A sub-sample shift beyond 4 would only overflow the sub-sample grid.
int ClampShift(int k) { return k < 0 ? 0 : k > 4 ? 4 : k; }

void Grow(RecT& box, int x, int y) {
    box.left = std::min(box.left, x);
    box.top = std::min(box.top, y);
    box.right = std::max(box.right, x);
    box.bottom = std::max(box.bottom, y);
}

// One crossing list per sub-sample row, each sorted ascending.
using CrossingRows = std::vector<std::vector<double>>;

void Insert(std::vector<double>& row, double x) {
    row.insert(std::upper_bound(row.begin(), row.end(), x), x);
}

// Crossings of the outline (sub-sample coordinates) with the sub-sample rows
// 0 .. rows - 1. A downward edge counts its upper end row and not its lower
// one, an upward edge the reverse; a level edge on a whole row gives both
// ends. Edges with a coordinate that is not finite are left out: they bound
// nothing and would break the ordering.
void Cross(const std::vector<PoinT>& pts, int rows, CrossingRows& out) {
    out.assign(size_t(rows), {});
    for (size_t i = 0; i + 1 < pts.size(); i++) {
        const double x0 = pts[i].x, y0 = pts[i].y, x1 = pts[i + 1].x, y1 = pts[i + 1].y;
        if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) continue;
        const double slope = y0 != y1 ? (x1 - x0) / (y1 - y0) : 0;
        if (y0 < y1) {
            const double end = std::min(y1, double(rows));
            for (double r = std::max(std::ceil(y0), 0.0); r < end; r += 1)
                Insert(out[size_t(r)], x0 + (r - y0) * slope);
        } else if (y0 > y1) {
            const double end = std::max(y1, -0.5);
            for (double r = std::min(std::floor(y0), double(rows - 1)); r > end; r -= 1)
                Insert(out[size_t(r)], x0 + (r - y0) * slope);
        } else if (y0 == std::floor(y0) && y0 >= 0 && y0 <= rows - 1) {
            Insert(out[size_t(y0)], x0);
            Insert(out[size_t(y0)], x1);
        }
    }
}

inline void AddClamped(float& v, float d) { v = std::min(1.0f, std::max(0.0f, v + d)); }

// Fills the inside spans of the crossing lists into plane 0, one pixel row
// per index; each thread slot widens its own box.
class ZMaskGenTask : public ParallelTask {
public:
    ZMaskGenTask(const CrossingRows& rows, int polarity, int k, ZPImage* image)
        : rows(rows),
          polarity(polarity),
          k(k),
          side(1 << k),
          mask((1 << k) - 1),
          image(image),
          last(double((int64_t(image->width) << k) - 1)),
          unit(float(polarity) / float(1 << (2 * k))),
          full(float(polarity) / float(1 << k)),
          boxes(size_t(std::max(1, PoolSlots())), ZEmptyBox()) {}

    void Run(int first, int count, int thread) override {
        RecT& box = boxes[size_t(thread) < boxes.size() ? size_t(thread) : 0];
        for (int j = first; j < first + count; j++) {
            float* px = image->Row(j, 0);
            for (int s = 0; s < side; s++) {
                const std::vector<double>& c = rows[size_t(j) * size_t(side) + size_t(s)];
                for (size_t i = 0; i + 1 < c.size(); i += 2) {
                    const double a = std::max(std::nearbyint(c[i]), 0.0);
                    const double b = std::min(std::nearbyint(c[i + 1]), last);
                    if (b < a) continue;
                    const int ia = int(a), ib = int(b), pa = ia >> k, pb = ib >> k;
                    if (pa == pb) {
                        AddClamped(px[pa], float(ib - ia + 1) * unit);
                    } else {
                        AddClamped(px[pa], float(side - (ia & mask)) * unit);
                        if (pb - pa > 1) vecoffsclip01(px + pa + 1, pb - pa - 1, full);
                        AddClamped(px[pb], float((ib & mask) + 1) * unit);
                    }
                    if (polarity > 0) {
                        Grow(box, pa, j);
                        Grow(box, pb, j);
                    }
                }
            }
        }
    }

    // Merges the thread boxes into the caller's.
    void BBox(RecT& box) const {
        for (const RecT& b : boxes) {
            box.left = std::min(box.left, b.left);
            box.top = std::min(box.top, b.top);
            box.right = std::max(box.right, b.right);
            box.bottom = std::max(box.bottom, b.bottom);
        }
    }

    const CrossingRows& rows;
    int polarity, k, side, mask;
    ZPImage* image;
    double last;
    float unit, full;
    std::vector<RecT> boxes;
};

// Steps shared by every form: the outline is in sub-sample coordinates.
ZPImage* Rasterise(const std::vector<PoinT>& outline, int polarity, int k, ZPImage* image, RecT* box) {
    if (!image || !image->pix || image->width <= 0 || image->height <= 0) return image;
    if (polarity == 0) {
        std::memset(image->pix, 0, sizeof(float) * size_t(image->rowStride) * size_t(image->height));
        polarity = 1;
        if (box) *box = ZEmptyBox();
    }
    polarity = polarity > 0 ? 1 : -1;
    CrossingRows rows;
    Cross(outline, image->height << k, rows);
    ZMaskGenTask task(rows, polarity, k, image);
    if (task_server)
        task_server->Run(&task, 0, image->height, 2);
    else
        task.Run(0, image->height, 0);
    if (box && polarity > 0) task.BBox(*box);
    return image;
}

// The outline of points in unit coordinates, built square-pixelled on a
// plane of the aspect and given back in unit coordinates; 0 when memory ran
// out for it.
int UnitOutline(int n, const PoinT* points, const char* corners, double aspect, std::vector<PoinT>& out) {
    std::vector<PoinT> in(size_t(std::max(n, 0)));
    for (int i = 0; i < n; i++) in[size_t(i)] = PoinT(points[i].x, points[i].y / aspect);
    Spliney s(n, in.data(), corners, 0.001);
    out.clear();
    if (s.Failed()) return 0;
    out.reserve(size_t(s.Samples().Count()));
    for (const PoinT& p : s.Samples()) out.push_back(PoinT(p.x, p.y * aspect));
    return 1;
}

// A one-plane image of the rectangle of a w x h frame: every pixel 1.
ZPImage* OnesOfRect(const RecT& r, int w, int h) {
    ZPImage* img = NewZPImage(r.right - r.left, r.bottom - r.top, 1);
    if (!img) return nullptr;
    img->originX = r.left;
    img->originY = r.top;
    img->sourceWidth = w;
    img->sourceHeight = h;
    for (int y = 0; y < img->height; y++) {
        std::fill(img->Row(y, 0), img->Row(y, 0) + img->width, 1.0f);
        img->ZeroPadding(y);
    }
    return img;
}

// The splines of a tracker: runs of points from a start (flag 0x02; the
// first point always starts one) to the next start.
struct PlanarSplines {
    std::vector<PoinT> points;
    std::vector<int> flags;
    std::vector<int> starts;
    int Count(int s) const {
        return (s + 1 < int(starts.size()) ? starts[size_t(s) + 1] : int(points.size())) - starts[size_t(s)];
    }
    int Negative(int s) const { return flags[size_t(starts[size_t(s)])] & 0x04; }
    std::vector<char> Corners(int s) const {
        std::vector<char> c(size_t(Count(s)));
        for (size_t i = 0; i < c.size(); i++) c[i] = char(flags[size_t(starts[size_t(s)]) + i] & 0x01);
        return c;
    }
    const PoinT* Points(int s) const { return points.data() + starts[size_t(s)]; }
};

PlanarSplines ReadSplines(const TrackerAccess& ta, TkInt t) {
    PlanarSplines sp;
    const int n = ta.TNPlanarSplinePt(t);
    for (int i = 0; i < n; i++) {
        sp.points.push_back(ta.GetPlanarSplinePt(t, i));
        sp.flags.push_back(ta.GetPlanarSplineFlags(t, i));
        if (i == 0 || (sp.flags.back() & 0x02)) sp.starts.push_back(i);
    }
    return sp;
}

// Pixels whose corner lies beyond this are off any frame: rounding them to
// int stays defined.
int RoundPixel(double v) { return int(std::nearbyint(std::min(std::max(v, -1e9), 1e9))); }

}  // namespace

ZPImage* ZMaskGen(int n, const PoinT* points, const char* corners, double aspect, int polarity, int shift,
                  ZPImage* image, RecT& box) {
    if (!image) return nullptr;
    const int k = ClampShift(shift);
    std::vector<PoinT> outline;
    if (!UnitOutline(n, points, corners, aspect, outline)) return nullptr;
    const double cols = double(int64_t(image->width) << k), rows = double(int64_t(image->height) << k);
    for (PoinT& p : outline) p = PoinT(p.x * cols, p.y * rows);
    return Rasterise(outline, polarity, k, image, &box);
}

ZPImage* ZWarpedMaskGen(double aspect, int n, const PoinT* points, const char* corners, int polarity,
                        const Vector* planeCorners, int is3D, int shift, ZPImage* image) {
    if (!image) return nullptr;
    const int k = ClampShift(shift);
    std::vector<PoinT> outline;
    if (!UnitOutline(n, points, corners, aspect, outline)) return nullptr;
    const double side = double(1 << k);
    for (PoinT& p : outline) {
        const PoinT uv = ZWarpedUV(p, planeCorners, is3D);
        p = PoinT(((uv.x + 1) * 0.5 * image->sourceWidth - 0.5 - image->originX) * side,
                  ((uv.y + 1) * 0.5 * image->sourceHeight - 0.5 - image->originY) * side);
    }
    return Rasterise(outline, polarity, k, image, nullptr);
}

ZPImage* ZGarbage(const Spliney* outline, double aspect, int shift, ZPImage* image) {
    if (!image || !outline) return image;
    if (outline->Failed()) return nullptr;
    const int k = ClampShift(shift);
    const double side = double(1 << k);
    std::vector<PoinT> pts;
    pts.reserve(size_t(outline->Samples().Count()));
    for (const PoinT& p : outline->Samples())
        pts.push_back(PoinT(((p.x / aspect + 1) * 0.5 * image->sourceWidth - 0.5 - image->originX) * side,
                            ((p.y + 1) * 0.5 * image->sourceHeight - 0.5 - image->originY) * side));
    return Rasterise(pts, -1, k, image, nullptr);
}

ZPImage* ZApplyWeights(ZPImage* image, ZPImage* weights) {
    if (!weights) return image;
    if (!image) return weights;
    if (image->channels == 1 || image->channels == 3) {
        ZPImage* out = ZMaskInsert(image, weights);
        delete image;
        delete weights;
        return out;
    }
    ZMaskMultiply(image, weights);
    delete weights;
    return image;
}

ZPImage* TrackerAccess::GetPlanarMask(TkInt t, int width, int height, RecT& box) {
    const RecT whole{0, 0, width - 1, height - 1};
    const PlanarSplines sp = ReadSplines(*this, t);
    if (sp.points.empty()) {
        box = whole;
        return nullptr;
    }
    std::unique_ptr<ZPImage> img(NewZPImage(width, height, 1));
    if (!img) {
        // The whole box would say there are no splines: track the whole plane.
        box = ZEmptyBox();
        return nullptr;
    }
    // A first spline that cuts a hole starts from the whole plane.
    const float start = sp.Negative(0) ? 1.0f : 0.0f;
    for (int y = 0; y < height; y++) {
        std::fill(img->Row(y, 0), img->Row(y, 0) + width, start);
        img->ZeroPadding(y);
    }
    box = sp.Negative(0) ? whole : ZEmptyBox();
    const double aspect = GetPlanarRefAspect(t);
    for (int s = 0; s < int(sp.starts.size()); s++) {
        const std::vector<char> corners = sp.Corners(s);
        if (!ZMaskGen(sp.Count(s), sp.Points(s), corners.data(), aspect, sp.Negative(s) ? -1 : 1, 2,
                      img.get(), box)) {
            // Not the whole plane: a mask that cannot be made leaves nothing to track.
            OutOfMemory("Planar mask: out of memory for a spline's outline");
            box = ZEmptyBox();
            return nullptr;
        }
    }
    return img.release();
}

ZPImage* TrackerAccess::GetPlanarOccluding(TkInt o, int frame, const RecT& r, int* failed) {
    if (failed) *failed = 0;
    const ShInt shot = App().GetObjShot(GetTrackerObject(o));
    int w = 0, h = 0;
    App().GetDim(shot, w, h);
    const double aspect = GetPlanarRefAspect(o);
    Vector c[4];
    int is3D = 0;
    GetPlanarCorners(o, frame, c, &is3D, nullptr);
    int minX = 1 << 30, minY = 1 << 30, maxX = -(1 << 30), maxY = -(1 << 30);
    for (const Vector& v : c) {
        const PoinT p = ZWarpToImg(w, h, v, is3D);
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return nullptr;
        const int x = RoundPixel(p.x), y = RoundPixel(p.y);
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
    if (!(r.left < r.right && r.top < r.bottom) || !(minX < maxX && minY < maxY)) return nullptr;
    if (std::min(r.right, maxX) < std::max(r.left, minX) || std::min(r.bottom, maxY) < std::max(r.top, minY))
        return nullptr;
    ZPImage* img = OnesOfRect(r, w, h);
    if (!img) return nullptr;
    const PlanarSplines sp = ReadSplines(*this, o);
    if (sp.points.empty() || sp.Negative(0)) {
        const PoinT square[4] = {PoinT(0, 0), PoinT(1, 0), PoinT(1, 1), PoinT(0, 1)};
        const char corners[4] = {1, 1, 1, 1};
        ZWarpedMaskGen(aspect, 4, square, corners, -1, c, is3D, 2, img);
    }
    // The occluder's tracked area hides; its holes let the background through.
    for (int s = 0; s < int(sp.starts.size()); s++) {
        const std::vector<char> corners = sp.Corners(s);
        if (!ZWarpedMaskGen(aspect, sp.Count(s), sp.Points(s), corners.data(), sp.Negative(s) ? 1 : -1, c,
                            is3D, 2, img)) {
            OutOfMemory("Planar occlusion: out of memory for a spline's outline");
            delete img;
            if (failed) *failed = 1;
            return nullptr;
        }
    }
    return img;
}

ZPImage* TrackerAccess::GetPlanarOccluded(ZPImage* image, TkInt t, int frame, RecT& r) {
    const int64_t layer = int64_t(GetPlanarLayer(t));
    const Pint obj = GetTrackerObject(t);
    ZPImage* combined = nullptr;
    for (int i = 0, n = NTracker(obj); i < n; i++) {
        const TkInt o = Tracker(obj, i);
        if (!IsPlanar(o) || int64_t(GetPlanarLayer(o)) <= layer || !(GetTrackerOutcome(o, frame) & 4))
            continue;
        int failed = 0;
        ZPImage* v = GetPlanarOccluding(o, frame, r, &failed);
        if (failed) {
            // Occlusion that cannot be made would let the occluder be tracked.
            delete combined;
            delete image;
            return nullptr;
        }
        if (!v) continue;
        if (!combined) {
            combined = v;
        } else {
            ZMaskMultiply(combined, v);
            delete v;
        }
    }
    if (!image) return combined;
    return ZApplyWeights(image, combined);
}

ZPImage* TrackerAccess::GetPlanarGarbage(ShInt shot, int frame, const RecT& r, int* failed) {
    if (failed) *failed = 0;
    const int n = App().TNSpline();
    if (n <= 0 || !(r.left < r.right && r.top < r.bottom)) return nullptr;
    int w = 0, h = 0;
    App().GetDim(shot, w, h);
    const double aspect = App().GetShotAspect(shot);
    ZPImage* img = nullptr;
    for (Spline s = 0; s < n; s++) {
        if (App().GetSplineShot(s) != shot || App().GetSplineObj(s) >= 0 || App().GetSplineIgnored(s) ||
            !App().GetSplineEnable(s, frame))
            continue;
        Spliney outline(&App(), s, frame, 0.001);
        if (!img && !(img = OnesOfRect(r, w, h))) return nullptr;
        if (!ZGarbage(&outline, aspect, 2, img)) {
            // Without the matte the garbage would be tracked.
            OutOfMemory("Planar garbage: out of memory for a garbage matte's outline");
            delete img;
            if (failed) *failed = 1;
            return nullptr;
        }
    }
    return img;
}
