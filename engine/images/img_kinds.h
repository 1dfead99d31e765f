#pragma once
// The storage kinds of ImgBuffer (8-bit, 16-bit and float samples, colour and
// mono), the constant kinds EmptyImgBuffer and BlackImgBuffer, and the
// factories. A factory that cannot allocate pixels logs it and returns an
// EmptyImgBuffer of the requested size.

#include <cstdint>

#include "engine/images/img_buffer.h"

// Colour kinds: three samples a pixel, rows padded to a multiple of 4
// samples. Generic24 stores B, G, R bottom-up (the layout of a 24-bit
// bitmap), Generic48 B, G, R top-down, GenericFloat R, G, B top-down.
template <class T, bool BGR, bool BottomUp>
class ColourStore : public ImgBuffer {
public:
    using ImgBuffer::GetMonoPix;
    using ImgBuffer::GetPix;
    using ImgBuffer::SetMonoPix;
    using ImgBuffer::SetPix;
    ColourStore(int width, int height, float scaling, void* pixels, int owned);
    ColourStore(int width, int height, void* pixels, int owned)
        : ColourStore(width, height, 1.0f, pixels, owned) {}
    ~ColourStore() override;

    int BAFFInfo(BAFFmt* fmt, void** pixels, void** alpha) override;
    void EnsureOwned() override;
    ImgBuffer* Clone() override;
    void GetPix(int x, int y, int n, unsigned char* dst) override;
    void SetPix(int x, int y, int n, unsigned char* src) override;
    void GetPix(int x, int y, int n, Pixel* dst) override;
    void SetPix(int x, int y, int n, Pixel* src) override;
    void GetPix(int x, int y, int n, FPixel* dst) override;
    void SetPix(int x, int y, int n, FPixel* src) override;
    void GetPix(int x, int y, int n, unsigned short* dst) override;
    void SetPix(int x, int y, int n, unsigned short* src) override;
    float GetScaling() override { return scaling; }
    void SetScaling(float s) override;
    void* GetDIBBits() override;
    int PixelBytes() override;
    // SetAlpha is the base's plain copy into the plane.
    unsigned char* AlphaRowForWriting(int y) override {
        return alphaPlane && y >= 0 && y < height ? alphaPlane + size_t(y) * size_t(width) : nullptr;
    }
    int FloatKind() override;
    int Is16Bit() override { return sizeof(T) == 2 ? 1 : 0; }
    int GetMonoPix(int x, int y, int n, float* dst) override;
    void PrefetchRuns(int x, int y0, int y1, int n) override;
    // The 8-bit kind only.
    int GetGreyPix(int x, int y, int n, unsigned short* dst) override;
    // The 8-bit kind only.
    int GetGreyBytes(int x, int y, int n, unsigned char* dst) override;
    // The 8-bit kind only: a bottom-up block's rows last to first, in the
    // order of their addresses.
    int GetGreyFrame(unsigned char* dst, size_t stride) override;

    bool HasBlock() const { return pixels != nullptr; }
    // -1 when the size is too large for one block (no block is made).
    int RowStride() const { return rowStride; }

protected:
    T* Row(int y) const { return pixels + size_t(BottomUp ? height - 1 - y : y) * rowStride; }
    // GetGreyBytes of a run of row y, asking for the same run of row ahead
    // (when in the image) alongside.
    int GreyRun(int x, int y, int n, unsigned char* dst, int ahead);

    T* pixels = nullptr;
    int ownsPixels = 1;
    int rowStride;
    float scaling = 1.0f;
};

// Mono kinds: one sample a pixel, rows padded to a multiple of 4, top-down.
template <class T>
class MonoStore : public ImgBuffer {
public:
    using ImgBuffer::GetMonoPix;
    using ImgBuffer::GetPix;
    using ImgBuffer::SetMonoPix;
    using ImgBuffer::SetPix;
    MonoStore(int width, int height, float scaling, void* pixels, int owned);
    MonoStore(int width, int height, void* pixels, int owned)
        : MonoStore(width, height, 1.0f, pixels, owned) {}
    ~MonoStore() override;

    int BAFFInfo(BAFFmt* fmt, void** pixels, void** alpha) override;
    void EnsureOwned() override;
    ImgBuffer* Clone() override;
    void GetPix(int x, int y, int n, unsigned char* dst) override;
    void SetPix(int x, int y, int n, unsigned char* src) override;
    void GetPix(int x, int y, int n, Pixel* dst) override;
    void SetPix(int x, int y, int n, Pixel* src) override;
    void GetPix(int x, int y, int n, FPixel* dst) override;
    void SetPix(int x, int y, int n, FPixel* src) override;
    float GetScaling() override { return scaling; }
    void SetScaling(float s) override;
    int PixelBytes() override;
    // SetAlpha is the base's plain copy into the plane.
    unsigned char* AlphaRowForWriting(int y) override {
        return alphaPlane && y >= 0 && y < height ? alphaPlane + size_t(y) * size_t(width) : nullptr;
    }
    int FloatKind() override;
    int Is16Bit() override { return sizeof(T) == 2 ? 1 : 0; }
    int IsMono() override { return 1; }
    int GetMonoPix(int x, int y, int n, unsigned char* dst) override;
    int SetMonoPix(int x, int y, int n, unsigned char* src) override;
    int GetMonoPix(int x, int y, int n, unsigned short* dst) override;
    int SetMonoPix(int x, int y, int n, unsigned short* src) override;
    int GetMonoPix(int x, int y, int n, float* dst) override;
    int SetMonoPix(int x, int y, int n, float* src) override;

    bool HasBlock() const { return pixels != nullptr; }
    int RowStride() const { return rowStride; }

protected:
    T* Row(int y) const { return pixels + size_t(y) * rowStride; }

    T* pixels = nullptr;
    int rowStride;
    float scaling = 1.0f;
    int ownsPixels = 1;
};

using Generic24 = ColourStore<uint8_t, true, true>;
using Generic48 = ColourStore<uint16_t, true, false>;
using GenericFloat = ColourStore<float, false, false>;
using Mono24 = MonoStore<uint8_t>;
using Mono48 = MonoStore<uint16_t>;
using MonoFloat = MonoStore<float>;

// The stand-in for a frame that cannot be read or allocated: every pixel in
// the "Empty images" colour (colour preference 403).
class EmptyImgBuffer : public ImgBuffer {
public:
    using ImgBuffer::GetMonoPix;
    using ImgBuffer::GetPix;
    using ImgBuffer::SetMonoPix;
    using ImgBuffer::SetPix;
    EmptyImgBuffer(int width, int height);
    ImgBuffer* Clone() override;
    void GetPix(int x, int y, int n, unsigned char* dst) override;
    void SetPix(int, int, int, unsigned char*) override {}
    void GetPix(int x, int y, int n, Pixel* dst) override;
    void SetPix(int, int, int, Pixel*) override {}
    void GetPix(int x, int y, int n, FPixel* dst) override;
    void SetPix(int, int, int, FPixel*) override {}
    int PixelBytes() override { return int(sizeof(*this)); }
    int HasAlpha() override { return -1; }
    int Is16Bit() override { return 0; }
    int GetMonoPix(int x, int y, int n, float* dst) override;

    int red, green, blue;
};

// An all-black image with an alpha mode of its own and no plane.
class BlackImgBuffer : public ImgBuffer {
public:
    using ImgBuffer::GetMonoPix;
    using ImgBuffer::GetPix;
    using ImgBuffer::SetMonoPix;
    using ImgBuffer::SetPix;
    BlackImgBuffer(int width, int height) : ImgBuffer(width, height) {}
    ImgBuffer* Clone() override;
    void GetPix(int x, int y, int n, unsigned char* dst) override;
    void SetPix(int, int, int, unsigned char*) override {}
    void GetPix(int x, int y, int n, Pixel* dst) override;
    void SetPix(int, int, int, Pixel*) override {}
    void GetPix(int x, int y, int n, FPixel* dst) override;
    void SetPix(int, int, int, FPixel*) override {}
    int PixelBytes() override { return int(sizeof(*this)); }
    int HasAlpha() override { return blackAlphaMode; }
    void SetAlphaMode(int mode) override { blackAlphaMode = mode; }
    void GetAlpha(int x, int y, int n, unsigned char* dst) override;
    using ImgBuffer::GetAlpha;
    int Is16Bit() override { return 0; }
    int GetMonoPix(int x, int y, int n, float* dst) override;

private:
    int blackAlphaMode = 0;
};

// Logs that a w x h image cannot be held in one pixel block (its sizes would
// overflow) and an empty frame stands in.
void LogOversizeImage(const char* kind, int w, int h);

ImgBuffer* MakeGenericImgBuffer(int width, int height, void* pixels, int owned);
ImgBuffer* MakeGenericImgBuffer16(int width, int height, void* pixels, int owned);
ImgBuffer* MakeGenericFloatImgBuffer(int width, int height, float scaling, void* pixels, int owned);
ImgBuffer* MakeMonoImgBuffer(int width, int height, void* pixels, int owned);
ImgBuffer* MakeMonoImgBuffer16(int width, int height, void* pixels, int owned);
ImgBuffer* MakeMonoFloatImgBuffer(int width, int height, float scaling, void* pixels, int owned);
ImgBuffer* MakeEmptyImgBuffer(int width, int height);
ImgBuffer* MakeBlackImgBuffer(int width, int height);
// RGB buffer by depth code (requested, or native when requested is -1; 100
// means half); its native depth is native.
ImgBuffer* MakeRequestedBuffer(int width, int height, int requested, int native);
// What a reader makes of a new frame: b when it holds pixels; an empty
// stand-in (its block could not be made) is released and null returned, so
// that the file reads as failed rather than as a blank frame.
ImgBuffer* FrameOrNull(ImgBuffer* b);
// What preparing a stand-in gives: a stand-in still, of the prepared size.
// prepared (an image that is no stand-in) is released; null when none can
// be made, so that no plain pixels are taken for a picture.
ImgBuffer* StandInOf(ImgBuffer* prepared);
// A buffer of like's kind and scaling, with like's metadata.
ImgBuffer* MakeMatchingBuffer(int width, int height, ImgBuffer* like);
// A buffer over source's pixels that keeps source alive; null when source
// has no plain layout.
ImgBuffer* MakeThinCopy(ImgBuffer* source);
