#pragma once
// Picking a mesh in a camera view: a click hits what the view draws of the
// mesh (its flagged edges of drawn faces, and its vertex dots when shown),
// within the line hit tolerance; a face's interior is no hit. The two hit
// tasks OR into one 32-byte record per thread slot.

#include <cstdint>

#include "engine/mesh/primitives.h"
#include "engine/platform/parallel_server.h"
#include "engine/platform/window_types.h"
#include "engine/scene/handles.h"

class CvxI;
class GMCache;
class Map3DCamView;

// One slot's answer, a cache line's half so that slots do not share one.
struct alignas(32) MeshHitResult {
    int32_t hit;
    int32_t spare[7];
};
static_assert(sizeof(MeshHitResult) == 32, "a hit record is 32 bytes");

// The edges of the drawn faces: with a face bitmap the faces whose bit is
// set, else those whose three vertices are valid.
class ParallelCHitTest : public ParallelTask {
public:
    ParallelCHitTest(const MeshFace* faces, const unsigned char* faceVisible, const unsigned char* visible,
                     const int32_t* points, POINT click);
    ~ParallelCHitTest() override;
    ParallelCHitTest(const ParallelCHitTest&) = delete;
    ParallelCHitTest& operator=(const ParallelCHitTest&) = delete;
    void Run(int first, int count, int slot) override;
    // Over faces 0 .. n - 1; the OR of every slot's flag.
    int Perform(int n);

private:
    const MeshFace* faces_;
    const unsigned char* faceVisible_;
    const unsigned char* visible_;
    const int32_t* points_;
    POINT click_;
    MeshHitResult* results_;
    int slots_;
};

// The dots of the valid vertices.
class ParallelCWVtxHitTest : public ParallelTask {
public:
    ParallelCWVtxHitTest(const int32_t* points, const unsigned char* visible, int dotSize, POINT click);
    ~ParallelCWVtxHitTest() override;
    ParallelCWVtxHitTest(const ParallelCWVtxHitTest&) = delete;
    ParallelCWVtxHitTest& operator=(const ParallelCWVtxHitTest&) = delete;
    void Run(int first, int count, int slot) override;
    int Perform(int n);
    int DotSize() const { return dotSize_; }

private:
    const int32_t* points_;
    const unsigned char* visible_;
    int dotSize_;  // kept with the task; the hit test uses the tolerance alone
    POINT click_;
    MeshHitResult* results_;
    int slots_;
};

// Projects the cache's loaded vertices into a view already set up for the
// mesh (Map3DCamView::SetOverall) the way the view draws them: equirectangular
// for a 360-degree shot, the pinhole task for the classic lens with only its
// quadratic term, else through the lens engine. cam is the view's camera;
// the outputs are padded to 64 vertices and 64-byte aligned.
void ProjectCamViewVertices(CvxI& app, Pint cam, int frame, Map3DCamView* view, const GMCache& cache,
                            unsigned char* visible, float* camXYZ, void* points, int mode);
