#pragma once
// Twelve views of the nine-by-six inner-corner board through a known lens,
// rendered by OpenCV's projectPoints (one focal length, a centre off the
// image centre, k1, k2): tilted 0 to 40 degrees, turned in the image plane
// up to 17 degrees, at distances 9 to 13 squares. The corners are exact.

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/board_photos.h"
#include "testsupport/testsupport.h"

namespace corvex::test {

struct RenderedBoardLens {
    int width = 640, height = 480;
    double focal = 530, k1 = -0.24, k2 = 0.07;  // pixels; OpenCV's radial terms
    double cx() const { return (width - 1) / 2.0 + 3.5; }
    double cy() const { return (height - 1) / 2.0 - 2.0; }
};

// The views in an order: "forward" (the square-on view first, tilts rising),
// "reversed", "shuffled", or "square-on" (only the views tilted 0 and 3.6
// degrees). Tracks in image coordinates (-1 to 1 across the image); cell
// (0, 0) is the board's centre corner, columns to the right, rows down.
inline BoardTracks RenderTiltedBoardViews(const std::string& order, const RenderedBoardLens& lens = {}) {
    static const char* const script = R"(
import sys, math, numpy as np, cv2
w, h, f, k1, k2, cx, cy = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5]), float(sys.argv[6]), float(sys.argv[7])
K = np.array([[f, 0, cx], [0, f, cy], [0, 0, 1]])
dist = np.array([k1, k2, 0, 0, 0])
grid = np.array([(c - 4, r - 2, 0) for r in range(6) for c in range(9)], np.float64)
for i in range(12):
    tilt = math.radians(40 * i / 11)
    axis = np.array([math.cos(1.1 * i), math.sin(1.1 * i), 0.0])
    rv = axis * tilt + np.array([0, 0, 0.3 * math.sin(0.7 * i)])
    t = np.array([0.8 * math.sin(1.3 * i), 0.6 * math.cos(0.9 * i), 11 + 2 * math.sin(0.5 * i)])
    pts, _ = cv2.projectPoints(grid, rv, t, K, dist)
    for k, p in enumerate(pts.reshape(-1, 2)):
        print('%d %d %d %.9f %.9f' % (i, k % 9 - 4, k // 9 - 2, p[0], p[1]))
)";
    auto num = [](double v) {
        std::ostringstream s;
        s.precision(17);
        s << v;
        return s.str();
    };
    // The views in their own order, rendered once per lens.
    static std::map<std::string, BoardTracks> rendered;
    const std::string key = std::to_string(lens.width) + " " + std::to_string(lens.height) + " " +
                            num(lens.focal) + " " + num(lens.k1) + " " + num(lens.k2);
    if (!rendered.count(key)) {
        std::istringstream in(
            RunPython(script, {std::to_string(lens.width), std::to_string(lens.height), num(lens.focal),
                               num(lens.k1), num(lens.k2), num(lens.cx()), num(lens.cy())}));
        BoardTracks tracks;
        int v, col, row;
        double x, y;
        while (in >> v >> col >> row >> x >> y)
            tracks[{col, row}][v] = PoinT(2 * (x + 0.5) / lens.width - 1, 2 * (y + 0.5) / lens.height - 1);
        rendered[key] = tracks;
    }
    std::vector<int> views;  // frame v shows view views[v]
    if (order == "reversed")
        views = {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    else if (order == "shuffled")
        views = {5, 0, 11, 3, 8, 1, 10, 6, 2, 9, 4, 7};
    else if (order == "square-on")
        views = {0, 1};
    else
        views = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    BoardTracks out;
    for (const auto& [cell, track] : rendered[key])
        for (int v = 0; v < int(views.size()); v++) {
            const auto at = track.find(views[size_t(v)]);
            if (at != track.end()) out[cell][v] = at->second;
        }
    return out;
}

}  // namespace corvex::test
