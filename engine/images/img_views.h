/*
 * Forwards image-buffer calls to a held source after translating coordinates, so code that takes
 * an ImgBuffer can work on a padded or line-doubled picture. FieldBuffer does this inline: x and n
 * pass through unchanged and FieldRow turns the frame row into a field row. For ImgCapsule, Clip
 * works out which part of a span lies over the source. Questions about depth, mono, scaling and
 * alpha presence go to the source, with fixed answers when there is none. FieldBuffer's inline row
 * calls use the source without testing it, so they need IsValid to be nonzero.
 */
#pragma once
// Views: buffers that present another buffer (their source, which they own
// outright) under other coordinates. ImgCapsule places the source at an
// offset on a canvas of its own size, zeros elsewhere; FieldBuffer shows a
// half-height field as a full-height frame, each field row on two frame rows.

#include "engine/images/img_buffer.h"

// The canvas has its own size, but sample depth, mono state, scaling and alpha presence are the
// source's. A caller that picks its row type from those queries therefore gets one that suits the
// source.
class ImgCapsule : public ImgBuffer {
public:
    using ImgBuffer::GetAlpha;
    using ImgBuffer::GetMonoPix;
    using ImgBuffer::GetPix;
    using ImgBuffer::SetMonoPix;
    using ImgBuffer::SetPix;

    ImgCapsule(ImgBuffer* source, int width, int height, int left, int top);
    ~ImgCapsule() override;

    // How many of the n view pixels from (x, y) fall on the source; *skip
    // gets how many leading ones lie before it. 0 (skip unset) when none do.
    int Clip(int x, int y, int n, int* skip);

    int BAFFInfo(BAFFmt*, void**, void**) override { return 0; }
    void EnsureOwned() override;
    // Tests just for the presence of a source; the source's own IsValid is not asked.
    int IsValid() override { return source ? 1 : 0; }
    ImgBuffer* Clone() override;
    void GetPix(int x, int y, int n, unsigned char* dst) override;
    // Byte rows carry three bytes a pixel, blue first, which is how GetPSDBuffer fills the rows it
    // passes to SetPix.
    void SetPix(int x, int y, int n, unsigned char* src) override;
    void GetPix(int x, int y, int n, Pixel* dst) override;
    void SetPix(int x, int y, int n, Pixel* src) override;
    void GetPix(int x, int y, int n, FPixel* dst) override;
    void SetPix(int x, int y, int n, FPixel* src) override;
    // The 16-bit and half row forms do nothing: dst keeps whatever it held, so a caller must not
    // read it as pixels afterwards.
    void GetPix(int, int, int, unsigned short*) override {}
    void SetPix(int, int, int, unsigned short*) override {}
    void GetPix(int, int, int, half*) override {}
    void SetPix(int, int, int, half*) override {}
    float GetScaling() override { return source ? source->GetScaling() : 1.0f; }
    void SetScaling(float s) override;
    int PixelBytes() override { return source ? source->PixelBytes() : 0; }
    void SetAlphaMode(int mode) override;
    int HasAlpha() override { return source ? source->HasAlpha() : -1; }
    void GetAlpha(int x, int y, int n, unsigned char* dst) override;
    double GetAlpha(const PoinT& p) override;
    void SetAlphaFromSparse(int x, int y, int n, unsigned char* src) override;
    void SetAlpha(int x, int y, int n, unsigned char* src) override;
    int GetAlphaDIB(BITMAPINFOHEADER& header, void** bits) override;
    int FloatKind() override { return source ? source->FloatKind() : 0; }
    int Is16Bit() override { return source ? source->Is16Bit() : 0; }
    int IsMono() override { return source ? source->IsMono() : 0; }
    void GetRect(int& l, int& t, int& r, int& b) override;
    ImgBuffer* DetachSource() override;
    // The view still owns the returned buffer, so the caller must not release it.
    ImgBuffer* GetSource() override { return source; }
    int GetMonoPix(int x, int y, int n, unsigned char* dst) override;
    int SetMonoPix(int x, int y, int n, unsigned char* src) override;
    int GetMonoPix(int x, int y, int n, unsigned short* dst) override;
    int SetMonoPix(int x, int y, int n, unsigned short* src) override;
    int GetMonoPix(int x, int y, int n, float* dst) override;
    int SetMonoPix(int x, int y, int n, float* src) override;

private:
    // A span can have three parts. With a source 4 pixels wide at left 3, ten view pixels from x 0
    // are 3 zeros, 4 source pixels and 3 zeros. Clip leaves its skip unset when it returns 0, so
    // test the count before using it.
    template <class V>
    void GetClipped(int x, int y, int n, V* dst);
    template <class V>
    void SetClipped(int x, int y, int n, V* src);
    template <class V>
    int GetMonoClipped(int x, int y, int n, V* dst);
    template <class V>
    int SetMonoClipped(int x, int y, int n, V* src);

    ImgBuffer* source;
    int left = 0, top = 0, right = 0, bottom = 0;
};

// No doubled frame is stored: both frame rows of a pair lead to the same field row, for reads and
// writes alike.
class FieldBuffer : public ImgBuffer {
public:
    using ImgBuffer::GetAlpha;
    using ImgBuffer::GetMonoPix;
    using ImgBuffer::GetPix;
    using ImgBuffer::SetMonoPix;
    using ImgBuffer::SetPix;

    // parity 0: the field holds frame rows 0, 2, 4, ...; 1: rows 1, 3, 5, ...
    FieldBuffer(ImgBuffer* source, int parity, int width, int height);
    ~FieldBuffer() override;

    int BAFFInfo(BAFFmt*, void**, void**) override { return 0; }
    void EnsureOwned() override;
    int IsValid() override { return source ? 1 : 0; }
    ImgBuffer* Clone() override;
    void GetPix(int x, int y, int n, unsigned char* dst) override { source->GetPix(x, FieldRow(y), n, dst); }
    // Writes to a pair of frame rows land on one field row, so the later one wins: with parity 0,
    // writing row 2 and then row 3 leaves row 3's pixels in field row 1.
    void SetPix(int x, int y, int n, unsigned char* src) override { source->SetPix(x, FieldRow(y), n, src); }
    void GetPix(int x, int y, int n, Pixel* dst) override { source->GetPix(x, FieldRow(y), n, dst); }
    void SetPix(int x, int y, int n, Pixel* src) override { source->SetPix(x, FieldRow(y), n, src); }
    void GetPix(int x, int y, int n, FPixel* dst) override { source->GetPix(x, FieldRow(y), n, dst); }
    void SetPix(int x, int y, int n, FPixel* src) override { source->SetPix(x, FieldRow(y), n, src); }
    void GetPix(int, int, int, unsigned short*) override {}
    void SetPix(int, int, int, unsigned short*) override {}
    void GetPix(int, int, int, half*) override {}
    void SetPix(int, int, int, half*) override {}
    float GetScaling() override { return source ? source->GetScaling() : 1.0f; }
    void SetScaling(float s) override;
    int PixelBytes() override { return source ? source->PixelBytes() : 0; }
    void SetAlphaMode(int mode) override;
    int HasAlpha() override { return source ? source->HasAlpha() : -1; }
    void GetAlpha(int x, int y, int n, unsigned char* dst) override {
        // Alpha goes through the same row mapping as colour, which keeps the two aligned.
        source->GetAlpha(x, FieldRow(y), n, dst);
    }
    double GetAlpha(const PoinT& p) override;
    void SetAlphaFromSparse(int x, int y, int n, unsigned char* src) override;
    void SetAlpha(int x, int y, int n, unsigned char* src) override {
        source->SetAlpha(x, FieldRow(y), n, src);
    }
    int GetAlphaDIB(BITMAPINFOHEADER& header, void** bits) override;
    int FloatKind() override { return source ? source->FloatKind() : 0; }
    int Is16Bit() override { return source ? source->Is16Bit() : 0; }
    int IsMono() override { return source ? source->IsMono() : 0; }
    void GetRect(int& l, int& t, int& r, int& b) override;
    ImgBuffer* DetachSource() override;
    ImgBuffer* GetSource() override { return source; }
    int GetMonoPix(int x, int y, int n, unsigned char* d) override {
        return source->GetMonoPix(x, FieldRow(y), n, d);
    }
    int SetMonoPix(int x, int y, int n, unsigned char* s) override {
        return source->SetMonoPix(x, FieldRow(y), n, s);
    }
    int GetMonoPix(int x, int y, int n, unsigned short* d) override {
        return source->GetMonoPix(x, FieldRow(y), n, d);
    }
    int SetMonoPix(int x, int y, int n, unsigned short* s) override {
        return source->SetMonoPix(x, FieldRow(y), n, s);
    }
    int GetMonoPix(int x, int y, int n, float* d) override {
        return source->GetMonoPix(x, FieldRow(y), n, d);
    }
    int SetMonoPix(int x, int y, int n, float* s) override {
        return source->SetMonoPix(x, FieldRow(y), n, s);
    }

    // Parity 0 sends frame rows 2 and 3 to field row 1. Parity 1 sends rows 1 and 2 to field row
    // 0, and rows 3 and 4 to field row 1. Frame row 0 with parity 1 gives -1 after the shift and
    // is raised to 0, so it repeats the first field row. There is no upper limit here: y must lie
    // inside the frame.
    int FieldRow(int y) const {
        int r = (y - parity) >> 1;
        return r > 0 ? r : 0;
    }

private:
    ImgBuffer* source;
    // The inline row calls do not check x or y against this rectangle.
    int left = 0, top = 0, right = 0, bottom = 0;
    // Has no default value, and FieldRow subtracts it on each row call, so it must be set at
    // construction.
    int parity;
};

ImgBuffer* EncapsulateImgBuffer(ImgBuffer* source, int width, int height, int left, int top);
// Parity comes before the size here, while EncapsulateImgBuffer takes the size first. All are
// ints, so swapped arguments still compile.
ImgBuffer* EncapsulateFieldBuffer(ImgBuffer* source, int parity, int width, int height);
