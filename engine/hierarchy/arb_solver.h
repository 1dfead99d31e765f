#pragma once
// ArbSolver: one frame step of hierarchy tracking. From one tracked element it
// gathers the elements that move together at the frame (children that affect
// their parent are solved with it), turns their free channels into optimiser
// variables, takes visible surface samples and their reference patterns at
// the key frames, masks samples by garbage mattes and alpha, minimises the
// group's figure of merit and writes poses, errors and keys back.

#include <memory>
#include <vector>

#include "engine/hierarchy/arb_var_met.h"
#include "engine/platform/tab.h"
#include "engine/scene/handles.h"

class ArbComputeFOMTask;
class ArbElement;
class ArbVisible;
class CvxI;
class ImgBuffer;
class ZPImage;

struct ArbHunterArgs {
    ArbVisible* visible = nullptr;
    float* coef = nullptr;
    double minX = 1e30, minY = 1e30, maxX = -1e30, maxY = -1e30;
    int frame = 0;
    int effort = 1;
    int careful = 0;
    int coefCount = 0;
};

class ArbSolver : public ArbVarMet {
public:
    // Selects the elements and variables; never fails.
    ArbSolver(ArbElement* element, int frame, int direction, int spline);
    ~ArbSolver() override;

    // One frame step; nonzero on success.
    int Solve();
    void AddVars(ArbElement* e);
    // The neighbouring frame in the tracking direction that is not skipped, or -1.
    int AdjFrame() const;
    // The object's hierarchy key before (forward) or after (backward) the frame, or -1.
    int RefFrame(Pint object) const;
    void SetJelemFrame(int f);
    void SetKey(ArbElement* e);
    // Reference patterns; 0 when an image-matched element has no reference key.
    int PatternHunter(ArbHunterArgs& args);
    // 0 (logged) when memory ran out for a garbage matte's outline or its
    // crossings: the frame cannot be matted.
    int LookForGarbage(ShInt shot);

    double MinV(int i) override { return varMin[size_t(i)]; }
    double MaxV(int i) override { return varMax[size_t(i)]; }
    void BuildFOMValue(ArbFOMValue& v) override;
    double EvaluateFOMValue(ArbFOMValue& v) override;
    double DELTA() override { return 2e-6; }
    // The frame's error from the final figure of merit: 100 F for image
    // matching (a third of it over three colour channels, image channel 0),
    // width sqrt(F) / 2 pixels for trackers alone.
    static double FrameError(bool image, double fom, int imageChannel, int width);
    // The frame error at which a step has lost its object. The stored error
    // of a tracked frame is FrameError / LostLimit, below 1.0, the mark of a
    // lost frame. Image matching: a mean absolute difference of 6 % of white
    // per channel, twice what a clean view 19 frames from its key reaches;
    // the plain difference does not follow a light change, and a gain
    // falling 1.3 % a frame reaches it after about 9 frames. Trackers alone:
    // 10 pixels.
    static constexpr double kLostImageError = 6, kLostTrackerError = 10;
    static double LostLimit(bool image);

    CvxI* cvx;
    ShInt shot = -1;
    int frame;
    int direction;
    int spline;
    int elemCount = 0;
    int firstSolved = 0;
    std::vector<ArbElement*> elems;
    int varCount = 0;
    std::vector<ArbElement*> varElem;
    std::vector<int> varChannel;
    std::vector<double> varMin, varMax;
    std::vector<ArbSumCount> sumScratch;
    ImgBuffer* image = nullptr;
    ZPImage* sampled = nullptr;
    ArbComputeFOMTask* fomTask = nullptr;
    int alphaPolarity = 0;
    // One crossing table per garbage matte, garbageRows rows each.
    std::vector<std::unique_ptr<Tab<double>[]>> garbage;
    int garbageRows = 0;

private:
    int Fail();
    // failed: an ArbVisible's reason.
    void GarbageOutOfMemory(int failed) const;
    void ReleaseImage();
    std::vector<int> SampleCounts() const;
};
