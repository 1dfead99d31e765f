#pragma once
// Mesh texture helpers shared by storage, extraction and painting: the
// flip-code mapping between texels and image pixels, and the alpha tweak.

#include "engine/platform/geometry_kernels.h"

// The mapping of texel (tx, ty) of a W x H texture to an image pixel under a
// flip code: bit 0 swaps the axes (the image is H x W), bits 0-1 choose the
// row and column flips, bit 2 mirrors the texture's u axis.
struct TextureFlip {
    int code, w, h;
    TextureFlip(int c, int width, int height) : code(c), w(width), h(height) {}
    int Swapped() const { return code & 1; }
    int ImageWidth() const { return Swapped() ? h : w; }
    int ImageHeight() const { return Swapped() ? w : h; }
    void Map(int tx, int ty, int& x, int& y) const {
        if (code & 4) tx = w - 1 - tx;
        switch (code & 3) {
            case 0:
                x = tx, y = h - 1 - ty;
                break;
            case 1:
                x = ty, y = tx;
                break;
            case 2:
                x = w - 1 - tx, y = ty;
                break;
            default:
                x = h - 1 - ty, y = w - 1 - tx;
                break;
        }
    }
};

// Texel alpha from the raw colour-spread statistic a under the tweak
// (low, power, high): 1 at or below low, 0 at or above high, else
// 1 - ((a - low) / (high - low))^power.
double TweakAlpha(const Vector& tweak, double a);
