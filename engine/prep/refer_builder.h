#pragma once
// ReferBuilder: the stabilizer's reference track of one shot, the path the
// stabilized view follows, made from the actual track by low-pass filtering
// (a windowed mean whose length follows the filter frequency channel) or by
// locking to the first frame, per component as the stabilizer mode says.

#include "engine/platform/tab.h"
#include "engine/platform/transform.h"
#include "engine/scene/handles.h"

class CvxI;

class ReferBuilder {
public:
    ReferBuilder(CvxI* engine, ShInt shot);
    // BuildTrack(source), BuildRef, then the reference written as track dest.
    void Go(int sourceTrack, int destTrack);
    void BuildTrack(int sourceTrack);
    void BuildRef();
    // Filters one component (0 pan, 1 tilt, 2 roll) of track into reference.
    void Filter(int component);
    // Fixed frequency: a Blackman window of 3 rate / f samples when it fits
    // four times into the sequence, else a Hamming window of 2 rate / f.
    void FastFilter(const Tab<double>& values, double frequency, Tab<double>& out) const;
    // A Hamming window of 2 rate / f_i samples around each sample i.
    void Filter(const Tab<double>& values, const Tab<double>& frequencies, Tab<double>& out) const;

    CvxI* engine;
    ShInt shot;
    int mode = 0;
    int first = 0, last = -1;
    double rate = 24;
    int interlace = 0;
    Tab<Vector> track;
    Tab<Vector> reference;
    Tab<float> freq;
    int freqKeys = 0;

private:
    void Lock(int fromComponent, int toComponent);
};

// Adds multiples of 2 pi to the pan (x) and roll (z) of entries first + 1 ..
// last so that neither jumps by more than pi from one entry to the next.
void UnwrapGyroTrack(Tab<Vector>& track, int first, int last);
