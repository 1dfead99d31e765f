#pragma once
// The stages of CvxI::LensGridFind after detection, open to the lens grid's
// tests: merging duplicate grid point candidates, and making, refining and
// thinning the trackers of the candidates kept.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/scene/handles.h"
#include "engine/scene/ruid.h"

class CvxI;
class ImgBuffer;
struct BWImage;

// One grid point candidate; u, v normalised image coordinates.
struct GridCorner {
    RUID tracker = 0;  // the tracker made for it, once made
    float u = 0, v = 0;
    uint16_t strength = 0;  // the blip detector's score
    uint16_t merges = 1;    // detections averaged into it
};

// Folds each candidate's later neighbours closer than tu across and tv down
// into it, averaging positions by merge count. The list must be in scan
// order (v not decreasing): the look ahead ends at the first candidate more
// than tv further down. removed (when given) gets the candidates folded
// away; the rest keep their order.
void MergeGridCorners(std::vector<GridCorner>& list, double tu, double tv, std::vector<GridCorner>* removed);

// The tracker of object the finder makes for candidate c at the frame, with
// its settings (symmetric, pattern half size b pixels of a frame w wide, key
// and history on the candidate); the settings' writes unrecorded unless
// plain. Within a TrackerMaking scope, as the finder makes them.
TkInt NewGridTracker(CvxI& app, Pint object, int frame, const GridCorner& c, int b, int w,
                     bool plain = false);

// Steps after detection on the merged candidates of one frame: a tracker of
// object for each candidate stronger than 2559 (pattern half size b pixels
// of a frame w wide), refined onto its point on the engine's pool, then the
// trackers that the refined positions show to be duplicates deleted (tu, tv
// as for the merge). Clears the tracker selection. The trackers kept.
// plain: the reference form, each tracker made on its own, every write
// recorded, every window filled whole before its search (plainRefine), the
// trackers looked up by id.
int MakeGridTrackers(CvxI& app, Pint object, int frame, const std::vector<GridCorner>& candidates, int b,
                     int w, double tu, double tv, bool plain = false);

// The corner image as the 16-bit grey image the detector reads (each row by
// the image's own 16-bit GetMonoPix), rows on the engine's pool; null for a
// null image or when out of memory.
BWImage* CornerImageTo16(ImgBuffer* corners);

// Whether every sum of the n values, in double, in any order and grouping,
// is exact (all of them finite, zero or normal, and their total magnitude
// far enough below 2^53 units of the least one's last place): the corner
// image's brightness statistics then sum them in another order than the
// plain form's.
bool FloatSumsExactInAnyOrder(const float* values, size_t n);

// CornerImageTo16 of CheckeredCorners (image, scale, aspect), the same
// values, with the corner image's final scale written straight as the 16-bit
// values; null where either would give null.
BWImage* CheckeredCorners16(ImgBuffer* image, double scale, double aspect);

// BlipAccess::GaussFilter (no cache) of image with sizes hsize, vsize, the
// rows in bands on the engine's pool: each band filtered as a strip of the
// image with the rows its kernel reaches, so that every output row is the
// one the whole-frame filter makes. The whole-frame filter runs itself
// without a pool or on a frame too small to split.
BWImage* PooledGaussFilter(BWImage* image, int hsize, int vsize, int wide);

// The candidate scan of LensGridFind over the filtered image G (rx, ry: the
// ring kernel's half sizes; w, h: the frame's), in scan order: pixels whose
// eight neighbours are all at least as high and seven higher, accepted by
// CheckBlip on grey and by InteRgn on G. Rows in bands on the engine's pool;
// plain tests every pixel alone, else eight at a time first.
std::vector<GridCorner> ScanGridSpots(BWImage* G, BWImage* grey, BWImage* ring, int rx, int ry, int w, int h,
                                      bool plain = false);
