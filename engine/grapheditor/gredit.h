#pragma once
// What the channel tree asks of the graph editor window that owns it. The
// window itself lies outside the engine; whoever shows a tree implements
// this and keeps the error caches for the tree's lifetime.

class CvxI;
class ErrorCurve;
class TkErrorCache;

class Gredit {
public:
    virtual ~Gredit() = default;
    // The scene instance; each node reads it once, at construction.
    virtual CvxI* App() const = 0;
    // The window's current view number (nodes use its low 8 bits).
    virtual int CurrentView() const = 0;
    // The caches behind the trackers' error channels, owned by the window.
    virtual ErrorCurve* GetErrorCurve() = 0;
    virtual TkErrorCache* GetTkErrorCache() = 0;
};
