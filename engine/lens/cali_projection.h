#pragma once
// The projection models of the lens calibration tool. Each maps a viewing
// direction (unit vector, camera looking along -z, x right, y up) to nominal
// UV (U across the width, V down, both -1 .. 1 at the image edges, measured
// from the lens centre) and back, applies the tool's radial polynomial
// D(r) = r (1 + r^2 (k2 + k3 r + k4 r^2)), and is the optimiser of the tool
// parameters it was created with, minimising the tool's RMSErr.

#include <string>
#include <vector>

#include "engine/lens/quinvert.h"
#include "engine/platform/transform.h"
#include "engine/solver/driver/var_met.h"

class KvLensSolver;

// Distortion type bits.
enum : int {
    kKvVarCenter = 0x01,
    kKvVarTilt = 0x02,
    kKvDistort = 0x10,
    kKvVarQuadratic = 0x20,
    kKvVarCubic = 0x40,
    kKvVarQuartic = 0x80,
};

class KvLensModel : public VarMet {
public:
    KvLensModel(KvLensSolver* owner, int distoType);
    ~KvLensModel() override = default;

    double MinV(int i) override { return lower_[i]; }
    double MaxV(int i) override { return upper_[i]; }
    int DerivKind(int) override { return 2; }
    double FOM() override;
    double DeltaStep() override { return 2.5e-7; }

    virtual Vector UVtoNorm(PoinT uv) const = 0;
    // vis, when given, receives 1 when the result is a valid image of d.
    virtual PoinT NormtoUV(Vector d, int* vis) const = 0;
    // Tool values into the optimiser's vector, then Rebuild.
    virtual void Fetch();
    // The optimiser's vector into the tool (non-negative lower bounds
    // enforced), then Rebuild.
    virtual void Store();
    virtual double Distort(double r) const;
    virtual double UnDistort(double r) const;
    virtual void Rebuild();
    // Optimises the variables against the tool's RMSErr; returns the final
    // figure. A run that ends with a value or figure that is not finite, or
    // a variable past its bound, puts the starting values back and leaves
    // its reason in RunFailure (empty after a run that held).
    double Run();
    const std::string& RunFailure() const { return failure_; }
    // The tool parameter behind variable i, by its script name.
    const char* VarName(int i) const { return names_[size_t(i)]; }

    // ---- Polynomial inversion (poly_invert.cpp) ----
    void FindLimit(double x0, double y0);
    int Bracketed(double yLo, double* target, double yHi, double xLo, double* x, double xHi) const;
    double GooseChase(double y, double x0, double y0) const;
    double InvertDistort(double y) const;

    int DistoType() const { return distoType_; }
    int NVars() const { return static_cast<int>(params_.size()); }
    int Limited() const { return limited_; }
    double LimitIn() const { return limitIn_; }
    double LimitOut() const { return limitOut_; }
    const std::vector<double>& InverseTable() const { return table_; }

protected:
    void AddVar(double* param, double lo, double hi, const char* name);
    // Called last by each subclass constructor: sizes the optimiser and fetches.
    void Finish();
    // The subclass's cached projection values.
    virtual void RebuildProjection() {}
    void RebuildTable();
    // FindLimit's walk without storing: the turning point from (x0, y0).
    void WalkToLimit(double x0, double y0, double& rL, double& DL) const;

    KvLensSolver* owner_;
    std::vector<double> table_;
    double limitIn_ = 1e10, limitOut_ = 1e10;
    int limited_ = 0;
    int distoType_;
    std::vector<double*> params_;
    std::vector<double> lower_, upper_;
    std::vector<const char*> names_;
    std::string failure_;
    double scale_ = 0, invScale_ = 0;  // P = 1/tan(L/2) and tan(L/2)
    double angScale_ = 0;              // K of the fisheye family
    double cosRot_ = 1, sinRot_ = 0;
};

class KvLinearLens : public KvLensModel {
public:
    KvLinearLens(KvLensSolver* owner, int distoType, int inverse = 0);
    Vector UVtoNorm(PoinT uv) const override;
    PoinT NormtoUV(Vector d, int* vis) const override;

protected:
    void RebuildProjection() override;
    int inverse_;
};

class KvInvLinearLens : public KvLinearLens {
public:
    KvInvLinearLens(KvLensSolver* owner, int distoType) : KvLinearLens(owner, distoType, 1) {}
};

class KvAnamorphicLens : public KvLensModel {
public:
    KvAnamorphicLens(KvLensSolver* owner, int distoType);
    Vector UVtoNorm(PoinT uv) const override;
    PoinT NormtoUV(Vector d, int* vis) const override;
    void Rebuild() override;

private:
    Quinvert main_, negative_;
    int negBranch_ = 0;
};

// The fisheye family: the ideal radius is a function of the angle off the axis.
class KvFishFamilyLens : public KvLensModel {
public:
    enum Kind { kFisheye, kEquiSolid, kOrtho, kStereographic };
    KvFishFamilyLens(KvLensSolver* owner, int distoType, Kind kind);
    Vector UVtoNorm(PoinT uv) const override;
    PoinT NormtoUV(Vector d, int* vis) const override;

protected:
    void RebuildProjection() override;
    Kind kind_;
};

class KvFisheyeLens : public KvFishFamilyLens {
public:
    KvFisheyeLens(KvLensSolver* owner, int distoType) : KvFishFamilyLens(owner, distoType, kFisheye) {}
};
class KvEquiSolidLens : public KvFishFamilyLens {
public:
    KvEquiSolidLens(KvLensSolver* owner, int distoType) : KvFishFamilyLens(owner, distoType, kEquiSolid) {}
};
class KvOrthoLens : public KvFishFamilyLens {
public:
    KvOrthoLens(KvLensSolver* owner, int distoType) : KvFishFamilyLens(owner, distoType, kOrtho) {}
};
class KvStereographicLens : public KvFishFamilyLens {
public:
    KvStereographicLens(KvLensSolver* owner, int distoType)
        : KvFishFamilyLens(owner, distoType, kStereographic) {}
};
