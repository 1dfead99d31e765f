#pragma once
// Two floats: a 2-D point (normalised units or pixels by context) where
// single precision is enough, as in blip positions and fitted peaks.

struct FPoint {
    float x = 0, y = 0;

    FPoint() = default;
    FPoint(float ax, float ay) : x(ax), y(ay) {}
};
