/*
 * Reduces weighted samples to one mean and keeps the intermediate results cached at two levels. An
 * element holds a validity cache (mask and count) and a net-sum cache; the value above it caches
 * the mean over its elements. Writing a sample or a distance constraint clears none of these, so
 * ClearVal has to follow such writes before NetValue or MakeMatch is asked again. MakeMatch drops
 * samples until two values share the same valid set, and Restore undoes those drops from a saved
 * copy.
 */
#include "engine/hierarchy/arb_fom.h"

#include <algorithm>
#include <new>

#include "engine/platform/double_kernels.h"

namespace {
constexpr std::align_val_t kAlign{64};
}

ArbFOMElement::ArbFOMElement(int n) { Allocate(n); }

ArbFOMElement::~ArbFOMElement() {
    if (samples_) ::operator delete[](samples_, kAlign);
}

void ArbFOMElement::Allocate(int n) {
    if (samples_) ::operator delete[](samples_, kAlign);
    // Cleared before the new allocation so that, should that throw, the destructor does not free
    // the old block twice.
    samples_ = nullptr;
    n_ = std::max(n, 0);
    if (n_ > 0) {
        samples_ = static_cast<ArbSumCount*>(::operator new[](sizeof(ArbSumCount) * size_t(n_), kAlign));
        for (int i = 0; i < n_; i++) samples_[i] = ArbSumCount();
    }
    // Rounds up to whole 64-bit words: 64 samples need one word, 65 need two.
    maskWords_ = (n_ + 63) / 64;
    mask_.assign(size_t(maskWords_), 0);
    validCount_ = -1;
    cached_ = 0;
}

// Marks both caches stale and leaves the samples as they are.
void ArbFOMElement::ClearVal() {
    validCount_ = -1;
    cached_ = 0;
}

void ArbFOMElement::ValidateVCache() {
    if (validCount_ >= 0) return;
    std::fill(mask_.begin(), mask_.end(), 0);
    int count = 0;
    for (int i = 0; i < n_; i++)
        if (samples_[i].count != 0.0) {  // a NaN weight counts as valid
            mask_[size_t(i >> 6)] |= uint64_t(1) << (i & 63);
            count++;
        }
    validCount_ = count;
}

void ArbFOMElement::DropSample(int i) {
    // The mask must be current before the bit is tested, or the count would be lowered from its
    // stale value of -1. Afterwards mask and count stay right without a rescan.
    ValidateVCache();
    samples_[i] = ArbSumCount();
    const uint64_t bit = uint64_t(1) << (i & 63);
    if (mask_[size_t(i >> 6)] & bit) {
        mask_[size_t(i >> 6)] &= ~bit;
        validCount_--;
    }
    cached_ = 0;
}

int ArbFOMElement::MakeMatch(ArbFOMElement* other) {
    ValidateVCache();
    other->ValidateVCache();
    // With different sizes just the words both masks have are compared; samples beyond them stay.
    const int words = std::min(maskWords_, other->maskWords_);
    if (validCount_ == other->validCount_ && maskWords_ == other->maskWords_ &&
        std::equal(mask_.begin(), mask_.end(), other->mask_.begin()))
        return 0;
    int result = 0;
    for (int w = 0; w < words; w++) {
        // Working on copies of both words keeps the comparison steady while DropSample clears bits
        // in the masks themselves.
        const uint64_t a = mask_[size_t(w)], b = other->mask_[size_t(w)];
        if (a == b) continue;
        for (int bit = 0; bit < 64; bit++) {
            const uint64_t m = uint64_t(1) << bit;
            if ((a & m) && !(b & m)) {
                DropSample(w * 64 + bit);
                result |= 1;
            } else if (!(a & m) && (b & m)) {
                other->DropSample(w * 64 + bit);
                result |= 2;
            }
        }
    }
    return result;
}

ArbFOMElement& ArbFOMElement::operator=(const ArbFOMElement& other) {
    if (this == &other) return *this;
    if (n_ != other.n_) Allocate(other.n_);
    std::copy(other.samples_, other.samples_ + n_, samples_);
    distance_ = other.distance_;
    // The caches travel with the samples, so a copy of an evaluated element answers NetValue
    // without a new reduction.
    validCount_ = other.validCount_;
    maskWords_ = other.maskWords_;
    mask_ = other.mask_;
    cachedNet_ = other.cachedNet_;
    sampleWeight_ = other.sampleWeight_;
    sampleSum_ = other.sampleSum_;
    cached_ = other.cached_;
    return *this;
}

// Copies back only samples whose validity bit differs, which is cheap after a MakeMatch. A sample
// valid on both sides keeps its present value, so this undoes drops but not later SetSample calls.
// Both masks must be current, since they are compared without being rebuilt.
void ArbFOMElement::Restore(ArbFOMElement& saved) {
    if (saved.n_ != n_) {
        *this = saved;
        return;
    }
    distance_ = saved.distance_;
    validCount_ = saved.validCount_;
    maskWords_ = saved.maskWords_;
    for (int w = 0; w < maskWords_; w++) {
        const uint64_t diff = mask_[size_t(w)] ^ saved.mask_[size_t(w)];
        if (!diff) continue;
        for (int bit = 0; bit < 64; bit++)
            if (diff & (uint64_t(1) << bit)) samples_[w * 64 + bit] = saved.samples_[w * 64 + bit];
        mask_[size_t(w)] = saved.mask_[size_t(w)];
    }
    cachedNet_ = saved.cachedNet_;
    sampleWeight_ = saved.sampleWeight_;
    sampleSum_ = saved.sampleSum_;
    cached_ = saved.cached_;
}

void ArbFOMElement::NetValue(ArbSumCount& out, ArbSumCount* scratch) {
    if (cached_) {
        out = cachedNet_;
        return;
    }
    const double d = distance_;
    if (n_ == 0) {
        // An element without samples still takes part, with its squared distance at weight 1.
        cachedNet_ = {d * d, 1.0};
        sampleWeight_ = 0;
        sampleSum_ = 0;
    } else {
        std::vector<ArbSumCount> local;
        if (!scratch) {
            local.resize(size_t(n_));
            scratch = local.data();
        }
        std::copy(samples_, samples_ + n_, scratch);
        // Pairwise reduction: the fixed order of additions is part of the result.
        int p = 1;
        while (p * 2 <= n_) p *= 2;
        // Sum and weight lie side by side, so the samples are added as a flat run of doubles,
        // hence the factors of 2. With 6 samples p is 4: samples 4 and 5 are added onto 0 and 1,
        // then 2 and 3 onto 0 and 1, then 1 onto 0, which ends up holding the total.
        double* s = &scratch[0].sum;
        vecadd(s, s + 2 * p, 2L * (n_ - p));
        for (int h = p / 2; h >= 1; h /= 2) vecadd(s, s + 2 * h, 2L * h);
        ArbSumCount net = scratch[0];
        // Taken before the distance term is added, so the sample sums stay free of it.
        sampleWeight_ = net.count;
        sampleSum_ = net.sum;
        if (d != 0) {
            // The constraint's pull grows with the sample weight. With weight 8 and distance 3, q
            // is 2, so 36 joins the sum and 4 the weight; with no sample weight q falls back to 1.
            const double q = net.count != 0 ? net.count / 4 : 1.0;
            net.sum += d * d * q * q;
            net.count += q * q;
        }
        cachedNet_ = net;
    }
    cached_ = 1;
    out = cachedNet_;
}

void ArbFOMValue::Build(const int* sampleCounts, int nElems) {
    for (int i = 0; i < nElems; i++) AddElem(new ArbFOMElement(sampleCounts[i]));
    cached_ = 0;
}

void ArbFOMValue::ClearVal() {
    for (auto& e : elems_) e->ClearVal();
    cached_ = 0;
}

ArbFOMValue& ArbFOMValue::operator=(const ArbFOMValue& other) {
    if (this == &other) return *this;
    elems_.resize(other.elems_.size());
    for (size_t i = 0; i < elems_.size(); i++) {
        // Entries added by resize are null and get an element of the right size first; the copy is
        // deep, so the two values share no elements.
        if (!elems_[i]) elems_[i].reset(new ArbFOMElement(other.elems_[i]->NSamples()));
        *elems_[i] = *other.elems_[i];
    }
    cachedValue_ = other.cachedValue_;
    sampleWeight_ = other.sampleWeight_;
    sampleSum_ = other.sampleSum_;
    cached_ = other.cached_;
    return *this;
}

void ArbFOMValue::Restore(ArbFOMValue& saved) {
    if (elems_.size() != saved.elems_.size()) {
        *this = saved;
        return;
    }
    for (size_t i = 0; i < elems_.size(); i++) elems_[i]->Restore(*saved.elems_[i]);
    cachedValue_ = saved.cachedValue_;
    sampleWeight_ = saved.sampleWeight_;
    sampleSum_ = saved.sampleSum_;
    cached_ = saved.cached_;
}

int ArbFOMValue::MakeMatch(ArbFOMValue& other) {
    int result = 0;
    const size_t n = std::min(elems_.size(), other.elems_.size());
    for (size_t i = 0; i < n; i++) result |= elems_[i]->MakeMatch(other.elems_[i].get());
    if (result) cached_ = 0;
    return result;
}

// Sums and weights are totalled first and divided once. Elements of (6, 2) and (12, 1) give 18 / 3
// = 6, not the 7.5 that averaging their means would give. The elements take turns with scratch, so
// it must fit the largest of them.
double ArbFOMValue::NetValue(ArbSumCount* scratch) {
    if (cached_) return cachedValue_;
    double sum = 0, count = 0, weight = 0, samples = 0;
    for (auto& e : elems_) {
        ArbSumCount net;
        e->NetValue(net, scratch);
        sum += net.sum;
        count += net.count;
        weight += e->SampleWeight();
        samples += e->SampleSum();
    }
    cachedValue_ = count != 0 ? sum / count : 0;
    sampleWeight_ = weight;
    sampleSum_ = samples;
    cached_ = 1;
    return cachedValue_;
}
