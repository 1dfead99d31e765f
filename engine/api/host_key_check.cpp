#include "engine/api/host_key_check.h"

#include <cmath>
#include <map>
#include <vector>

namespace CorvexLib {

namespace {

constexpr int kSide = 2 * kKeyWindowHalf + 1;
constexpr int kCells = kSide * kSide;
// The search stops when a step moves the window less than this (pixels), or
// after kMostSteps steps.
constexpr double kStepDone = 0.01;
constexpr int kMostSteps = 30;
// A pattern whose weaker gradient direction holds less than this per cell
// (grey levels scaled to unit spread) has no texture to find it by.
constexpr double kLeastTexture = 1e-4;

// A sample index mirrored into 0 .. n - 1 about the frame's edge samples:
// a host's tracker sees past the edge so (OpenCV's pyramid does), and a
// feature near the edge is found as it was followed.
int Mirrored(int i, int n) {
    if (n < 2) return 0;
    while (i < 0 || i >= n) i = i < 0 ? -i : 2 * (n - 1) - i;
    return i;
}

// Bilinear sample of the frame at (x, y), sample centres at whole numbers,
// mirrored about its edges beyond them.
double Sample(const GreyFrame& g, double x, double y) {
    const int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
    const double fx = x - ix, fy = y - iy;
    if (ix >= 0 && iy >= 0 && ix + 1 < g.width && iy + 1 < g.height) {
        const uint16_t* row = g.pixels + static_cast<ptrdiff_t>(iy) * g.stride + ix;
        const double top = row[0] + fx * (row[1] - row[0]);
        const double bottom = row[g.stride] + fx * (row[g.stride + 1] - row[g.stride]);
        return top + fy * (bottom - top);
    }
    auto at = [&](int i, int j) {
        return double(
            g.pixels[static_cast<ptrdiff_t>(Mirrored(j, g.height)) * g.stride + Mirrored(i, g.width)]);
    };
    const double top = at(ix, iy) + fx * (at(ix + 1, iy) - at(ix, iy));
    const double bottom = at(ix, iy + 1) + fx * (at(ix + 1, iy + 1) - at(ix, iy + 1));
    return top + fy * (bottom - top);
}

// Whether the window about (x, y) can be taken: its centre inside the
// frame, and the frame wide and high enough to mirror the rest.
bool WindowInside(const GreyFrame& g, double x, double y) {
    const int reach = kKeyWindowHalf + 2;
    return std::isfinite(x) && std::isfinite(y) && x >= 0 && y >= 0 && x <= g.width - 1 &&
           y <= g.height - 1 && g.width > reach && g.height > reach;
}

// The window's grey levels about (x, y), scaled to zero mean and unit
// spread; false when they are all one.
bool Window(const GreyFrame& g, double x, double y, std::vector<double>& out) {
    out.resize(kCells);
    double sum = 0, sq = 0;
    for (int j = 0; j < kSide; j++)
        for (int i = 0; i < kSide; i++) {
            const double v = Sample(g, x + i - kKeyWindowHalf, y + j - kKeyWindowHalf);
            out[size_t(j * kSide + i)] = v;
            sum += v;
            sq += v * v;
        }
    const double mean = sum / kCells, spread = std::sqrt(std::fmax(sq / kCells - mean * mean, 0.0));
    if (!(spread > 1e-9 * (std::fabs(mean) + 1))) return false;
    for (double& v : out) v = (v - mean) / spread;
    return true;
}

// A track's pattern at its first key: the window, its gradients and the
// inverse of their normal matrix (the search of every later key uses them).
struct Pattern {
    std::vector<double> values, gx, gy;
    double inv[3] = {0, 0, 0};  // xx, xy, yy
};

bool TakePattern(const GreyFrame& g, double x, double y, Pattern& p) {
    if (!WindowInside(g, x, y) || !Window(g, x, y, p.values)) return false;
    // Gradients of the scaled window: central differences of the windows
    // one sample to either side, scaled as the window itself is.
    std::vector<double> left, right, up, down;
    if (!Window(g, x - 1, y, left) || !Window(g, x + 1, y, right) || !Window(g, x, y - 1, up) ||
        !Window(g, x, y + 1, down))
        return false;
    p.gx.resize(kCells);
    p.gy.resize(kCells);
    double xx = 0, xy = 0, yy = 0;
    for (size_t c = 0; c < size_t(kCells); c++) {
        p.gx[c] = 0.5 * (right[c] - left[c]);
        p.gy[c] = 0.5 * (down[c] - up[c]);
        xx += p.gx[c] * p.gx[c];
        xy += p.gx[c] * p.gy[c];
        yy += p.gy[c] * p.gy[c];
    }
    const double det = xx * yy - xy * xy;
    const double weaker = 0.5 * (xx + yy - std::sqrt((xx - yy) * (xx - yy) + 4 * xy * xy));
    if (!(weaker > kLeastTexture * kCells) || !(det > 0)) return false;
    p.inv[0] = yy / det;
    p.inv[1] = -xy / det;
    p.inv[2] = xx / det;
    return true;
}

enum class Found { There, Away, Unknown };

// Where the pattern lies near (x, y) on the frame: There within kSlidPixels
// (in frame samples, scaled by toHost to host pixels), Away beyond it or not
// found, Unknown where its window leaves the frame.
Found FindPattern(const GreyFrame& g, const Pattern& p, double x, double y, double toHost) {
    double px = x, py = y;
    std::vector<double> here;
    for (int step = 0; step < kMostSteps; step++) {
        if (!WindowInside(g, px, py)) return Found::Unknown;
        if (!Window(g, px, py, here)) return Found::Away;
        double bx = 0, by = 0;
        for (size_t c = 0; c < size_t(kCells); c++) {
            const double e = here[c] - p.values[c];
            bx += p.gx[c] * e;
            by += p.gy[c] * e;
        }
        const double dx = p.inv[0] * bx + p.inv[1] * by, dy = p.inv[1] * bx + p.inv[2] * by;
        px -= dx;
        py -= dy;
        if (std::hypot(px - x, py - y) > kKeyWindowHalf) return Found::Away;
        if (std::hypot(dx, dy) < kStepDone) break;
    }
    return std::hypot(px - x, py - y) * toHost < kSlidPixels ? Found::There : Found::Away;
}

struct Checked {
    PointTrack* track = nullptr;
    // The frames of the track's observed keys: a key of weight 0 observes
    // nothing (the solve does not see it), and neither gives the pattern
    // nor ends the track.
    std::vector<int> observed;
    Pattern pattern;
    bool taken = false;
    int cutAt = 0;
    bool cut = false;
};

}  // namespace

HostKeyCheck CutWhereHostTracksSlide(PointTracks& tracks, int hostWidth, int hostHeight,
                                     const GreyFrames& frames, const std::function<bool()>& stop) {
    HostKeyCheck out;
    if (hostWidth <= 0 || hostHeight <= 0 || !frames) return out;
    std::vector<Checked> checked;
    for (auto& [object, points] : tracks)
        for (auto& [id, point] : points) {
            out.keys += int(point.second.size());
            std::vector<int> observed;
            for (const auto& [f, key] : point.second)
                if (key.second != 0) observed.push_back(f);
            if (observed.size() < 2) continue;
            checked.emplace_back();
            checked.back().track = &point.second;
            checked.back().observed = std::move(observed);
        }
    // Each frame's work: the tracks starting there take their pattern, the
    // others' keys there are looked at.
    std::map<int, std::vector<size_t>> starts, keysAt;
    for (size_t i = 0; i < checked.size(); i++) {
        const std::vector<int>& frames = checked[i].observed;
        starts[frames.front()].push_back(i);
        for (size_t k = 1; k < frames.size(); k++) keysAt[frames[k]].push_back(i);
    }
    std::map<int, int> frameOrder;
    for (const auto& [f, list] : starts) frameOrder[f] = 0;
    for (const auto& [f, list] : keysAt) frameOrder[f] = 0;
    for (const auto& [f, unused] : frameOrder) {
        if (stop && stop()) break;
        GreyFrame g;
        if (!frames(f, g) || !g.pixels || g.width < 2 || g.height < 2 || g.stride < g.width) continue;
        const double sx = double(g.width) / hostWidth, sy = double(g.height) / hostHeight;
        // Host pixels to frame samples: pixel centres at whole plus one half.
        auto at = [&](const TrackKey& key, double& x, double& y) {
            x = key.first.first * sx - 0.5;
            y = key.first.second * sy - 0.5;
        };
        if (auto s = starts.find(f); s != starts.end())
            for (size_t i : s->second) {
                double x = 0, y = 0;
                at(checked[i].track->at(f), x, y);
                checked[i].taken = TakePattern(g, x, y, checked[i].pattern);
            }
        if (auto k = keysAt.find(f); k != keysAt.end())
            for (size_t i : k->second) {
                Checked& c = checked[i];
                if (!c.taken || c.cut) continue;
                double x = 0, y = 0;
                at(c.track->at(f), x, y);
                if (FindPattern(g, c.pattern, x, y, 1 / sx) == Found::Away) {
                    c.cut = true;
                    c.cutAt = f;
                    c.pattern = Pattern();
                } else if (f == c.observed.back()) {
                    c.pattern = Pattern();
                }
            }
    }
    for (Checked& c : checked) {
        if (c.taken) out.tracks++;
        if (!c.cut) continue;
        out.cut++;
        const auto from = c.track->lower_bound(c.cutAt);
        out.keysCut += int(std::distance(from, c.track->end()));
        c.track->erase(from, c.track->end());
    }
    return out;
}

}  // namespace CorvexLib
