#pragma once
// Shared plumbing of the preprocessor's pixel steps: the result of a step over
// a rectangle is an image of the rectangle's size that takes the source's
// alpha mode and metadata, wrapped as a view of the source's size when the
// rectangle is not the whole source.

#include <cstdlib>
#include <new>

#include "engine/images/img_buffer.h"
#include "engine/images/img_views.h"
#include "engine/platform/memhooks.h"
#include "engine/platform/parallel_server.h"
#include "engine/platform/rect.h"

namespace prep {

// Gives result alpha mode 1 when source has a plane, and source's metadata.
inline void TakeAlphaAndMeta(ImgBuffer* source, ImgBuffer* result) {
    if (source->HasAlpha() == 1) result->SetAlphaMode(1);
    result->MetaImport(source);
}

// The result as the caller sees it: a view of the source's size at the
// rectangle's place unless the rectangle is the whole source.
inline ImgBuffer* PlaceResult(ImgBuffer* result, int srcWidth, int srcHeight, const RecT& r) {
    if (r.left == 0 && r.top == 0 && r.right == srcWidth && r.bottom == srcHeight) return result;
    return EncapsulateImgBuffer(result, srcWidth, srcHeight, r.left, r.top);
}

// Frees source unless borrowed, then clears the flag: the result is owned.
inline void DropSource(ImgBuffer* source, int& borrowed) {
    if (!borrowed && source) source->OptRelease();
    borrowed = 0;
}


// Rows go to the pool when the caller allows it and the pool has workers.
inline bool UsePool(int parallel) { return parallel && task_server && task_server->Threads() > 0; }

inline RecT Extent(ImgBuffer* image) {
    RecT r;
    image->GetRect(r.left, r.top, r.right, r.bottom);
    return r;
}

// A 64-byte aligned, zero-filled block of n elements, freed on scope exit.
template <class T>
class AlignedRows {
public:
    AlignedRows() = default;
    explicit AlignedRows(size_t n) { Allocate(n); }
    ~AlignedRows() { _aligned_free(p_); }
    AlignedRows(const AlignedRows&) = delete;
    AlignedRows& operator=(const AlignedRows&) = delete;
    bool Allocate(size_t n) {
        _aligned_free(p_);
        p_ = static_cast<T*>(_aligned_malloc((n ? n : 1) * sizeof(T), 64));
        if (p_) __builtin_memset(static_cast<void*>(p_), 0, (n ? n : 1) * sizeof(T));
        return p_ != nullptr;
    }
    T* get() const { return p_; }
    T& operator[](size_t i) const { return p_[i]; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

}  // namespace prep
