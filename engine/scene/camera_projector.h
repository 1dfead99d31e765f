#pragma once
// Camera projectors: map 3-D points of the scene into the image of a camera
// at a frame. A projector is set up once (SetOverall) for an object and a
// frame and then projects many points: Map3DUV to normalised image
// coordinates (each axis -1..1 across the frame, v downwards), Map3DShotView
// to pixel positions of the shot's image, Map3DCamView to window positions of
// a camera view (zoom and pan included). All apply the camera's lens
// distortion and anamorphic distance, and an equirectangular mapping for
// 360-degree (VR) shots.
//
// A camera looks along its local -Z with +Y up; the lens transform
// diag(k, -k a, -1) (k = 1 / tan(fov / 2), a the shot aspect) makes depth +z
// and image v grow downwards. Pixel (x, y) covers the square around its
// centre: x = (u + 1) / 2 W - 0.5, y = (v + 1) / 2 H - 0.5.
//
// Projectors are short-lived values on the caller's stack and own their lens
// engine while set up; they are not copied. Every projection returns 1 when
// the point is in front of the camera and the lens maps it, else 0; the
// output is written either way.

#include <cstdint>

#include "engine/platform/transform.h"
#include "engine/scene/handles.h"

class CamView;
class CvxI;
class SolverLensEngine;

// The frame argument that means "the engine's current frame".
constexpr int kCurrentFrame = static_cast<int>(0xDEADBEEFu);

class Map3D {
public:
    Map3D() = default;
    virtual ~Map3D() = default;
    Map3D(const Map3D&) = delete;
    Map3D& operator=(const Map3D&) = delete;

    // t maps the caller's points into world space (identity for world
    // points). A negative obj means the projector's default object.
    virtual void SetOverall(const Transform& t, int frame, Pint obj) = 0;
    // inFront (when given) receives the geometric in-front test.
    virtual int ToIP(const Vector& p, IPoint* out, int* inFront) = 0;
    // A direction: the point at infinity.
    virtual int FarToIP(const Vector& dir, IPoint* out) = 0;
    virtual Vector ToCam(const Vector& p) = 0;
    virtual Vector DirToCam(const Vector& d) = 0;
    // A point already in camera space.
    virtual int CamToIP(const Vector& q, IPoint* out) = 0;
    virtual int IsValid() = 0;
    virtual int IsVR() = 0;
    virtual int SrcW() = 0;
    virtual int SrcH() = 0;
    virtual int ImgW() = 0;
    virtual int ImgH() = 0;
    virtual double ZoomX() = 0;
    virtual double ZoomY() = 0;
    virtual double OffsX() = 0;
    virtual double OffsY() = 0;
    virtual double NearDist() = 0;
    virtual Pint VuObj() = 0;
};

// The set-up and projection state shared by the concrete projectors.
class Map3DCore : public Map3D {
public:
    ~Map3DCore() override;

    Vector ToCam(const Vector& p) override { return p * V; }
    Vector DirToCam(const Vector& d) override;
    int IsValid() override { return 1; }
    int IsVR() override { return vr; }
    int SrcW() override { return srcWidth; }
    int SrcH() override { return srcHeight; }
    // Normalised image coordinates of p; 1 when in front and mappable.
    int ToUV(const Vector& p, PoinT* uv);

    Transform O;  // caller's space to the lens frame: V L
    Transform V;  // caller's space to camera space
    Transform L;  // lens transform
    SolverLensEngine* lens = nullptr;
    double k = 1;  // focal scale 1 / tan(fov / 2)
    double aspect = 1;
    double anamorphDistance = 0;
    int32_t vr = 0;
    int32_t srcWidth = 0;
    int32_t srcHeight = 0;

protected:
    void Setup(CvxI* app, const Transform& t, int frame, Pint obj);
    // The perspective core on a lens-frame point; inFront gets the geometric test.
    int Core(const Vector& c, PoinT& uv, int& inFront) const;
    // The equirectangular image coordinates of a camera-space vector.
    static PoinT VRUV(const Vector& q);
    int Far(const Vector& dir, PoinT& uv) const;
};

// Projects to normalised image coordinates only; the image-position
// projections answer (0, 0) and 0.
class Map3DUV : public Map3DCore {
public:
    explicit Map3DUV(CvxI* owner) : owner(owner) {}
    // Default object: the active object.
    void SetOverall(const Transform& t, int frame, Pint obj) override;
    int ToIP(const Vector& p, IPoint* out, int* inFront) override;
    int FarToIP(const Vector& dir, IPoint* out) override;
    int CamToIP(const Vector& q, IPoint* out) override;
    int ImgW() override { return 0; }
    int ImgH() override { return 0; }
    double ZoomX() override { return 1.0; }
    double ZoomY() override { return 1.0; }
    double OffsX() override { return 0.0; }
    double OffsY() override { return 0.0; }
    double NearDist() override { return 1.0; }
    Pint VuObj() override { return -1; }

    CvxI* owner;
};

// Projects to window positions of a camera view.
class Map3DCamView : public Map3DCore {
public:
    explicit Map3DCamView(CamView* view) : view(view) {}
    // Default object: the view's object.
    void SetOverall(const Transform& t, int frame, Pint obj) override;
    int ToIP(const Vector& p, IPoint* out, int* inFront) override;
    int FarToIP(const Vector& dir, IPoint* out) override;
    int CamToIP(const Vector& q, IPoint* out) override;
    int ImgW() override;
    int ImgH() override;
    double ZoomX() override;
    double ZoomY() override;
    double OffsX() override;
    double OffsY() override;
    double NearDist() override;
    Pint VuObj() override;

    CamView* view;  // null for a shot view

protected:
    virtual CvxI* App() const;
    // Image coordinates to the output position.
    virtual void Output(const PoinT& uv, IPoint* out) const;
};

// Projects to pixel positions of the shot's image.
class Map3DShotView : public Map3DCamView {
public:
    // Stores the object, its shot, the zoom, the VR flag and the shot's image
    // size; no lens engine until the set-up.
    Map3DShotView(CvxI* app, Pint obj, double zoom);
    // Default object: its own.
    void SetOverall(const Transform& t, int frame, Pint obj) override;
    int ImgW() override { return srcWidth; }
    int ImgH() override { return srcHeight; }
    double ZoomX() override { return zoom; }
    double ZoomY() override { return zoom; }
    double OffsX() override { return 0.0; }
    double OffsY() override { return 0.0; }
    double NearDist() override;
    Pint VuObj() override { return obj; }

    CvxI* app;
    Pint obj;
    ShInt shot;
    double zoom;

protected:
    CvxI* App() const override { return app; }
    void Output(const PoinT& uv, IPoint* out) const override;
};

// A coordinate rounded to nearest (ties to even); -2147483648 when it does
// not fit a 32-bit int.
int32_t RoundToPixel(double v);
