#pragma once
// The continuous refinement of a planar tracker step: VarMet optimisers
// over the 2D search variables (grid steps from the search centre) and over
// the 3D pose.

#include "engine/planar/zplanar_pose.h"
#include "engine/platform/rect.h"
#include "engine/solver/driver/var_met.h"

class ResampleData;
class ZPImage;
class ZPlanar;

// The 2D variables in order: u and v steps, then one each for the rotation
// (bit 4), log-scale (bit 2) and aspect (bit 8) bits of the motion type.
// slots gets the index of each (-1 when the bit is clear); returns the count.
int Planar2DVars(int motionType, int slots[3]);

// The last figures of merit by the bits of their variables. The search asks
// again for points it has scored (the accepted trial is its next gradient's
// centre; a pass that gives up restarts where it stood), and a figure depends
// only on the variables while one optimiser run lasts.
class PlanarFomMemo {
public:
    static constexpr int kSize = 32, kVars = 7;
    void Clear() { used = next = 0; }
    bool Find(const double* v, int n, double* f) const;
    void Put(const double* v, int n, double f);

private:
    double vars[kSize][kVars];
    double value[kSize];
    int used = 0, next = 0;
};

class Planar2DVarMet : public VarMet {
public:
    explicit Planar2DVarMet(ZPlanar* z) : planar(z) {}
    double MinV(int) override { return -2.5; }
    double MaxV(int) override { return 2.5; }
    int DerivKind(int) override { return 2; }
    double FOM() override;
    int MaxIter() override { return 120; }
    int MaxRestarts() override { return 5; }
    double DeltaStep() override { return 0.001; }
    // One optimisation from the search centre; the corners of its result.
    double MainOptim(const ResampleData* src, const ZPImage* ref, const RecT& rect, Vector* corners);

    ZPlanar* planar;
    const ResampleData* source = nullptr;
    const ZPImage* reference = nullptr;
    ZPImage* work = nullptr;
    RecT rect;
    PlanarFomMemo memo;
};

class Planar3DVarMet : public VarMet {
public:
    Planar3DVarMet(ZPlanar* z, double aspect);
    double MinV(int i) override { return lo[i]; }
    double MaxV(int i) override { return hi[i]; }
    int DerivKind(int i) override { return kind[i]; }
    double FOM() override;
    int MaxIter() override { return 120; }
    int MaxRestarts() override { return 5; }
    double DeltaStep() override { return 0.001; }
    // One optimisation from the pose, which gets the result.
    double MainOptim(const ResampleData* src, const ZPImage* ref, const RecT& rect, ZPlanarPose* pose);

    ZPlanar* planar;
    int motionType;
    double A;
    const ResampleData* source = nullptr;
    const ZPImage* reference = nullptr;
    ZPImage* work = nullptr;
    RecT rect;
    double lo[7], hi[7];
    int kind[7];
    double fixedAspect = 1, fixedRScale = 1;
    PlanarFomMemo memo;
};
