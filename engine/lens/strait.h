#pragma once
// Strait: the straight-line tool. Points marked along edges that are
// straight in the world; each line's viewing directions should lie on one
// plane through the camera centre. The figure of merit is the RMS image
// distance, in pixels, of the points from the projections of their planes.

#include <memory>
#include <vector>

#include "engine/lens/lens_solver.h"
#include "engine/solver/driver/var_met.h"

class Strait;

// The closest point of a projected plane to a target: one angle along the
// plane's great circle.
class StraitClose : public VarMet {
public:
    explicit StraitClose(Strait* tool) : tool_(tool) { Setup(1); }
    double MinV(int) override { return -1; }
    double MaxV(int) override { return 1; }
    int DerivKind(int) override { return 2; }
    double FOM() override;
    double DeltaStep() override { return 2.5e-7; }
    // Squared distance (half image widths) from target to the projection of
    // the plane of normal n, starting along e.
    double Closest(PoinT target, const Vector& n, const Vector& e);

private:
    Strait* tool_;
    Vector a_, b_;
    PoinT target_;
};

struct StraitWork {
    explicit StraitWork(Strait* tool) : close(tool) {}
    std::vector<double> a, v, w, rv1;
    std::vector<Vector> dirs;
    StraitClose close;
};

class StraitLine {
public:
    explicit StraitLine(Strait* owner) : owner_(owner) {}
    // The line's sum of squared distances; adds its degrees of freedom to dof.
    double MyRMSErr(StraitWork& work, double& dof) const;
    std::vector<PoinT> points;  // source UV

private:
    Strait* owner_;
};

class Strait : public KvLensSolver {
public:
    Strait(CvxI* app, Pint object);
    ~Strait() override;

    int GetAffectedTrackers(Tab<TkInt>& out) override;
    double RMSErr() override;
    int FunEval(const char* name, const std::vector<KvValue>& args, KvValue& result) override;

    void AddLine();
    void AddPoint(PoinT p);
    void CullLine();
    // sqrt(error / dof) of line i in half image widths; 0 with dof 0.
    // Refused (0, with a message) for an index outside the lines.
    int LineErr(double index, double& out);

    std::vector<std::unique_ptr<StraitLine>> lines;
    std::vector<double> lineErr, lineDof;
    std::vector<std::unique_ptr<StraitWork>> works;
};
