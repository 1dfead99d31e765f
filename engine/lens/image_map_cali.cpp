#include "engine/lens/image_map_cali.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/images/img_buffer.h"
#include "engine/images/still_images.h"
#include "engine/lens/uv_map_prefs.h"
#include "engine/platform/loggia.h"
#include "engine/prefs/prefs.h"

namespace {

// The largest position, in target image sizes, a map pixel may hold: an
// unclipped map keeps points outside the target, but not a thousand images off.
constexpr double kMaxMapPosition = 1000;

// A map image as float RGB with alpha; null when the file is empty, does not
// read, is under 2 x 2 pixels (the bilinear lookup needs a 2 x 2 block) or
// holds what no map holds (logged).
ImgBuffer* ReadMapImage(const char* path, int& w, int& h, int& alpha) {
    w = h = 0;
    alpha = -1;
    struct stat st {};
    if (!path || stat(path, &st) != 0 || st.st_size <= 0) return nullptr;
    ReaderControl control;
    control.alphaWanted = 1;
    control.depthCode = 3;
    ImgBuffer* img = GetStillImage(path, control);
    if (!img) return nullptr;
    if (img->Wid() < 2 || img->Hei() < 2) {
        img->OptRelease();
        return nullptr;
    }
    // Every lookup interpolates between pixels whatever their validity: one
    // position that is not finite, or far beyond any image, spoils the map,
    // and a channel that holds one value everywhere maps the image onto a
    // line or a point.
    auto refuse = [&](const RString& why) {
        if (loggia) {
            RString text;
            text.SPrintf("Distortion map %s: %s; the map is not used.", path, static_cast<const char*>(why));
            loggia->ReportError(text);
        }
        img->OptRelease();
        return nullptr;
    };
    std::vector<FPixel> row(size_t(img->Wid()));
    double low[2] = {HUGE_VAL, HUGE_VAL}, high[2] = {-HUGE_VAL, -HUGE_VAL};
    RString why;
    for (int y = 0; y < img->Hei(); y++) {
        img->GetPix(0, y, img->Wid(), row.data());
        for (int x = 0; x < img->Wid(); x++) {
            const FPixel& p = row[size_t(x)];
            if (!std::isfinite(p.r) || !std::isfinite(p.g) || !std::isfinite(p.b)) {
                why.SPrintf("pixel (%d, %d) holds (%g, %g, %g), not finite", x, y, double(p.r), double(p.g),
                            double(p.b));
                return refuse(why);
            }
            if (std::fabs(p.r) > kMaxMapPosition || std::fabs(p.g) > kMaxMapPosition) {
                why.SPrintf("pixel (%d, %d) holds (%g, %g), beyond the %g image sizes a position may reach",
                            x, y, double(p.r), double(p.g), kMaxMapPosition);
                return refuse(why);
            }
            low[0] = std::min(low[0], double(p.r)), high[0] = std::max(high[0], double(p.r));
            low[1] = std::min(low[1], double(p.g)), high[1] = std::max(high[1], double(p.g));
        }
    }
    for (int c = 0; c < 2; c++)
        if (!(high[c] > low[c])) {
            why.SPrintf("its %s is %g on every pixel, no map", c == 0 ? "R" : "G", low[c]);
            return refuse(why);
        }
    w = img->Wid();
    h = img->Hei();
    alpha = img->HasAlpha() > 0 && img->GetAlphaData() ? 1 : 0;
    return img;
}

// Whether a map pixel holds a position: by its alpha where the map has an
// alpha plane, else by B (the writers' white has B 1).
bool HoldsPosition(ImgBuffer* img, int alpha, int i, int j, const FPixel& px) {
    if (alpha == 1) {
        unsigned char a = 0;
        img->GetAlpha(i, j, 1, &a);
        return (a & 0x80) != 0;
    }
    return !(px.b > 0.5f);
}

// Bilinear R, G at a normalised point, back in normalised coordinates of the
// target. A pixel without a position that carries weight spoils the point: ok 0.
PoinT Lookup(ImgBuffer* img, int w, int h, int alpha, PoinT p, int* ok) {
    auto cell = [](double pos, int n, int& c, double& f) {
        const double fl = std::floor(pos);
        if (fl < 0) {
            c = 0;
            f = 0;
        } else if (fl < n - 1) {
            c = int(fl);
            f = pos - fl;
        } else {
            c = n - 2;
            f = 1;
        }
    };
    int c, r;
    double fx, fy;
    cell((p.x + 1) / 2 * w - 0.5, w, c, fx);
    cell((p.y + 1) / 2 * h - 0.5, h, r, fy);
    FPixel top[2], bottom[2];
    img->GetPix(c, r, 2, top);
    img->GetPix(c, r + 1, 2, bottom);
    if (ok) {
        *ok = 1;
        const double wx[2] = {1 - fx, fx}, wy[2] = {1 - fy, fy};
        for (int dj = 0; dj < 2; dj++)
            for (int di = 0; di < 2; di++)
                if (wx[di] * wy[dj] > 0 &&
                    !HoldsPosition(img, alpha, c + di, r + dj, dj ? bottom[di] : top[di]))
                    *ok = 0;
    }
    const double R0 = top[0].r + fx * (top[1].r - top[0].r), R1 = bottom[0].r + fx * (bottom[1].r - bottom[0].r);
    const double G0 = top[0].g + fx * (top[1].g - top[0].g), G1 = bottom[0].g + fx * (bottom[1].g - bottom[0].g);
    const double R = R0 + fy * (R1 - R0), G = G0 + fy * (G1 - G0);
    return {2 * R - 1, 1 - 2 * G};
}

}  // namespace

RString ImageMapCali::RedistortPath(const char* path) {
    RString whole(path), folder, base, ext;
    whole.SplitPath(nullptr, &folder, &base, &ext);
    RString out = folder;
    out += base;
    out += PrefS(kPrefUVMapSuffix);
    out += ext;
    return out;
}

ImageMapCali::ImageMapCali(const char* path) {
    undistort = ReadMapImage(path, undistWidth, undistHeight, undistAlpha);
    const RString companion = RedistortPath(path);
    redistort = ReadMapImage(companion, redistWidth, redistHeight, redistAlpha);
}

ImageMapCali::~ImageMapCali() {
    if (undistort) undistort->OptRelease();
    if (redistort) redistort->OptRelease();
}

PoinT ImageMapCali::LensApply(PoinT p, double, int* ok) {
    if (!undistort) return p;
    return Lookup(undistort, undistWidth, undistHeight, undistAlpha, p, ok);
}

PoinT ImageMapCali::LensRemove(PoinT p, double aspect, int* ok) {
    if (!redistort) return LensRemoveWC(p, aspect, ok);
    return Lookup(redistort, redistWidth, redistHeight, redistAlpha, p, ok);
}

int ImageMapCali::Examine(int i, int j, PoinT target, double* dist) {
    if (!undistort || i < 0 || j < 0 || i >= undistWidth || j >= undistHeight) return 0;
    FPixel px;
    undistort->GetPix(i, j, 1, &px);
    if (undistAlpha == 1) {
        unsigned char a = 0;
        undistort->GetAlpha(i, j, 1, &a);
        if (!(a & 0x80)) return 0;
    } else if (px.b > 0.5f) {
        return 0;
    }
    const double dx = px.r - target.x, dy = px.g - target.y;
    *dist = dx * dx + dy * dy;
    return 1;
}

int ImageMapCali::Reaches(int i, int j, PoinT target, double best) {
    FPixel at;
    undistort->GetPix(i, j, 1, &at);
    double step = 0;
    const int di[4] = {1, -1, 0, 0}, dj[4] = {0, 0, 1, -1};
    for (int k = 0; k < 4; k++) {
        double unused;
        if (!Examine(i + di[k], j + dj[k], target, &unused)) continue;
        FPixel n;
        undistort->GetPix(i + di[k], j + dj[k], 1, &n);
        const double dx = double(n.r) - at.r, dy = double(n.g) - at.g;
        step = std::max(step, dx * dx + dy * dy);
    }
    return best <= step ? 1 : 0;
}

PoinT ImageMapCali::LensRemoveWC(PoinT p, double, int* ok) {
    if (!undistort) {
        if (ok) *ok = 0;
        return p;
    }
    // The search starts with steps of W / 8 pixels and ends when they are
    // down to one: a narrower map would start at step 0 and never end.
    if (undistWidth < 8) {
        if (ok) *ok = 0;
        return {0, 0};
    }
    const PoinT target((p.x + 1) / 2, (1 - p.y) / 2);
    int px = undistWidth / 2, py = undistHeight / 2;
    double best = 0;
    if (!Examine(px, py, target, &best)) {
        if (ok) *ok = 0;
        return {0, 0};
    }
    int sx = undistWidth / 8, sy = undistWidth / 8;
    int moves = 0;
    for (;;) {
        for (;;) {
            double dh = 0, dv = 0;
            int hx = px + sx;
            int valid = Examine(hx, py, target, &dh);
            if (valid && dh > best) {
                hx = px - sx;
                valid = Examine(hx, py, target, &dh);
                sx = -sx;
            }
            if (!valid) break;
            int vy = py + sy;
            valid = Examine(px, vy, target, &dv);
            if (valid && dv > best) {
                vy = py - sy;
                valid = Examine(px, vy, target, &dv);
                sy = -sy;
            }
            if (!valid) break;
            const double m = dh < dv ? dh : dv;
            if (!(m < best)) break;
            if (dv <= dh)
                py = vy;
            else
                px = hx;
            best = m;
            if (++moves > 1999) {
                if (ok) *ok = 0;
                return {0, 0};
            }
        }
        if (sx == 1 || sx == -1) break;
        sx >>= 1;
        sy >>= 1;
    }
    double right = best, left = best, down = best, up = best;
    if (!Examine(px + 1, py, target, &right)) right = best;
    if (!Examine(px - 1, py, target, &left)) left = best;
    if (!Examine(px, py + 1, target, &down)) down = best;
    if (!Examine(px, py - 1, target, &up)) up = best;
    const double a = right - best, b = left - best, c = down - best, d = up - best;
    double fx = a == -b ? 0 : (b - a) / (2 * (a + b));
    double fy = c == -d ? 0 : (d - c) / (2 * (c + d));
    fx = fx < -1 ? -1 : (fx > 1 ? 1 : fx);
    fy = fy < -1 ? -1 : (fy > 1 ? 1 : fy);
    // The nearest position must lie within one pixel's step of the point: a
    // point no pixel comes near (past the part of the distorted image the
    // map covers) leaves the search at the map's edge, which is no answer.
    if (ok) *ok = Reaches(px, py, target, best) ? 1 : 0;
    return {2 * (px + fx + 0.5) / undistWidth - 1, 2 * (py + fy + 0.5) / undistHeight - 1};
}
