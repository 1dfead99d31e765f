#pragma once
// Work on distortion-map (UV-map) images, whatever wrote them: lookups
// through a map, bilinear fetches, inverting a map at any size and applying
// a map to an image. Coordinates are UV fractions: (0, 0) the outer corner of
// the first pixel of the first row, (1, 1) that of the last pixel of the
// last row. A map stores at each pixel (R, G) = (u, 1 - v) of its point in
// the target image; a pixel is valid when its alpha is not 0 (with an alpha
// plane) or its B is not above 0 (without one).

#include "engine/images/pixel_types.h"
#include "engine/platform/transform.h"
#include "engine/solver/numerics/non_lin.h"

class ImgBuffer;

// 1 and the target UV of uv through map; 0 when uv lies more than half a
// pixel outside the map or all four pixels around it are invalid.
int MapViaDistortionImage(ImgBuffer* map, PoinT uv, PoinT* out);
// 1 and the bilinear pixel (and, when alpha is not null, the rounded
// bilinear alpha) of image at uv; 0 and a black pixel outside.
int BareBiFetch(ImgBuffer* image, PoinT uv, FPixel* out, unsigned char* alpha);
// 1 when a UV of the map's own image was found (from guess, updated) that
// the map sends to target within 1e-6.
int MapInverseDistortionImage(ImgBuffer* map, PoinT target, PoinT* guess);
// A new map of width x height inverting map (grown outwards from the centre
// pixel by pixel); null when the map's centre does not look up or invert.
ImgBuffer* InvertUVMap(ImgBuffer* map, int width, int height);
// A new image of the map's size and pixel format: source fetched at the
// positions the map stores; black where the lookup fails.
ImgBuffer* ApplyUVMap(ImgBuffer* source, ImgBuffer* map);

// One inversion as a bounded least-squares problem: the two variables are
// the UV in the map's own image, the errors the target minus its lookup.
class MapInvertNonLin : public NonLin {
public:
    MapInvertNonLin(ImgBuffer* map, PoinT target, PoinT guess);
    void ComputeErrors() override;
    double LoBound(int) override { return -0.37; }
    double HiBound(int) override { return 1.37; }
    int DerivKind(int) override { return 2; }
    int MaxIter() override { return 60; }
    double DeltaStep() override { return 4e-5; }
    int LineSteps() override { return 10; }
    double StepTol() override { return 1e-8; }
    double MaxStep() override { return 0.08; }
    double EditTol() override { return -1e-6; }

    ImgBuffer* map;
    PoinT target;
};
