#pragma once
// Tab: the engine's growable array of plain items {items, count, capacity}.
// When full it grows by (count * 3 + 32) / 8 items (three eighths plus four).
// Items are bytes to the array: owned pointers held in it are freed by their owner.

#include <cstdlib>
#include <cstring>
#include <type_traits>

template <typename T>
class Tab {
    static_assert(std::is_trivially_copyable_v<T>, "Tab holds plain items only");

public:
    Tab() = default;
    Tab(const Tab& o) { *this = o; }
    Tab(Tab&& o) noexcept : items_(o.items_), count_(o.count_), cap_(o.cap_) {
        o.items_ = nullptr;
        o.count_ = o.cap_ = 0;
    }
    ~Tab() { std::free(items_); }

    Tab& operator=(const Tab& o) {
        if (this != &o && SetCount(o.count_)) {
            if (o.count_) std::memcpy(items_, o.items_, sizeof(T) * o.count_);
        }
        return *this;
    }
    Tab& operator=(Tab&& o) noexcept {
        if (this != &o) {
            std::free(items_);
            items_ = o.items_;
            count_ = o.count_;
            cap_ = o.cap_;
            o.items_ = nullptr;
            o.count_ = o.cap_ = 0;
        }
        return *this;
    }

    int Count() const { return count_; }
    int Capacity() const { return cap_; }
    T* Addr(int i) { return items_ + i; }
    const T* Addr(int i) const { return items_ + i; }
    T& operator[](int i) { return items_[i]; }
    const T& operator[](int i) const { return items_[i]; }
    T* begin() { return items_; }
    T* end() { return items_ + count_; }
    const T* begin() const { return items_; }
    const T* end() const { return items_ + count_; }

    // Empties the array and keeps its block.
    void ZeroCount() { count_ = 0; }
    // Empties the array and frees its block.
    void Free() {
        std::free(items_);
        items_ = nullptr;
        count_ = cap_ = 0;
    }

    // Ensures room for n items without changing the count; 0 when out of memory.
    int Reserve(int n) {
        if (n <= cap_) return 1;
        T* p = static_cast<T*>(std::realloc(items_, sizeof(T) * static_cast<size_t>(n)));
        if (!p) return 0;
        items_ = p;
        cap_ = n;
        return 1;
    }

    // Sets the count; new items are left as the block holds them (zeroed).
    int SetCount(int n) {
        if (n < 0) n = 0;
        if (n > cap_) {
            int old = cap_;
            if (!Reserve(n)) return 0;
            std::memset(static_cast<void*>(items_ + old), 0, sizeof(T) * (cap_ - old));
        }
        count_ = n;
        return 1;
    }

    // Appends n items (copied from p, or zeroed when p is null); returns the index
    // of the first, -1 when out of memory.
    int Append(int n, const T* p) {
        if (n <= 0) return count_;
        if (count_ + n > cap_) {
            int grow = (count_ * 3 + 32) / 8;
            int want = count_ + (n > grow ? n : grow);
            if (!Reserve(want)) return -1;
        }
        int at = count_;
        if (p)
            std::memcpy(static_cast<void*>(items_ + at), p, sizeof(T) * n);
        else
            std::memset(static_cast<void*>(items_ + at), 0, sizeof(T) * n);
        count_ += n;
        return at;
    }
    int Append(const T& v) { return Append(1, &v); }

    // Inserts n items before index at (clamped to 0..count); -1 when out of memory.
    int Insert(int at, int n, const T* p) {
        if (at < 0) at = 0;
        if (at > count_) at = count_;
        int old = count_;
        if (Append(n, nullptr) < 0) return -1;
        std::memmove(static_cast<void*>(items_ + at + n), items_ + at, sizeof(T) * (old - at));
        if (p)
            std::memcpy(static_cast<void*>(items_ + at), p, sizeof(T) * n);
        else
            std::memset(static_cast<void*>(items_ + at), 0, sizeof(T) * n);
        return at;
    }

    // Removes up to n items from index at; returns how many were removed.
    int Delete(int at, int n) {
        if (at < 0 || at >= count_ || n <= 0) return 0;
        if (n > count_ - at) n = count_ - at;
        std::memmove(static_cast<void*>(items_ + at), items_ + at + n, sizeof(T) * (count_ - at - n));
        count_ -= n;
        return n;
    }

private:
    T* items_ = nullptr;
    int count_ = 0;
    int cap_ = 0;
};
