#pragma once
// CurToon: pulls one curve onto the image edge it was drawn along, on one
// frame. Every control point moves along the curve's normal toward the
// strongest nearby peak of a first-derivative-of-Gaussian response across
// the curve, half the way at each accepted step, with the step shrunk when
// a step would fold the curve; the positions are then keyed at the frame.
// FlexAccess::CurveToon walks frames and curves with it.
//
// The tracker works in isotropic coordinates (x, y / A), A the shot's
// aspect, in which one unit is half the image width in both directions.

#include <vector>

#include "engine/platform/transform.h"
#include "engine/scene/handles.h"

class CvxI;
class SubImage;

class CurToon {
public:
    static constexpr int kSamplesPerPixel = 4;

    explicit CurToon(CvxI* app);
    ~CurToon();
    CurToon(const CurToon&) = delete;
    CurToon& operator=(const CurToon&) = delete;

    // Rows for n points.
    void Setup();
    void Drop();

    // Loads the curve at the frame: 1 when it has points to track; 0 (n = 0)
    // when it has fewer than two, no camera or shot, the frame lies outside
    // its shot, or the frame's image or the curve's filter settings cannot be
    // used (the last two logged).
    int SetCurve(int curve, int frame);

    void Run();
    // One accepted step, 0 when the step factor ran out.
    int Step();
    // One trial with step factor s: 0 when it would fold the curve.
    int StepIn(double s);
    void Accum(int i);
    // Half the distance to the best weighted response peak along the unit
    // normal, in isotropic units; 0 without a peak.
    double RidgePt(const PoinT& p, const PoinT& normal) const;
    // out[0] = the edge response at p across the unit direction dir.
    void RidgeFuncs(const PoinT& p, const PoinT& dir, double* out) const;
    // Keys every control point that holds its edge at the frame, without
    // recalculation; the lost ones are left unkeyed and counted in the log.
    void Save();
    // Points whose edge was lost at the last search (no peak, the chosen peak
    // under the reject weight of the window's strongest response, or under
    // the reject share of the point's reference strength).
    int Lost() const;

    // The search-window weight of sample k (-E F .. E F).
    double Weight(int k) const { return weight[k + E * F]; }

    CvxI* app;
    int curve = -1, frame = -1;
    Pint camera = -1;
    ShInt shot = -1;
    double A = 1, invA = 1;
    double pa = 1, invPa = 1;  // pixel aspect H A / W
    int W = 0, H = 0;
    SubImage* image = nullptr;  // 16-bit copy of the whole frame, owned
    int n = 0;
    std::vector<PoinT> P, saved, D;
    std::vector<char> lost;  // per point, from its last search
    // Per point, the edge response of its last search's peak (0 when lost);
    // reference, set before Run (empty: none), the strength each point's
    // edge had on the last frame that held it.
    std::vector<double> strength, reference;
    std::vector<double> weight;  // 2 E F + 1, sample k at k + E F
    double s = 1;
    int run = 0;
    double largest = 0;
    int iterations = 0;
    double sigma = 3;
    int E = 5;
    int F = kSamplesPerPixel;
    double sharpness = 1, reject = 0.25;

private:
    // Per-worker work rows of the response: the samples along the normal
    // and the window's separable Gaussian factors.
    struct Work {
        std::vector<double> r, ex, ax, ey, ay;
        std::vector<int> col;
    };
    double RidgePtIn(const PoinT& p, const PoinT& normal, Work& w, bool* held, double* peak,
                     double reference) const;
    double Response(const PoinT& p, const PoinT& dir, Work& w) const;
    void AccumIn(int i, Work& w);
    void AccumAll();
    void FreeImage();

    std::vector<PoinT> segs_;
    mutable std::vector<Work> work_;

    friend class CurToonAccumTask;
};
