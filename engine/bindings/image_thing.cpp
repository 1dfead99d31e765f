// The image binding. Pixel positions are whole pixels (row 0 at the top);
// the 8-bit interface's pixel is bytes blue, green, red, the float one
// floats red, green, blue. Colours packed into one number use the engine's
// 0x00BBGGRR order both ways, so a colour read and written back is kept.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "engine/bindings/binding_support.h"
#include "engine/bindings/image_bindings.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/pixel_types.h"
#include "engine/images/still_images.h"
#include "engine/lens/lens_grid.h"
#include "engine/lens/uv_map_ops.h"
#include "engine/platform/rstring.h"
#include "engine/prep/denoise.h"
#include "engine/script/fizlet.h"
#include "engine/script/values.h"

using namespace BindingArgs;

namespace {

// Gives scripts access to one image buffer: FunEval offers a call to the pixel, metadata and
// image-making handlers in that order, and the first to set its handled flag ends the search. The
// small helpers read arguments leniently, a missing one counting as 0 or empty text, so handlers
// that need real values test Present or IsText first. Bindings share buffers by reference count,
// and new images come back through MakeImageBinding, which settles who holds the reference. The
// scene functions at the end use the same route for buffers read from disk or newly made.
const char* const kReadOnly = "Attempt to change a read-only image";
const char* const kOffEdge = "Image XY coordinates off edge";

double ArgD(Tab<FzlRef*>& args, int i) {
    // Arg gives null for a missing argument, which reads as 0 here. Callers that must tell a real
    // 0 from a missing value have to check Present beforehand.
    FzlRef* v = Arg(args, i);
    return v ? v->Dbl() : 0;
}
int ArgI(Tab<FzlRef*>& args, int i) { return ScriptInt(ArgD(args, i)); }
RString ArgS(Tab<FzlRef*>& args, int i) {
    RString s;
    if (FzlRef* v = Arg(args, i)) v->Str(s);
    return s;
}
// Every one of the first n arguments has a value.
bool Present(Tab<FzlRef*>& args, int n) {
    for (int i = 0; i < n; ++i)
        if (!Arg(args, i)) return false;
    return true;
}
bool IsText(Tab<FzlRef*>& args, int i) {
    FzlRef* v = Arg(args, i);
    return v && v->Kind() == kFzlString;
}

// Red in the low byte; the byte pixel is blue, green, red.
void Unpack(int c, unsigned char bgr[3]) {
    // Worked through unsigned so the shifts are well defined for a negative number. For example
    // 0x102030 gives blue 16, green 32 and red 48.
    const unsigned u = static_cast<unsigned>(c);
    bgr[0] = static_cast<unsigned char>((u >> 16) & 255);
    bgr[1] = static_cast<unsigned char>((u >> 8) & 255);
    bgr[2] = static_cast<unsigned char>(u & 255);
}
// Inverse of Unpack: blue 16, green 32, red 48 give 48 + 8192 + 1048576 = 1056816, which is
// 0x102030 again. The sum is built as a double because script numbers are doubles.
double Pack(const unsigned char bgr[3]) { return bgr[2] + bgr[1] * 256.0 + bgr[0] * 65536.0; }

FzlRef* Num(Fizlet* f, double d, int at) { return NewFzlDbl(f, d, at); }

}  // namespace

CvxImageThing::CvxImageThing(Fizlet* f, int at, ImgBuffer* img, int ro) : image(img), readOnly(ro) {
    fizlet = f;
    line = at;
    // Adds a reference just when nobody holds one yet. A buffer arriving with a count of 1 or more
    // is taken over with the caller's reference, so a caller that wants to keep its own must add
    // one before constructing.
    if (image && image->RefCount() < 1) image->OptAddRef();
}

CvxImageThing::~CvxImageThing() {
    if (image) image->OptRelease();
}

FzlRef* CvxImageThing::Clone() {
    // The constructor will not add a reference to a buffer that is already held, so the clone's
    // share is taken here. Without it both destructors would release the same single reference.
    if (image) image->OptAddRef();
    return new CvxImageThing(fizlet, line, image, readOnly);
}

void CvxImageThing::Name(char* buf, int size) {
    if (buf && size > 0) std::snprintf(buf, size_t(size), "CvxImage %p", static_cast<void*>(image));
}

double CvxImageThing::Compare(FzlRef* other) {
    // Identity of the buffer decides, not the pixels: two bindings of one buffer are equal, while
    // two images with the same content are not.
    ImgBuffer* b = ImageOfBinding(other);
    if (!b) return 1;
    if (b == image) return 0;
    // std::less orders pointers to unrelated objects consistently, which the plain < operator does
    // not promise.
    return std::less<ImgBuffer*>()(image, b) ? -1 : 1;
}

FzlRef* CvxImageThing::Attr(const char* name, int at) {
    if (!name || !image) return nullptr;
    if (Is(name, "width")) return Num(fizlet, image->Wid(), at);
    if (Is(name, "height")) return Num(fizlet, image->Hei(), at);
    if (Is(name, "format")) {
        BAFFmt fmt{};
        void* pixels = nullptr;
        void* alpha = nullptr;
        // The format is the buffer's depth code, or -1 when the buffer cannot describe its pixel
        // layout. The two pointers are needed for the call but not used.
        return Num(fizlet, image->BAFFInfo(&fmt, &pixels, &alpha) ? fmt.depthCode : -1, at);
    }
    if (Is(name, "scaling")) return Num(fizlet, image->GetScaling(), at);
    if (Is(name, "isMonochrome")) return Num(fizlet, image->IsMono() ? 1 : 0, at);
    // "is16Bit" answers the float kind too: scripts read it that way.
    if (Is(name, "isFloat") || Is(name, "is16Bit")) return Num(fizlet, image->FloatKind(), at);
    if (Is(name, "hasAlpha")) return Num(fizlet, image->HasAlpha(), at);
    if (Is(name, "readOnly")) return Num(fizlet, readOnly, at);
    return nullptr;
}

int CvxImageThing::SetAttr(const char* name, FzlRef* v, FzlRef*) {
    // Tested before the name and value, so on a read-only image even an unknown attribute reports
    // the read-only error.
    if (readOnly) {
        Error(kReadOnly);
        return 0;
    }
    v = BindingValue(v);
    if (!v || !name || !image || v->Kind() != kFzlNumber) return 0;
    if (Is(name, "scaling")) {
        image->SetScaling(static_cast<float>(v->Dbl()));
        return 1;
    }
    if (Is(name, "hasAlpha")) {
        image->SetAlphaMode(FzlTrunc(v->Dbl()));
        return 1;
    }
    return 0;
}

bool CvxImageThing::OnImage(int x, int y, int at) {
    // The far edges are exclusive: on an image 100 wide, x may be 0 to 99. The image must not be
    // null, which FunEval ensures before it calls the handlers.
    if (x >= 0 && y >= 0 && x < image->Wid() && y < image->Hei()) return true;
    if (fizlet) fizlet->ExecError(kOffEdge, at);
    return false;
}

FzlRef* CvxImageThing::PixelCall(const char* name, Tab<FzlRef*>& args, int at, bool& handled) {
    const int n = args.Count();
    // Set up front so that the early error returns below count as handled; otherwise a call that
    // has already reported an error would be offered to the next handlers as well.
    handled = true;
    auto xy = [&](int& x, int& y) {
        x = ArgI(args, 0);
        y = ArgI(args, 1);
        return OnImage(x, y, at);
    };
    int x = 0, y = 0;
    // Reads.
    if (n == 2 && (Is(name, "Color") || Is(name, "Red") || Is(name, "Green") || Is(name, "Blue") ||
                   Is(name, "Alpha"))) {
        // A read with a missing argument ends here with null and no error. The order matters:
        // coordinates are converted only once both are known to be present.
        if (!Present(args, 2) || !xy(x, y)) return nullptr;
        if (Is(name, "Color")) {
            unsigned char bgr[3];
            image->GetPix(x, y, 1, bgr);
            return Num(fizlet, Pack(bgr), at);
        }
        if (Is(name, "Alpha")) {
            unsigned char a = 0;
            image->GetAlpha(x, y, 1, &a);
            // Alpha is stored as a byte and handed out as a fraction, so 255 reads as 1 and 51 as
            // 0.2.
            return Num(fizlet, a / 255.0, at);
        }
        // Single channels are read through the float interface, unlike Color, which goes through
        // bytes.
        FPixel p{};
        image->GetPix(x, y, 1, &p);
        return Num(fizlet, Is(name, "Red") ? p.r : Is(name, "Green") ? p.g : p.b, at);
    }
    // Writes: the read-only refusal comes before the coordinates are looked at.
    const bool one = n == 3 && (Is(name, "SetColor") || Is(name, "SetRed") || Is(name, "SetGreen") ||
                                Is(name, "SetBlue") || Is(name, "SetAlpha"));
    // The argument count is part of the match: SetRGB needs exactly five, and Fill takes five for
    // a packed colour or seven for separate red, green and blue floats.
    const bool rgb = n == 5 && Is(name, "SetRGB");
    const bool fill = (n == 5 || n == 7) && Is(name, "Fill");
    if (!one && !rgb && !fill) {
        handled = false;
        return nullptr;
    }
    // Unlike a read, a write with a missing argument is left unhandled, so it travels on to the
    // base class. This comes before the read-only test, so such a call does not raise that error.
    if (!Present(args, n)) {
        handled = false;
        return nullptr;
    }
    if (readOnly) {
        Error(kReadOnly);
        return nullptr;
    }
    if (fill) {
        const int x0 = ArgI(args, 0), y0 = ArgI(args, 1), x1 = ArgI(args, 2), y1 = ArgI(args, 3);
        // Both corners are inclusive and must lie on the image. Only the near edge of the first
        // corner and the far edge of the second are tested; a first corner beyond the far edge is
        // then caught as a reversed rectangle.
        if (x0 < 0 || y0 < 0 || x1 >= image->Wid() || y1 >= image->Hei()) {
            if (fizlet) fizlet->ExecError(kOffEdge, at);
            return nullptr;
        }
        // A reversed rectangle is empty: it paints nothing and raises no error.
        if (x0 > x1 || y0 > y1) return nullptr;
        const int w = x1 - x0 + 1;
        if (n == 5) {
            unsigned char bgr[3];
            Unpack(ArgI(args, 4), bgr);
            // One row is prepared and written once per line of the rectangle. Fill(2, 3, 4, 3,
            // 255) gives w = 3, a row of nine bytes holding 0, 0, 255 three times, and a single
            // SetPix on row 3 that paints three red pixels.
            std::vector<unsigned char> row(size_t(w) * 3);
            for (int i = 0; i < w; ++i) std::memcpy(&row[size_t(i) * 3], bgr, 3);
            for (int r = y0; r <= y1; ++r) image->SetPix(x0, r, w, row.data());
        } else {
            const FPixel p{float(ArgD(args, 4)), float(ArgD(args, 5)), float(ArgD(args, 6))};
            std::vector<FPixel> row(size_t(w), p);
            for (int r = y0; r <= y1; ++r) image->SetPix(x0, r, w, row.data());
        }
        return nullptr;
    }
    if (!xy(x, y)) return nullptr;
    if (rgb) {
        // All three channels are replaced, so the old pixel need not be read first, as it must be
        // for a single channel.
        FPixel p{float(ArgD(args, 2)), float(ArgD(args, 3)), float(ArgD(args, 4))};
        image->SetPix(x, y, 1, &p);
    } else if (Is(name, "SetColor")) {
        unsigned char bgr[3];
        Unpack(ArgI(args, 2), bgr);
        image->SetPix(x, y, 1, bgr);
    } else if (Is(name, "SetAlpha")) {
        // Clamped: 1.01 must not wrap round to an almost clear pixel.
        if (image->HasAlpha() == 1) {
            unsigned char a = static_cast<unsigned char>(std::clamp(ScriptInt(ArgD(args, 2) * 255), 0, 255));
            image->SetAlpha(x, y, 1, &a);
        }
    } else {
        FPixel p{};
        // The pixel interface writes whole pixels, so the present one is read first to keep the
        // two channels that are not being set.
        image->GetPix(x, y, 1, &p);
        const float v = float(ArgD(args, 2));
        (Is(name, "SetRed") ? p.r : Is(name, "SetGreen") ? p.g : p.b) = v;
        image->SetPix(x, y, 1, &p);
    }
    return nullptr;
}

FzlRef* CvxImageThing::MetaCall(const char* name, Tab<FzlRef*>& args, int at, bool& handled) {
    const int n = args.Count();
    handled = true;
    if (n == 1 && Is(name, "MetaValue") && IsText(args, 0))
        return NewFzlStr(fizlet, image->MetaValue(ArgS(args, 0)), at);
    if (n == 1 && Is(name, "MetaPresent") && IsText(args, 0))
        return Num(fizlet, image->MetaPresent(ArgS(args, 0)) ? 1 : 0, at);
    if (n == 2 && Is(name, "SetMetaValue") && IsText(args, 0)) {
        image->MetaAdd(ArgS(args, 0), ArgS(args, 1));
        return nullptr;
    }
    if (n == 1 && (Is(name, "MetaNameByIndex") || Is(name, "MetaValueByIndex"))) {
        FzlRef* v = Arg(args, 0);
        if (v && v->Kind() == kFzlNumber) {
            const int i = ZeroBased(ScriptInt(v->Dbl()));
            // An index outside the metadata gives empty text rather than an error, so a script can
            // probe past the end. The test must come before MetaName or MetaValue is asked.
            const bool in = i >= 0 && i < image->NMeta();
            const char* s = !in ? "" : Is(name, "MetaNameByIndex") ? image->MetaName(i) : image->MetaValue(i);
            return NewFzlStr(fizlet, s ? s : "", at);
        }
    }
    if (n == 0 && Is(name, "MetaCount")) return Num(fizlet, image->NMeta(), at);
    handled = false;
    return nullptr;
}

FzlRef* CvxImageThing::MakeCall(const char* name, Tab<FzlRef*>& args, int at, bool& handled) {
    const int n = args.Count();
    handled = true;
    // Path, then optional settings and rate, which default to empty text and 1. An argument that
    // was passed but has no value makes the call unhandled instead of taking the default.
    if (n >= 1 && n <= 3 && Is(name, "Write") && Present(args, n)) {
        const RString path = ArgS(args, 0);
        const RString settings = n >= 2 ? ArgS(args, 1) : RString("");
        const double rate = n >= 3 ? ArgD(args, 2) : 1.0;
        return Num(fizlet, WriteStillImage(path, image, settings, rate), at);
    }
    ImgBuffer* made = nullptr;
    if (n == 2 && Is(name, "InvertUVMap") && Present(args, 2)) {
        const int w = ArgI(args, 0), h = ArgI(args, 1);
        // A target without at least one pixel each way gives null without an error, and
        // InvertUVMap is not called.
        if (w < 1 || h < 1) return nullptr;
        made = InvertUVMap(image, w, h);
    } else if (n == 1 && Is(name, "ApplyUVMap") && ImageOfBinding(Arg(args, 0))) {
        // This image is the one being mapped and the argument supplies the map. The branch test
        // has already shown that the argument binds an image.
        made = ApplyUVMap(image, ImageOfBinding(Arg(args, 0)));
    } else if (n == 2 && Is(name, "CheckeredCorners") && Present(args, 2)) {
        made = CheckeredCorners(image, ArgD(args, 0), ArgD(args, 1));
    } else if (n == 1 && Is(name, "Denoise") && Present(args, 1)) {
        made = DeNoise(image, ArgD(args, 0), 0, 1);
    } else {
        handled = false;
        return nullptr;
    }
    // The operations share this exit: a null from one of them becomes a null result, and a made
    // image gets a writable binding that holds its reference.
    return MakeImageBinding(fizlet, made, at, 0);
}

FzlRef* CvxImageThing::FunEval(const char* name, Tab<FzlRef*>& args, int at) {
    if (name && image) {
        bool handled = false;
        // The flag, not the returned pointer, tells whether a handler took the call, since null is
        // a normal result of writes and of reported errors.
        FzlRef* r = PixelCall(name, args, at, handled);
        if (handled) return r;
        r = MetaCall(name, args, at, handled);
        if (handled) return r;
        r = MakeCall(name, args, at, handled);
        if (handled) return r;
    }
    return FzlRef::FunEval(name, args, at);
}

FzlRef* MakeImageBinding(Fizlet* f, ImgBuffer* image, int line, int readOnly) {
    return image ? new CvxImageThing(f, line, image, readOnly) : nullptr;
}

ImgBuffer* ImageOfBinding(FzlRef* v) {
    // A null or foreign value fails the cast and gives null. The pointer is borrowed: no reference
    // is added, so it is good only while the binding lives.
    auto* t = dynamic_cast<CvxImageThing*>(BindingValue(v));
    return t ? t->image : nullptr;
}

namespace {

FzlRef* ReadImageCall(Fizlet& fz, Tab<FzlRef*>& args, int at) {
    ReaderControl control;
    control.alphaWanted = 1;
    control.depthCode = -1;
    control.exposure = 0;
    return MakeImageBinding(&fz, GetStillImage(ArgS(args, 0), control), at, 0);
}

FzlRef* NewImageCall(Fizlet& fz, Tab<FzlRef*>& args, int at) {
    // Arguments are depth, width, height. A missing side reads as 0 and is turned away by the size
    // test below.
    const int depth = ArgI(args, 0), w = ArgI(args, 1), h = ArgI(args, 2);
    // No buffer has a side shorter than one pixel.
    if (w < 1 || h < 1) return nullptr;
    // A size the allocator cannot give makes no image (the maker's stand-in
    // holds no pixels to clear).
    ImgBuffer* b = FrameOrNull(MakeRequestedBuffer(w, h, depth, depth));
    // The maker leaves the pixels as the allocator gave them: a script must
    // not see whatever memory held before.
    if (b) {
        // One black row is reused for the whole height. Writing through the float interface leaves
        // the conversion to the buffer's own depth to SetPix.
        std::vector<FPixel> black(size_t(w), FPixel{0, 0, 0});
        for (int y = 0; y < h; ++y) b->SetPix(0, y, w, black.data());
    }
    return MakeImageBinding(&fz, b, at, 0);
}

const SceneFunction kImageFunctions[] = {
    {"ReadImage", 1, false, {kFzlString, 0, 0, 0}, ReadImageCall},
    {"NewImage", 3, false, {0, 0, 0, 0}, NewImageCall},
};

}  // namespace

const SceneFunction* FindSceneImageFunction(const char* name, Tab<FzlRef*>& args) {
    for (const SceneFunction& e : kImageFunctions)
        if (SceneFunctionMatches(e, name, args)) return &e;
    return nullptr;
}
