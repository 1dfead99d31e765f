// The preprocessor's geometric and channel steps: halving, field split and
// join, mirror, crop, channel choice, invert and depth change. They run on
// the caller's thread and move pixels through the row form of the image's
// kind (float rows for half and float, Pixel rows for 16-bit, byte rows for
// 8-bit), so that no step loses precision it does not have to.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/images/frame_desc.h"
#include "engine/images/half_buffers.h"
#include "engine/images/img_kinds.h"
#include "engine/prep/prep_result.h"
#include "engine/prep/prepare_impl.h"

namespace {

// Names the memory layout of one working row: FPixel structs, Pixel structs, or three bytes per
// pixel in B, G, R order. The AnyRow constructor, Get, Set and PixelSize each branch on it and
// treat whatever is not one of the first two as bytes, so a new form has to be added to all four.
enum RowForm { kFloatRows, kPixelRows, kByteRows };

// The float test comes first, so half images also travel as float rows and Is16Bit is asked only
// about integer images.
RowForm FormOf(ImgBuffer* image) {
    if (image->FloatKind()) return kFloatRows;
    return image->Is16Bit() ? kPixelRows : kByteRows;
}

// One row of any form, sized for n pixels; copies between images with the
// image's own row accessors.
struct AnyRow {
    // At least one pixel is allocated even when n is zero or negative, so bytes.data() points at
    // real storage for an empty row. The sizes here must match PixelSize.
    AnyRow(RowForm f, int n)
        : form(f),
          bytes(static_cast<size_t>(n > 0 ? n : 1) * (f == kFloatRows   ? sizeof(FPixel)
                                                      : f == kPixelRows ? sizeof(Pixel)
                                                                        : 3)) {}
    // The type of the cast pointer picks the GetPix overload. The form need not match the image's
    // own kind: ChangeType reads through the destination's form and leaves the conversion to the
    // accessor. Nothing checks n against the size given to the constructor, so it must not be
    // larger.
    void Get(ImgBuffer* im, int x, int y, int n) {
        if (form == kFloatRows)
            im->GetPix(x, y, n, reinterpret_cast<FPixel*>(bytes.data()));
        else if (form == kPixelRows)
            im->GetPix(x, y, n, reinterpret_cast<Pixel*>(bytes.data()));
        else
            im->GetPix(x, y, n, bytes.data());
    }
    void Set(ImgBuffer* im, int x, int y, int n) {
        if (form == kFloatRows)
            im->SetPix(x, y, n, reinterpret_cast<FPixel*>(bytes.data()));
        else if (form == kPixelRows)
            im->SetPix(x, y, n, reinterpret_cast<Pixel*>(bytes.data()));
        else
            im->SetPix(x, y, n, bytes.data());
    }
    size_t PixelSize() const {
        return form == kFloatRows ? sizeof(FPixel) : form == kPixelRows ? sizeof(Pixel) : 3;
    }
    // Reverses the first n pixels.
    void Reverse(int n) {
        size_t ps = PixelSize();
        // FPixel sets the size of the swap space, so a row form with a larger pixel would need a
        // larger tmp.
        unsigned char tmp[sizeof(FPixel)];
        // The two ends walk inwards and stop when they meet: with n = 5, pixels 0 and 4 swap, then
        // 1 and 3, and pixel 2 stays. With n of 0 or 1 the loop does not run.
        for (int i = 0, j = n - 1; i < j; i++, j--) {
            std::memcpy(tmp, &bytes[i * ps], ps);
            std::memcpy(&bytes[i * ps], &bytes[j * ps], ps);
            std::memcpy(&bytes[j * ps], tmp, ps);
        }
    }
    RowForm form;
    std::vector<unsigned char> bytes;
};

// A new colour image of the source's kind family: float (with the source's
// scaling) for half and float sources, else 16-bit or 8-bit.
ImgBuffer* MakeGenericLike(ImgBuffer* source, int w, int h) {
    if (source->FloatKind()) return MakeGenericFloatImgBuffer(w, h, source->GetScaling(), nullptr, 1);
    return source->Is16Bit() ? MakeGenericImgBuffer16(w, h, nullptr, 1)
                             : MakeGenericImgBuffer(w, h, nullptr, 1);
}

// Copies n alpha values from one image to another through row, a scratch buffer the caller keeps
// between calls. It only grows, so a loop over equal rows allocates once. A negative n would
// become a huge size_t in the resize, so callers pass a width already known not to be negative.
void CopyAlphaRow(ImgBuffer* from, int fx, int fy, ImgBuffer* to, int tx, int ty, int n,
                  std::vector<unsigned char>& row) {
    if (row.size() < size_t(n)) row.resize(static_cast<size_t>(n));
    from->GetAlpha(fx, fy, n, row.data());
    to->SetAlpha(tx, ty, n, row.data());
}

template <class T>
T HalfOf(T a, T b) {
    // The sum is formed in unsigned, so two 16-bit values cannot overflow: 65535 + 65535 = 131070,
    // which halves back to 65535. The shift rounds down, so 1 and 2 give 1.
    return T((unsigned(a) + unsigned(b)) >> 1);
}

}  // namespace

// Copies d onto the heap; this object owns the copy and the destructor deletes it.
PrepareImpl::PrepareImpl(const FrameDesc& d) : desc(new FrameDesc(d)) {}

PrepareImpl::~PrepareImpl() { delete desc; }

// ---- Halving ----

void PrepareImpl::FiltLine(ImgBuffer* image, int x, int y, FPixel* scratch, int n, FPixel* out,
                           int outCount) {
    // Halves one row horizontally: reads n pixels into scratch, then averages neighbours into out.
    // The scratch buffer must hold n pixels and out must hold outCount. HalfRes calls this for two
    // adjacent rows and averages the two results.
    image->GetPix(x, y, n, scratch);
    // Capping at outCount keeps the writes inside out, even when the source row has more pairs
    // than the caller wants.
    int pairs = n / 2 < outCount ? n / 2 : outCount;
    for (int j = 0; j < pairs; j++) {
        out[j].r = (scratch[2 * j].r + scratch[2 * j + 1].r) * 0.5f;
        out[j].g = (scratch[2 * j].g + scratch[2 * j + 1].g) * 0.5f;
        out[j].b = (scratch[2 * j].b + scratch[2 * j + 1].b) * 0.5f;
    }
    // An odd last pixel has no partner and is copied as it is: with n = 5 and outCount = 3, out[0]
    // and out[1] are averages and out[2] is scratch[4]. HalfRes passes n = 2 * w, so it does not
    // reach this case.
    if (n > 2 * pairs && pairs < outCount) out[pairs] = scratch[n - 1];
}

void PrepareImpl::FiltLine(ImgBuffer* image, int x, int y, Pixel* scratch, int n, Pixel* out, int outCount) {
    image->GetPix(x, y, n, scratch);
    int pairs = n / 2 < outCount ? n / 2 : outCount;
    for (int j = 0; j < pairs; j++) {
        out[j].r = HalfOf(scratch[2 * j].r, scratch[2 * j + 1].r);
        out[j].g = HalfOf(scratch[2 * j].g, scratch[2 * j + 1].g);
        out[j].b = HalfOf(scratch[2 * j].b, scratch[2 * j + 1].b);
        // The averaged pixels get a zero in the fourth field, so no uninitialised or old value is
        // handed on to SetPix. HalfRes carries alpha separately through GetAlpha and SetAlpha.
        out[j].a = 0;
    }
    if (n > 2 * pairs && pairs < outCount) out[pairs] = scratch[n - 1];
}

void PrepareImpl::FiltLine(ImgBuffer* image, int x, int y, unsigned char* scratch, int n, unsigned char* out,
                           int outCount) {
    image->GetPix(x, y, n, scratch);
    int pairs = n / 2 < outCount ? n / 2 : outCount;
    for (int j = 0; j < pairs; j++)
        for (int c = 0; c < 3; c++) out[3 * j + c] = HalfOf(scratch[6 * j + c], scratch[6 * j + 3 + c]);
    if (n > 2 * pairs && pairs < outCount) std::memcpy(out + 3 * pairs, scratch + 3 * (n - 1), 3);
}

ImgBuffer* PrepareImpl::HalfRes(ImgBuffer* image, int& borrowed, const RecT& rect) {
    // The rect is in coordinates of the halved frame, so output pixel (3, 2) is the mean of source
    // columns 6 and 7 on rows 4 and 5. The sizes are taken now because the empty case needs them
    // after the source has been dropped.
    const int W = image->Wid(), H = image->Hei();
    // Only what lies inside the halved frame can be read.
    RecT r = rect;
    if (r.left < 0) r.left = 0;
    if (r.top < 0) r.top = 0;
    // Integer division leaves out an odd last column: with W = 5 the right edge is at most 2, so
    // the highest column read is 3. The bottom edge works the same way, which keeps row 2 * (r.top
    // + i) + 1 inside the image.
    if (r.right > W / 2) r.right = W / 2;
    if (r.bottom > H / 2) r.bottom = H / 2;
    // An empty intersection still returns an image object with the halved frame size but no pixel
    // buffer, and the source is dropped just as on the normal path.
    if (r.Width() <= 0 || r.Height() <= 0) {
        prep::DropSource(image, borrowed);
        return EncapsulateImgBuffer(nullptr, W / 2, H / 2, 0, 0);
    }
    const int w = r.Width(), h = r.Height();
    ImgBuffer* res = MakeMatchingBuffer(w, h, image);
    prep::TakeAlphaAndMeta(image, res);
    const RowForm form = FormOf(image);
    // These sizes rely on the empty test above, which guarantees that w is positive here.
    std::vector<unsigned char> alphaSrc(static_cast<size_t>(2 * w)), alphaOut(static_cast<size_t>(w));
    const int hasAlpha = image->HasAlpha() == 1;
    if (form == kFloatRows) {
        std::vector<FPixel> s(static_cast<size_t>(2 * w)), a(static_cast<size_t>(w)),
            b(static_cast<size_t>(w));
        for (int i = 0; i < h; i++) {
            FiltLine(image, 2 * r.left, 2 * (r.top + i), s.data(), 2 * w, a.data(), w);
            FiltLine(image, 2 * r.left, 2 * (r.top + i) + 1, s.data(), 2 * w, b.data(), w);
            for (int j = 0; j < w; j++) {
                a[j].r = (a[j].r + b[j].r) * 0.5f;
                a[j].g = (a[j].g + b[j].g) * 0.5f;
                a[j].b = (a[j].b + b[j].b) * 0.5f;
            }
            res->SetPix(0, i, w, a.data());
        }
    } else if (form == kPixelRows) {
        std::vector<Pixel> s(static_cast<size_t>(2 * w)), a(static_cast<size_t>(w)),
            b(static_cast<size_t>(w));
        for (int i = 0; i < h; i++) {
            FiltLine(image, 2 * r.left, 2 * (r.top + i), s.data(), 2 * w, a.data(), w);
            FiltLine(image, 2 * r.left, 2 * (r.top + i) + 1, s.data(), 2 * w, b.data(), w);
            for (int j = 0; j < w; j++) {
                // This is the second rounding down, after the one in FiltLine. A block of 1, 2
                // over 2, 2 gives row results 1 and 2 and a final 1, although the exact mean is
                // 1.75. The float branch has no such truncation.
                a[j].r = HalfOf(a[j].r, b[j].r);
                a[j].g = HalfOf(a[j].g, b[j].g);
                a[j].b = HalfOf(a[j].b, b[j].b);
            }
            res->SetPix(0, i, w, a.data());
        }
    } else {
        std::vector<unsigned char> s(static_cast<size_t>(6 * w)), a(static_cast<size_t>(3 * w)),
            b(static_cast<size_t>(3 * w));
        for (int i = 0; i < h; i++) {
            FiltLine(image, 2 * r.left, 2 * (r.top + i), s.data(), 2 * w, a.data(), w);
            FiltLine(image, 2 * r.left, 2 * (r.top + i) + 1, s.data(), 2 * w, b.data(), w);
            // All channels are averaged alike, so the row can be treated as 3 * w plain bytes
            // without regard to pixel borders.
            for (int j = 0; j < 3 * w; j++) a[j] = HalfOf(a[j], b[j]);
            res->SetPix(0, i, w, a.data());
        }
    }
    if (hasAlpha)
        for (int i = 0; i < h; i++) {
            image->GetAlpha(2 * r.left, 2 * (r.top + i), 2 * w, alphaSrc.data());
            // Alpha is sampled, not averaged: each output value is the top left one of its 2 by 2
            // block. A block of 0, 255 over 255, 255 therefore gives 0, and no new in-between
            // alpha values appear.
            for (int j = 0; j < w; j++) alphaOut[j] = alphaSrc[2 * j];
            res->SetAlpha(0, i, w, alphaOut.data());
        }
    ImgBuffer* out = prep::PlaceResult(res, W / 2, H / 2, r);
    // The source is dropped last, after its pixels, alpha and metadata have been read; nothing
    // below this may use image.
    prep::DropSource(image, borrowed);
    return out;
}

// ---- Fields ----

ImgBuffer* PrepareImpl::HalfVert(ImgBuffer* image, int field) {
    // A mono image comes back as the same pointer at full height. Otherwise the result is a new
    // image, and the source is not dropped here in either case, so the caller must still deal with
    // it.
    if (image->IsMono()) return image;
    const int W = image->Wid(), h = image->Hei() / 2;
    ImgBuffer* res = MakeGenericLike(image, W, h);
    prep::TakeAlphaAndMeta(image, res);
    AnyRow row(FormOf(image), W);
    std::vector<unsigned char> alpha;
    const int hasAlpha = image->HasAlpha() == 1;
    for (int i = 0; i < h; i++) {
        // Field 0 takes the even rows and field 1 the odd ones. With a height of 5, h is 2, so
        // field 1 reads rows 1 and 3 and the last row, 4, is not used by either field.
        row.Get(image, 0, field + 2 * i, W);
        row.Set(res, 0, i, W);
        if (hasAlpha) CopyAlphaRow(image, 0, field + 2 * i, res, 0, i, W, alpha);
    }
    return res;
}

// Writes one field into every second row of an existing frame, the reverse of HalfVert. Rows of
// the other parity are left untouched, so a full frame takes one call for each parity. Row form,
// mono handling and the alpha copy are all decided by the frame, not by the field image.
void PrepareImpl::DoubleVert(ImgBuffer* frame, ImgBuffer* fieldImage, int parity) {
    RecT e = prep::Extent(fieldImage);
    const int n = e.Width();
    if (n <= 0) return;
    const int hasAlpha = frame->HasAlpha() == 1;
    const int mono = frame->IsMono(), isFloat = frame->FloatKind() != 0;
    std::vector<float> mf(static_cast<size_t>(mono && isFloat ? n : 0));
    std::vector<unsigned short> m16(static_cast<size_t>(mono && !isFloat ? n : 0));
    // Integer frames of either depth go through 16-bit Pixel rows here, with the accessors doing
    // any conversion. The mono branch does the same with m16.
    AnyRow row(isFloat ? kFloatRows : kPixelRows, n);
    std::vector<unsigned char> alpha;
    for (int y = e.top; y < e.bottom; y++) {
        int fy = 2 * y + parity;
        // Field row 3 with parity 1 lands on frame row 7. Rows that would fall above or below the
        // frame are skipped, so a field taller than half the frame does no harm.
        if (fy < 0 || fy >= frame->Hei()) continue;
        if (mono) {
            if (isFloat) {
                fieldImage->GetMonoPix(e.left, y, n, mf.data());
                frame->SetMonoPix(e.left, fy, n, mf.data());
            } else {
                fieldImage->GetMonoPix(e.left, y, n, m16.data());
                frame->SetMonoPix(e.left, fy, n, m16.data());
            }
        } else {
            row.Get(fieldImage, e.left, y, n);
            row.Set(frame, e.left, fy, n);
        }
        if (hasAlpha) CopyAlphaRow(fieldImage, e.left, y, frame, e.left, fy, n, alpha);
    }
}

// ---- Mirror and crop ----

ImgBuffer* PrepareImpl::MirrorImage(ImgBuffer* image, int& borrowed, const RecT& rect) {
    // Uses the mirror setting from the stored descriptor; the overload below does the work for an
    // explicit value.
    return MirrorImage(desc->mirror, image, borrowed, rect);
}

ImgBuffer* PrepareImpl::MirrorImage(int mirror, ImgBuffer* image, int& borrowed, const RecT& rect) {
    const int W = image->Wid(), H = image->Hei();
    const int w = rect.Width(), h = rect.Height();
    // Unlike HalfRes and ApplyROI, this method does not clip rect, so the caller must keep it
    // within the W by H frame.
    ImgBuffer* res = MakeMatchingBuffer(w, h, image);
    prep::TakeAlphaAndMeta(image, res);
    // The value is a pair of flags: bit 0 swaps left and right, bit 1 swaps top and bottom, and 3
    // does both, which is a half turn.
    const bool lr = mirror & 1, tb = mirror & 2;
    AnyRow row(FormOf(image), w);
    std::vector<unsigned char> alpha(static_cast<size_t>(w > 0 ? w : 1));
    const int hasAlpha = image->HasAlpha() == 1;
    // Output columns rect.left .. right-1 read source columns W-1-x: that run
    // starts at W - rect.right.
    const int sx = lr ? W - rect.right : rect.left;
    for (int i = 0; i < h; i++) {
        int y = rect.top + i;
        int sy = tb ? H - 1 - y : y;
        row.Get(image, sx, sy, w);
        // The run is read left to right and then turned round. With W = 10 and columns 2 to 4
        // wanted, rect.right is 5, so sx is 5; columns 5, 6, 7 are read and reversed to 7, 6, 5,
        // which are W - 1 - x for x = 2, 3, 4.
        if (lr) row.Reverse(w);
        row.Set(res, 0, i, w);
        if (hasAlpha) {
            image->GetAlpha(sx, sy, w, alpha.data());
            // Alpha is held in its own row, so it needs the same reversal to stay aligned with the
            // colours.
            if (lr)
                for (int a = 0, b = w - 1; a < b; a++, b--) std::swap(alpha[a], alpha[b]);
            res->SetAlpha(0, i, w, alpha.data());
        }
    }
    ImgBuffer* out = prep::PlaceResult(res, W, H, rect);
    prep::DropSource(image, borrowed);
    return out;
}

ImgBuffer* PrepareImpl::ApplyROI(ImgBuffer* image, int& borrowed, const RecT& rect) {
    const int W = image->Wid(), H = image->Hei();
    const int w = rect.Width(), h = rect.Height();
    // When the sizes match, the source itself is returned and not dropped, so the result can be
    // the pointer that was passed in.
    if (W == w && H == h) return image;
    ImgBuffer* res = MakeMatchingBuffer(w, h, image);
    prep::TakeAlphaAndMeta(image, res);
    AnyRow row(FormOf(image), w);
    std::vector<unsigned char> alpha;
    const int hasAlpha = image->HasAlpha() == 1;
    // Where the rectangle reaches past the image (an apply preparation whose
    // source area is not inside the frame) it reads black, never past the rows.
    const int x0 = std::max(rect.left, 0), x1 = std::min(rect.left + w, W);
    // With left = -2, w = 6 and W = 10, x0 is 0, x1 is 4 and the span is 4. A rectangle wholly to
    // the right, say left = 12, gives x1 below x0, and the clamp turns that into an empty span.
    const int span = std::max(x1 - x0, 0);
    AnyRow part(FormOf(image), span);
    for (int i = 0; i < h; i++) {
        const int y = rect.top + i;
        if (y >= 0 && y < H && x0 == rect.left && span == w) {
            row.Get(image, rect.left, y, w);
        } else {
            // The row buffer is reused, so it must be cleared each time or the uncovered part
            // would repeat pixels from an earlier row. Zero bytes read as 0 in the integer forms
            // and as 0.0 in floats.
            std::fill(row.bytes.begin(), row.bytes.end(), 0);
            if (y >= 0 && y < H && span > 0) {
                part.Get(image, x0, y, span);
                // Shifts the readable part to its place in the output row: with left = -2 and x0 =
                // 0 it starts at pixel 2, leaving two black pixels before it.
                std::memcpy(row.bytes.data() + static_cast<size_t>(x0 - rect.left) * row.PixelSize(),
                            part.bytes.data(), static_cast<size_t>(span) * row.PixelSize());
            }
        }
        row.Set(res, 0, i, w);
        // Alpha is written only where the rectangle overlaps the image, at the same shifted
        // position as the pixels.
        if (hasAlpha && y >= 0 && y < H && span > 0)
            CopyAlphaRow(image, x0, y, res, x0 - rect.left, i, span, alpha);
    }
    ImgBuffer* out = EncapsulateImgBuffer(res, W, H, rect.left, rect.top);
    prep::DropSource(image, borrowed);
    return out;
}

// ---- Channels ----

ImgBuffer* PrepareImpl::Channel(int code, ImgBuffer* image, int& borrowed) {
    // Makes a mono image from one channel. Codes 2, 3 and 4 pick red, green and blue, 1 a weighted
    // mean, 5 the alpha; other codes give zeros. Only the source's own extent is processed, and
    // the result is placed back at that position in the full frame.
    const RecT e = prep::Extent(image);
    const int w = e.Width(), h = e.Height();
    ImgBuffer* res;
    if (code == 5) {
        // Alpha values are bytes, so this result is 8-bit mono whatever the source depth. Alpha
        // becomes the picture itself here, so only the metadata is imported.
        res = MakeMonoImgBuffer(w, h, nullptr, 1);
        res->MetaImport(image);
        std::vector<unsigned char> a(static_cast<size_t>(w > 0 ? w : 1));
        for (int i = 0; i < h; i++) {
            image->GetAlpha(e.left, e.top + i, w, a.data());
            res->SetMonoPix(0, i, w, a.data());
        }
    } else {
        const RowForm form = FormOf(image);
        res = form == kFloatRows   ? MakeMonoFloatImgBuffer(w, h, image->GetScaling(), nullptr, 1)
              : form == kPixelRows ? MakeMonoImgBuffer16(w, h, nullptr, 1)
                                   : MakeMonoImgBuffer(w, h, nullptr, 1);
        prep::TakeAlphaAndMeta(image, res);
        AnyRow row(form, w);
        std::vector<float> mf(static_cast<size_t>(w > 0 ? w : 1));
        std::vector<unsigned short> m16(static_cast<size_t>(w > 0 ? w : 1));
        std::vector<unsigned char> m8(static_cast<size_t>(w > 0 ? w : 1)), alpha;
        const int hasAlpha = image->HasAlpha() == 1;
        for (int i = 0; i < h; i++) {
            row.Get(image, e.left, e.top + i, w);
            if (form == kFloatRows) {
                auto* p = reinterpret_cast<const FPixel*>(row.bytes.data());
                for (int x = 0; x < w; x++)
                    mf[x] = code == 1   ? (p[x].r + 2 * p[x].g + p[x].b) * 0.25f
                            : code == 2 ? p[x].r
                            : code == 3 ? p[x].g
                            : code == 4 ? p[x].b
                                        : 0.0f;
                res->SetMonoPix(0, i, w, mf.data());
            } else if (form == kPixelRows) {
                auto* p = reinterpret_cast<const Pixel*>(row.bytes.data());
                for (int x = 0; x < w; x++)
                    m16[x] = static_cast<unsigned short>(code == 1   ? (p[x].r + 2 * p[x].g + p[x].b) >> 2
                                                         : code == 2 ? p[x].r
                                                         : code == 3 ? p[x].g
                                                         : code == 4 ? p[x].b
                                                                     : 0);
                res->SetMonoPix(0, i, w, m16.data());
            } else {
                const unsigned char* p = row.bytes.data();  // B, G, R
                for (int x = 0; x < w; x++) {
                    int b = p[3 * x], g = p[3 * x + 1], r = p[3 * x + 2];
                    m8[x] = static_cast<unsigned char>(code == 1   ? (r + 2 * g + b) >> 2
                                                       : code == 2 ? r
                                                       : code == 3 ? g
                                                       : code == 4 ? b
                                                                   : 0);
                }
                res->SetMonoPix(0, i, w, m8.data());
            }
            if (hasAlpha) CopyAlphaRow(image, e.left, e.top + i, res, 0, i, w, alpha);
        }
    }
    ImgBuffer* out = prep::PlaceResult(res, image->Wid(), image->Hei(), e);
    prep::DropSource(image, borrowed);
    return out;
}

ImgBuffer* PrepareImpl::Invert(ImgBuffer* image) {
    // Inversion works in place and returns the same pointer, so the image must own its pixels
    // before the first write. Alpha is neither read nor changed.
    image->EnsureOwned();
    const RecT e = prep::Extent(image);
    const int w = e.Width();
    // Has to precede the buffers below, because a negative width cast to size_t would ask for an
    // enormous vector.
    if (w <= 0) return image;
    const RowForm form = FormOf(image);
    if (image->IsMono()) {
        std::vector<float> mf(static_cast<size_t>(w));
        std::vector<unsigned short> m16(static_cast<size_t>(w));
        std::vector<unsigned char> m8(static_cast<size_t>(w));
        for (int y = e.top; y < e.bottom; y++) {
            if (form == kFloatRows) {
                image->GetMonoPix(e.left, y, w, mf.data());
                // Float values are not clamped: 0.25 becomes 0.75, but 1.5 becomes -0.5. Inverting
                // again therefore restores values outside 0 to 1 too, apart from rounding.
                for (float& v : mf) v = 1.0f - v;
                image->SetMonoPix(e.left, y, w, mf.data());
            } else if (form == kPixelRows) {
                image->GetMonoPix(e.left, y, w, m16.data());
                // Flipping all bits equals 65535 - v, so 1000 becomes 64535. The operand is
                // promoted to int, which makes ~v negative, and the cast brings it back to 16
                // bits.
                for (auto& v : m16) v = static_cast<unsigned short>(~v);
                image->SetMonoPix(e.left, y, w, m16.data());
            } else {
                image->GetMonoPix(e.left, y, w, m8.data());
                for (auto& v : m8) v = static_cast<unsigned char>(~v);
                image->SetMonoPix(e.left, y, w, m8.data());
            }
        }
        return image;
    }
    AnyRow row(form, w);
    for (int y = e.top; y < e.bottom; y++) {
        row.Get(image, e.left, y, w);
        if (form == kFloatRows) {
            auto* p = reinterpret_cast<FPixel*>(row.bytes.data());
            for (int x = 0; x < w; x++) p[x] = FPixel{1.0f - p[x].r, 1.0f - p[x].g, 1.0f - p[x].b};
        } else if (form == kPixelRows) {
            auto* p = reinterpret_cast<Pixel*>(row.bytes.data());
            for (int x = 0; x < w; x++) {
                p[x].r = static_cast<uint16_t>(~p[x].r);
                p[x].g = static_cast<uint16_t>(~p[x].g);
                p[x].b = static_cast<uint16_t>(~p[x].b);
            }
        } else {
            // The flip is the same for each channel, so byte order does not matter: 10 becomes
            // 245.
            for (int i = 0; i < 3 * w; i++) row.bytes[i] = static_cast<unsigned char>(~row.bytes[i]);
        }
        row.Set(image, e.left, y, w);
    }
    return image;
}

ImgBuffer* PrepareImpl::ChangeType(int depth, ImgBuffer* image, int& borrowed) {
    const RecT e = prep::Extent(image);
    const int w = e.Width(), h = e.Height();
    const int mono = image->IsMono();
    const float scaling = image->GetScaling();
    ImgBuffer* res;
    // Here the form follows the destination, not the source as in the other methods. Reading in
    // that form makes the image's accessor convert each row, so there is no conversion code in
    // this method.
    RowForm form;
    switch (depth) {
        case 1:
            res = mono ? MakeMonoImgBuffer16(w, h, nullptr, 1) : MakeGenericImgBuffer16(w, h, nullptr, 1);
            form = kPixelRows;
            break;
        case 2:
        // Both codes select half storage. There is no half row form, so pixels pass through float
        // rows and SetPix or SetMonoPix stores them as half.
        case 100:
            res = mono ? MakeMonoHalfImgBuffer(w, h, scaling, nullptr, 1)
                       : MakeGenericHalfImgBuffer(w, h, scaling, nullptr, 1);
            form = kFloatRows;
            break;
        case 3:
            res = mono ? MakeMonoFloatImgBuffer(w, h, scaling, nullptr, 1)
                       : MakeGenericFloatImgBuffer(w, h, scaling, nullptr, 1);
            form = kFloatRows;
            break;
        // Every other depth value, 0 included, gives an 8-bit image.
        default:
            res = mono ? MakeMonoImgBuffer(w, h, nullptr, 1) : MakeGenericImgBuffer(w, h, nullptr, 1);
            form = kByteRows;
            break;
    }
    prep::TakeAlphaAndMeta(image, res);
    const int hasAlpha = image->HasAlpha() == 1;
    std::vector<unsigned char> alpha;
    if (mono) {
        std::vector<float> mf(static_cast<size_t>(w > 0 ? w : 1));
        std::vector<unsigned short> m16(static_cast<size_t>(w > 0 ? w : 1));
        std::vector<unsigned char> m8(static_cast<size_t>(w > 0 ? w : 1));
        // Mono images use the mono accessors with one value per pixel, so they are not expanded to
        // three channels on the way. A new image is built even when the depth is already the
        // requested one.
        for (int i = 0; i < h; i++) {
            if (form == kFloatRows) {
                image->GetMonoPix(e.left, e.top + i, w, mf.data());
                res->SetMonoPix(0, i, w, mf.data());
            } else if (form == kPixelRows) {
                image->GetMonoPix(e.left, e.top + i, w, m16.data());
                res->SetMonoPix(0, i, w, m16.data());
            } else {
                image->GetMonoPix(e.left, e.top + i, w, m8.data());
                res->SetMonoPix(0, i, w, m8.data());
            }
            if (hasAlpha) CopyAlphaRow(image, e.left, e.top + i, res, 0, i, w, alpha);
        }
    } else {
        AnyRow row(form, w);
        for (int i = 0; i < h; i++) {
            row.Get(image, e.left, e.top + i, w);
            row.Set(res, 0, i, w);
            if (hasAlpha) CopyAlphaRow(image, e.left, e.top + i, res, 0, i, w, alpha);
        }
    }
    // The frame size is still read from image here, so this must stay ahead of DropSource.
    ImgBuffer* out = prep::PlaceResult(res, image->Wid(), image->Hei(), e);
    prep::DropSource(image, borrowed);
    return out;
}
