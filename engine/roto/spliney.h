#pragma once
// Spliney: a roto spline flattened at one frame into a closed outline, with
// point containment and walking along its perimeter.

#include "engine/platform/transform.h"
#include "engine/scene/handles.h"

class CvxI;

class Spliney {
public:
    virtual ~Spliney() = default;
    // 1 when p (horizontal coordinate scaled by the aspect) lies inside.
    virtual int Inside(PoinT p) const = 0;
    virtual double Perimeter() const = 0;
    // The control fraction at perimeter distance d.
    virtual double Perim2CtlFrac(double d) const = 0;
    // The outline point at a control fraction.
    virtual PoinT CumPt(double frac) const = 0;
};

// LATER: flattens spline sp of the document at frame with the given
// flatness tolerance (the roto spline evaluation); until that exists no
// outline is made and callers treat the shot as having no active area.
Spliney* BuildSpliney(CvxI* app, Spline sp, int frame, double flatness);
