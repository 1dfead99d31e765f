#pragma once
// KvLensSolver: the lens calibration tool of one camera. A projection model
// (cali_projection.h) with the lens centre, an optional keystone tilt, a
// re-aim rotation and an ideal linear output camera; it maps source-image
// points to viewing directions and on to the output camera, optimises the
// lens against a subclass's figure of merit, searches output fields of view,
// writes presets, distortion maps and a grid mesh, and answers scripts.
//
// Source UV: the shot's image in [-1, 1] both ways, V down. Nominal UV:
// source UV about the lens centre after the tilt correction. Directions:
// unit vectors, camera looking along -z, x right, y up.

#include <memory>
#include <vector>

#include "engine/lens/cali_projection.h"
#include "engine/mesh/grid_mesh_store.h"
#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"
#include "engine/platform/transform.h"
#include "engine/scene/handles.h"

class CvxI;
class ImgBuffer;
class Spliney;

// One value crossing the script boundary: what the script bindings convert
// their values to and from. Kinds as the interpreter numbers them.
struct KvValue {
    enum Kind { kNone = 0, kNumber = 2, kString = 4, kPoint = 10, kMesh = 20 };
    int kind = kNone;
    double num = 0;
    PoinT pt;
    RString str;
    int mesh = -1;

    static KvValue Number(double v) {
        KvValue r;
        r.kind = kNumber;
        r.num = v;
        return r;
    }
    static KvValue Point(PoinT p) {
        KvValue r;
        r.kind = kPoint;
        r.pt = p;
        return r;
    }
    static KvValue Text(const char* s) {
        KvValue r;
        r.kind = kString;
        r.str = s;
        return r;
    }
};

// Result of a script member call.
enum KvCall {
    kKvUnknown = 0,  // not this tool's: the base script handler reports it
    kKvDone = 1,
    kKvRefused = 2,  // known but refused; the reason is in the tool's last message
};

class KvLensSolver {
public:
    KvLensSolver(CvxI* app, Pint object);
    virtual ~KvLensSolver();
    KvLensSolver(const KvLensSolver&) = delete;
    KvLensSolver& operator=(const KvLensSolver&) = delete;

    virtual void Preserve();
    virtual void Rollback();
    // Adds the trackers the tool works on; returns their count.
    virtual int GetAffectedTrackers(Tab<TkInt>& out);
    virtual double RMSErr() = 0;
    // 1 with out filled for a known name.
    virtual int Attr(const char* name, KvValue& out);
    // 1 when stored; 0 (nothing changed) for a wrong kind, an unknown name
    // or a value that is not finite (logged).
    virtual int SetAttr(const char* name, const KvValue* value);
    virtual int FunEval(const char* name, const std::vector<KvValue>& args, KvValue& result);

    // ---- Coordinates ----
    PoinT Source2NominalUV(PoinT q) const;
    PoinT Nominal2SourceUV(PoinT n) const;
    PoinT LinPointingToUV(Vector d) const;
    int OutNormalVecToSourceUV(const Vector& d, PoinT& q) const;
    int SourceUVToOutNormalVec(PoinT q, Vector& d) const;
    void SetReAim(PoinT aim);

    // ---- Lens ----
    void SetLensType(int type, int flags);
    // 1 when the optimisation ended with finite values within their bounds;
    // otherwise 0, the values put back and the reason logged.
    int UpdateLens();
    int UpdateCenter();
    int UpdateTilt();
    // 1 when a model is set; otherwise logs that what the caller names needs one.
    int NeedModel(const char* what);
    KvLensModel* Model() const { return model_.get(); }

    // ---- Diagnostics ----
    double Quantum() const;
    double RezRat() const;
    double HPlate() const;
    double TrueFOV() const;
    static void CarefulAccum(double* p, int n);

    // ---- Output field of view (output_fov.cpp) ----
    int OnScreenDir(const Vector& d) const;
    int OnScreenFOV(double f) const;
    double MaxInscribe(double start) const;
    int ReAimTrial(double* f, double du, double dv);
    double MaxAimedInscribe();
    int CoveredFOV(double f) const;
    double MinBounding(double start) const;
    int AimedBoundingTrial(double* f, double du, double dv);
    double MinAimedBounding();

    // ---- Maps and mesh (cali_grid_mesh.cpp) ----
    int SaveVRMap(const char* path, int width, int height, int direction, const char* settings);
    double SaveLinMap(const char* path, int width, int height, int direction, const char* settings,
                      double frameRate, int outWidth, int outHeight);
    int SetVRMap(int x, int y, ImgBuffer* img, int direction) const;
    int SetLinMap(int x, int y, ImgBuffer* img, int direction, int outWidth, int outHeight) const;
    int MakeGridMesh(int nx, int ny);

    // ---- Results (cali_results.cpp) ----
    void ApplyLensToTrackers();
    int WriteLNI(const char* title, const char* path);

    // The last refusal or failure, as logged.
    const char* LastMessage() const { return message_; }
    // Logs text and keeps it as the last message.
    void Complain(const char* text);

    int refCount = 0;

    // Parameters, read and written by the models and the scripts.
    CvxI* app;
    Pint object;
    ShInt shot = -1;
    int imageWidth = 0;
    int firstFrame = 0;
    int refFrame = 0;
    double aspect = 1, invAspect = 1;
    double squeeze = 1, invSqueeze = 1;
    int mesh = -1;
    int lensType = 0;
    int doLens = 1;
    int tiltFlag = 0;
    int anaMode = 0;
    PoinT lensCenter;
    PoinT tilt;
    double lensFov = 0;
    double lensRadius = 1;
    double quadratic = 0, cubic = 0, quartic = 0;
    double anaRot = 0;
    double anaVSqz = 1;
    double anaVRadAdj = 1;
    double saved[12];
    int iterations = 0;
    double alpha = 1;
    double outFov = 1.0471975511965976;
    double outAspect = 1.7777777777777777;
    double fixedAdj = 1;
    PoinT outAim;
    double maxOutFov = 2.792526803190927;
    double outFocal = 1.7320508075688774;
    double padComp = 1;
    Transform reAim{1.0};
    Spliney* outline = nullptr;
    int overRangeOK = 0;
    // The geometry of the last MakeGridMesh.
    GridMeshData lastGrid;

private:
    std::unique_ptr<KvLensModel> model_;
    RString message_;
};

// A script's number as an int, toward zero: NaN gives 0 and numbers past
// the int range its ends, where the plain conversion is undefined (and
// lround's wraps a huge count to a small one).
int KvClampedInt(double v);

// Output paths that scripts hand the writers: refused when empty, too long,
// holding a ".." component, or in a folder that does not exist.
int KvCheckOutputPath(const char* path, RString& why);
// The name checks alone, for a file of the given role ("output", "input"):
// given, shorter than 4096 characters, no ".." component.
int KvCheckPathName(const char* path, const char* role, RString& why);
