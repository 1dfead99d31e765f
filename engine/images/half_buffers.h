/*
 * Declares two half-float image classes that callers can use through the ImgBuffer pointers
 * returned by the factory functions. Gets and sets address a run of n pixels from column x of row
 * y, and the private templates take Fast as a compile-time flag, so one body can serve both forms
 * of an operation. Both classes hold a pixel block with an ownership flag, a row stride counted in
 * halves, and a scaling paired with its byte table.
 */
#pragma once
// Half-float buffers: GenericHalf (R, G, B halves) and MonoHalf (grey). Byte
// reads go through a half-to-byte table under the buffer's scaling; 16-bit
// reads and writes apply the scaling; float reads and writes and raw half
// access do not. Each converting operation has a `Fast` form using the
// processor's half conversion instructions, called when they are present.

#include "engine/images/half.h"
#include "engine/images/img_buffer.h"

// Declaring some GetPix, SetPix and GetMonoPix overloads here hides the base's others of the same
// name; the using lines keep those callable through this type.
class GenericHalf : public ImgBuffer {
public:
    using ImgBuffer::GetMonoPix;
    using ImgBuffer::GetPix;
    using ImgBuffer::SetMonoPix;
    using ImgBuffer::SetPix;

    GenericHalf(int width, int height, float scaling, void* pixels, int owned);
    ~GenericHalf() override;

    int BAFFInfo(BAFFmt* fmt, void** pixels, void** alpha) override;
    void EnsureOwned() override;
    ImgBuffer* Clone() override;
    void GetPix(int x, int y, int n, unsigned char* dst) override;
    void SetPix(int x, int y, int n, unsigned char* src) override;
    void GetPix(int x, int y, int n, Pixel* dst) override;
    void SetPix(int x, int y, int n, Pixel* src) override;
    void GetPix(int x, int y, int n, FPixel* dst) override;
    void SetPix(int x, int y, int n, FPixel* src) override;
    void GetPix(int x, int y, int n, half* dst) override;
    void SetPix(int x, int y, int n, half* src) override;
    float GetScaling() override { return scaling; }
    void SetScaling(float s) override;
    // Three halves of two bytes make 6 per pixel, so 10 by 4 pixels give 240; rowStride plays no
    // part.
    int PixelBytes() override { return width * height * 6; }
    int FloatKind() override { return 1; }
    int Is16Bit() override { return 0; }
    int GetMonoPix(int x, int y, int n, float* dst) override;

    // These can be called directly, but only where the processor has the half conversion
    // instructions; without them the call would fault.
    void FastSetPix(int x, int y, int n, unsigned char* src);
    void FastSetPix(int x, int y, int n, Pixel* src);
    void FastGetPix(int x, int y, int n, Pixel* dst);
    void FastGetMonoPix(int x, int y, int n, float* dst);

    bool HasBlock() const { return pixels != nullptr; }
    bool Owns() const { return ownsPixels != 0; }
    int RowStride() const { return rowStride; }
    const unsigned char* ByteTable() const { return byteTable; }

private:
    template <bool Fast>
    void SetBytes(int x, int y, int n, const unsigned char* src);
    template <bool Fast>
    void SetPixels(int x, int y, int n, const Pixel* src);
    template <bool Fast>
    void GetPixels(int x, int y, int n, Pixel* dst);
    template <bool Fast>
    void GetGrey(int x, int y, int n, float* dst);
    // The cast makes the product size_t: row 40000 at a stride of 60000 starts 2,400,000,000
    // halves in, more than a 32-bit int holds. Neither y nor a null block is checked.
    half* Row(int y) const { return pixels + size_t(y) * rowStride; }

    half* pixels = nullptr;
    unsigned ownsPixels = 1;
    int rowStride;
    // byteTable belongs to one scaling, so a new value must go through SetScaling; changing this
    // field alone would leave byte reads on the old table.
    float scaling = 1.0f;
    unsigned char* byteTable;
};

// Half pointer access is not overridden here, so GetPix and SetPix on halves reach ImgBuffer's
// versions through the using lines.
class MonoHalf : public ImgBuffer {
public:
    using ImgBuffer::GetMonoPix;
    using ImgBuffer::GetPix;
    using ImgBuffer::SetMonoPix;
    using ImgBuffer::SetPix;

    MonoHalf(int width, int height, float scaling, void* pixels, int owned);
    ~MonoHalf() override;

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
    // Counts whole stored rows: a stride of 12 halves over 4 rows gives 96 bytes even when the
    // width is 10.
    int PixelBytes() override { return rowStride * height * 2; }
    int FloatKind() override { return 1; }
    int Is16Bit() override { return 0; }
    int IsMono() override { return 1; }
    int GetMonoPix(int x, int y, int n, unsigned char* dst) override;
    int SetMonoPix(int x, int y, int n, unsigned char* src) override;
    int GetMonoPix(int x, int y, int n, unsigned short* dst) override;
    int SetMonoPix(int x, int y, int n, unsigned short* src) override;
    int GetMonoPix(int x, int y, int n, float* dst) override;
    int SetMonoPix(int x, int y, int n, float* src) override;

    void FastGetPix(int x, int y, int n, Pixel* dst);
    void FastGetPix(int x, int y, int n, FPixel* dst);
    void FastSetPix(int x, int y, int n, unsigned char* src);
    void FastSetPix(int x, int y, int n, Pixel* src);
    void FastSetPix(int x, int y, int n, FPixel* src);
    int FastGetMonoPix(int x, int y, int n, unsigned short* dst);
    int FastGetMonoPix(int x, int y, int n, float* dst);
    int FastSetMonoPix(int x, int y, int n, unsigned char* src);
    int FastSetMonoPix(int x, int y, int n, unsigned short* src);
    int FastSetMonoPix(int x, int y, int n, float* src);

    bool HasBlock() const { return pixels != nullptr; }
    bool Owns() const { return ownsPixels != 0; }
    int RowStride() const { return rowStride; }
    const unsigned char* ByteTable() const { return byteTable; }

private:
    // Mono rows as one value per pixel at a stride of `step` source elements.
    template <bool Fast, class V>
    void Store(int x, int y, int n, const V* src, int step);
    // Runs opposite to Store: step spaces the values in dst, so a step of 1 packs one value per
    // pixel.
    template <bool Fast, class V>
    void Load(int x, int y, int n, V* dst, int step);
    half* Row(int y) const { return pixels + size_t(y) * rowStride; }

    half* pixels = nullptr;
    int rowStride;
    float scaling = 1.0f;
    unsigned char* byteTable;
    unsigned ownsPixels = 1;
};

ImgBuffer* MakeGenericHalfImgBuffer(int width, int height, float scaling, void* pixels, int owned);
ImgBuffer* MakeMonoHalfImgBuffer(int width, int height, float scaling, void* pixels, int owned);
