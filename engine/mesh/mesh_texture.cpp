// Mesh texture storage and settings: the texture attributes, the full and
// compact stored forms and their images under the flip code, the enable
// channel, the alpha re-derivation, and the texture file.

#include "engine/mesh/mesh_texture.h"

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/pixel_types.h"
#include "engine/images/still_images.h"
#include "engine/lens/lens_solver.h"
#include "engine/mesh/mesh_access.h"
#include "engine/platform/loggia.h"
#include "engine/platform/progress_dialog.h"
#include "engine/scene/bin_accessor.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kMesh = kClassMesh;
// Half of one 8-bit step, about 0.00196. A texel whose alpha would still round to 255 counts as
// opaque: 0.9981 passes as opaque, 0.998 does not, since 255 * 0.998 is 254.49 and rounds to 254.
constexpr double kAlphaSlack = 0.5 / 255.0;

// Drops the message when loggia is null, so callers can report without testing it first.
void Log(const char* text) {
    if (loggia) loggia->ReportLogged(text);
}

unsigned char Byte(double v) {
    if (!(v > 0)) return 0;
    if (v >= 1) return 255;
    return static_cast<unsigned char>(std::lround(255.0 * v));
}

// Row length of the RGB compact layout: 3 bytes a texel, padded to 4.
int64_t CompactRgbRow(int w) { return (3 * int64_t(w) + 3) & ~int64_t(3); }

// Shared range test for one side of a texture. The setters, the readers and the image importers
// all go through it, so a size that one of them refuses is refused by the others too.
int SideOk(int v) { return v >= 1 && v <= kMaxTextureSide; }

}  // namespace

// With tweak (0.1, 2, 0.5) and a = 0.3, d is 0.2, the ratio is 0.5, its square 0.25 and the alpha
// 0.75. A larger spread gives a more transparent texel.
double TweakAlpha(const Vector& tweak, double a) {
    const double low = tweak.x, power = tweak.y, high = tweak.z;
    const double d = a - low;
    if (d <= 0) return 1.0;
    // This test also guards the division below. When high equals low or lies under it, every d
    // that got past the first test ends here, so the divisor is always positive further down.
    if (d >= high - low) return 0.0;
    return 1.0 - std::pow(d / (high - low), power);
}

// ---- Plain settings ----

void MeshAccess::GetMeshTextureFileName(Mint m, RString& out) const {
    // Cleared before the mesh check, so a bad index hands back an empty name and not whatever the
    // caller's string held.
    out = "";
    if (MeshCheck(m, "GetMeshTextureFileName")) App().GetRS(out, kMesh, m, kMeshAttrTexFile);
}
void MeshAccess::SetMeshTextureFileName(Mint m, const RString& name) {
    if (MeshCheck(m, "SetMeshTextureFileName")) App().SetS(name, kMesh, m, kMeshAttrTexFile);
}
void MeshAccess::GetMeshTextureCompression(Mint m, RString& out) const {
    out = "";
    if (MeshCheck(m, "GetMeshTextureCompression")) App().GetRS(out, kMesh, m, kMeshAttrTexCompress);
}
void MeshAccess::SetMeshTextureCompression(Mint m, const RString& text) {
    if (MeshCheck(m, "SetMeshTextureCompression")) App().SetS(text, kMesh, m, kMeshAttrTexCompress);
}

// Makes one getter and setter pair for each integer attribute. The getter answers 0 for a bad mesh
// index, which a caller cannot tell from a stored 0. The setter stores the value without any range
// check, so code that reads these settings has to cope with any int.
#define MESH_TEX_INT(Name, attr)                                           \
    int MeshAccess::Get##Name(Mint m) const {                              \
        return MeshCheck(m, "Get" #Name) ? App().GetI(kMesh, m, attr) : 0; \
    }                                                                      \
    void MeshAccess::Set##Name(Mint m, int v) {                            \
        if (MeshCheck(m, "Set" #Name)) App().SetI(v, kMesh, m, attr);      \
    }
MESH_TEX_INT(MeshTextureFlip, kMeshAttrTexFlip)
MESH_TEX_INT(MeshTextureCreate, kMeshAttrTexCreate)
MESH_TEX_INT(MeshTextureWantAlpha, kMeshAttrTexAlpha)
MESH_TEX_INT(MeshTextureGarbageMask, kMeshAttrTexGarbage)
MESH_TEX_INT(MeshTextureBlockingMode, kMeshAttrTexBlocking)
MESH_TEX_INT(MeshTextureFormat, kMeshAttrTexFormat)
MESH_TEX_INT(MeshTextureFilter, kMeshAttrTexFilter)
#undef MESH_TEX_INT

int MeshAccess::GetMeshTextureXRes(Mint m) const {
    return MeshCheck(m, "GetMeshTextureXRes") ? App().GetI(kMesh, m, kMeshAttrTexWidth) : 0;
}
int MeshAccess::GetMeshTextureYRes(Mint m) const {
    return MeshCheck(m, "GetMeshTextureYRes") ? App().GetI(kMesh, m, kMeshAttrTexHeight) : 0;
}
// Refuses a bad width before anything is written, so the old value stays. Only the attribute
// changes here: stored texels are not resized, and GetMeshTextureImage returns null while the byte
// length disagrees with width times height.
void MeshAccess::SetMeshTextureXRes(Mint m, int v) {
    if (!MeshCheck(m, "SetMeshTextureXRes")) return;
    if (!SideOk(v)) {
        char text[160];
        std::snprintf(text, sizeof text, "SetMeshTextureXRes: width %d is outside 1 .. %d; nothing done.", v,
                      kMaxTextureSide);
        Log(text);
        return;
    }
    App().SetI(v, kMesh, m, kMeshAttrTexWidth);
}
// Same rule as the width. When both sides are changed one after the other, the stored texels do
// not match the size in between.
void MeshAccess::SetMeshTextureYRes(Mint m, int v) {
    if (!MeshCheck(m, "SetMeshTextureYRes")) return;
    if (!SideOk(v)) {
        char text[160];
        std::snprintf(text, sizeof text, "SetMeshTextureYRes: height %d is outside 1 .. %d; nothing done.", v,
                      kMaxTextureSide);
        Log(text);
        return;
    }
    App().SetI(v, kMesh, m, kMeshAttrTexHeight);
}
// Answers -1 for a bad mesh index, unlike the integer getters above that answer 0.
ShInt MeshAccess::GetMeshTextureShot(Mint m) const {
    return MeshCheck(m, "GetMeshTextureShot") ? App().GetI(kMesh, m, kMeshAttrTexShot) : -1;
}
void MeshAccess::SetMeshTextureShot(Mint m, ShInt s) {
    if (MeshCheck(m, "SetMeshTextureShot")) App().SetI(s, kMesh, m, kMeshAttrTexShot);
}
double MeshAccess::GetMeshTextureTiltLimit(Mint m) const {
    return MeshCheck(m, "GetMeshTextureTiltLimit") ? App().GetD(kMesh, m, kMeshAttrTexTilt) : 0.0;
}
void MeshAccess::SetMeshTextureTiltLimit(Mint m, double v) {
    if (MeshCheck(m, "SetMeshTextureTiltLimit")) App().SetD(v, kMesh, m, kMeshAttrTexTilt);
}
// Gives (0, 0, 0) for a bad mesh index. Fed to TweakAlpha, that vector means alpha 1 for a raw
// value at or below 0 and alpha 0 for anything above.
Vector MeshAccess::GetMeshTextureAlphaTweak(Mint m) const {
    Vector v(0, 0, 0);
    if (MeshCheck(m, "GetMeshTextureAlphaTweak")) App().GetV(v, kMesh, m, kMeshAttrTexAlphaTweak);
    return v;
}
void MeshAccess::SetMeshTextureAlphaTweak(Mint m, const Vector& v) {
    if (MeshCheck(m, "SetMeshTextureAlphaTweak")) App().SetV(v, kMesh, m, kMeshAttrTexAlphaTweak);
}

// ---- Stored forms ----

void MeshAccess::SetMeshTextureData(Mint m, void* bytes, int count) {
    // A count of zero or less is passed on as a null pointer with length 0, whatever bytes holds,
    // so the pointer and the length always agree. The count is in bytes and is not compared with
    // the width and height here.
    if (MeshCheck(m, "SetMeshTextureData"))
        App().Set(kTypeTexture, count > 0 ? bytes : nullptr, count > 0 ? count : 0, kMesh, m,
                  kMeshAttrTexImage);
}
void MeshAccess::SetMeshCompactTexture(Mint m, void* bytes, int count) {
    if (MeshCheck(m, "SetMeshCompactTexture"))
        App().Set(kTypeTexture, count > 0 ? bytes : nullptr, count > 0 ? count : 0, kMesh, m,
                  kMeshAttrTexCompact);
}
void MeshAccess::SetMeshTextureAlpha(Mint m, void* bytes, int count) {
    // The count is in bytes, four for each float, while GetMeshTextureAlphaCount answers in
    // values. The type tag differs from the one used for the two texel forms.
    if (MeshCheck(m, "SetMeshTextureAlpha"))
        App().Set(kTypeTextureAlpha, count > 0 ? bytes : nullptr, count > 0 ? count : 0, kMesh, m,
                  kMeshAttrTexAlphaValues);
}

namespace {
int DatumLength(const CvxI& app, Mint m, int attr) {
    // The type is looked at before the length, so an attribute that holds something other than
    // texture data counts as zero bytes. The size and presence queries rest on this, as does the
    // pointer lookup below.
    const int t = app.GetSafeType(kMesh, m, attr);
    return (t == kTypeTexture || t == kTypeTextureAlpha) ? app.GetLength(kMesh, m, attr) : 0;
}
void* DatumPtr(const CvxI& app, Mint m, int attr, int type) {
    // An empty attribute gives null without asking for a pointer. Otherwise the full stored length
    // is requested, so the caller may read as many bytes as DatumLength reports.
    const int n = DatumLength(app, m, attr);
    return n > 0 ? app.GetQuickDatumPtr(type, n, kMesh, m, attr) : nullptr;
}
}  // namespace

void* MeshAccess::GetMeshTextureDataPtr(Mint m) const {
    return MeshCheck(m, "GetMeshTextureDataPtr") ? DatumPtr(App(), m, kMeshAttrTexImage, kTypeTexture)
                                                 : nullptr;
}
void* MeshAccess::GetMeshCompactTexture(Mint m) const {
    return MeshCheck(m, "GetMeshCompactTexture") ? DatumPtr(App(), m, kMeshAttrTexCompact, kTypeTexture)
                                                 : nullptr;
}
void* MeshAccess::GetMeshTextureAlphaPtr(Mint m) const {
    return MeshCheck(m, "GetMeshTextureAlphaPtr")
               ? DatumPtr(App(), m, kMeshAttrTexAlphaValues, kTypeTextureAlpha)
               : nullptr;
}
int MeshAccess::GetMeshTextureSize(Mint m) const {
    return MeshCheck(m, "GetMeshTextureSize") ? DatumLength(App(), m, kMeshAttrTexImage) : 0;
}
int MeshAccess::GetMeshCompactTextureSize(Mint m) const {
    return MeshCheck(m, "GetMeshCompactTextureSize") ? DatumLength(App(), m, kMeshAttrTexCompact) : 0;
}
// Four bytes make one value. A trailing part of a value is dropped by the integer division.
int MeshAccess::GetMeshTextureAlphaCount(Mint m) const {
    return MeshCheck(m, "GetMeshTextureAlphaCount") ? DatumLength(App(), m, kMeshAttrTexAlphaValues) / 4 : 0;
}
int MeshAccess::GetMeshHasTexture(Mint m) const {
    if (!MeshCheck(m, "GetMeshHasTexture")) return 0;
    // Either stored form is enough. Only presence is tested, so a mesh can answer 1 here and still
    // give no image when the length does not fit the width and height.
    return DatumLength(App(), m, kMeshAttrTexImage) > 0 || DatumLength(App(), m, kMeshAttrTexCompact) > 0;
}

// ---- Enable channel ----

int MeshAccess::GetMeshTextureEnable(Mint m, int frame) const {
    if (!MeshCheck(m, "GetMeshTextureEnable")) return 0;
    // The accessor takes a non-const CvxI, so the const readers of this channel cast the constness
    // away. They call only its query methods.
    BinAccessor bin(const_cast<CvxI*>(&App()), kMesh, m, kMeshAttrTexEnable);
    return bin.GetBin(frame, 0) ? 1 : 0;
}
void MeshAccess::SetMeshTextureEnable(Mint m, int frame, int state) {
    if (!MeshCheck(m, "SetMeshTextureEnable")) return;
    // The accessor is built for this one call and bound to the mesh's enable attribute. The other
    // methods of the channel work the same way, and no accessor is kept between calls.
    BinAccessor bin(&App(), kMesh, m, kMeshAttrTexEnable);
    bin.SetBin(frame, state, 0);
}
int MeshAccess::MeshTextureEnableKeyIdx(Mint m, int frame) const {
    // Answers -1 for a bad mesh index, because 0 could be taken for the first key.
    if (!MeshCheck(m, "MeshTextureEnableKeyIdx")) return -1;
    BinAccessor bin(const_cast<CvxI*>(&App()), kMesh, m, kMeshAttrTexEnable);
    return bin.KeyIdx(frame);
}
int MeshAccess::DeleteMeshTextureEnableKey(Mint m, int frame, int flags) {
    if (!MeshCheck(m, "DeleteMeshTextureEnableKey")) return 0;
    BinAccessor bin(&App(), kMesh, m, kMeshAttrTexEnable);
    return bin.DeleteKey(frame, flags, 0);
}
int MeshAccess::IsMeshTextureEnableAnimated(Mint m) const {
    if (!MeshCheck(m, "IsMeshTextureEnableAnimated")) return 0;
    BinAccessor bin(const_cast<CvxI*>(&App()), kMesh, m, kMeshAttrTexEnable);
    // The still state is exactly one key at time 0. A single key at any other time already counts
    // as animated.
    return !(bin.NKey() == 1 && bin.GetKeyTime(0) == 0);
}

// ---- Images ----

namespace {

// The full texture when it is exactly W x H texels, else null.
const FRGBA* FullTexels(const CvxI& app, Mint m, int& w, int& h) {
    // Both sides are written even when null is returned, so callers may use w and h only after
    // they have seen a pointer.
    w = app.GetI(kMesh, m, kMeshAttrTexWidth);
    h = app.GetI(kMesh, m, kMeshAttrTexHeight);
    if (!SideOk(w) || !SideOk(h)) return nullptr;
    const int n = DatumLength(app, m, kMeshAttrTexImage);
    // Each texel is four floats, 16 bytes, so a 256 x 128 texture must be exactly 524288 bytes.
    // The product is taken in 64 bits so that large sides cannot wrap round to a matching length.
    if (n <= 0 || int64_t(n) != int64_t(w) * h * 16) return nullptr;
    return static_cast<const FRGBA*>(app.GetQuickDatumPtr(kTypeTexture, n, kMesh, m, kMeshAttrTexImage));
}

int AnyAlpha(const FRGBA* t, int64_t n) {
    // Stops at the first texel that is not opaque. Values above 1 by more than the slack count as
    // well, because the distance from 1 is taken as an absolute value.
    for (int64_t i = 0; i < n; i++)
        if (std::fabs(t[i].a - 1.0) > kAlphaSlack) return 1;
    return 0;
}

}  // namespace

int MeshAccess::MeshTextureHasAlpha(Mint m) const {
    if (!MeshCheck(m, "MeshTextureHasAlpha")) return 0;
    int w, h;
    const FRGBA* t = FullTexels(App(), m, w, h);
    // The usual path, with the whole texture checked against its size. A mesh that holds just the
    // compact form falls through to the end and answers 0, because only the full form is examined.
    if (t) return AnyAlpha(t, int64_t(w) * h);
    // A mis-sized texture still answers by its stored texels.
    const int n = DatumLength(App(), m, kMeshAttrTexImage) / 16;
    // n is a count of whole texels, so the request is for n * 16 bytes and a leftover tail is
    // never read as a texel.
    const FRGBA* raw = n > 0 ? static_cast<const FRGBA*>(
                                   App().GetQuickDatumPtr(kTypeTexture, n * 16, kMesh, m, kMeshAttrTexImage))
                             : nullptr;
    return raw ? AnyAlpha(raw, n) : 0;
}

// Builds a new buffer from the full float form, or returns null when that form is missing or does
// not fit the stored size. The compact form is not tried here; SaveTextureToFile makes that
// choice. A caller that works on the buffer holds it with OptAddRef and OptRelease, as the save
// does.
ImgBuffer* MeshAccess::GetMeshTextureImage(Mint m) {
    if (!MeshCheck(m, "GetMeshTextureImage")) return nullptr;
    CvxI& app = App();
    int w, h;
    const FRGBA* t = FullTexels(app, m, w, h);
    if (!t) return nullptr;
    // The flip code is applied on the way out and never baked into the texels, so changing it
    // changes this image without touching the stored data. With code 0, texel row 0 lands on the
    // bottom image row; with code 1, a 4 x 2 texture gives a 2 x 4 image and texel (3, 1) lands on
    // pixel (1, 3).
    const TextureFlip flip(GetMeshTextureFlip(m), w, h);
    const int format = GetMeshTextureFormat(m);
    ImgBuffer* img = MakeRequestedBuffer(flip.ImageWidth(), flip.ImageHeight(), format, format);
    if (!img) return nullptr;
    // The alpha mode is settled from the texels before any pixel is written. An opaque texture
    // gets mode -1 and no alpha is written for it below.
    const int alpha = AnyAlpha(t, int64_t(w) * h);
    img->SetAlphaMode(alpha ? 1 : -1);
    for (int ty = 0; ty < h; ty++)
        for (int tx = 0; tx < w; tx++) {
            const FRGBA& c = t[int64_t(ty) * w + tx];
            int x, y;
            flip.Map(tx, ty, x, y);
            FPixel p{c.r, c.g, c.b};
            img->SetPix(x, y, 1, &p);
            if (alpha) {
                // Colour is handed over as floats, but alpha goes through Byte and so leaves with
                // 8 bits, clamped to 0 .. 1.
                unsigned char a = Byte(c.a);
                img->SetAlpha(x, y, 1, &a);
            }
        }
    return img;
}

// Image of the 8-bit form. The width and height attributes are the same ones the full form uses,
// and the byte length has to fit them in one of the two layouts below or null is returned.
ImgBuffer* MeshAccess::GetMeshCompactTextureImage(Mint m) {
    if (!MeshCheck(m, "GetMeshCompactTextureImage")) return nullptr;
    CvxI& app = App();
    const int w = GetMeshTextureXRes(m), h = GetMeshTextureYRes(m);
    const int n = DatumLength(app, m, kMeshAttrTexCompact);
    if (n <= 0 || !SideOk(w) || !SideOk(h)) return nullptr;
    int64_t row;
    int rgba;
    // The layout is not stored anywhere, so it is worked out from the length. For 5 x 2 texels,
    // RGBA takes 2 * 20 = 40 bytes; RGB takes 15 bytes a row, padded to 16, so 32 in all.
    if (int64_t(n) == int64_t(h) * w * 4) {
        rgba = 1, row = int64_t(w) * 4;
    } else if (int64_t(n) == int64_t(h) * CompactRgbRow(w)) {
        rgba = 0, row = CompactRgbRow(w);
    } else {
        return nullptr;
    }
    const auto* bytes = static_cast<const unsigned char*>(
        app.GetQuickDatumPtr(kTypeTexture, n, kMesh, m, kMeshAttrTexCompact));
    if (!bytes) return nullptr;
    const TextureFlip flip(GetMeshTextureFlip(m), w, h);
    ImgBuffer* img = MakeRequestedBuffer(flip.ImageWidth(), flip.ImageHeight(), kDepth8, kDepth8);
    if (!img) return nullptr;
    img->SetAlphaMode(rgba ? 1 : -1);
    const int step = rgba ? 4 : 3;
    for (int ty = 0; ty < h; ty++)
        for (int tx = 0; tx < w; tx++) {
            // Rows are stepped by the padded length and texels by 3 or 4 bytes. Stepping rows by w
            // * 3 would shear the picture whenever the row carries padding.
            const unsigned char* s = bytes + ty * row + int64_t(tx) * step;
            int x, y;
            flip.Map(tx, ty, x, y);
            // Texels are stored red first while the 8-bit buffer takes blue first, so the ends are
            // swapped. SetCompactTextureFromImage reads float pixels by name and needs no such
            // swap.
            unsigned char bgr[3] = {s[2], s[1], s[0]};
            img->SetPix(x, y, 1, bgr);
            if (rgba) {
                unsigned char a = s[3];
                img->SetAlpha(x, y, 1, &a);
            }
        }
    return img;
}

namespace {

// The texture size an image gives under the flip code, or 0 when a side
// is outside what the run buffers can hold.
int TextureSize(ImgBuffer* image, int code, int& w, int& h, const char* op) {
    // The reverse of TextureFlip's ImageWidth and ImageHeight: the texture size must be known
    // before a TextureFlip can be built. With bit 0 set, a 640 x 480 image makes a 480 x 640
    // texture.
    const int iw = image->Wid(), ih = image->Hei();
    w = (code & 1) ? ih : iw;
    h = (code & 1) ? iw : ih;
    if (SideOk(w) && SideOk(h)) return 1;
    char text[200];
    // The message quotes the image's own sides, not the swapped ones, so it matches what the user
    // sees in the file.
    std::snprintf(text, sizeof text, "%s: a %d x %d image is outside 1 .. %d texels a side; nothing stored.",
                  op, iw, ih, kMaxTextureSide);
    Log(text);
    return 0;
}

}  // namespace

// Stores an image as full float texels. Everything that can be refused, such as the size, the byte
// count and the memory, is dealt with before the first attribute is written, so those failures
// return 0 and leave the mesh as it was.
int MeshAccess::SetTextureFromImage(Mint m, ImgBuffer* image) {
    if (!MeshCheck(m, "SetTextureFromImage") || !image) return 0;
    const int code = GetMeshTextureFlip(m);
    int w, h;
    if (!TextureSize(image, code, w, h, "SetTextureFromImage")) return 0;
    const int64_t bytes = int64_t(w) * h * 16;
    // The setter takes the length as an int. A square texture of 11585 a side is 2147395600 bytes
    // and fits; 11586 a side does not.
    if (bytes > INT32_MAX) return 0;
    std::vector<FRGBA> t;
    try {
        t.resize(size_t(w) * size_t(h));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    const TextureFlip flip(code, w, h);
    // Only an answer of exactly 1 counts as having alpha; with any other answer the texels are
    // stored with alpha 1.
    const int alpha = image->HasAlpha() == 1;
    for (int ty = 0; ty < h; ty++)
        for (int tx = 0; tx < w; tx++) {
            int x, y;
            // The same Map is used for reading here as for writing in GetMeshTextureImage, so as
            // long as the flip code is unchanged, each pixel comes back to the place it was taken
            // from.
            flip.Map(tx, ty, x, y);
            FPixel p;
            image->GetPix(x, y, 1, &p);
            unsigned char a = 255;
            if (alpha) image->GetAlpha(x, y, 1, &a);
            // An 8-bit alpha becomes a float in 0 .. 1, so 128 is stored as about 0.502. Byte
            // turns it back into 128 on export.
            t[size_t(ty) * w + tx] = FRGBA{p.r, p.g, p.b, alpha ? a / 255.0f : 1.0f};
        }
    CvxI& app = App();
    // The sides are written straight to the attributes because TextureSize has already checked
    // them. They go in with the texels since the readers accept a texture only when all three
    // agree.
    app.SetI(w, kMesh, m, kMeshAttrTexWidth);
    app.SetI(h, kMesh, m, kMeshAttrTexHeight);
    SetMeshTextureData(m, t.data(), int(bytes));
    // The two forms share one width and height, so the compact attribute is set to null with
    // length 0 whenever the full one is replaced.
    SetMeshCompactTexture(m, nullptr, 0);
    return 1;
}

// Stores an image with 8 bits a channel, as RGBA rows or padded RGB rows. It refuses before
// writing, like the float importer, but colours outside 0 .. 1 are clamped, so highlights brighter
// than 1 are lost.
int MeshAccess::SetCompactTextureFromImage(Mint m, ImgBuffer* image) {
    if (!MeshCheck(m, "SetCompactTextureFromImage") || !image) return 0;
    const int code = GetMeshTextureFlip(m);
    int w, h;
    if (!TextureSize(image, code, w, h, "SetCompactTextureFromImage")) return 0;
    const int alpha = image->HasAlpha() == 1;
    const int64_t row = alpha ? int64_t(w) * 4 : CompactRgbRow(w);
    // The padded row length is used, as it is what gets allocated and stored. The limit comes from
    // the int length the setter takes.
    if (row * h > INT32_MAX) return 0;
    std::vector<unsigned char> t;
    // A row one texel wide is as long as an RGBA row and is read as one:
    // its padding byte is the alpha that keeps it opaque.
    const unsigned char pad = !alpha && row == 4 * int64_t(w) ? 255 : 0;
    try {
        t.assign(size_t(row * h), pad);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    const TextureFlip flip(code, w, h);
    const int step = alpha ? 4 : 3;
    for (int ty = 0; ty < h; ty++)
        for (int tx = 0; tx < w; tx++) {
            int x, y;
            flip.Map(tx, ty, x, y);
            FPixel p;
            image->GetPix(x, y, 1, &p);
            // With 5 RGB texels a row, texel 4 of row 1 starts at byte 16 + 12 = 28. The offset is
            // computed in 64 bits.
            unsigned char* d = &t[size_t(ty * row + int64_t(tx) * step)];
            d[0] = Byte(p.r), d[1] = Byte(p.g), d[2] = Byte(p.b);
            if (alpha) image->GetAlpha(x, y, 1, &d[3]);
        }
    CvxI& app = App();
    app.SetI(w, kMesh, m, kMeshAttrTexWidth);
    app.SetI(h, kMesh, m, kMeshAttrTexHeight);
    SetMeshCompactTexture(m, t.data(), int(t.size()));
    SetMeshTextureData(m, nullptr, 0);
    return 1;
}

namespace {

// A copy of the full texture when it and the raw alpha are both exactly
// W x H (and not empty); else empty.
std::vector<FRGBA> AlphaSource(const CvxI& app, Mint m, int& w, int& h) {
    // Stays empty on every refusal, including lack of memory, so the two callers need only one
    // test. They work on this copy and store it back when done, so the stored texels are not
    // changed half way.
    std::vector<FRGBA> copy;
    const FRGBA* t = FullTexels(app, m, w, h);
    if (!t) return copy;
    const int64_t n = int64_t(w) * h;
    // The raw alpha must have one float for each texel, as UpdateMeshAlpha indexes both arrays
    // with the same counter.
    if (DatumLength(app, m, kMeshAttrTexAlphaValues) != n * 4) return copy;
    try {
        copy.assign(t, t + n);
    } catch (const std::bad_alloc&) {
        copy.clear();
    }
    return copy;
}

}  // namespace

// Derives every texel's alpha again from the raw statistic, paints, then stores the result. The
// raw values are only read here, so running it again after a change of tweak starts from the raw
// numbers and not from an already tweaked alpha.
int MeshAccess::UpdateMeshAlpha(Mint m) {
    if (!MeshCheck(m, "UpdateMeshAlpha")) return 0;
    int w, h;
    std::vector<FRGBA> t = AlphaSource(App(), m, w, h);
    if (t.empty()) return 0;
    const auto* raw = static_cast<const float*>(GetMeshTextureAlphaPtr(m));
    if (!raw) return 0;
    const int mode = GetMeshTextureWantAlpha(m);
    const Vector tweak = GetMeshTextureAlphaTweak(m);
    // Mode 1 sends the raw value through the tweak; any other mode copies it as it is. This has to
    // come before Paint, which is handed the texels with their new alpha.
    for (size_t i = 0; i < t.size(); i++) t[i].a = mode == 1 ? float(TweakAlpha(tweak, raw[i])) : raw[i];
    Paint(m, t.data(), w, h, 0);
    SetMeshTextureData(m, t.data(), int(t.size() * sizeof(FRGBA)));
    return 1;
}

// Like UpdateMeshAlpha but keeps the alpha the texels already have. It calls Paint with 1 as the
// last argument instead of 0, and still needs raw alpha of the right length because AlphaSource
// insists on it.
int MeshAccess::PartialMeshAlpha(Mint m) {
    if (!MeshCheck(m, "PartialMeshAlpha")) return 0;
    int w, h;
    std::vector<FRGBA> t = AlphaSource(App(), m, w, h);
    if (t.empty()) return 0;
    Paint(m, t.data(), w, h, 1);
    SetMeshTextureData(m, t.data(), int(t.size() * sizeof(FRGBA)));
    return 1;
}

// ---- Files ----

int MeshAccess::SaveTextureToFile(Mint m) {
    // Checks the name, picks an output writer by its extension, builds the image, writes a
    // temporary file and renames it into place. It returns 1 only when every one of those steps
    // worked.
    if (!MeshCheck(m, "SaveTextureToFile")) return 0;
    RString name;
    GetMeshTextureFileName(m, name);
    if (!name.Len()) return 0;
    // The name comes from scene files and mesh imports: it is checked like
    // any user-given output path.
    RString why;
    if (!KvCheckOutputPath(name, why)) {
        Log((std::string("SaveTextureToFile: ") + static_cast<const char*>(why)).c_str());
        return 0;
    }
    const std::string path(static_cast<const char*>(name));
    const size_t slash = path.rfind('/');
    // The extension must belong to the last part of the path. "out.d/wall" is refused because its
    // dot comes before the slash, and "wall." because nothing follows the dot.
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size())
        return 0;
    BaseMovieOutput* out = NewOutputer(path.c_str() + dot + 1);
    if (!out) return 0;
    // The full form is preferred. The compact one is tried only when no full texels are stored, so
    // full texels of the wrong length make the save fail instead of quietly writing the other
    // form.
    ImgBuffer* img = GetMeshTextureSize(m) > 0 ? GetMeshTextureImage(m) : nullptr;
    if (!img && GetMeshTextureSize(m) <= 0 && GetMeshCompactTextureSize(m) > 0)
        img = GetMeshCompactTextureImage(m);
    if (!img) {
        delete out;
        return 0;
    }
    // Held for the whole write and released at the end. The early returns above come before this,
    // so they have no reference to give back.
    img->OptAddRef();
    OutputMovieSpec spec;
    spec.imageWidth = img->Wid();
    spec.imageHeight = img->Hei();
    spec.includeAlpha = img->HasAlpha() > 0 ? 1 : 0;
    GetMeshTextureCompression(m, spec.compression);
    spec.rate = 1;
    int ok = 0;
    const std::string target = path.substr(0, dot + 1) + out->Extension();
    // Written beside the target and renamed over it, so a failed write
    // leaves the old texture file whole.
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    // For "tex/wall.png" in process 42, with a writer whose extension is png, this is
    // "tex/.wall-42.tmp.png". It sits in the same folder so that the rename stays within one file
    // system, and the process number keeps two running programs from sharing a name.
    const std::string temp = folder + "." + path.substr(folder.size(), dot - folder.size()) + "-" +
                             std::to_string(getpid()) + ".tmp." + out->Extension();
    if (out->Open(&spec)) {
        ok = out->ImageOut(temp.c_str(), img) ? 1 : 0;
        // A failed close counts as a failed write, because the writer may still have data to put
        // out at that point.
        if (!out->Close()) ok = 0;
    }
    // The old texture is replaced only after the new file is complete. If the rename fails, the
    // target keeps its old content and the temporary file is removed below.
    if (ok && std::rename(temp.c_str(), target.c_str()) != 0) ok = 0;
    if (!ok) std::remove(temp.c_str());
    delete out;
    img->OptRelease();
    return ok;
}

int MeshAccess::ReadTextureFromFile(Mint m) {
    if (!MeshCheck(m, "ReadTextureFromFile")) return 0;
    RString name;
    GetMeshTextureFileName(m, name);
    if (!name.Len()) return 0;
    ReaderControl control;
    // Alpha is asked for explicitly, and the depth is float so that a file with more than 8 bits
    // keeps its precision. The native depth then decides which form is stored.
    control.alphaWanted = 1;
    control.depthCode = kDepthFloat;
    ImgBuffer* img = GetStillImage(name, control);  // holds the caller's reference
    if (!img) return 0;
    // A file that is 8-bit by nature goes to the compact form, at 3 or 4 bytes a texel instead of
    // 16. Any other depth goes to the full form.
    const int ok =
        img->GetNativeDepth() == kDepth8 ? SetCompactTextureFromImage(m, img) : SetTextureFromImage(m, img);
    img->OptRelease();
    return ok;
}

// ---- The cancellable run ----

namespace {

// The dialog raises its cancel word through a plain int pointer; the run
// polls the same word as an atomic.
static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free);

// Shared by the dialog and the worker. It lives on the stack of ComputeCancelableTexture, so the
// worker must be finished with it before that function returns. Stop and done are atomics because
// one side writes them while the other reads.
struct TextureRun : CvxProgressive {
    Mint mesh = -1;
    std::atomic<int> stop{0};
    std::atomic<double> done{0};
};

// Runs the computation and settles its transaction. The cast relies on ComputeCancelableTexture
// being the one place that pairs this worker with a TextureRun.
void TextureWorker(CvxProgressive* record) {
    auto* run = static_cast<TextureRun*>(record);
    CvxI& app = *run->app;
    app.backgroundWork = 1;
    // A transaction is opened only when none is running. If the caller already has one open, this
    // function neither accepts nor cancels it and leaves that to its owner.
    const bool own = app.transState == 0;
    if (own) app.Begin();
    // Records left pending before the run are none of its storing.
    const int pendingBefore = app.PendingCount();
    // Gets the addresses of the stop word and the progress value, so the computation can watch the
    // one and update the other while it runs.
    const int ok = app.ComputeTextures(run->mesh, &run->stop, &run->done);
    // A Cancel after the textures were stored and written stopped nothing.
    const int cancelled = ok ? 0 : run->stop.load();
    // Take a run over all meshes with 2 records pending before and 5 after: a cancel is still
    // accepted, because 5 > 2. With 2 before and 2 after, or for a single mesh, it is rolled back.
    // A run that fails without a cancel is accepted too.
    if (own) {
        // Over every shot a stop between shots comes after the shots before
        // it stored their textures and wrote their files, which no undo
        // takes back: what they stored stays, as the step that undoes it.
        if (cancelled && !(run->mesh < 0 && app.PendingCount() > pendingBefore))
            app.Cancel();
        else
            app.Accept("Compute textures");
    }
    // Lowered before the end is reported, so the flag is already clear when the dialog side hears
    // about it.
    app.backgroundWork = 0;
    // Finished only when the textures were really computed.
    EndProgressive(record, cancelled ? 0 : (ok ? 1 : 0));
}

}  // namespace

int MeshAccess::ComputeCancelableTexture(HWND owner, Mint m) {
    // A negative index means every mesh and skips the check; an index of 0 or more must name a
    // real mesh.
    if (m >= 0 && !MeshCheck(m, "ComputeCancelableTexture")) return 0;
    TextureRun run;
    run.app = &App();
    run.parent = owner;
    if (m < 0) {
        run.title = "Texture extract all in progress";
    } else {
        RString name;
        GetMeshName(m, name);
        run.title =
            (std::string(static_cast<const char*>(name)) + ": Texture extraction in progress").c_str();
    }
    run.worker = TextureWorker;
    // These two point into the record itself, so what the dialog shows and what its Cancel raises
    // are the very values the worker uses.
    run.percent = &run.done;
    run.cancel = &run.stop;
    run.mesh = m;
    return ShowProgressive(&run);
}
