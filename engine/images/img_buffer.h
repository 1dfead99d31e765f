#pragma once
// ImgBuffer: the engine's reference-counted in-memory image. One virtual
// interface reads and writes runs of pixels as bytes, Pixel records, FPixel
// records or mono values whatever the storage kind; an optional 8-bit alpha
// plane and a name=value MetaDict travel with the pixels. The storage kinds
// are in img_kinds.h and half_buffers.h, the views in img_views.h.

#include <cstdint>

#include "engine/images/easy_dib.h"
#include "engine/images/pixel_types.h"
#include "engine/platform/tab.h"
#include "engine/platform/transform.h"

struct half;

// Pixel format of a buffer with a plain memory layout (eight int32 fields).
struct BAFFmt {
    int32_t depthCode;  // 0 8-bit, 1 16-bit, 2 half, 3 float
    int32_t bytesPerChannel;
    int32_t channels;  // 3 RGB, 1 mono
    int32_t width;
    int32_t height;
    int32_t rowBytes;
    int32_t hasAlpha;
    int32_t alphaRowBytes;
};
static_assert(sizeof(BAFFmt) == 32);

struct MetaElement {
    MetaElement(const char* name, const char* value);
    ~MetaElement();
    MetaElement(const MetaElement&) = delete;
    MetaElement& operator=(const MetaElement&) = delete;
    char* name;
    char* value;
};

// Name=value pairs kept sorted by name (strcmp order), names unique.
class MetaDict {
public:
    MetaDict() = default;
    ~MetaDict();
    MetaDict(const MetaDict&) = delete;
    MetaDict& operator=(const MetaDict&) = delete;

    int NElement() const { return items.Count(); }
    // Strings of entry i; i must be in 0 .. count-1.
    const char* Name(int i) const { return items[i]->name; }
    const char* Value(int i) const { return items[i]->value; }
    int Index(const char* name) const;
    // "" when absent, never null.
    const char* Value(const char* name) const;
    int Present(const char* name) const { return Index(name) >= 0 ? 1 : 0; }
    void Add(const char* name, const char* value);
    void Drop(const char* name);
    void Import(const MetaDict& other);

private:
    // Binary search: the index of name, or -1 with *hi its insertion place.
    int Search(const char* name, int* hi) const;
    Tab<MetaElement*> items;
};

// Depth codes of native depth and MakeRequestedBuffer.
enum ImgDepth : int { kDepthUnknown = -1, kDepth8 = 0, kDepth16 = 1, kDepthHalf = 2, kDepthFloat = 3 };

class ImgBuffer {
public:
    ImgBuffer(int width, int height);
    ImgBuffer(const ImgBuffer&) = delete;
    ImgBuffer& operator=(const ImgBuffer&) = delete;

    // A new buffer has count 0; a holder adds a reference and later releases
    // it; the release that takes the count to 0 or below deletes the buffer.
    int OptAddRef();
    int OptRelease();

    virtual ~ImgBuffer();
    // Plain memory layout for the disk cache and thin copies; 0 when none.
    virtual int BAFFInfo(BAFFmt* fmt, void** pixels, void** alpha);
    virtual void EnsureOwned() {}
    virtual void EnsureAlphaOwned();
    virtual ImgBuffer* GetRealOwner() { return realOwner; }
    virtual void SetRealOwner(ImgBuffer* owner);
    virtual int GetNativeDepth() { return nativeDepth; }
    virtual void SetNativeDepth(int depth) { nativeDepth = depth; }
    virtual int IsValid() { return 1; }
    virtual int Wid() { return width; }
    virtual int Hei() { return height; }
    virtual ImgBuffer* Clone() = 0;
    // Runs of n pixels of row y from column x (y = 0 the top row).
    // Byte pixels are B, G, R.
    virtual void GetPix(int x, int y, int n, unsigned char* dst) = 0;
    virtual void SetPix(int x, int y, int n, unsigned char* src) = 0;
    virtual void GetPix(int x, int y, int n, Pixel* dst) = 0;
    virtual void SetPix(int x, int y, int n, Pixel* src) = 0;
    virtual void GetPix(int x, int y, int n, FPixel* dst);
    virtual void SetPix(int x, int y, int n, FPixel* src);
    // 16-bit triplets B, G, R (16-bit colour kind only).
    virtual void GetPix(int, int, int, unsigned short*) {}
    virtual void SetPix(int, int, int, unsigned short*) {}
    // Half triplets R, G, B (half colour kind only).
    virtual void GetPix(int, int, int, half*) {}
    virtual void SetPix(int, int, int, half*) {}
    virtual float GetScaling() { return 1.0f; }
    virtual void SetScaling(float) {}
    // The block of a bottom-up 24-bit bitmap, for the 8-bit colour kind only.
    virtual void* GetDIBBits() { return nullptr; }
    // Pixel bytes as the RAM budget counts them (alpha apart).
    virtual int PixelBytes() = 0;
    virtual int AlphaBytes();
    virtual unsigned char* GetAlphaData() { return alphaPlane; }
    virtual void SetAlphaData(unsigned char* plane, int owned);
    virtual void SetAlphaMode(int mode);
    // 1 has a plane, -1 known to have none, 0 not decided.
    virtual int HasAlpha() { return alphaMode; }
    virtual void GetAlpha(int x, int y, int n, unsigned char* dst);
    virtual double GetAlpha(const PoinT& p);
    // Alpha from every fourth byte of src (the alpha bytes of n RGBA pixels).
    virtual void SetAlphaFromSparse(int x, int y, int n, unsigned char* src);
    virtual void SetAlpha(int x, int y, int n, unsigned char* src);
    // Row y of the alpha plane, for writing straight into what SetAlpha(0, y,
    // Wid(), ...) would copy there; null where SetAlpha does more than that
    // copy, or there is no plane. Kinds opt in.
    virtual unsigned char* AlphaRowForWriting(int) { return nullptr; }
    // A 24-bit display bitmap of the alpha; the caller frees *bits.
    virtual int GetAlphaDIB(BITMAPINFOHEADER& header, void** bits);
    // 0 integer, 1 half, 2 float.
    virtual int FloatKind() { return 0; }
    virtual int Is16Bit() = 0;
    virtual void GetRect(int& left, int& top, int& right, int& bottom);
    virtual int IsMono() { return 0; }
    virtual ImgBuffer* DetachSource() { return nullptr; }
    virtual ImgBuffer* GetSource() { return nullptr; }
    // Grey levels (r + 2g + b) / 4 of the 16-bit samples of a run, the values
    // GetPix to Pixel and MakeGray give, in one step: 1, or 0 without effect
    // when the kind has no such step (the caller then takes those two). A
    // run of 0 pixels only asks.
    virtual int GetGreyPix(int, int, int, unsigned short*) { return 0; }
    // The run's bytes, one a pixel, when every pixel of it has three equal
    // 8-bit channels (the bytes GetPix to unsigned char gives, each taken
    // once): 1; else 0, dst then holding anything. Kinds without such a
    // step answer 0.
    virtual int GetGreyBytes(int, int, int, unsigned char*) { return 0; }
    // GetGreyBytes of every whole row, row y at dst + y * stride: 1 when every
    // row is grey; else 0, dst then holding anything. A kind may take the
    // rows in the order its memory holds them.
    virtual int GetGreyFrame(unsigned char* dst, size_t stride);
    // Mono runs return 1, or 0 without effect when the kind does not support them.
    virtual int GetMonoPix(int, int, int, unsigned char*) { return 0; }
    virtual int SetMonoPix(int, int, int, unsigned char*) { return 0; }
    virtual int GetMonoPix(int, int, int, unsigned short*) { return 0; }
    virtual int SetMonoPix(int, int, int, unsigned short*) { return 0; }
    virtual int GetMonoPix(int x, int y, int n, float* dst) = 0;
    // A hint that the runs of n pixels from column x of rows y0 .. y1 - 1
    // are about to be read: a kind that stores them in memory asks for
    // their cache lines at once, so that their reads wait for memory
    // together rather than one row after another. Changes nothing.
    virtual void PrefetchRuns(int, int, int, int) {}
    virtual int SetMonoPix(int, int, int, float*) { return 0; }

    // Metadata: without a dictionary the count is 0 and strings are "".
    int NMeta() const;
    const char* MetaName(int i) const;
    const char* MetaValue(int i) const;
    const char* MetaValue(const char* name) const;
    int MetaPresent(const char* name) const;
    void MetaAdd(const char* name, const char* value);
    void MetaImport(const ImgBuffer* other);
    void MetaImport(const MetaDict* dict);
    const MetaDict* Meta() const { return meta; }

    int GetFrame() const { return frame; }
    void SetFrame(int f) { frame = f; }
    int RefCount() const { return __atomic_load_n(&refCount, __ATOMIC_ACQUIRE); }

protected:
    // Copies what every kind's Clone takes over: native depth, frame, metadata.
    void CopyCloneState(ImgBuffer* from);
    // The alpha bitmap built from this buffer's alpha rows (GetAlpha of each
    // whole row), optionally over a block cleared to 0 first.
    int AlphaDIBFromRows(BITMAPINFOHEADER& header, void** bits, bool clear);

    volatile int32_t refCount = 0;
    int width;
    int height;
    int frame = 0;
    ImgBuffer* realOwner = nullptr;
    unsigned char* alphaPlane = nullptr;
    int alphaOwned = 1;
    int alphaMode = 0;
    int nativeDepth = -1;
    MetaDict* meta = nullptr;
};
