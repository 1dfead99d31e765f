#pragma once
// ViewShiftArgs: every setting of one view-shift run, and its compact text
// form: items "$" value ";" letter, in any order.

#include <cstdint>

#include "engine/platform/rstring.h"
#include "engine/scene/ruid.h"

class ViewShiftArgs {
public:
    ViewShiftArgs();

    // Every field to its default (strings emptied, phaseIndex -1).
    void Reset();
    // Reads the items of text into the fields they name; fields no item
    // names keep their values. A null text changes nothing.
    void Decode(const char* text);
    // Appends one item per setting but phaseIndex (23 items).
    void Encode(RString& out) const;

    static void AddArg(int letter, int value, RString& out);
    static void AddArg(int letter, double value, RString& out);
    // Nothing is appended (and the omission is logged) when the value holds
    // a ";": the text form cannot carry it.
    static void AddArg(int letter, const char* value, RString& out);

    bool operator==(const ViewShiftArgs& o) const;

    // A texture-map side as rendered: at least 1 and at most the phase's
    // largest, 65536. A script may set any int, and a side near the int
    // limit would overflow the tile count and the frame's pixel count.
    static int TexMapSide(int side) { return side < 1 ? 1 : side > 65536 ? 65536 : side; }

    RUID viewCam;
    int32_t viewFrames[2];
    int32_t outType;
    int32_t texWidth;
    int32_t texHeight;
    int32_t edgeAA;
    int32_t interp;
    int32_t clipMap;
    RUID srcCam;
    int32_t timeMode;
    int32_t limitSrc;
    int32_t srcFrames[2];
    int32_t phaseIndex;
    double frameControl;
    double distance;
    int32_t honorSrc;
    int32_t honorView;
    int32_t honorGarbage;
    int32_t honorIllum;
    RString removalMeshes;
    RString ignoreMeshes;
    int32_t playWhenDone;
    double pullIn;
    double pushOut;
};
