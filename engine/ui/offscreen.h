#pragma once
// Bitmaps the engine object may hold for its views.
//
// LATER: OffScreen (the off-screen drawing bitmap) and AlphaBitmap (an alpha
// display bitmap) are built with the views; until then they hold nothing and
// are only ever destroyed.

class OffScreen {
public:
    virtual ~OffScreen() = default;
};

class AlphaBitmap {
public:
    virtual ~AlphaBitmap() = default;
};
