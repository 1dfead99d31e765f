#pragma once
// ImageMapCali: a distortion map given as a pair of UV-map images: the
// undistort map (the size of the undistorted image; each pixel holds, as
// R = x / W and G = 1 - y / H, where its point lies in the distorted image)
// and optionally its redistort companion (the other way round), named by the
// "uvMapSuffix" preference after the undistort map's base name.

#include "engine/lens/cali_map.h"

class ImgBuffer;

class ImageMapCali : public CaliMap {
public:
    // Reads the undistort map at path (float pixels, with alpha) and its companion.
    explicit ImageMapCali(const char* path);
    ~ImageMapCali() override;

    int IsLoaded() override { return undistort ? 1 : 0; }
    int NeedsWholeFrame() override { return 1; }
    int IsImageMap() override { return 1; }
    // Bilinear lookup in the undistort map; without one the point is unchanged.
    PoinT LensApply(PoinT p, double aspect, int* ok) override;
    // Bilinear lookup in the redistort map, else the search of LensRemoveWC.
    PoinT LensRemove(PoinT p, double aspect, int* ok) override;
    // Distorted to undistorted by a pattern search of the undistort map;
    // ok 0 when the search finds no valid start, wanders off or ends at a
    // pixel whose position is farther from the point than one pixel's step.
    PoinT LensRemoveWC(PoinT p, double aspect, int* ok);
    // Whether the position of valid pixel (i, j), at squared distance best
    // from target, lies within the largest step to a valid neighbour's.
    int Reaches(int i, int j, PoinT target, double best);
    // 1 with dist set when pixel (i, j) of the undistort map is valid.
    int Examine(int i, int j, PoinT target, double* dist);

    // The companion path: the base name followed by the suffix preference.
    static RString RedistortPath(const char* path);

    ImgBuffer* undistort = nullptr;
    int undistWidth = 0, undistHeight = 0;
    int undistAlpha = -1;  // 1 with an alpha plane, 0 without, -1 absent
    ImgBuffer* redistort = nullptr;
    int redistWidth = 0, redistHeight = 0;
    int redistAlpha = -1;
};
