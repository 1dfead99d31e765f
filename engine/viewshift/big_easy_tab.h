#pragma once
// BigEasyTab: a block array whose items never move. Item i lives in block
// i >> 14 at slot i & 16383; blocks are allocated as items are appended, and
// only the table of block pointers grows (by the larger of 256 entries and
// three eighths of its size), so references stay valid while it grows.

#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

template <class T>
class BigEasyTab {
public:
    static_assert(std::is_trivially_copyable_v<T>, "BigEasyTab holds plain items only");
    static constexpr int kShift = 14;
    static constexpr int kBlock = 1 << kShift;

    BigEasyTab() = default;
    ~BigEasyTab() { Free(); }
    BigEasyTab(const BigEasyTab&) = delete;
    BigEasyTab& operator=(const BigEasyTab&) = delete;

    int Count() const { return count_; }
    T& operator[](int i) { return blocks_[i >> kShift][i & (kBlock - 1)]; }
    const T& operator[](int i) const { return blocks_[i >> kShift][i & (kBlock - 1)]; }

    // Appends one item; its index, or -1 when memory ran out.
    int Append(const T& v) {
        const int b = count_ >> kShift;
        if ((count_ & (kBlock - 1)) == 0 && b >= nBlocks_) {
            if (b >= capBlocks_) {
                int grow = capBlocks_ * 3 / 8;
                if (grow < 256) grow = 256;
                T** p = static_cast<T**>(std::realloc(blocks_, sizeof(T*) * size_t(capBlocks_ + grow)));
                if (!p) return -1;
                blocks_ = p;
                capBlocks_ += grow;
            }
            T* block = static_cast<T*>(std::malloc(sizeof(T) * kBlock));
            if (!block) return -1;
            blocks_[nBlocks_++] = block;
        }
        (*this)[count_] = v;
        return count_++;
    }
    // Keeps the first n items (n not above the count); blocks stay allocated.
    void Truncate(int n) {
        if (n >= 0 && n < count_) count_ = n;
    }
    void Free() {
        for (int b = 0; b < nBlocks_; b++) std::free(blocks_[b]);
        std::free(blocks_);
        blocks_ = nullptr;
        nBlocks_ = capBlocks_ = count_ = 0;
    }

private:
    T** blocks_ = nullptr;
    int nBlocks_ = 0, capBlocks_ = 0, count_ = 0;
};
