#pragma once
// Blip: one feature point that automatic tracking found in one frame of a
// shot, as stored (32 bytes, little-endian) in that frame's blip list.

#include <cmath>
#include <cstdint>

#include "engine/platform/fpoint.h"

// Field names are the names scripts see.
#pragma pack(push, 1)
struct Blip {
    // Id of the tracker made from this blip's trail; -1 (all bits) or 0: none.
    int64_t trk;
    // Normalised image position: pixel column x maps to (x + 0.5) * 2 / width - 1.
    FPoint uv;
    // Index of the linked blip in the previous and the next frame's list; -1 none.
    int32_t previous;
    int32_t following;
    // kBlip* kinds; -1 marks an empty slot.
    int16_t type;
    // Odd horizontal filter width that found the blip; 0 for corner blips.
    uint16_t size;
    // Contrast in 16-bit grey units; edge strength for a corner blip.
    uint16_t amplitude;
    // Object (Pint) the blip belongs to; -1 none.
    int16_t obj;
};
#pragma pack(pop)
static_assert(sizeof(Blip) == 32, "blips are 32-byte store elements");

// Values of Blip::type. Bit 0 is the polarity, bit 14 the big-blip flag; a
// corner blip carries its two quantised edge directions in the ten low bits.
enum BlipType : int {
    kBlipSmallDark = 0,
    kBlipSmallBright = 1,
    kBlipCorner = 0x2000,
    kBlipBigDark = 0x4000,
    kBlipBigBright = 0x4001,
    kBlipBigFlag = 0x4000,
    kBlipEmpty = -1,
};

// True when the blip's position is a number: blip lists come from scene
// files, and a damaged one can hold anything.
inline bool BlipFinite(const Blip& b) { return std::isfinite(b.uv.x) && std::isfinite(b.uv.y); }

// The default element of every blip list: what reads past the end yield and
// what new elements start as. The fields nothing reads are fixed too, so
// saved scenes are deterministic.
inline Blip DefaultBlip() {
    Blip b;
    b.trk = -1;
    b.uv = FPoint{};
    b.previous = -1;
    b.following = -1;
    b.type = -1;
    b.size = 0;
    b.amplitude = 0;
    b.obj = -1;
    return b;
}
