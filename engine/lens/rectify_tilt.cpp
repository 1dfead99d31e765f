// The grid rectifier's tilt correction: a grid seen at an angle is straight
// after rectification but its cells shrink towards the far side. Points that
// lie mirror-symmetric about the image centre on a face-on grid lose that
// symmetry under tilt; the three rotations of the grid plane that restore it
// are found by a bounded search, and every grid point then moves to where a
// face-on grid would put it.
#include <cmath>
#include <vector>

#include "engine/lens/rectify.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr double kTiltLimit = 0.3490658503988659;  // 20 degrees
constexpr double kTiltRadToDeg = 57.29577951308232;

// Sums in pairs, merging partial sums like the carries of a binary counter,
// so that many small terms keep their accuracy.
class TiltPairwiseSum {
public:
    // The used flags follow the binary digits of the number of terms so far, and level k holds the
    // sum of 2^k terms. Adding 1, 2, 3, 4 leaves 1 at level 0, then 3 at level 1, then 3 and 3 at
    // levels 0 and 1, and finally 10 at level 2 alone. Both vectors must keep the same length.
    void Add(double v) {
        size_t k = 0;
        for (; k < used_.size() && used_[k]; k++) {
            v += level_[k];
            used_[k] = 0;
        }
        if (k == used_.size()) {
            level_.push_back(0);
            used_.push_back(0);
        }
        level_[k] = v;
        used_[k] = 1;
    }
    // Adds the smallest groups first and leaves the state alone, so more terms may follow. With no
    // terms the total is 0.
    double Total() const {
        double s = 0;
        for (size_t k = 0; k < used_.size(); k++)
            if (used_[k]) s += level_[k];
        return s;
    }

private:
    std::vector<double> level_;
    std::vector<char> used_;
};

// Takes radians. The search and ApplyTilt both build their rotation here, so the angles found mean
// the same thing when they are applied.
Transform TiltRotation(const double* angles) {
    Transform R;
    R.FromXYZ(Vector(angles[0], angles[1], angles[2]));
    return R.Flip();
}

}  // namespace

// Copies the pairs but keeps only a pointer to the owner, which must outlive the finder. The
// distance must not be 0, since Map divides by it.
RectiTiltFinder::RectiTiltFinder(Rectify* o, const RectiMirr* p, int count, double spacing, double distance,
                                 const DRect& area)
    : owner(o), pairs(p, p + count), S(spacing), D(distance), nPairs(count), clear(area) {}

double RectiTiltFinder::MinV(int) { return -kTiltLimit; }
double RectiTiltFinder::MaxV(int) { return kTiltLimit; }
// Reads bit i of the same options mask that FOM tests: a set bit gives 2 for that angle, a clear
// one 0.
int RectiTiltFinder::DerivKind(int i) { return (options >> i) & 1 ? 2 : 0; }

// Lays an image point on the physical grid plane, rotates it, and projects it back from a camera
// at distance D. The clear area's half width sets the scale: 10 cells of spacing 2 give h = 10,
// and D = 50 gives e = 0.2. Unrotated with aspect 1, x = 0.5 becomes 5 on the plane, z is -50, and
// 5 / 50 / 0.2 returns 0.5.
PoinT RectiTiltFinder::Map(const Transform& R, const PoinT& p) const {
    const double aspect = owner->aspect;
    const double h = (clear.right - clear.left) * S * 0.5;
    const double e = h / D;
    const Vector v((p.x / aspect) * h, -(p.y / aspect) * h, 0);
    const Vector w = v * R;
    const double z = w.z - D;
    return {-w.x / z / e * aspect, w.y / z / e * aspect};
}

// The root mean square of the symmetry errors, so the figure does not grow with the number of
// pairs. A row pair mapped to (-0.4, 0.30) and (0.4, 0.32) adds 0.0004 for its heights. With the
// opposite option it also adds 0 for its x sum, giving about 0.014 over two terms. It is 0 when no
// pair matches the options.
double RectiTiltFinder::FOM() {
    const Transform R = TiltRotation(vars);
    const bool opposite = options & kRectiTiltOpposite;
    TiltPairwiseSum sum;
    int terms = 0;
    for (const RectiMirr& m : pairs) {
        const bool rows = m.kind == 0 && (options & kRectiTiltRows);
        const bool columns = m.kind == 1 && (options & kRectiTiltColumns);
        if (!rows && !columns) continue;
        const PoinT a = Map(R, PoinT(m.x1, m.y1)), b = Map(R, PoinT(m.x2, m.y2));
        // A row's two ends share their height; a column's their x.
        const double same = rows ? a.y - b.y : a.x - b.x;
        sum.Add(same * same);
        terms++;
        if (opposite) {
            const double across = rows ? a.x + b.x : a.y + b.y;
            sum.Add(across * across);
            terms++;
        }
    }
    return terms ? std::sqrt(sum.Total() / terms) : 0;
}

// The angles are in radians and serve as both starting point and result. The mask is stored first
// because DerivKind and FOM read it during the search.
void RectiTiltFinder::Run(Vector& angles, int mask) {
    options = mask;
    Setup(3);
    vars[0] = angles.x;
    vars[1] = angles.y;
    vars[2] = angles.z;
    Optimize();
    angles = Vector(vars[0], vars[1], vars[2]);
}

// Walks from start in whole steps while the point converts and lies in the active region, and
// halves the step at each miss. The result is the last point that passed, or start itself, which
// is not tested. Twenty halvings bring the step to about 9.5e-7 and end the walk.
PoinT Rectify::RotoEdge(const PoinT& start, const PoinT& direction) {
    RectifyMapWork work;
    PoinT p = start;
    double step = 1;
    for (;;) {
        const PoinT q(p.x + step * direction.x, p.y + step * direction.y);
        PoinT img[3];
        bool good = GridToDisImage(q, work, nullptr, img, nullptr) != 0;
        // Image x carries the aspect factor here; the region test takes it divided out.
        if (good) good = engine->IsInsideActiveRegion(camera, frame, PoinT(img[0].x / aspect, img[0].y)) != 0;
        if (good) {
            p = q;
            continue;
        }
        step *= 0.5;
        if (step < 1e-6) return p;
    }
}

// Measures only along the two grid axes through c, in grid cells, so the corners of the area are
// not tested. Bottom is the side of larger y.
void Rectify::FindCLSize(const PoinT& c, DRect& area) {
    area.right = RotoEdge(c, PoinT(1, 0)).x;
    area.left = RotoEdge(c, PoinT(-1, 0)).x;
    area.bottom = RotoEdge(c, PoinT(0, 1)).y;
    area.top = RotoEdge(c, PoinT(0, -1)).y;
}

int Rectify::FindMirrored(std::vector<RectiMirr>& pairs, int cx, int cy, const PoinT& offset) {
    pairs.clear();
    const RecT b = pointIndex.GetDim();
    const int mx = std::max(b.right - cx, cx - b.left), my = std::max(b.bottom - cy, cy - b.top);
    RectifyMapWork work;
    for (int j = 1; j <= my; j++) {
        for (int i = 1; i <= mx; i++) {
            // Entry 1 mirrors entry 0 in x, entry 2 in y and entry 3 in both: about centre (0, 0),
            // cell (2, 1) goes with (-2, 1), (2, -1) and (-2, -1). The pairings below depend on
            // this order.
            const int cell[4][2] = {{i, j}, {2 * cx - i, j}, {i, 2 * cy - j}, {2 * cx - i, 2 * cy - j}};
            bool have[4];
            PoinT at[4];
            int present = 0;
            bool failed = false;
            for (int k = 0; k < 4 && !failed; k++) {
                const int idx = pointIndex.Index(cell[k][0], cell[k][1]);
                have[k] = idx >= 0;
                if (!have[k]) continue;
                const RectifyFPoint& g = gridPoints[size_t(idx)];
                // Cells are looked up by their own indices, but positions are shifted so that the
                // mirror cell lands on the image centre.
                const float gx = g.x + static_cast<float>(offset.x), gy = g.y + static_cast<float>(offset.y);
                PoinT img[3];
                if (!GridToDisImage(PoinT(gx, gy), work, nullptr, img, nullptr)) failed = true;
                at[k] = img[0];
                present++;
            }
            // One failed conversion drops the whole group. Two cells on a diagonal pass this test
            // but form no pair.
            if (failed || present < 2) continue;
            auto add = [&](int a, int c, int kind) {
                if (!have[a] || !have[c]) return;
                RectiMirr m;
                m.x1 = at[a].x;
                m.y1 = at[a].y;
                m.x2 = at[c].x;
                m.y2 = at[c].y;
                m.kind = kind;
                pairs.push_back(m);
            };
            // Kind 0 joins two cells of a row and kind 1 two cells of a column; FOM chooses its
            // error by this number.
            add(0, 1, 0);
            add(2, 3, 0);
            add(0, 2, 1);
            add(1, 3, 1);
        }
    }
    return static_cast<int>(pairs.size());
}

// For each grid point, finds where its rotated position falls on the current grid and takes the
// image point there as its new partner. Working in cells needs only the ratio: distance 50 and
// spacing 2 give k = 25. Unrotated, z is -k and q equals the grid point.
void Rectify::ApplyTilt(const Vector& angles) {
    const double a[3] = {angles.x, angles.y, angles.z};
    const Transform R = TiltRotation(a);
    const double k = cameraDistance / gridSpacing;  // the camera distance in grid cells
    std::vector<RectifyFPoint> grid, image;
    RectifyMapWork work;
    for (const RectifyFPoint& g : gridPoints) {
        const Vector w = Vector(g.x, -g.y, 0) * R;
        const double z = w.z - k;
        const PoinT q(-k * w.x / z, k * w.y / z);
        PoinT img[3];
        // A point that does not convert is left out of both lists, which keeps grid and image
        // entries paired by index.
        if (!GridToDisImage(q, work, nullptr, img, nullptr)) continue;
        grid.push_back(g);
        image.push_back({static_cast<float>(img[0].x), static_cast<float>(img[0].y)});
    }
    // The new lists are built aside because the loop still reads the old ones; clearing has to
    // come before they are moved in.
    ClearTrackers();
    gridPoints = std::move(grid);
    imagePoints = std::move(image);
    FinalizeTrackers();
}

// Returns 1 once the points have been replaced. ApplyTilt is the last step, so every failure
// returns before that.
int Rectify::CorrectTilt() {
    RString line;
    line.SPrintf("Physical grid spacing: %g distance: %g\n", gridSpacing, cameraDistance);
    report += line;
    // The tilt is measured through spacing / distance: neither may be 0.
    if (!(gridSpacing > 0 && cameraDistance > 0)) {
        report += "The grid spacing and camera distance must be positive.\nCouldn't correct tilt.\n";
        return 0;
    }

    // The image centre is (0, 0), so squared length is enough to compare. On a tie the earlier
    // point stays, and -1 means there were no points.
    int nearest = -1;
    double best = 0;
    for (size_t i = 0; i < imagePoints.size(); i++) {
        const double x = imagePoints[i].x, y = imagePoints[i].y;
        const double d = x * x + y * y;
        if (nearest < 0 || d < best) {
            nearest = static_cast<int>(i);
            best = d;
        }
    }
    if (nearest < 0) {
        report += "Couldn't find tracker closest to the center?Couldn't correct tilt.\n";
        return 0;
    }
    const RectifyFPoint n = gridPoints[size_t(nearest)];
    RectifyMapWork work;
    PoinT c;
    if (!DisUVToGrid(PoinT(0, 0), PoinT(n.x, n.y), work, c, nullptr)) {
        report += "Couldn't convert distorted image center to grid coords?\nCouldn't correct tilt.";
        return 0;
    }
    // The image centre rarely falls on a grid point: with n at (3, 2) and c at (3.2, 1.9), the
    // shift is (0.2, -0.1).
    const PoinT offset(c.x - n.x, c.y - n.y);
    DRect area;
    FindCLSize(c, area);
    std::vector<RectiMirr> pairs;
    // Rounded, not truncated, so that a stored 2.9999 still finds cell 3.
    const int cx = static_cast<int>(std::lround(n.x)), cy = static_cast<int>(std::lround(n.y));
    const int count = FindMirrored(pairs, cx, cy, offset);
    if (!count) return 0;

    RectiTiltFinder finder(this, pairs.data(), count, gridSpacing, cameraDistance, area);
    Vector angles(0, 0, 0);
    finder.Run(angles, kRectiTiltDefault);
    // One infinite or NaN angle makes the sum non-finite, so a single test covers all three.
    if (!std::isfinite(angles.x + angles.y + angles.z)) {
        report += "The tilt search found no angles.\nCouldn't correct tilt.\n";
        return 0;
    }
    // Degrees are for the report only; ApplyTilt takes the radians.
    const Vector deg = angles * kTiltRadToDeg;
    line.SPrintf("Grid T/P/R angles: %.3lf, %.3lf, %.3lf deg\n", deg.x, deg.y, deg.z);
    report += line;
    ApplyTilt(angles);
    return 1;
}
