#pragma once
// PartiaLens: the classic lens's distorted position with its derivatives by
// the point and by every solved lens value, specialised for a bundle step.
// One is built per lens and step from a snapshot of the lens's classic
// values; the focal factors and the zoom columns are read live from the
// lens's own storage. Eval only reads the evaluator and writes its outputs,
// so any number of threads may call it at once.
//
// p = (x, y) is the undistorted point in the solver's normalised image units
// (x from -1 to 1 across the width, y across the height), already multiplied
// by the frame's focal value F = gscl x sclrat[frame]. Since p moves with F,
// the gscl and zoom derivatives hold the camera-space point fixed.

#include <cstdint>
#include <memory>

#include "engine/lens/solver_lens_model.h"
#include "engine/platform/transform.h"
#include "engine/solver/numerics/strident.h"

// What an evaluator needs of its lens.
struct PartiaLensInputs {
    SolverLensModel model;  // the classic values; copied when the evaluator is built
    double aspect = 1;
    int32_t isVR = 0;
    int32_t advLensType = 1;
    // Owned by the lens and read at every Eval.
    const double* gscl = nullptr;
    const double* sclrat = nullptr;  // per solve frame
    int32_t isZoom = 0;
    const int32_t* fovCol = nullptr;  // per solve frame, -1 without a zoom column; may be null
    // Global columns of the solved values in the lens's block, -1 when not solved.
    int32_t gsCol = -1, quadCol = -1, cubeCol = -1, quartCol = -1;
    int32_t ctrCol = -1;  // x, then y at ctrCol + 1
    int32_t eccCol = -1, sqslpCol = -1, sqfovCol = -1;
};

class PartiaLens {
public:
    explicit PartiaLens(const PartiaLensInputs& in)
        : lens(in), model(in.model), aspect(in.aspect), aspect2(in.aspect * in.aspect) {}
    PartiaLens(const PartiaLens&) = delete;
    PartiaLens& operator=(const PartiaLens&) = delete;
    virtual ~PartiaLens() = default;

    // out = the distorted p; d = d out / d p; lensRow (2 rows) receives only
    // the columns of the solved values; fovRow the derivative by sclrat[frame]
    // when the lens zooms and the frame has a zoom column. pointOnly = 1
    // computes out alone.
    virtual void Eval(int frame, PoinT p, PoinT& out, MStrident<2, 2>& d, Strident& lensRow,
                      MStrident<2, 1>& fovRow, int pointOnly) const = 0;

    PartiaLensInputs lens;
    SolverLensModel model;
    double aspect;
    double aspect2;

protected:
    bool ZoomAt(int frame) const { return lens.isZoom && lens.fovCol && lens.fovCol[frame] >= 0; }
};

// No distortion at all.
class NullPartiaLens final : public PartiaLens {
public:
    using PartiaLens::PartiaLens;
    void Eval(int frame, PoinT p, PoinT& out, MStrident<2, 2>& d, Strident& lensRow, MStrident<2, 1>& fovRow,
              int pointOnly) const override;
};

// The quadratic term and the centre only.
class QuadPartiaLens final : public PartiaLens {
public:
    using PartiaLens::PartiaLens;
    void Eval(int frame, PoinT p, PoinT& out, MStrident<2, 2>& d, Strident& lensRow, MStrident<2, 1>& fovRow,
              int pointOnly) const override;
};

// The whole classic model: cubic and quartic terms, eccentricity and squash.
class MaxiPartiaLens final : public PartiaLens {
public:
    using PartiaLens::PartiaLens;
    void Eval(int frame, PoinT p, PoinT& out, MStrident<2, 2>& d, Strident& lensRow, MStrident<2, 1>& fovRow,
              int pointOnly) const override;
};

// The smallest evaluator that covers the lens's values and solved columns;
// null for a 360-degree lens or an advanced lens type, which go through the
// lens engine instead. Coefficients are compared exactly.
std::unique_ptr<PartiaLens> MakePartiaLens(const PartiaLensInputs& in);
