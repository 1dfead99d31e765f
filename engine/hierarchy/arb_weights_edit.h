#pragma once
// Editing one object's per-vertex weights with the other objects of its
// hierarchy rebalanced, so that every vertex keeps a total of one.

#include <atomic>
#include <memory>

#include "engine/platform/parallel_server.h"
#include "engine/platform/tab.h"
#include "engine/scene/handles.h"

class CvxI;
class ImgBuffer;

// Marks the vertices whose value differs from what o stores (flagged ones
// with another weight, listed ones no longer flagged, which go to 0).
void UpdateDiffs(CvxI* app, Pint o, int n, const char* flags, float* values, char* changed);

// The weight map image at path (a name the scene holds) as 8-bit pixels
// with alpha, read only by the engine's own readers; null when the path is
// of a kind that would start a helper program or cannot be read. The caller
// releases it.
ImgBuffer* ReadArbWeightImage(const char* path);

// Computes the new weights of every object of the hierarchy at the changed
// vertices (Run, in parallel), then writes the objects that changed (Wrap).
class WLCacher : public ParallelTask {
public:
    WLCacher(CvxI* app, Pint edited, Mint mesh, const char* changed, const float* targets);
    ~WLCacher() override;
    WLCacher(const WLCacher&) = delete;
    WLCacher& operator=(const WLCacher&) = delete;

    void Run(int start, int count, int slot) override;
    void Wrap();
    int NChanged() const { return nChanged_; }

private:
    void MakeObList(Pint o);
    void GetWeights(int v, Tab<float>& out);
    void UpdateWeights(int slot, float* dense, char* flags);

    CvxI* app_;
    Pint edited_;
    Mint mesh_;
    const char* changed_;
    const float* targets_;
    Pint listRoot_ = -1;
    int nChanged_ = 0;
    Tab<int> changedVerts_;
    Tab<Pint> objs_;
    int editedSlot_ = -1;
    Tab<int> stamped_, weighted_;
    // Set from several tasks, only ever from 0 to 1.
    std::unique_ptr<std::atomic<int>[]> dirty_;
    Tab<Tab<float>*> cur_, scratch_;
    int nObj_ = 0;
    int n_ = 0;
    Tab<float*> cache_;
};
