#include "engine/images/img_buffer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/platform/threads.h"
#include "engine/prefs/color_prefs.h"

// ---- MetaDict ----

const char* MetaDict::Name(int i) const {
    return i >= 0 && i < items_.Count() ? static_cast<const char*>(items_[i]->name) : nullptr;
}

const char* MetaDict::Value(int i) const {
    return i >= 0 && i < items_.Count() ? static_cast<const char*>(items_[i]->value) : nullptr;
}

int MetaDict::Find(const char* name, int* at) const {
    int lo = 0, hi = items_.Count();
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        int c = std::strcmp(items_[mid]->name, name);
        if (c == 0) return mid;
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (at) *at = lo;
    return -1;
}

const char* MetaDict::Value(const char* name) const {
    if (!name) return nullptr;
    int i = Find(name, nullptr);
    return i >= 0 ? static_cast<const char*>(items_[i]->value) : nullptr;
}

int MetaDict::Present(const char* name) const { return name && Find(name, nullptr) >= 0 ? 1 : 0; }

int MetaDict::Add(const char* name, const char* value) {
    if (!name) return 0;
    int at = 0;
    int i = Find(name, &at);
    if (i >= 0) {
        items_[i]->value = value ? value : "";
        return 1;
    }
    Element* e = new (std::nothrow) Element;
    if (!e) return 0;
    e->name = name;
    e->value = value ? value : "";
    if (items_.Insert(at, 1, &e) < 0) {
        delete e;
        return 0;
    }
    return 1;
}

void MetaDict::Import(const MetaDict& o) {
    if (&o == this) return;
    for (int i = 0; i < o.NElement(); i++) Add(o.Name(i), o.Value(i));
}

void MetaDict::Clear() {
    for (Element* e : items_) delete e;
    items_.Free();
}

// ---- ImgBuffer ----

ImgBuffer::ImgBuffer(int width, int height)
    : width_(width > 0 ? width : 0), height_(height > 0 ? height : 0) {}

ImgBuffer::~ImgBuffer() {
    std::free(alpha_);
    delete meta_;
}

int ImgBuffer::OptAddRef() { return _InterlockedIncrement(&refCount_); }

int ImgBuffer::OptRelease() {
    int n = _InterlockedDecrement(&refCount_);
    if (n <= 0) delete this;
    return n;
}

void ImgBuffer::GetRect(int& left, int& top, int& right, int& bottom) const {
    left = 0;
    top = 0;
    right = width_;
    bottom = height_;
}

int ImgBuffer::SetAlphaPlane(const unsigned char* alpha) {
    std::free(alpha_);
    alpha_ = nullptr;
    if (!alpha) return 1;
    size_t n = size_t(width_) * size_t(height_);
    alpha_ = static_cast<unsigned char*>(std::malloc(n ? n : 1));
    if (!alpha_) return 0;
    std::memcpy(alpha_, alpha, n);
    return 1;
}

double ImgBuffer::GetAlpha(const PoinT& p) const {
    double rx = std::nearbyint(p.x), ry = std::nearbyint(p.y);
    if (!(rx >= 0) || !(ry >= 0) || rx >= width_ || ry >= height_) return 0.0;
    int x = int(rx), y = int(ry);
    if (alpha_) return alpha_[size_t(y) * size_t(width_) + size_t(x)] / 255.0;
    return (colour_ & 0xFFFFFF) ? 1.0 : 0.0;
}

int ImgBuffer::MetaAdd(const char* name, const char* value) {
    if (!meta_) meta_ = new (std::nothrow) MetaDict;
    return meta_ ? meta_->Add(name, value) : 0;
}

void ImgBuffer::MetaImport(const MetaDict& dict) {
    if (!meta_) meta_ = new (std::nothrow) MetaDict;
    if (meta_) meta_->Import(dict);
}

ImgBuffer* MakeEmptyImgBuffer(int width, int height) {
    ImgBuffer* b = new (std::nothrow) ImgBuffer(width, height);
    if (b) b->SetColour(ColorPref(403));
    return b;
}
