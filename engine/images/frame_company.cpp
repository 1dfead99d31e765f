#include "engine/images/frame_company.h"

#include <cstring>

FrameCompany::FrameCompany(Reader* reader, int length, const RString& imageName)
    : reader_(reader), length_(length > 0 ? length : 0), imageName_(imageName) {}

FrameCompany::~FrameCompany() = default;

// LATER: the workers read the frame through the reader and prepare it.
ImgBuffer* FrameCompany::Fetch(int, int) { return nullptr; }

int FrameCompany::GetCached(Tab<char>& flags) {
    MyLockGuard<MyCSLock> hold(lock_);
    if (!flags.SetCount(length_)) return 0;
    if (length_) std::memset(flags.begin(), 0, size_t(length_));
    return 0;
}

void FrameCompany::Flush() { MyLockGuard<MyCSLock> hold(lock_); }

void FrameCompany::SetKeepLatest(int keep) { keepLatest_ = keep; }

int FrameCompany::GetWidth() {
    MyLockGuard<MyCSLock> hold(lock_);
    return 4;
}

int FrameCompany::GetHeight() {
    MyLockGuard<MyCSLock> hold(lock_);
    return 4;
}

void FrameCompany::GetDim(int& width, int& height) {
    MyLockGuard<MyCSLock> hold(lock_);
    width = 4;
    height = 4;
}

int FrameCompany::IsCached(int) { return 0; }
void FrameCompany::Prefetch(int) {}
void FrameCompany::ReadAhead(int) {}
void FrameCompany::Forget(int) {}
int FrameCompany::Validate(int) { return 0; }
void FrameCompany::CeaseFire() {}
void FrameCompany::FlushPrefetch() {}
int FrameCompany::QueueHasBeenActive() { return 0; }
