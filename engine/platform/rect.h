#pragma once
// RecT: the engine's integer rectangle, right and bottom exclusive.

struct RecT {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const RecT& o) const {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
    bool operator!=(const RecT& o) const { return !(*this == o); }
};
