#pragma once
// ExposedAttrSpec: one row of a binding's attribute table, mapping a script
// attribute name to a field of the scene store. A table is an array of rows
// ended by a row whose name is null; Fizlet::SharedGet and Fizlet::SharedSet
// read and write the field the row names.

#include <cstdint>

struct ExposedAttrSpec {
    const char* name;  // compared byte for byte
    uint32_t flags;    // kAttr* bits
    uint32_t field;    // the store attribute (for the scene table, the scene attribute)
    int32_t sub;       // store sub-index; -1 none, kAttrSubFrame the current frame
    int32_t extra;     // fourth path element of tables without an index (-1 ends the path)
};

enum ExposedAttrFlag : uint32_t {
    kAttrReadOnly = 0x01,
    kAttrPointKeys = 0x02,    // an animated channel of 2-D point keys
    kAttrVectorKeys = 0x04,   // an animated channel of 3-D vector keys (over kAttrPointKeys)
    kAttrAxes = 0x08,         // vectors and transforms follow the script's axis mode
    kAttrDegrees = 0x10,      // radians stored, degrees shown
    kAttrFieldFrames = 0x20,  // the frame is halved on a shot of two images per frame
    kAttrTrackerDone = 0x40,  // refused while the binding's tracker is done
};

// A sub-index (or path element) that stands for the current frame.
constexpr int32_t kAttrSubFrame = -2;

constexpr double kRadToDeg = 57.29577951308232;
constexpr double kDegToRad = 0.017453292519943295;
