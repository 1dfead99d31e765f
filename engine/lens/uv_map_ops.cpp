/*
 * Reads, inverts and applies distortion maps by bilinear interpolation on 2 x 2 pixel blocks.
 * Block picks the block and its fractions for MapViaDistortionImage, which replaces invalid map
 * pixels, and for BareBiFetch, which blends image pixels as they are. MapInverseDistortionImage
 * runs a least-squares fit over the forward lookup, and InvertUVMap repeats it across a new map,
 * using solved pixels as starting guesses for their neighbours. ApplyUVMap chains a lookup and a
 * fetch for each output pixel. Functions that return an image hand the caller a new buffer, or
 * null on failure.
 */
#include "engine/lens/uv_map_ops.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/platform/parallel_server.h"

namespace {

// The 2 x 2 block around uv: its first column and row and the fractions.
// 0 more than half a pixel outside, or for an image under 2 x 2 pixels.
int Block(ImgBuffer* img, PoinT uv, int* c, int* r, double* fx, double* fy) {
    const int w = img->Wid(), h = img->Hei();
    if (w < 2 || h < 2) return 0;
    // Pixel centres sit at whole positions. For n = 4, uv 0.5 gives pos 1.5, so the block starts
    // at 1 with fraction 0.5. In the half pixel outside either edge the fraction sticks at 0 or 1,
    // which repeats the edge pixel; uv 1.05 gives pos 3.7, hence start 2 and fraction 1. The start
    // never exceeds n - 2, so a 2-pixel read stays inside the image.
    auto axis = [](double pos, int n, int* at, double* f) {
        const double fl = std::floor(pos);
        if (!(fl >= -1) || fl >= n) return 0;  // NaN fails too
        if (fl == -1) {
            *at = 0;
            *f = 0;
        } else if (fl < n - 1) {
            *at = int(fl);
            *f = pos - fl;
        } else {
            *at = n - 2;
            *f = 1;
        }
        return 1;
    };
    return axis(w * uv.x - 0.5, w, c, fx) && axis(h * uv.y - 0.5, h, r, fy);
}

double Lerp(double a, double b, double f) { return a + f * (b - a); }

// Readers mark a file without alpha by a negative mode: only a real plane counts.
bool HasAlphaPlane(ImgBuffer* img) { return img->HasAlpha() > 0 && img->GetAlphaData(); }

}  // namespace

// Leaves *out untouched when it returns 0.
int MapViaDistortionImage(ImgBuffer* map, PoinT uv, PoinT* out) {
    int c, r;
    double fx, fy;
    if (!map || !Block(map, uv, &c, &r, &fx, &fy)) return 0;
    FPixel p[4];
    map->GetPix(c, r, 2, p);
    map->GetPix(c, r + 1, 2, p + 2);
    bool valid[4];
    if (HasAlphaPlane(map)) {
        unsigned char a[4];
        map->GetAlpha(c, r, 2, a);
        map->GetAlpha(c, r + 1, 2, a + 2);
        for (int k = 0; k < 4; k++) valid[k] = a[k] != 0;
    } else {
        for (int k = 0; k < 4; k++) valid[k] = !(p[k].b > 0);
    }
    // From here on at least one corner is valid, and kPrefer names the other three for each
    // corner, so an invalid corner always finds a replacement.
    if (!valid[0] && !valid[1] && !valid[2] && !valid[3]) return 0;
    // Invalid corners borrow from valid ones: the upper row from its row
    // neighbour, the one below, the diagonal; the lower row from above, its
    // row neighbour, the diagonal.
    static const int kPrefer[4][3] = {{1, 2, 3}, {0, 3, 2}, {0, 3, 1}, {1, 2, 0}};
    // Corners run upper left, upper right, lower left, lower right. With only corner 3 valid, all
    // four become p[3] and the result is that value whatever the fractions.
    FPixel q[4];
    for (int k = 0; k < 4; k++) {
        q[k] = p[k];
        if (valid[k]) continue;
        for (int from : kPrefer[k]) {
            if (valid[from]) {
                q[k] = p[from];
                break;
            }
        }
    }
    const double R = Lerp(Lerp(q[0].r, q[1].r, fx), Lerp(q[2].r, q[3].r, fx), fy);
    const double G = Lerp(Lerp(q[0].g, q[1].g, fx), Lerp(q[2].g, q[3].g, fx), fy);
    *out = PoinT(R, 1 - G);
    return 1;
}

// Does not test pixels for validity, so all four enter the blend. *alpha is not written on
// failure; a caller that reads it must set it first, as UVMapper does.
int BareBiFetch(ImgBuffer* image, PoinT uv, FPixel* out, unsigned char* alpha) {
    int c, r;
    double fx, fy;
    if (!image || !Block(image, uv, &c, &r, &fx, &fy)) {
        *out = FPixel{0, 0, 0};
        return 0;
    }
    FPixel p[4];
    image->GetPix(c, r, 2, p);
    image->GetPix(c, r + 1, 2, p + 2);
    out->r = float(Lerp(Lerp(p[0].r, p[1].r, fx), Lerp(p[2].r, p[3].r, fx), fy));
    out->g = float(Lerp(Lerp(p[0].g, p[1].g, fx), Lerp(p[2].g, p[3].g, fx), fy));
    out->b = float(Lerp(Lerp(p[0].b, p[1].b, fx), Lerp(p[2].b, p[3].b, fx), fy));
    // Alpha is blended as numbers and rounded: 0 and 255 at fraction 0.5 give 127.5, stored as
    // 128.
    if (alpha) {
        unsigned char a[4];
        image->GetAlpha(c, r, 2, a);
        image->GetAlpha(c, r + 1, 2, a + 2);
        *alpha = (unsigned char)std::lround(Lerp(Lerp(a[0], a[1], fx), Lerp(a[2], a[3], fx), fy));
    }
    return 1;
}

MapInvertNonLin::MapInvertNonLin(ImgBuffer* map, PoinT target, PoinT guess) : map(map), target(target) {
    Setup(2, 2);
    params.data[0] = guess.x;
    params.data[1] = guess.y;
}

// A failed lookup reports zero error, which looks like a perfect fit. That is why
// MapInverseDistortionImage repeats the lookup after the fit instead of relying on Optimize alone.
void MapInvertNonLin::ComputeErrors() {
    PoinT at;
    if (!MapViaDistortionImage(map, PoinT(params.data[0], params.data[1]), &at)) {
        errors.data[0] = errors.data[1] = 0;
        return;
    }
    errors.data[0] = target.x - at.x;
    errors.data[1] = target.y - at.y;
}

// *guess is overwritten as soon as the fit succeeds, before the last checks, so after a return of
// 0 it may hold a rejected position.
int MapInverseDistortionImage(ImgBuffer* map, PoinT target, PoinT* guess) {
    MapInvertNonLin fit(map, target, *guess);
    if (!fit.Optimize()) return 0;
    *guess = PoinT(fit.params.data[0], fit.params.data[1]);
    PoinT at;
    if (!MapViaDistortionImage(map, *guess, &at)) return 0;
    if (std::fabs(target.x - at.x) > 1e-6 || std::fabs(target.y - at.y) > 1e-6) return 0;
    // The fit may roam from -0.37 to 1.37, beyond the map's image, but an answer counts only
    // within 0 to 1.
    return guess->x >= 0 && guess->x <= 1 && guess->y >= 0 && guess->y <= 1 ? 1 : 0;
}

namespace {

// Writes g in the map encoding (u, 1 - v) with B = 0, the mark that solved looks for, and sets
// alpha to 255 where there is a plane.
void Store(ImgBuffer* n, int c, int r, PoinT g) {
    FPixel px{float(g.x), float(1 - g.y), 0};
    n->SetPix(c, r, 1, &px);
    unsigned char a = 255;
    if (HasAlphaPlane(n)) n->SetAlpha(c, r, 1, &a);
}

}  // namespace

ImgBuffer* InvertUVMap(ImgBuffer* map, int width, int height) {
    if (!map || width < 1 || height < 1) return nullptr;
    ImgBuffer* n = MakeMatchingBuffer(width, height, map);
    if (!n) return nullptr;
    const int alpha = HasAlphaPlane(map) ? 1 : 0;
    if (alpha) n->SetAlphaMode(1);
    if (alpha && !n->GetAlphaData()) {
        delete n;
        return nullptr;
    }
    {
        // All pixels start as unsolved: white, with alpha 0 where there is a plane. Pixels the
        // growth never reaches keep this and so read as invalid.
        std::vector<FPixel> white(size_t(width), FPixel{1, 1, 1});
        std::vector<unsigned char> zero(size_t(width), 0);
        for (int r = 0; r < height; r++) {
            n->SetPix(0, r, width, white.data());
            if (alpha) n->SetAlpha(0, r, width, zero.data());
        }
    }
    // A solved pixel has B = 0; unsolved ones stay white.
    auto solved = [&](int c, int r, PoinT* g) {
        FPixel px;
        n->GetPix(c, r, 1, &px);
        if (px.b != 0) return false;
        *g = PoinT(px.r, 1 - px.g);
        return true;
    };
    // Growth needs one solved pixel. Looking up the map's centre tells which pixel of the new map
    // to solve first, and (0.5, 0.5) is then a guess close to its answer.
    PoinT centre;
    if (!MapViaDistortionImage(map, PoinT(0.5, 0.5), &centre)) {
        delete n;
        return nullptr;
    }
    const double sx = std::nearbyint(width * centre.x - 0.5), sy = std::nearbyint(height * centre.y - 0.5);
    // The range is tested on the doubles, before the conversion to int; the negated form also
    // rejects NaN.
    if (!(sx >= 0 && sx < width && sy >= 0 && sy < height)) {
        delete n;
        return nullptr;
    }
    int cx = int(sx), cy = int(sy);
    PoinT g(0.5, 0.5);
    if (!MapInverseDistortionImage(map, PoinT((cx + 0.5) / width, (cy + 0.5) / height), &g)) {
        delete n;
        return nullptr;
    }
    Store(n, cx, cy, g);

    // 1 while the previous pixel on the path was solved, so that last is the answer of a direct
    // neighbour and a good guess.
    int flag = 1;
    PoinT last = g;
    // Each k walks one square ring around the start. For k = 0 the leg is 2: up and left to (-1,
    // -1), down to (-1, 1), right to (1, 1), up to (1, -1), 8 pixels in all. The next ring starts
    // one step above that corner.
    for (int k = 0;; k++) {
        int successes = 0;
        const int leg = 2 * k + 2;
        // Left (its first step goes up instead), down, right, up.
        static const int kDx[4] = {-1, 0, 1, 0}, kDy[4] = {0, 1, 0, -1};
        for (int side = 0; side < 4; side++) {
            for (int step = 0; step < leg; step++) {
                if (side == 0 && step == 0)
                    cy -= 1;
                else {
                    cx += kDx[side];
                    cy += kDy[side];
                }
                // The position keeps moving outside the image so that the ring holds its shape. On
                // re-entry last may be far away, so the guess must come from a neighbour.
                if (cx < 0 || cy < 0 || cx >= width || cy >= height) {
                    flag = 0;
                    continue;
                }
                PoinT guess;
                if (flag) {
                    guess = last;
                } else {
                    bool found = false;
                    // Takes the first solved pixel among the eight around this one, row by row.
                    // With none, the pixel stays unsolved.
                    for (int dy = -1; dy <= 1 && !found; dy++) {
                        for (int dx = -1; dx <= 1 && !found; dx++) {
                            const int nc = cx + dx, nr = cy + dy;
                            if ((dx == 0 && dy == 0) || nc < 0 || nr < 0 || nc >= width || nr >= height) continue;
                            found = solved(nc, nr, &guess);
                        }
                    }
                    if (!found) continue;
                }
                if (MapInverseDistortionImage(map, PoinT((cx + 0.5) / width, (cy + 0.5) / height), &guess)) {
                    Store(n, cx, cy, guess);
                    last = guess;
                    flag = 1;
                    successes++;
                } else {
                    flag = 0;
                }
            }
        }
        // A ring without a success ends the growth. This also guarantees an end, since a ring
        // wholly outside the image has none.
        if (successes == 0) break;
    }
    return n;
}

namespace {

// Fills rows of out by looking up each pixel centre in the map and fetching source there. It owns
// none of the three buffers.
class UVMapper : public ParallelTask {
public:
    UVMapper(ImgBuffer* source, ImgBuffer* map, ImgBuffer* out)
        : source(source), map(map), out(out), sourceAlpha(HasAlphaPlane(source) ? 1 : 0) {}
    void Run(int first, int count, int) override {
        const int w = out->Wid(), h = out->Hei();
        const int outAlpha = HasAlphaPlane(out) ? 1 : 0;
        // The row buffers are local to the call, so parallel chunks share no scratch memory.
        std::vector<FPixel> row(static_cast<size_t>(w));
        std::vector<unsigned char> alphaRow(static_cast<size_t>(w));
        for (int j = first; j < first + count; j++) {
            // Reads the row back first because failed lookups skip their alpha entry, and the
            // whole row is written again below.
            if (outAlpha) out->GetAlpha(0, j, w, alphaRow.data());
            for (int i = 0; i < w; i++) {
                PoinT at;
                if (!MapViaDistortionImage(map, PoinT((i + 0.5) / w, (j + 0.5) / h), &at)) {
                    row[size_t(i)] = FPixel{0, 0, 0};
                    continue;
                }
                // Stays 0 when the fetch falls outside the source, so such a pixel ends up black
                // with alpha 0.
                unsigned char a = 0;
                BareBiFetch(source, at, &row[size_t(i)], sourceAlpha ? &a : nullptr);
                if (sourceAlpha && outAlpha) alphaRow[size_t(i)] = a;
            }
            out->SetPix(0, j, w, row.data());
            if (outAlpha) out->SetAlpha(0, j, w, alphaRow.data());
        }
    }
    ImgBuffer* source;
    ImgBuffer* map;
    ImgBuffer* out;
    int sourceAlpha;
};

}  // namespace

ImgBuffer* ApplyUVMap(ImgBuffer* source, ImgBuffer* map) {
    if (!source || !map || map->Wid() < 1 || map->Hei() < 1) return nullptr;
    ImgBuffer* out = MakeMatchingBuffer(map->Wid(), map->Hei(), map);
    if (!out) return nullptr;
    if (HasAlphaPlane(map)) {
        out->SetAlphaMode(1);
        if (!out->GetAlphaData()) {
            delete out;
            return nullptr;
        }
        // Pixels whose lookup fails keep alpha 0, not whatever the new plane held.
        std::memset(out->GetAlphaData(), 0, size_t(map->Wid()) * size_t(map->Hei()));
    }
    UVMapper task(source, map, out);
    if (task_server)
        task_server->Run(&task, 0, map->Hei(), 16);
    else
        task.Run(0, map->Hei(), 0);
    return out;
}
