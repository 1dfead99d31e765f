#pragma once
// MTGPaintTask: paints one stroke at a time onto a texel array's alpha, in
// 16 x 16-texel blocks that the worker pool takes one per chunk. Each block
// owns its texels, so workers share nothing but the read-only stroke.

#include <vector>

#include "engine/mesh/texture_types.h"
#include "engine/platform/parallel_server.h"
#include "engine/platform/transform.h"
#include "engine/scene/handles.h"

class CvxI;

class MTGPaintTask : public ParallelTask {
public:
    MTGPaintTask(CvxI* app, Mint mesh, FRGBA* texels, int width, int height);
    ~MTGPaintTask() override = default;
    void Run(int first, int count, int slot) override;

    // Reads stroke s and lays out its points (texel units) and segments.
    void SetupSpots(int s);
    void SetupBlocks();
    void SetupTodo();
    void PaintBlock(int todo);
    // Brush strength at distance d from the stroke: 1 out to sharp x r,
    // then linear to 0 at r.
    double Sharp(double d) const;
    int IsInterior(int x, int y) const;
    // Resamples the points along natural cubic splines of chord length.
    void ExpandSpline(double step);
    PoinT SegPt(double s) const;

    int TodoCount() const { return int(todo_.size()); }
    const std::vector<PoinT>& Points() const { return pts_; }

private:
    struct Block {
        int first, last, inside;
    };
    CvxI* app_;
    Mint mesh_;
    FRGBA* tex_;
    int w_, h_, bx_, by_;
    std::vector<PoinT> pts_;
    float dens_ = 0, sharp_ = 0;
    int margin_ = 0;
    double r_ = 0, invR_ = 0, invSoft_ = 0;
    std::vector<PoinT> dir_;
    std::vector<double> len_;
    std::vector<Block> blocks_;
    std::vector<int> todo_;
    std::vector<double> s_, kx_, ky_, kx2_, ky2_;
};
