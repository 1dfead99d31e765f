#pragma once
// ImgBuffer: a reference-counted frame image with its optional alpha plane
// and name=value metadata; MetaDict: that metadata dictionary.
//
// LATER: the pixel storage kinds (8/16-bit, float and half, mono and colour,
// views and borrowed blocks) and their pixel access belong to the image
// buffers; until then the only kind is the uniform-colour placeholder frame
// that MakeEmptyImgBuffer makes.

#include <cstdint>

#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"
#include "engine/platform/transform.h"

// Name=value pairs kept sorted by name (strcmp order), names unique.
class MetaDict {
public:
    MetaDict() = default;
    ~MetaDict() { Clear(); }
    MetaDict(const MetaDict&) = delete;
    MetaDict& operator=(const MetaDict&) = delete;

    int NElement() const { return items_.Count(); }
    // Name or value of entry i; null outside 0 .. count-1.
    const char* Name(int i) const;
    const char* Value(int i) const;
    // Value of the named entry; null when absent.
    const char* Value(const char* name) const;
    int Present(const char* name) const;
    // Adds the pair, replacing the value of an entry of the same name; 0 when
    // out of memory.
    int Add(const char* name, const char* value);
    // Adds every entry of o.
    void Import(const MetaDict& o);
    void Clear();

private:
    struct Element {
        RString name;
        RString value;
    };
    // Index of the entry named name, or -1 with *at set to its sorted place.
    int Find(const char* name, int* at) const;

    Tab<Element*> items_;
};

class ImgBuffer {
public:
    ImgBuffer(int width, int height);
    virtual ~ImgBuffer();
    ImgBuffer(const ImgBuffer&) = delete;
    ImgBuffer& operator=(const ImgBuffer&) = delete;

    // A holder that keeps the buffer takes a reference; OptRelease drops one
    // and deletes the buffer when the count falls to 0 or below, so a buffer
    // nobody added a reference to goes at its first release. Returns the new count.
    int OptAddRef();
    int OptRelease();

    int GetWidth() const { return width_; }
    int GetHeight() const { return height_; }
    // Depth code of the source pixels: 0 8-bit, 1 16-bit, 2 half, 3 float, -1 unknown.
    int GetNativeDepth() const { return nativeDepth_; }
    void SetNativeDepth(int depth) { nativeDepth_ = depth; }
    int GetFrame() const { return frame_; }
    void SetFrame(int frame) { frame_ = frame; }
    // The rectangle of the image the buffer covers: the whole frame for a plain buffer.
    void GetRect(int& left, int& top, int& right, int& bottom) const;

    // Alpha plane of width x height bytes (copied); null removes it. 0 when out of memory.
    int SetAlphaPlane(const unsigned char* alpha);
    const unsigned char* GetAlphaData() const { return alpha_; }
    // Alpha at a point, 0..1: the point is rounded to the nearest pixel (ties
    // to even); outside the image 0; with a plane its byte / 255; without one,
    // 1 when the pixel is not black.
    double GetAlpha(const PoinT& p) const;

    // The uniform colour of the placeholder frame (0x00BBGGRR).
    int Colour() const { return colour_; }
    void SetColour(int colour) { colour_ = colour; }

    // Metadata: without a dictionary, counts are 0, names and values null.
    int MetaCount() const { return meta_ ? meta_->NElement() : 0; }
    const char* MetaName(int i) const { return meta_ ? meta_->Name(i) : nullptr; }
    const char* MetaValue(int i) const { return meta_ ? meta_->Value(i) : nullptr; }
    const char* MetaValue(const char* name) const { return meta_ ? meta_->Value(name) : nullptr; }
    int MetaPresent(const char* name) const { return meta_ ? meta_->Present(name) : 0; }
    // Creates the dictionary on first use; 0 when out of memory.
    int MetaAdd(const char* name, const char* value);
    void MetaImport(const MetaDict& dict);
    const MetaDict* Meta() const { return meta_; }

private:
    int32_t refCount_ = 0;
    int width_;
    int height_;
    int nativeDepth_ = -1;
    int frame_ = 0;
    int colour_ = 0;
    unsigned char* alpha_ = nullptr;
    MetaDict* meta_ = nullptr;
};

// The placeholder frame of a missing image: every pixel in the colour of
// colour preference 403. Null when out of memory.
ImgBuffer* MakeEmptyImgBuffer(int width, int height);
