#pragma once
// Two floats: an image-plane point (normalised units or pixels by context)
// kept in single precision, as in blip positions, fitted peaks and the
// stored records that hold them. Trivial, like those records (FPoint{} is zero).

struct FPoint {
    float x, y;

    FPoint() = default;
    FPoint(float ax, float ay) : x(ax), y(ay) {}
};
static_assert(sizeof(FPoint) == 8, "two floats");
