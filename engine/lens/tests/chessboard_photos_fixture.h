#pragma once
// A fresh scene whose shot 0 is the nine-by-six inner-corner chessboard
// views of Debian's opencv-doc, with LensGridFind's corners on each view
// joined into one tracker per board corner, each given the board cell of
// the OpenCV corner (Debian's python3-opencv) it lies on.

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
#include "testsupport/board_photos.h"
#include "testsupport/shot_kit_test.h"
#include "testsupport/testsupport.h"

class ChessboardPhotosTest : public corvex::test::ShotKitSceneTest {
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
        corvex::test::OpenPhotoShot(app, dir.path(), frames, width, height);
        const corvex::test::BoardMatch match =
            corvex::test::MatchBoardCorners(app, cam, width, height, peerCorners, corners);
        joined = match.joined;
        refFrame = match.refFrame;
        worstMatch = match.worstMatch;
    }

    // The views of one side ("left" or "right") as the shot, and the
    // engine's own corners and cells (NameBoardCorners) into corners; OpenCV
    // plays no part.
    void NameCorners(const char* side) {
        std::istringstream sizes(corvex::test::RunPython(kWrite, {kFolder, dir.path(), side}));
        std::string word;
        sizes >> word >> width >> height >> frames;
        ASSERT_EQ(word, "size");
        ASSERT_GE(frames, 10);
        corvex::test::OpenPhotoShot(app, dir.path(), frames, width, height);
        const corvex::test::BoardMatch match =
            corvex::test::NameBoardCorners(app, cam, frames, width, height, 9, 6, corners);
        joined = match.joined;
        refFrame = match.refFrame;
    }

    // One tracker per board corner over the whole shot, named "column,row";
    // points gets a line "frame column row x y" (pixels) per observation.
    void TrackCorners() {
        trackers = corvex::test::MakeBoardTrackers(app, cam, corners);
        for (const auto& [cell, track] : corners)
            for (const auto& [f, uv] : track) {
                const PoinT px = Pixels(uv);
                char line[128];
                std::snprintf(line, sizeof line, "%d %d %d %.6f %.6f\n", f, cell.first, cell.second, px.x,
                              px.y);
                points += line;
            }
    }

    PoinT Pixels(PoinT uv) const { return corvex::test::PhotoPixels(uv, width, height); }

    corvex::test::TempDir dir;
    int width = 0, height = 0, frames = 0, joined = 0, refFrame = -1;
    double worstMatch = 0;
    std::vector<std::vector<PoinT>> peerCorners;  // per view, or empty
    corvex::test::BoardTracks corners;
    std::map<corvex::test::BoardCell, TkInt> trackers;
    std::string points;

private:
    // Writes the views of one side (left unless given) as photo.NNNN.bmp, prints "size W H views", then per
    // view OpenCV's 54 corners (x y pixels, nine to a row) or nothing.
    static constexpr const char* kWrite = R"(
import os, sys, cv2
src, out = sys.argv[1], sys.argv[2]
side = sys.argv[3] if len(sys.argv) > 3 else 'left'
n, lines = 0, []
for i in range(1, 15):
    path = os.path.join(src, '%s%02d.jpg' % (side, i))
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
