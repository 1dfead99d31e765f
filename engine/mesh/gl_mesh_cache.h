#pragma once
// Drawing-side mesh state the engine object may hold.
//
// LATER: GMCache (one mesh's OpenGL drawing cache) and FraggleBuffer (the
// fragment render buffer) are built with the mesh drawing; until then they
// hold nothing and are only ever destroyed.

class GMCache {
public:
    virtual ~GMCache() = default;
};

class FraggleBuffer {
public:
    virtual ~FraggleBuffer() = default;
};
