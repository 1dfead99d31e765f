#pragma once
// The hierarchy tracker's figure of merit: per-sample (value, weight) pairs of
// one element (ArbFOMElement), gathered over the elements of one solve
// (ArbFOMValue), whose weighted mean is what the optimiser minimises. Two
// values can be matched so that they are compared on the same valid samples.

#include <cstdint>
#include <memory>
#include <vector>

struct ArbSumCount {
    double sum = 0;    // sum of weighted values
    double count = 0;  // sum of weights
};

class ArbFOMElement {
public:
    explicit ArbFOMElement(int n);
    ~ArbFOMElement();
    ArbFOMElement(const ArbFOMElement&) = delete;
    ArbFOMElement& operator=(const ArbFOMElement& other);

    int NSamples() const { return n_; }
    void SetSample(int i, double value, double weight) { samples_[i] = {value, weight}; }
    const ArbSumCount& Sample(int i) const { return samples_[i]; }
    void ClearVal();
    void SetDistanceConstraint(double d) { distance_ = d; }
    double DistanceConstraint() const { return distance_; }
    // Rebuilds the valid count and bitmask when they are stale.
    void ValidateVCache();
    int ValidCount() const { return validCount_; }
    bool IsValid(int i) const { return (mask_[i >> 6] >> (i & 63)) & 1; }
    void DropSample(int i);
    // Drops here what other lacks (bit 1) and in other what this lacks (bit 2).
    int MakeMatch(ArbFOMElement* other);
    // Brings back the validity and values saved had where they differ now.
    void Restore(ArbFOMElement& saved);
    // scratch holds at least NSamples() entries; null uses a temporary.
    void NetValue(ArbSumCount& out, ArbSumCount* scratch);
    // Sums of the sample weights and weighted values alone (the distance
    // term left out), as of the last NetValue.
    double SampleWeight() const { return sampleWeight_; }
    double SampleSum() const { return sampleSum_; }

private:
    void Allocate(int n);

    int n_ = 0;
    ArbSumCount* samples_ = nullptr;  // 64-byte aligned
    double distance_ = 0;
    int validCount_ = -1;
    int maskWords_ = 0;
    std::vector<uint64_t> mask_;
    ArbSumCount cachedNet_;
    double sampleWeight_ = 0;
    double sampleSum_ = 0;
    int cached_ = 0;
};

class ArbFOMValue {
public:
    ArbFOMValue() = default;
    ArbFOMValue(const ArbFOMValue&) = delete;
    ArbFOMValue& operator=(const ArbFOMValue& other);

    void AddElem(ArbFOMElement* e) { elems_.emplace_back(e); }
    int NElem() const { return int(elems_.size()); }
    ArbFOMElement* GetElement(int i) { return elems_[size_t(i)].get(); }
    // Appends one element per solved element, sized to its sample count.
    void Build(const int* sampleCounts, int nElems);
    void ClearVal();
    void Restore(ArbFOMValue& saved);
    int MakeMatch(ArbFOMValue& other);
    // Weighted mean over all elements; 0 when the total weight is 0.
    double NetValue(ArbSumCount* scratch);
    bool Cached() const { return cached_ != 0; }
    // Total sample weight (constraints left out) as of the last NetValue.
    double SampleWeight() const { return sampleWeight_; }
    // The samples' weighted mean alone, constraints left out; 0 without weight.
    double SampleMean() const { return sampleWeight_ != 0 ? sampleSum_ / sampleWeight_ : 0; }

private:
    std::vector<std::unique_ptr<ArbFOMElement>> elems_;
    double cachedValue_ = 0;
    double sampleWeight_ = 0;
    double sampleSum_ = 0;
    int cached_ = 0;
};
