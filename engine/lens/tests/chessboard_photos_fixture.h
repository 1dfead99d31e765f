#pragma once
// A fresh scene whose shot 0 is the nine-by-six inner-corner chessboard
// views of Debian's opencv-doc, with LensGridFind's corners on each view
// joined into one tracker per board corner. On these cluttered views the
// finder also marks the background and the naming walk strays off the board,
// so the board cell of each corner is taken from the OpenCV corner
// (Debian's python3-opencv) it lies on.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/scene.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

class ChessboardPhotosTest : public corvex::test::FreshSceneTest {
protected:
    static constexpr const char* kFolder = "/usr/share/doc/opencv-doc/examples/data";

    // Empty when the photographs and the peer are here, else why not.
    static std::string Missing() {
        struct stat info;
        std::string first = kFolder;
        first += "/left01.jpg";
        if (stat(first.c_str(), &info) != 0) return "opencv-doc is not installed (no " + first + ")";
        if (!corvex::test::PythonHas({"cv2", "numpy"})) return "python3-opencv is not installed";
        return {};
    }

    // The views as the shot, OpenCV's corners into peerCorners, and ours
    // matched to them into corners; the finder's own trackers are deleted.
    void FindCorners() {
        std::istringstream sizes(corvex::test::RunPython(kWrite, {kFolder, dir.path()}));
        std::string word;
        sizes >> word >> width >> height >> frames;
        ASSERT_EQ(word, "size");
        ASSERT_GE(frames, 10);
        for (std::string line; std::getline(sizes, line);) {
            if (line.rfind("view", 0) != 0) continue;
            std::istringstream in(line.substr(4));
            std::vector<PoinT> c;
            for (double x, y; in >> x >> y;) c.emplace_back(x, y);
            peerCorners.push_back(c);
        }
        ASSERT_EQ(int(peerCorners.size()), frames);
        {
            UndoSuspender quiet(app);
            app->SetShotName(0, (dir.path() + "/photo.0001.bmp").c_str());
            app->SetShotFrameCount(0, frames);
            app->SetShotStart(0, 0);
            app->SetShotEnd(0, frames - 1);
            app->SetShotAspect(0, double(width) / height);
        }
        app->FlushShot(0);

        // The cells laid out with the columns to the right and the rows down
        // in every view.
        Tab<int> found;
        for (int f = 0; f < frames; f++) {
            const int before = app->NTracker(cam);
            const int kept = app->LensGridFind(cam, f, 1);
            for (int i = before; i < before + kept; i++) found.Append(app->Tracker(cam, i));
            const std::vector<PoinT>& peerView = peerCorners[size_t(f)];
            if (peerView.size() != 54) continue;
            const bool flipX = peerView[8].x < peerView[0].x, flipY = peerView[45].y < peerView[0].y;
            std::map<std::pair<int, int>, PoinT> mine;
            for (int k = 0; k < 54; k++) {
                double best = 1e9;
                PoinT at;
                for (int i = before; i < before + kept; i++) {
                    const PoinT uv = app->GetTrackerPos(app->Tracker(cam, i), f, 0);
                    const PoinT px = Pixels(uv);
                    const double d = std::hypot(px.x - peerView[size_t(k)].x, px.y - peerView[size_t(k)].y);
                    if (d < best) best = d, at = uv;
                }
                if (best > 1.5) break;
                worstMatch = std::max(worstMatch, best);
                const int c = flipX ? 8 - k % 9 : k % 9, r = flipY ? 5 - k / 9 : k / 9;
                mine[{c - 4, r - 2}] = at;
            }
            if (mine.size() != 54) continue;
            joined++;
            if (refFrame < 0) refFrame = f;
            for (const auto& [cell, uv] : mine) corners[cell][f] = uv;
        }
        app->DeleteSelectedTrackers(&found);
    }

    // One tracker per board corner over the whole shot, named "column,row";
    // points gets a line "frame column row x y" (pixels) per observation.
    void TrackCorners() {
        UndoSuspender quiet(app);
        for (const auto& [cell, track] : corners) {
            const TkInt t = app->NewTracker(cam);
            char name[32];
            std::snprintf(name, sizeof name, "%d,%d", cell.first, cell.second);
            app->SetTrackerName(t, name);
            app->SetTrackerEnable(t, 0, 1);
            trackers[cell] = t;
            for (const auto& [f, uv] : track) {
                app->SetTrackerHistory(t, f, TrackProcessed | TrackEnabled | TrackValid, uv, 1.0, 0);
                const PoinT px = Pixels(uv);
                char line[128];
                std::snprintf(line, sizeof line, "%d %d %d %.6f %.6f\n", f, cell.first, cell.second, px.x,
                              px.y);
                points += line;
            }
        }
    }

    // Image coordinates (-1 to 1 across the image) as OpenCV's pixels (0 at
    // the first pixel's centre).
    PoinT Pixels(PoinT uv) const {
        return PoinT((uv.x + 1) * width / 2 - 0.5, (uv.y + 1) * height / 2 - 0.5);
    }

    corvex::test::TempDir dir;
    int width = 0, height = 0, frames = 0, joined = 0, refFrame = -1;
    double worstMatch = 0;
    std::vector<std::vector<PoinT>> peerCorners;                  // per view, or empty
    std::map<std::pair<int, int>, std::map<int, PoinT>> corners;  // cell -> frame -> position
    std::map<std::pair<int, int>, TkInt> trackers;                // cell -> tracker
    std::string points;

private:
    // Writes the views as photo.NNNN.bmp, prints "size W H views", then per
    // view OpenCV's 54 corners (x y pixels, nine to a row) or nothing.
    static constexpr const char* kWrite = R"(
import os, sys, cv2
src, out = sys.argv[1], sys.argv[2]
n, lines = 0, []
for i in range(1, 15):
    path = os.path.join(src, 'left%02d.jpg' % i)
    if not os.path.exists(path):
        continue
    grey = cv2.imread(path, cv2.IMREAD_GRAYSCALE)
    n += 1
    cv2.imwrite(os.path.join(out, 'photo.%04d.bmp' % n), cv2.cvtColor(grey, cv2.COLOR_GRAY2BGR))
    found, corners = cv2.findChessboardCorners(grey, (9, 6))
    lines.append(' '.join('%.6f %.6f' % (p[0][0], p[0][1]) for p in corners) if found else '')
print('size', grey.shape[1], grey.shape[0], n)
for l in lines:
    print('view ' + l)
)";
};
