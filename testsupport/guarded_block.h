#pragma once
// A block of memory whose last byte is followed by a page that cannot be
// read: a kernel that reads one element past the end of what it was given
// faults at once, where a read past a vector's end goes unseen.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace corvex::test {

template <typename T>
class GuardedBlock {
public:
    // count elements ending exactly at the guard page; null data when the
    // pages cannot be had.
    explicit GuardedBlock(size_t count) {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        const size_t bytes = count * sizeof(T);
        span_ = (bytes + page - 1) / page * page + page;
        void* p = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return;
        base_ = static_cast<uint8_t*>(p);
        if (mprotect(base_ + span_ - page, page, PROT_NONE) != 0) return;
        data_ = reinterpret_cast<T*>(base_ + span_ - page - bytes);
    }
    ~GuardedBlock() {
        if (base_) munmap(base_, span_);
    }
    GuardedBlock(const GuardedBlock&) = delete;
    GuardedBlock& operator=(const GuardedBlock&) = delete;
    T* data() const { return data_; }

private:
    uint8_t* base_ = nullptr;
    size_t span_ = 0;
    T* data_ = nullptr;
};

}  // namespace corvex::test
