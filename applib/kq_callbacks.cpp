/*
 * Keeps the processor count and a mutex-guarded log of what was shown.
 */
#include "applib/kq_callbacks.h"

#include "applib/nubo_util.h"

namespace KQ {

Callbacks::Callbacks(int processors)
    : processors_(processors > 0 ? processors : Nubo::numberOfProcessors()) {}

void Callbacks::setNumProcessors(int n) { processors_ = n > 0 ? n : 1; }

void Callbacks::record(const Shown& shown) {
    std::lock_guard lock(mutex_);
    shown_.push_back(shown);
}

std::vector<Callbacks::Shown> Callbacks::shown() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so callers can walk it while other threads record.
    return shown_;
}

std::size_t Callbacks::shownCount() const {
    std::lock_guard lock(mutex_);
    return shown_.size();
}

}  // namespace KQ

KQ::Callbacks& KQ::callbacks() {
    static Callbacks c;
    return c;
}
