#pragma once
// Alignment group: the user's coordinate constraints of one object (and of
// its stereo partner) as a list of elements, scored against a candidate
// similarity (rotation R, scale x, offset o). A point P aligns to
// x R(P - cP) + cT + o; a far tracker's direction is only rotated. Used by
// pre-alignment; lives on the stack of Crank::PreAlign.

#include <cstdint>
#include <vector>

#include "engine/platform/parallel_server.h"
#include "engine/platform/tab.h"
#include "engine/platform/transform.h"
#include "engine/solver/driver/var_met.h"
#include "engine/solver/numerics/matrix.h"

class Crank;

struct PALElem {
    double p[3];
    double q[3];
    double dist;
    int32_t lockBits;  // bits 1, 2, 4 for held x, y, z; -2 a distance element
    int32_t twoPoint;
    int32_t isFar;
    int32_t polar;
    int32_t isRow;
};

struct PALOrient {
    double m[9];       // row-major
    double target[3];  // tilt, pan, roll
    int32_t bits;      // 8 tilt, 16 pan, 32 roll held
    int32_t relative;
};

struct PALHint {
    double p[3];
    int32_t isFar;
    int32_t polar;
};

class PALGroup {
public:
    explicit PALGroup(Crank* crank);

    void BuildNow(int object);
    void BuildObj(int a, int b);
    double Eval(const Transform& R, Vector offset, double scale) const;
    double EvalTrip(const Transform& R) const;
    int CheckPolarity(const Transform& R, Vector offset, double scale) const;

    // Closed-form starts from fully locked trackers; 1 when starts and base
    // were chosen here, 0 when the caller must search its own grid.
    int SpecialCase(Tab<Vector>& starts, Transform& base);
    // Fitted error of the candidate, updated in place; 1.2e30 when the fit
    // breaks a polarity hint.
    double Optim(Transform& R, double& x, Vector& o, int flags);
    void Assemble(double x, const Transform& R, const Vector& o, Transform& T) const;
    int MainApply(int object, double x, const Transform& T);
    int SubApply(int object, double x, const Transform& T);

    Crank* crank;
    int32_t tripod = 0;
    int32_t nail = 0;
    double wscale = 0;
    double invScale = 0;
    double scaleRatio = 0;
    std::vector<PALElem> elems;
    std::vector<PALOrient> orients;
    std::vector<PALHint> hints;
    double cP[3] = {0, 0, 0};
    double cT[3] = {0, 0, 0};
    double startScale = 0;
    int32_t hintFlags = 0;

private:
    Vector Aligned(const double* p, int isFar, const Transform& R, const Vector& o, double x) const;
    double OrientResiduals(const Transform& R, double& sum) const;
};

struct PALResult {
    Transform R{1.0};
    double x = 1;
    Vector o{0, 0, 0};
    double err = 1.2e30;
};

class PreAlignTask : public ParallelTask {
public:
    PreAlignTask(PALGroup* group, const Tab<Vector>& starts, const Transform& base, double scale, int flags,
                 const Vector& up);
    ~PreAlignTask() override;
    PreAlignTask(const PreAlignTask&) = delete;
    PreAlignTask& operator=(const PreAlignTask&) = delete;

    void Run(int first, int count, int slot) override;
    void Bestest(Transform& R, double& x, Vector& o, double& err) const;

    PALGroup* group;
    Vector* starts = nullptr;
    int32_t nstarts = 0;
    Vector up;
    Transform base;
    int32_t baseIsIdentity = 0;
    double scale = 0;
    int32_t flags = 0;
    int32_t hintFlags = 0;
    int32_t nslot = 1;
    PALResult* best = nullptr;
    PALResult* bestAny = nullptr;
    // Starts that turn up downwards are passed over before their fit; with
    // this clear they are fitted too, and kept as the best of any.
    bool skipDownStarts = true;
};

class OptimAlign : public VarMet {
public:
    OptimAlign(Crank* crank, PALGroup* group, int flags);

    double MinV(int i) override;
    double MaxV(int i) override;
    int DerivKind(int) override { return 2; }
    int MaxIter() override { return 100; }
    double DeltaStep() override { return 1e-7; }
    double FOM() override;
    int PleaseCancel() override;
    void Optim(Transform& R, double& x, Vector& o, double& err);

    Crank* crank;
    PALGroup* group;
    Transform R0{1.0};
    double x0 = 1;
    int32_t flags;
    int32_t nRot;
    int32_t nRotOff;
    int32_t nVar;

private:
    void Candidate(Transform& R, Vector& o, double& x) const;
};

// Best rotation (and scale when wanted) taking the centred src onto the
// centred dst, by unit quaternions; both lists are centred (src also scaled)
// in place. 0 when the eigen-decomposition fails.
int EigenMatch(Tab<Vector>& src, Tab<Vector>& dst, Vector& cSrc, Transform& R, double* scale, Vector& cDst);
// Solves the 4 x 4 arrowhead system A x = b (non-zeros on the diagonal, the
// last row and the last column); A and b are changed.
void SpecialAxb(Matrix& A, Matrix& x, Matrix& b);
